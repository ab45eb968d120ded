// effect_run.h: one effect run as the bridge makes it, like any host of the
// interface: an _FXPARMS record in the platform's memory with the two
// frames, a row buffer and the progress callback, then FXQUERY,
// FXBEGINEFFECT, FXAPPLYEFFECT and FXENDEFFECT on it.
#pragma once

#include <cstdint>
#include <functional>

#include "fx_module.h"

namespace fxgimp {

struct RunRequest {
    win16::FarPtr source;        // _FXFRAME
    win16::FarPtr destination;   // _FXFRAME
    int16_t bytes_per_pixel = 1; // pixel size of both frames
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t background[3] = {0xFF, 0xFF, 0xFF}; // colour bytes 0, 1, 2
};

// Told each progress report: the position and the scale it is measured
// against.
using ProgressReport = std::function<void(int16_t position, int16_t scale)>;

enum class RunOutcome {
    Done,
    EffectFailed, // the plug-in returned 0, or an entry point has the wrong signature
    OutOfMemory,  // no room for the record, the row buffer or the callback
    PagingFailed, // the plug-in beeped: a line could not be provided
};

// Runs the effect once; every block and procedure value it makes is
// released again before it returns.
RunOutcome run_effect(const FxModule &module, const RunRequest &request, const ProgressReport &progress);

} // namespace fxgimp
