// effect_run.h: one effect run as a host image editor makes it: an
// _FXPARMS record in the platform's memory with the two frames, a row
// buffer and the progress callback, then FXQUERY, FXBEGINEFFECT,
// FXAPPLYEFFECT and FXENDEFFECT on it.
#pragma once

#include <cstdint>
#include <string>

#include "plugin.h"
#include "rectangle.h"

namespace host {

struct RunRequest {
    win16::FarPtr source;        // _FXFRAME
    win16::FarPtr destination;   // _FXFRAME
    int16_t bytes_per_pixel = 1; // pixel size of both frames
    Rectangle rectangle;         // inside both frames, so its corners fit 16 bits
    uint8_t background[3] = {0xFF, 0xFF, 0xFF};
    FARPROC progress = 0;
};

enum class RunOutcome { Done, EffectFailed, OutOfMemory };

// Runs the effect once; every block it allocates is freed again.
RunOutcome run_effect(const Plugin &plugin, const RunRequest &request);

} // namespace host
