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

#include "effect_internal.h"
#include "frame.h"
#include "fxrecords.hpp"

namespace fx {
namespace effect {
namespace {

// ---- The two tables --------------------------------------------------------

// alSine and alCosine of one run, in two memory blocks freed on every way
// out of the run.
class TrigTables {
public:
    TrigTables() = default;
    TrigTables(const TrigTables &) = delete;
    TrigTables &operator=(const TrigTables &) = delete;
    ~TrigTables()
    {
        FXMEMFREE(m_cosine);
        FXMEMFREE(m_sine);
    }

    // alSine first, then alCosine; false when either cannot be had.
    [[nodiscard]] bool allocate()
    {
        m_sine = FXMEMALLOC(kTableBytes);
        if (m_sine.is_null())
            return false;
        m_cosine = FXMEMALLOC(kTableBytes);
        return !m_cosine.is_null();
    }

    // Fills both tables, entry k as a signed 32-bit little-endian value at
    // byte 4 k.
    [[nodiscard]] bool build()
    {
        m_sine_bytes = win16::resolve(m_sine, kTableBytes);
        m_cosine_bytes = win16::resolve(m_cosine, kTableBytes);
        if (m_sine_bytes == nullptr || m_cosine_bytes == nullptr)
            return false;
        for (int k = 0; k < kSteps; ++k) {
            const TrigEntry entry = trig_entry(k);
            win16::store_le32(m_sine_bytes + 4 * k, fx16::as_u32(entry.sine));
            win16::store_le32(m_cosine_bytes + 4 * k, fx16::as_u32(entry.cosine));
        }
        return true;
    }

    int32_t sine(int32_t k) const { return fx16::wrap_s32(win16::load_le32(m_sine_bytes + 4 * k)); }
    int32_t cosine(int32_t k) const { return fx16::wrap_s32(win16::load_le32(m_cosine_bytes + 4 * k)); }

private:
    FarPtr m_sine;
    FarPtr m_cosine;
    uint8_t *m_sine_bytes = nullptr;
    uint8_t *m_cosine_bytes = nullptr;
};

// ---- What the run takes from the record once ------------------------------

struct Geometry {
    FxColor background;
    int16_t bytes_per_pixel;
    int16_t left, top, right, bottom;
    int16_t width, height; // W and H
    int16_t cx, cy;        // the centre
};

Geometry read_geometry(const uint8_t *record)
{
    Geometry g{};
    for (int j = 0; j < 3; ++j)
        g.background.c[j] = record[fxrec::parms::clrBackground + j];
    g.bytes_per_pixel = win16::load(record, fxrec::parms::nBytesPerPixel);
    g.left = win16::load(record, fxrec::parms::nLeft);
    g.top = win16::load(record, fxrec::parms::nTop);
    g.right = win16::load(record, fxrec::parms::nRight);
    g.bottom = win16::load(record, fxrec::parms::nBottom);
    g.width = fx16::add16(fx16::sub16(g.right, g.left), 1);
    g.height = fx16::add16(fx16::sub16(g.bottom, g.top), 1);
    g.cx = fx16::add16(g.left, fx16::wrap_s16(g.width / 2));
    g.cy = fx16::add16(g.top, fx16::wrap_s16(g.height / 2));
    return g;
}

// Whether W and H, formed exactly, are the 16-bit values the steps work
// with. A rectangle whose extent wraps in 16 bits (wider or taller than
// 32767 pixels, or with corners so far apart that W wraps from below -32768
// to a positive value) would be placed with garbage, and is refused. A W of
// zero or less that does not wrap is a rectangle without columns and runs as
// such. Called only when nTop <= nBottom, so the exact H is 1 or more.
bool extent_fits(const Geometry &g)
{
    const int32_t exact_width = int32_t{g.right} - g.left + 1;
    const int32_t exact_height = int32_t{g.bottom} - g.top + 1;
    return exact_width == g.width && exact_height == g.height;
}

// Bytes of the row buffer one row occupies: W pixels nBytesPerPixel apart,
// at least W x nBytesPerPixel, and the last pixel as wide as its format. 0
// for a row without columns; -1 when a negative distance between pixels
// would step in front of the buffer.
int64_t row_buffer_bytes(const Geometry &g)
{
    if (g.width <= 0)
        return 0;
    const int64_t step = g.bytes_per_pixel;
    if (step < 0 && g.width > 1)
        return -1;
    const int64_t last_end = (int64_t{g.width} - 1) * (step > 0 ? step : 0) + pixel_bytes(g.bytes_per_pixel);
    const int64_t nominal = int64_t{g.width} * step;
    return last_end > nominal ? last_end : nominal;
}

// ---- Rows -----------------------------------------------------------------

// Fills the row of radius r into `row` (native bytes of the host's row
// buffer), one source lookup per pixel.
void build_row(const uint8_t *record, const Geometry &g, const TrigTables &tables, int32_t r, uint8_t *row)
{
    const int32_t w = fx16::widen(g.width);
    const int32_t h = fx16::widen(g.height);
    const uint16_t decode_bytes = pixel_bytes(g.bytes_per_pixel);
    for (int32_t i = 0; i < w; ++i) {
        // k = 720 i / W in 32 bits; 0 <= k < 720 since 0 <= i < W.
        const int32_t k = fx16::div_trunc(720 * i, w);
        // u = cos r / 1000, reduced to 16 bits.
        const int16_t u = fx16::wrap_s16(fx16::div_trunc(fx16::mul_wrap32(tables.cosine(k), r), 1000));
        // x = cx + (u W) / H, the quotient's low word.
        const int16_t x = fx16::add16(g.cx, fx16::wrap_s16(fx16::div_trunc(fx16::mul_16x16(u, g.width), h)));
        // y = cy + sin r / 1000, the quotient's low word.
        const int16_t y =
            fx16::add16(g.cy, fx16::wrap_s16(fx16::div_trunc(fx16::mul_wrap32(tables.sine(k), r), 1000)));
        const FarPtr address = FXFRAME_PIXELPTR(win16::load(record, fxrec::parms::lpSource), x, y, 0, 0);
        // A source pixel that yields no address, or an address that does not
        // hold a whole pixel, takes the background colour.
        const uint8_t *pixel = win16::resolve(address, decode_bytes);
        const FxColor color = pixel != nullptr ? decode_pixel(pixel, g.bytes_per_pixel) : g.background;
        encode_pixel(color, row + i * g.bytes_per_pixel, g.bytes_per_pixel);
    }
}

// Every row from nTop to nBottom; false when the host stops the run, the
// row buffer cannot hold a row, or a row cannot be written.
bool run_rows(FarPtr parms, const Geometry &g, const TrigTables &tables)
{
    const int64_t row_bytes = row_buffer_bytes(g);
    if (row_bytes < 0)
        return false;
    for (int32_t row = g.top; row <= g.bottom; ++row) {
        const int16_t done = fx16::wrap_s16(row - g.top);
        if (FXREPORTPROGRESS(parms, done, g.height, 1) != 0)
            return false;
        // The callback may have changed the record's pointers: read them now.
        const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
        if (record == nullptr)
            return false;
        if (row_bytes > 0) {
            uint8_t *buffer =
                win16::resolve(win16::load(record, fxrec::parms::lpRowBuffer), static_cast<uint32_t>(row_bytes));
            if (buffer == nullptr)
                return false;
            // Rows nTop + 2m and nTop + 2m + 1 share the radius m.
            build_row(record, g, tables, fx16::widen(done) / 2, buffer);
        }
        if (FXFRAME_WRITEROW(win16::load(record, fxrec::parms::lpDest), g.left, fx16::wrap_s16(row), g.width,
                             win16::load(record, fxrec::parms::lpRowBuffer), g.width) == 0)
            return false;
    }
    return true;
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
    const effect::Geometry g = effect::read_geometry(record);
    if (g.top > g.bottom)
        return 1;
    if (!effect::extent_fits(g))
        return 0;
    return effect::run_rows(parms, g, tables) ? 1 : 0;
}

} // namespace fx
