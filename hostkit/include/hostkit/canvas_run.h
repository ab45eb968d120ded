// canvas_run.h: the effect run on image rows a caller makes instead of rows
// read from a file, over the same frames a front end builds for an image:
// the canvas place() gives, the image's rows placed in it and the rest the
// background colour, the source and the destination filled alike, their
// lines planned to fit the platform's address space. Afterwards the
// destination's output area (the image, or the rectangle when cropping) is
// handed back a row at a time. A tool that learns what the effect does to
// chosen pixels builds on it (fxhost map runs it on images of coordinates).
//
//     Result<Canvas> canvas = hostkit::place(rect, 640, 480, Crop::No);
//     Result<RunReport> ran = hostkit::run_on_canvas(
//         plugin, canvas.value(), FXPIXEL_GREY, Colour{},
//         [&](int32_t y, uint8_t *row) { /* 640 pixels of image row y */ },
//         [&](int32_t y, const uint8_t *row) { /* row y of canvas->output */ }, progress);
#pragma once

#include <cstdint>
#include <functional>

#include "hostkit/canvas.h"
#include "hostkit/plugin.h"
#include "hostkit/result.h"
#include "hostkit/run.h"

namespace hostkit {

// Writes image row `y` (0 .. image height - 1) into `row`: the image's
// width in the stored-line layout of the run's pixel type.
using ImageRowSource = std::function<void(int32_t y, uint8_t *row)>;
// Takes row `y` (0 .. the output area's height - 1) of the destination's
// output area, its width in the stored-line layout; valid for the call.
using OutputRowSink = std::function<void(int32_t y, const uint8_t *row)>;

// Runs the effect once on frames of `pixel_type` (without a palette: not
// for indexed frames) over `canvas`, whose size the caller has checked
// against the interface's limits. The report's outcome says whether the
// run finished; only then are the output rows handed to `output_row`.
// Errors: those of the frame store and of run_planes (exit code 1), and
// frames that do not fit the address space even paged. `lines` asks for
// that many line buffers a frame (0: every line, paged only where the
// address space needs it).
Result<RunReport> run_on_canvas(const Plugin &plugin, const Canvas &canvas, int16_t pixel_type,
                                const Colour &background, const ImageRowSource &image_row,
                                const OutputRowSink &output_row, const ProgressCallback &progress, int32_t lines = 0);

} // namespace hostkit
