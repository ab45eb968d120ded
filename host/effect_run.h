// effect_run.h: one effect run as a host image editor makes it: an
// _FXPARMS record in the platform's memory with the two frames, a row
// buffer and the progress callback, then FXQUERY, FXBEGINEFFECT,
// FXAPPLYEFFECT and FXENDEFFECT on it.
#pragma once

#include <cstdint>
#include <string>

#include "plugin.h"
#include "rectangle.h"
#include "result.h"

namespace host {

struct RunRequest {
    win16::FarPtr source;        // _FXFRAME
    win16::FarPtr destination;   // _FXFRAME
    int16_t bytes_per_pixel = 1; // pixel size of both frames
    Rectangle rectangle;         // inside both frames, so its corners fit 16 bits
    uint8_t background[3] = {0xFF, 0xFF, 0xFF};
    FARPROC progress = 0;
};

// Runs the effect once; every block it allocates is freed again. The error
// (exit code 1) says whether the effect failed or its records could not be
// made.
Result<void> run_effect(const Plugin &plugin, const RunRequest &request);

} // namespace host
