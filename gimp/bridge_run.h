// bridge_run.h: one effect run as the bridge makes it: fxhost's run (an
// _FXPARMS record in the platform's memory with the two frames, a row
// buffer and the progress callback, then FXQUERY, FXBEGINEFFECT,
// FXAPPLYEFFECT and FXENDEFFECT on it) with the bridge's progress report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Runs the effect once; every block and procedure value it makes is
// released again before it returns. Returns the empty string on success,
// else one line saying what failed.
std::string run_effect(const FxModule &module, const RunRequest &request, const ProgressReport &progress);

} // namespace fxgimp
