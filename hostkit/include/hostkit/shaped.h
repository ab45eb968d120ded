// shaped.h: the strip at a size the user chooses, around the exact effect.
// The host resamples the circle's region of the image into a working
// rectangle with libvips, runs the exact effect on it (several times, on
// the source turned by fractions of a direction step, when one run gives
// too few directions), and reduces what the effect wrote to the size asked,
// each result pixel the mean of the samples of its direction-by-distance
// cell. For the wrapping effect the user's strip is resampled into the
// working strip it reads and the disc it writes reduced to the size asked.
// Only the working rectangle meets the interface's limits, never the
// user's image. Samples are resampled at the image's precision (bytes,
// 16-bit words or floats, in libvips's format of the same width) and the
// effect runs on the working rectangle's byte planes (byte_planes.h), as
// exact runs of wide images do. Bytes and words take libvips's integer
// paths, so the same input and request give the same bytes on any machine;
// floats its floating point paths, the same bytes for the same libvips
// build.
//
//     hostkit::ShapedRequest request{.side = StripSide::Writes, .circle = {256.5, 256.5, 200, 200},
//                                    .columns = 720, .rows = 256};
//     Result<PlaneImage> strip = hostkit::run_shaped(plugin, request, image, progress);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/byte_planes.h"
#include "hostkit/canvas.h"
#include "hostkit/plugin.h"
#include "hostkit/result.h"
#include "hostkit/run.h"
#include "hostkit/shape.h"

namespace hostkit {

// One plane of an image in memory: rows of width pixels one after another,
// each pixel the channels of a grey (1), RGB (3) or CMYK (4) frame and then
// `extra_channels` more (0 outside the image, as alpha), each a sample of
// `sample` in the machine's byte order. 8-bit samples without extra
// channels are the stored-line layout of the pixel type's frames.
struct PlaneImage {
    int16_t pixel_type = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    SampleFormat sample = SampleFormat::U8;
    int32_t extra_channels = 0;
    // The largest value of a 16-bit sample (65535, or a file's own scale
    // such as 1023): the background is put on it and results kept within it.
    uint32_t maxval = 65535;
};

// Takes a plane; returns the bytes of one of its pixels.
size_t plane_pixel_bytes(const PlaneImage &image);

// A circle or an ellipse in image coordinates, pixel x's centre at x.
struct Circle {
    double cx = 0, cy = 0; // centre
    double rx = 0, ry = 0; // half-sides
};

struct ShapedRequest {
    StripSide side = StripSide::Writes;
    Circle circle;                 // the unwrapping effect's circle in the image
    int32_t columns = 0, rows = 0; // the strip (unwrapping) or the disc (wrapping) written
    Filter filter = Filter::Cubic;
    ShapeRequest moves; // start (any decimal), sense, rim first, inner radius
    int32_t lines = 0;  // line buffers of the working frames (0: planned)
    Colour background;  // outside the image, and the effect's own background
    // The background at the image's precision for 16-bit and float samples
    // (none: `background` widened, as PreciseColour::from_bytes does).
    std::optional<PreciseColour> precise_background;
    bool alpha_plane = false; // outside the image 0, not the background
};

// Runs the effect shaped on `image` (the unwrapping effect: the image the
// circle lies in; the wrapping effect: the user's strip). Returns the
// result plane, columns x rows. The progress callback is told each report
// of each run (RunProgress::plane the run, planes the runs). Errors: a
// request no working rectangle within the interface's limits can hold
// (usage), libvips failures and those of the runs (exit code 1); a
// cancelled run is an Error with exit code kExitInterrupted.
Result<PlaneImage> run_shaped(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                              const ProgressCallback &progress);

// The largest side of an image a shaped run takes (only its working
// rectangle meets the interface's limits), and the refusal of a larger
// one: "W x H pixels, more than a shaped run takes (...)", or nothing.
inline constexpr int64_t kShapedLargestSide = 65535;
// What a refusal of an image or rectangle past the interface's limits adds.
inline constexpr char kShapedSizeHint[] = "; with --size AxR the effect runs on a working rectangle within them";
std::optional<std::string> shaped_size_problem(int64_t width, int64_t height);

// A shaped run as a front end asks for it: the rectangle `rect` of a
// width x height image (or the whole image), or a circle between pixels;
// returns the request (side, circle, the result's size, the filter and the
// moves of `shape`; the caller adds the lines and the background). The
// unwrapping effect's circle is `circle` or the exact effect's circle of
// the rectangle (its centre pixel, its half-sides); the result is the size
// asked or the rectangle's. Usage error: a rectangle that misses the image.
Result<ShapedRequest> plan_shaped(StripSide side, const ShapeRequest &shape, const Rectangle &rect,
                                  const std::optional<Circle> &circle, int32_t image_width, int32_t image_height);

// Which plane of a shaped run a progress report is of (0 the colours, 1
// the alpha plane), and the report.
using PlaneProgress = std::function<bool(size_t plane, const RunProgress &report)>;

// Runs run_shaped on the image's planes: planes[0] the colours (grey, RGB
// or CMYK, and any extra channels) and, when there, planes[1] its alpha
// (grey, of the same samples; 0 outside the image). The wrapping effect reads `rect` of each plane (the strip), the
// background (alpha 0) where it leaves the image. Returns the result
// planes in the same order; errors as run_shaped's.
Result<std::vector<PlaneImage>> run_shaped_planes(const Plugin &plugin, const ShapedRequest &request,
                                                  const Rectangle &rect, std::vector<PlaneImage> planes,
                                                  const PlaneProgress &progress);

// Pixels of `layout` (per pixel the colours, the alpha when there, then
// the extra channels, each a sample of the layout's format), width x height,
// as the planes run_shaped_planes takes; and the result planes back into
// such pixels.
std::vector<PlaneImage> planes_of_pixels(const SampleLayout &layout, int32_t width, int32_t height,
                                         const uint8_t *pixels);
std::vector<uint8_t> pixels_of_planes(const std::vector<PlaneImage> &planes);

} // namespace hostkit
