// apply.cpp: the rectangular-to-polar transform, the effect's FXAPPLYEFFECT.
// The source rectangle holds a rectangular picture as the forward mapping
// writes it (column = direction step, row nTop + 2r = radius r); every
// destination pixel of the rectangle takes the source pixel of its own
// direction and radius:
//
//   dx = x - cx, dy = y - cy;  X = dx H, Y = dy W;  4 S = 4 (X^2 + Y^2)
//   r: the nearest whole radius to sqrt(S) / W (geometry.h)
//   outside the inscribed ellipse (2r > H - 1): the background, no lookup
//     (on an indexed destination, the palette's entry nearest to it)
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
// only the lookups that can change something; a row reads each of its lines
// on both sides of the centre, so the reader relinks each line once, at the
// row's end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

// Columns a row's source columns are filled in at a time; the column array
// has that many more, which the last fill of a row may write.
constexpr int32_t kFillWidth = 16;

// The working state of one run, with the source points of one row: x and
// y of each pixel inside the ellipse.
struct Run {
    explicit Run(const Geometry &geometry, const FineTables &tables)
        : g(geometry), directions(tables), radius(geometry.width),
          // Inside the ellipse, 2r <= H - 1: r <= (H - 1) / 2 = rmax, that
          // is 4 S below the threshold of rmax + 1.
          inside_bound(radius_threshold(fx16::widen(geometry.height - 1) / 2 + 1, geometry.width))
    {
        columns.build(geometry.width);
    }

    // The row's point arrays; false when they cannot be had.
    [[nodiscard]] bool allocate()
    {
        const size_t w = static_cast<size_t>(g.width > 0 ? g.width : 0);
        xs.reset(new (std::nothrow) int16_t[w + kFillWidth]);
        ys.reset(new (std::nothrow) int16_t[w]);
        return w == 0 || (xs != nullptr && ys != nullptr);
    }

    const Geometry &g;
    DirectionSearch directions;
    StepColumns columns;
    RadiusTracker radius;
    uint64_t inside_bound;
    int16_t hint = 0;        // the step of the last point placed
    uint8_t background[4]{}; // the background's bytes in the row buffer
    std::unique_ptr<int16_t[]> xs;
    std::unique_ptr<int16_t[]> ys;
};

// The background's bytes in the row buffer, for a run on the record at
// `parms` (native bytes `record`): the colour encoded like any other, except
// that a one-byte pixel of an indexed destination with a palette is an
// index, the palette's entry nearest to the colour (the framework's palette
// search, which also leaves its answer in the palette's cache).
void encode_background(FarPtr parms, const uint8_t *record, const Geometry &g, uint8_t *out)
{
    encode_pixel(g.background, out, g.bytes_per_pixel);
    if (g.bytes_per_pixel != 1)
        return;
    const uint8_t *dest = win16::resolve(win16::load(record, fxrec::parms::lpDest), fxrec::frame::size);
    if (dest == nullptr || win16::load(dest, fxrec::frame::nPixelType) != FXPIXEL_INDEXED)
        return;
    const FarPtr palette = win16::load(dest, fxrec::frame::lpPalette);
    if (!palette.is_null())
        out[0] = FXPALETTE_NEAREST(palette, parms + fxrec::parms::clrBackground);
}

// How many pixels ahead the source bytes are asked for.
constexpr int32_t kAhead = 64;

// Fills destination row `row` (W > 0) into `out`, the native bytes of the
// host's row buffer, with the pixel format fixed at compile time for the
// common formats (Bpp 1, 3 and 4; Bpp 0 leaves it to nBytesPerPixel).
//
// The row is placed before any pixel is fetched. The pixels inside the
// ellipse are one run of columns around the centre's, and the radius of
// the column dx from the centre is that of -dx: it is found for the right
// half and mirrored. The direction step changes at most a few hundred
// times along a row: each step is found once, with the number of columns
// that keep it. The fetches then go in column order, each a few columns
// after its source point was asked for from memory.
template <int Bpp, class Reader> void fill_row(Run &run, Reader &source, int32_t row, uint8_t *out)
{
    const Geometry &g = run.g;
    const int16_t format = Bpp == 0 ? g.bytes_per_pixel : int16_t{Bpp};
    const int32_t pixel_step = format;
    const size_t bytes = pixel_bytes(format);
    const uint8_t *const background = run.background;

    const RadiusTracker radius = run.radius;
    const DirectionSearch &directions = run.directions;
    const StepColumns &columns = run.columns;
    const uint64_t inside_bound = run.inside_bound;
    const int16_t left = g.left;
    const int16_t top = g.top;
    const int32_t height = g.height;
    const int32_t width = g.width;
    int16_t *const xs = run.xs.get();
    int16_t *const ys = run.ys.get();

    // Column i lies dx = i - half from the centre; its mirror is 2 half - i.
    const int32_t half = width / 2;
    const int32_t Y = (row - g.cy) * width;
    const uint64_t y_squared = static_cast<uint64_t>(int64_t{Y} * Y);
    const int32_t X_first = (int32_t{left} - g.cx) * height;
    auto four_s_of = [&](int32_t i) {
        const int64_t X = int64_t{X_first} + int64_t{i} * height;
        return 4 * (static_cast<uint64_t>(X * X) + y_squared);
    };

    // The inside columns [first, end): the centre's column first, the
    // right half up to the ellipse, then the left half by symmetry (for an
    // even W column 0 has no mirror and is tried on its own).
    int32_t first = 0;
    int32_t end = 0;
    auto y_of = [top](int32_t r) { return fx16::add16(top, fx16::wrap_s16(2 * r)); };
    if (const uint64_t centre = four_s_of(half); centre < inside_bound) {
        // Along the right half 4 S steps by exact differences: from dx to
        // dx + 1 (X = dx H) it grows by 4 H^2 (2 dx + 1), and that by 8 H^2
        // a column.
        OutwardRadius outward(radius, g.width, centre);
        const uint64_t h_squared = static_cast<uint64_t>(int64_t{height} * height);
        uint64_t four_s = centre;
        uint64_t growth = 4 * h_squared;
        for (end = half; end < width && four_s < inside_bound; ++end) {
            ys[end] = y_of(outward.radius(four_s));
            four_s += growth;
            growth += 8 * h_squared;
        }
        first = 2 * half - (end - 1); // 0 or more; 1 or more for an even W
        for (int32_t i = first; i < half; ++i)
            ys[i] = ys[2 * half - i];
        if (first == 1 && 2 * half == width) {
            if (const uint64_t four_s = four_s_of(0); four_s < inside_bound) {
                ys[0] = y_of(radius.radius(four_s));
                first = 0;
            }
        }
    }

    // The source points of the inside columns: each step found once, at
    // the first column that has it, and given to every column up to the
    // last one that keeps it (at least that first column).
    int16_t hint = run.hint;
    int32_t X = X_first + first * height;
    for (int32_t i = first; i < end;) {
        hint = directions.step_near(X, Y, hint);
        const int16_t x = fx16::add16(left, columns.column(hint));
        const int64_t keep = directions.run_length(X, Y, hint, height);
        const int32_t stop = keep < end - i ? i + static_cast<int32_t>(keep) : end;
        // Whole blocks of kFillWidth from i on, the last one reaching past
        // stop into what the next runs overwrite: most runs are short and
        // of no steady length, which a fill of just their length would
        // pay for in mispredicted branches.
        int32_t at = i;
        do {
            for (int32_t q = 0; q < kFillWidth; ++q)
                xs[at + q] = x;
            at += kFillWidth;
        } while (at < stop);
        X += (stop - i) * height;
        i = stop;
    }
    run.hint = hint;

    for (int32_t i = 0; i < first; ++i, out += pixel_step)
        std::memcpy(out, background, bytes);
    // Every pixel is fetched: the reader makes only the lookups that can
    // change something.
    uint8_t *const inside = out - first * pixel_step;
    frame::fetch_points<kAhead>(source, xs, ys, first, end, [=](int32_t i, const uint8_t *pixel) {
        uint8_t *at = inside + i * pixel_step;
        // Encoded in place: bytes just written one at a time and read back
        // whole would stall the processor.
        if (pixel != nullptr)
            encode_pixel(decode_pixel(pixel, format), at, format);
        else
            std::memcpy(at, background, bytes);
    });
    out += (end > first ? end - first : 0) * pixel_step;
    for (int32_t i = end; i < width; ++i, out += pixel_step)
        std::memcpy(out, background, bytes);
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
    if (!run.allocate())
        return 0;
    encode_background(parms, record, g, run.background);
    // A row reads each line inside its ellipse twice, once on each side of
    // the centre: one relink per line for the row pays.
    const bool done = frame::run_effect_rows(
        parms, g, [&](auto &reader, int32_t row, uint8_t *buffer) { fill_row_any(run, reader, row, buffer); },
        frame::Relinks::put_off);
    return done ? 1 : 0;
}

} // namespace fx
