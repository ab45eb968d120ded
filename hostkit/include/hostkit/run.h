// run.h: the effect run as a host image editor makes it: an _FXPARMS record
// in the platform's memory with the two frames, a row buffer and the
// progress callback, then FXQUERY, FXBEGINEFFECT, FXAPPLYEFFECT and
// FXENDEFFECT on it; and the runs of an image's planes, the colours and
// then an alpha plane as a grey image of its own, with one progress and
// cancel callback across them.
//
//     std::vector<Plane> planes = ...;  // hostkit::plane_layouts, Frame::create
//     Result<RunReport> ran = hostkit::run_planes(plugin, planes, canvas.effect, background,
//                                                 [&](const RunProgress &p) { bar.show(p); return !stop; });
//     if (ran && ran->outcome == Outcome::Done) ...;  // planes[i].destination holds the result
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hostkit/canvas.h"
#include "hostkit/framestore.h"
#include "hostkit/plugin.h"
#include "hostkit/result.h"

namespace hostkit {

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

// A plane's two frames: the source the effect reads and the destination it
// writes.
struct Plane {
    std::unique_ptr<Frame> source;
    std::unique_ptr<Frame> destination;
};

// The layouts of an image's planes: `colours` itself, and with `alpha` a
// grey plane of the same size and paging, without a palette.
std::vector<FrameLayout> plane_layouts(const FrameLayout &colours, bool alpha);

// One progress report of the plug-in, before each row of a plane's run.
struct RunProgress {
    size_t plane = 0;  // 0 the colours, 1 the alpha plane (a wide image: its byte planes in order)
    size_t planes = 1; // how many planes the run has
    int16_t position = 0;
    int16_t scale = 0;
};
// Told each report; returns true to go on, false to ask the plug-in to stop.
using ProgressCallback = std::function<bool(const RunProgress &)>;

enum class Outcome {
    Done,         // every plane ran
    Cancelled,    // the callback asked the plug-in to stop
    PagingFailed, // the plug-in could not page a line (a beep): the result is lost
};

struct RunReport {
    Outcome outcome = Outcome::Done;
    size_t plane = 0;          // the plane the run stopped in (when not Done)
    int64_t rows_reported = 0; // that plane's last reported position
    unsigned beeps = 0;        // lines that could not be paged
    // Swap-file traffic of the plug-in over every frame (lines paged in and out).
    uint32_t lines_in = 0;
    uint32_t lines_out = 0;
};

// Runs the effect on the rectangle of each plane in turn. A plane that was
// stopped (Cancelled, PagingFailed) ends the run with that outcome in the
// report; an effect that fails otherwise is an Error (exit code 1), and so
// is a platform out of procedure values. Once a line could not be paged the
// plug-in is asked to stop at its next report whatever the callback says.
Result<RunReport> run_planes(const Plugin &plugin, std::vector<Plane> &planes, const Rectangle &rectangle,
                             const Colour &background, const ProgressCallback &progress);
// The same with a background colour for each plane (the byte planes of a
// wide image, byte_planes.h): `backgrounds` holds one for each of `planes`.
Result<RunReport> run_planes(const Plugin &plugin, std::vector<Plane> &planes, const Rectangle &rectangle,
                             const std::vector<Colour> &backgrounds, const ProgressCallback &progress);

} // namespace hostkit
