// apply.cpp: FXAPPLYEFFECT, the polar-to-rectangular transform. It reads the
// effect rectangle of the source frame as a polar picture and writes the
// same rectangle of the destination frame in rectangular form: destination
// column i is direction k = 720 i / W of a turn in half-degree steps, and
// destination row nTop + d samples the radius d / 2 around the rectangle's
// centre, stretched by W / H across so that each circle becomes an ellipse
// filling the rectangle.
//
// Floating point is confined to the two 720-entry tables built at the start;
// every source point is then placed with integer steps in fixed widths,
// carried from one radius to the next (RadiusPoints).
// Rows are built in the host's row buffer and handed to the row output one
// at a time, each after a progress report that may stop the run.
//
// The result is defined pixel by pixel (one source lookup per pixel, in
// column order); the work is not. Columns sharing a step share a source
// point, so each distinct step is placed once per radius, its quotients
// carried forward from the radius before, and looked up once per row
// through the frame's line reader, which skips the lookups that would hit
// the source's most recently used line and change nothing (frame.h says
// exactly when). Frames, tables and pending spans end each row as the
// lookup of every pixel would have left them.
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
void fill_row(Reader &source, const ColumnRuns &runs, const RadiusPoints &points, const Geometry &g, uint8_t *row)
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
void fill_row_any(Reader &source, const ColumnRuns &runs, const RadiusPoints &points, const Geometry &g, uint8_t *row)
{
    switch (g.bytes_per_pixel) {
    case 1: fill_row<1>(source, runs, points, g, row); return;
    case 3: fill_row<3>(source, runs, points, g, row); return;
    case 4: fill_row<4>(source, runs, points, g, row); return;
    default: fill_row<0>(source, runs, points, g, row); return;
    }
}

// The working tables of one run (about 20 KiB), rebuilt by every call.
struct RunState {
    ColumnRuns runs;
    RadiusPoints points;
};

// Every row from nTop to nBottom (the framework's row loop around the
// placement and the fill); false when the host stops the run, the row
// buffer cannot hold a row, or a row cannot be written.
bool run_rows(FarPtr parms, const Geometry &g, const TrigTables &tables, RunState &state)
{
    state.runs.build(g.width);
    state.points.begin(state.runs.step, state.runs.count, tables, g.width, g.height, g.cx, g.cy);
    int32_t placed_radius = -1;
    return frame::run_effect_rows(
        parms, g,
        [&](auto &reader, int32_t row, uint8_t *buffer) {
            // Rows nTop + 2m and nTop + 2m + 1 share the radius m.
            const int32_t r = fx16::widen(fx16::wrap_s16(row - g.top)) / 2;
            if (r != placed_radius) {
                state.points.place(r);
                placed_radius = r;
            }
            fill_row_any(reader, state.runs, state.points, g, buffer);
        },
        frame::Relinks::put_off);
}

} // namespace

// ---- Source points, radius after radius -------------------------------------

void RadiusPoints::begin(const int16_t *steps, int16_t count, const TrigTables &tables, int16_t width, int16_t height,
                         int16_t cx, int16_t cy)
{
    m_count = count;
    m_width = width;
    m_height = height;
    m_cx = cx;
    m_cy = cy;
    m_radius = -1;
    if (count <= 0)
        return;
    m_width_div = fx16::wrap_s16(fx16::div_trunc(width, height));
    m_width_mod = fx16::wrap_s16(width - fx16::widen(m_width_div) * height);
    for (int16_t j = 0; j < count; ++j) {
        const int32_t c = tables.cosine(steps[j]);
        const int32_t s = tables.sine(steps[j]);
        m_cos_size[j] = fx16::wrap_s16(c < 0 ? -c : c);
        m_sin_size[j] = fx16::wrap_s16(s < 0 ? -s : s);
        m_cos_sign[j] = fx16::wrap_s16(c < 0 ? -1 : 0);
        m_sin_sign[j] = fx16::wrap_s16(s < 0 ? -1 : 0);
    }
}

void RadiusPoints::place(int32_t r)
{
    if (m_radius >= 0 && r == m_radius + 1)
        step();
    else
        place_anew(r);
    m_radius = r;
}

void RadiusPoints::place_anew(int32_t r)
{
    const ExactDivider by_1000(1000);
    const ExactDivider by_height(m_height);
    for (int16_t j = 0; j < m_count; ++j) {
        // Magnitudes of at most 1000 x 16383 and 16383 x 32767: no wrap.
        const int32_t cos_r = int32_t{m_cos_size[j]} * r;
        const int32_t sin_r = int32_t{m_sin_size[j]} * r;
        const int32_t a = by_1000.quotient(cos_r);
        const int32_t a_w = a * m_width;
        const int32_t p = by_height.quotient(a_w);
        const int32_t b = by_1000.quotient(sin_r);
        m_cos_rest[j] = fx16::wrap_s16(cos_r - 1000 * a - 1000);
        m_x_rest[j] = fx16::wrap_s16(a_w - p * m_height - m_height);
        m_sin_rest[j] = fx16::wrap_s16(sin_r - 1000 * b - 1000);
        m_x_quotient[j] = fx16::wrap_s16(p);
        m_y_quotient[j] = fx16::wrap_s16(b);
    }
    for (int16_t j = 0; j < m_count; ++j) {
        x[j] = fx16::add16(m_cx, fx16::wrap_s16((m_x_quotient[j] ^ m_cos_sign[j]) - m_cos_sign[j]));
        y[j] = fx16::add16(m_cy, fx16::wrap_s16((m_y_quotient[j] ^ m_sin_sign[j]) - m_sin_sign[j]));
    }
}

void RadiusPoints::step()
{
    // Branch-free and in 16 bits, so that the loop runs several points at
    // once: each *_steps is -1 where its quotient grows by one, else 0.
    const int16_t width_div = m_width_div, width_mod = m_width_mod, height = m_height;
    const int16_t cx = m_cx, cy = m_cy;
    for (int16_t j = 0; j < m_count; ++j) {
        const int16_t a_rest = fx16::add16(m_cos_rest[j], m_cos_size[j]);
        const int16_t a_steps = fx16::wrap_s16(a_rest >= 0 ? -1 : 0);
        m_cos_rest[j] = fx16::sub16(a_rest, fx16::wrap_s16(a_steps & 1000));
        const int16_t p_rest = fx16::add16(m_x_rest[j], fx16::wrap_s16(a_steps & width_mod));
        const int16_t p_steps = fx16::wrap_s16(p_rest >= 0 ? -1 : 0);
        m_x_rest[j] = fx16::sub16(p_rest, fx16::wrap_s16(p_steps & height));
        const int16_t p = fx16::sub16(fx16::add16(m_x_quotient[j], fx16::wrap_s16(a_steps & width_div)), p_steps);
        m_x_quotient[j] = p;
        const int16_t b_rest = fx16::add16(m_sin_rest[j], m_sin_size[j]);
        const int16_t b_steps = fx16::wrap_s16(b_rest >= 0 ? -1 : 0);
        m_sin_rest[j] = fx16::sub16(b_rest, fx16::wrap_s16(b_steps & 1000));
        const int16_t b = fx16::sub16(m_y_quotient[j], b_steps);
        m_y_quotient[j] = b;
        const int16_t cos_sign = m_cos_sign[j], sin_sign = m_sin_sign[j];
        x[j] = fx16::add16(cx, fx16::sub16(fx16::wrap_s16(p ^ cos_sign), cos_sign));
        y[j] = fx16::add16(cy, fx16::sub16(fx16::wrap_s16(b ^ sin_sign), sin_sign));
    }
}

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
