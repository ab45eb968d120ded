// apply.cpp: the rectangular-to-polar transform, the effect's FXAPPLYEFFECT.
// The source rectangle holds a rectangular picture as the forward mapping
// writes it (column = direction step, row nTop + 2r = radius r); every
// destination pixel of the rectangle takes the source pixel of its own
// direction and radius:
//
//   dx = x - cx, dy = y - cy;  X = dx H, Y = dy W;  4 S = 4 (X^2 + Y^2)
//   r: the nearest whole radius to sqrt(S) / W (geometry.h)
//   outside the inscribed ellipse (2r > H - 1): the background, no lookup
//   k: the step of the largest X cos_k + Y sin_k over the fine tables
//   i: the column whose forward step is nearest to k
//   source point (nLeft + i, nTop + 2r)
//
// Rows are built in the host's row buffer and handed to the row output one
// at a time, each after a progress report that may stop the run. The
// rectangle, the pixel size and the background are read once; the record's
// pointers after every report, since the callback may change them.
//
// Source pixels come through the frame's line reader, which gives the bytes
// and table effects of one lookup per pixel inside the ellipse while making
// only the lookups that can change something.
#include <cstring>

#include "fxrecords.hpp"
#include "geometry.h"
#include "rect2pol.h"

namespace fx {
namespace rect2pol {

using pixel::decode_pixel;
using pixel::encode_pixel;
using pixel::pixel_bytes;

namespace {

// What the run takes from the record once.
using Geometry = frame::EffectRect;

// ---- Rows -------------------------------------------------------------------

// The working state of one run.
struct Run {
    explicit Run(const Geometry &geometry, const FineTables &tables)
        : g(geometry), directions(tables), radius(geometry.width),
          // Inside the ellipse, 2r <= H - 1: r <= (H - 1) / 2 = rmax, that
          // is 4 S below the threshold of rmax + 1.
          inside_bound(radius_threshold(fx16::widen(geometry.height - 1) / 2 + 1, geometry.width))
    {
        columns.build(geometry.width);
    }

    const Geometry &g;
    DirectionSearch directions;
    StepColumns columns;
    RadiusTracker radius;
    uint64_t inside_bound;
    int16_t hint = 0; // the step of the last point placed
};

// Fills destination row `row` (W > 0) into `out`, the native bytes of the
// host's row buffer, with the pixel format fixed at compile time for the
// common formats (Bpp 1, 3 and 4; Bpp 0 leaves it to nBytesPerPixel).
template <int Bpp, class Reader> void fill_row(Run &run, Reader &source, int32_t row, uint8_t *out)
{
    const Geometry &g = run.g;
    const int16_t format = Bpp == 0 ? g.bytes_per_pixel : int16_t{Bpp};
    const int32_t pixel_step = format;
    const size_t bytes = pixel_bytes(format);
    uint8_t background[4];
    encode_pixel(g.background, background, format);

    // The state carried from point to point, and the values each point
    // needs, are held in locals for the row: the row buffer is bytes, which
    // may alias anything in memory, so the compiler would otherwise reload
    // them after every pixel written and wait for the stores just made.
    RadiusTracker radius = run.radius;
    int16_t hint = run.hint;
    const DirectionSearch &directions = run.directions;
    const StepColumns &columns = run.columns;
    const uint64_t inside_bound = run.inside_bound;
    const int16_t left = g.left;
    const int16_t top = g.top;
    const int32_t height = g.height;
    const int32_t width = g.width;
    const FxColor background_color = g.background;

    const int32_t Y = (row - g.cy) * width;
    const uint64_t y_squared = static_cast<uint64_t>(int64_t{Y} * Y);
    int32_t X = (int32_t{left} - g.cx) * height;
    for (int32_t i = 0; i < width; ++i, X += height, out += pixel_step) {
        const uint64_t four_s = 4 * (static_cast<uint64_t>(int64_t{X} * X) + y_squared);
        if (four_s >= inside_bound) {
            std::memcpy(out, background, bytes);
            continue;
        }
        const int32_t r = radius.radius(four_s);
        const int16_t k = directions.step_near(X, Y, hint);
        hint = k;
        const int16_t x = fx16::add16(left, columns.column(k));
        const int16_t y = fx16::add16(top, fx16::wrap_s16(2 * r));
        // Every pixel is fetched: the reader makes only the lookups that can
        // change something, and a branch on whether the point repeats the
        // last one would be mispredicted about as often as the radius moves.
        const uint8_t *pixel = source.fetch(x, y);
        // Encoded in place: bytes just written one at a time and read back
        // whole would stall the processor.
        encode_pixel(pixel != nullptr ? decode_pixel(pixel, format) : background_color, out, format);
    }
    run.radius = radius;
    run.hint = hint;
    source.finish_row();
}

template <class Reader> void fill_row_any(Run &run, Reader &source, int32_t row, uint8_t *out)
{
    switch (run.g.bytes_per_pixel) {
    case 1: fill_row<1>(run, source, row, out); return;
    case 3: fill_row<3>(run, source, row, out); return;
    case 4: fill_row<4>(run, source, row, out); return;
    default: fill_row<0>(run, source, row, out); return;
    }
}

} // namespace
} // namespace rect2pol

int16_t FXAPPLYEFFECT(FarPtr parms)
{
    using namespace rect2pol;
    FineTables tables;
    if (!tables.allocate() || !tables.build())
        return 0;
    const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 0;
    const Geometry g = Geometry::of(record);
    if (g.top > g.bottom)
        return 1;
    if (!g.extent_fits())
        return 0;
    Run run(g, tables);
    const bool done = frame::run_effect_rows(
        parms, g, [&](auto &reader, int32_t row, uint8_t *buffer) { fill_row_any(run, reader, row, buffer); });
    return done ? 1 : 0;
}

} // namespace fx
