// apply.cpp: FXAPPLYEFFECT, the polar-to-rectangular transform. It reads the
// effect rectangle of the source frame as a polar picture and writes the
// same rectangle of the destination frame in rectangular form: destination
// column i is direction k = 720 i / W of a turn in half-degree steps, and
// destination row nTop + d samples the radius d / 2 around the rectangle's
// centre, stretched by W / H across so that each circle becomes an ellipse
// filling the rectangle.
//
// Floating point is confined to the two 720-entry tables built at the start;
// every source point is then placed with integer steps in fixed widths.
// Rows are built in the host's row buffer and handed to the row output one
// at a time, each after a progress report that may stop the run.
//
// The result is defined pixel by pixel (one source lookup per pixel, in
// column order); the work is not. Columns sharing a step share a source
// point, so each distinct step is placed once per radius, with exact
// reciprocal divisions, and looked up once per row through the frame's line
// reader, which skips the lookups that would hit the source's most recently
// used line and change nothing (frame.h says exactly when). Frames, tables
// and pending spans end each row as the lookup of every pixel would have
// left them.
#include <cstring>

#include "effect.h"
#include "effect_internal.h"
#include "fxrecords.hpp"

namespace fx {
namespace effect {
namespace {

// ---- What the run takes from the record once ------------------------------

using Geometry = frame::EffectRect;

// ---- Columns and source points --------------------------------------------

// The columns of the rectangle grouped by step: run j is columns
// first[j] .. first[j] + length[j] - 1, all of step k = 720 i / W. With
// W <= 720 every run is one column; with more, runs of consecutive columns
// share a step and so, in every row, one source point.
struct ColumnRuns {
    int16_t count = 0;
    int16_t first[kSteps];
    int16_t length[kSteps];
    int16_t step[kSteps];

    void build(int16_t width)
    {
        count = 0;
        const int32_t w = fx16::widen(width);
        for (int32_t i = 0; i < w; ++i) {
            // k = 720 i / W, the product in 32 bits, truncating; 0 <= k < 720.
            const int16_t k = fx16::wrap_s16(fx16::div_trunc(720 * i, w));
            if (count > 0 && step[count - 1] == k) {
                ++length[count - 1];
                continue;
            }
            first[count] = fx16::wrap_s16(i);
            length[count] = 1;
            step[count] = k;
            ++count;
        }
    }
};

// The source point of each run at one radius.
struct RunPoints {
    int16_t x[kSteps];
    int16_t y[kSteps];

    // With r the radius (0 <= r <= 16383):
    //   u = cos[k] r / 1000, truncated, reduced to 16 bits;
    //   x = cx + low word of (u W) / H, truncated;
    //   y = cy + low word of sin[k] r / 1000, truncated.
    // The numerators stay below 2^30 in magnitude (|u| <= r, W <= 32767),
    // inside the exact dividers' domain.
    void place(const ColumnRuns &runs, const TrigTables &tables, const Geometry &g, int32_t r,
               const ExactDivider &by_1000, const ExactDivider &by_height)
    {
        for (int16_t j = 0; j < runs.count; ++j) {
            const int32_t k = runs.step[j];
            const int16_t u = fx16::wrap_s16(by_1000.quotient(fx16::mul_wrap32(tables.cosine(k), r)));
            x[j] = fx16::add16(g.cx, fx16::wrap_s16(by_height.quotient(fx16::mul_16x16(u, g.width))));
            y[j] = fx16::add16(g.cy, fx16::wrap_s16(by_1000.quotient(fx16::mul_wrap32(tables.sine(k), r))));
        }
    }
};

// ---- Rows -----------------------------------------------------------------

// How many source points ahead the pixel bytes are asked for.
constexpr int16_t kPrefetchRuns = 64;

// The encoded destination pixel of a source pixel (null: the background),
// with the format fixed at compile time for the common formats (Bpp 1, 3
// and 4); Bpp 0 leaves it to nBytesPerPixel. Encoding is a function of the
// colour alone, so a run's pixels that share a colour share these bytes.
template <int Bpp> struct Encoded {
    static constexpr uint16_t kBytes = Bpp == 0 ? 2 : Bpp;
    uint8_t bytes[4]{};

    static Encoded of(const uint8_t *pixel, const Geometry &g, const Encoded &background)
    {
        if (pixel == nullptr)
            return background;
        Encoded e;
        const int16_t format = Bpp == 0 ? g.bytes_per_pixel : int16_t{Bpp};
        encode_pixel(decode_pixel(pixel, format), e.bytes, format);
        return e;
    }
    static Encoded of_color(const FxColor &c, const Geometry &g)
    {
        Encoded e;
        encode_pixel(c, e.bytes, Bpp == 0 ? g.bytes_per_pixel : int16_t{Bpp});
        return e;
    }
    void store(uint8_t *out) const { std::memcpy(out, bytes, kBytes); }
};
static_assert(Encoded<0>::kBytes == pixel_bytes(2) && Encoded<4>::kBytes == pixel_bytes(4));

// Fills one row into `row` (native bytes of the host's row buffer). Every
// column's pixel comes from one lookup of its source point; the repeated
// lookups of a run's shared point are left to the source, which makes them
// only when they could change something.
template <int Bpp, class Reader>
void fill_row(Reader &source, const ColumnRuns &runs, const RunPoints &points, const Geometry &g, uint8_t *row)
{
    const int32_t pixel_step = Bpp == 0 ? int32_t{g.bytes_per_pixel} : Bpp;
    const Encoded<Bpp> background = Encoded<Bpp>::of_color(g.background, g);
    const int16_t *const first = runs.first;
    const int16_t *const length = runs.length;
    // Lookup t of run j and those after it, up to the run's end.
    frame::fetch_runs<kPrefetchRuns>(source, points.x, points.y, runs.length, 0, runs.count,
                                     [=](int32_t j, int32_t t, const uint8_t *pixel) {
                                         const Encoded<Bpp> encoded = Encoded<Bpp>::of(pixel, g, background);
                                         uint8_t *out = row + (int32_t{first[j]} + t) * pixel_step;
                                         for (int32_t c = t; c < length[j]; ++c, out += pixel_step)
                                             encoded.store(out);
                                     });
    source.finish_row();
}

template <class Reader>
void fill_row_any(Reader &source, const ColumnRuns &runs, const RunPoints &points, const Geometry &g, uint8_t *row)
{
    switch (g.bytes_per_pixel) {
    case 1: fill_row<1>(source, runs, points, g, row); return;
    case 3: fill_row<3>(source, runs, points, g, row); return;
    case 4: fill_row<4>(source, runs, points, g, row); return;
    default: fill_row<0>(source, runs, points, g, row); return;
    }
}

// The working tables of one run (about 13 KiB), rebuilt by every call.
struct RunState {
    ColumnRuns runs;
    RunPoints points;
};

// Every row from nTop to nBottom (the framework's row loop around the
// placement and the fill); false when the host stops the run, the row
// buffer cannot hold a row, or a row cannot be written.
bool run_rows(FarPtr parms, const Geometry &g, const TrigTables &tables, RunState &state)
{
    state.runs.build(g.width);
    const ExactDivider by_1000(1000);
    const ExactDivider by_height(g.height);
    int32_t placed_radius = -1;
    return frame::run_effect_rows(
        parms, g,
        [&](auto &reader, int32_t row, uint8_t *buffer) {
            // Rows nTop + 2m and nTop + 2m + 1 share the radius m.
            const int32_t r = fx16::widen(fx16::wrap_s16(row - g.top)) / 2;
            if (r != placed_radius) {
                state.points.place(state.runs, tables, g, r, by_1000, by_height);
                placed_radius = r;
            }
            fill_row_any(reader, state.runs, state.points, g, buffer);
        },
        frame::Relinks::put_off);
}

} // namespace
} // namespace effect

int16_t FXAPPLYEFFECT(FarPtr parms)
{
    effect::TrigTables tables;
    if (!tables.allocate() || !tables.build())
        return 0;
    const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 0;
    const effect::Geometry g = effect::Geometry::of(record);
    if (g.top > g.bottom)
        return 1;
    if (!g.extent_fits())
        return 0;
    effect::RunState state;
    return effect::run_rows(parms, g, tables, state) ? 1 : 0;
}

} // namespace fx
