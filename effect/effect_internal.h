// effect_internal.h: what the effect's own files share: the pixel codec on
// native bytes (inline, so that the transform's inner loops compile it in
// place), the sine and cosine entries of one step of the turn, and the
// exact division by a divisor fixed for a whole run.
//
// The exported FXDECODEPIXEL and FXENCODEPIXEL (codec.cpp) are these same
// functions; tests link fx_effect statically and may call them directly.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "effect.h"

namespace fx::effect {

// ---- Pixel codec --------------------------------------------------------

// Bytes one pixel occupies in the format chosen by nBytesPerPixel: 1, 3 and
// 4 stand for themselves, every other value for the two-byte format.
constexpr uint16_t pixel_bytes(int16_t bytes_per_pixel)
{
    return (bytes_per_pixel == 1 || bytes_per_pixel == 3 || bytes_per_pixel == 4) ? fx16::as_u16(bytes_per_pixel)
                                                                                  : uint16_t{2};
}

// One colour byte of a four-byte pixel: the complement c of the ink, less
// the share of the black amount k, (c k) >> 8. The product is at most 65025.
constexpr uint8_t ink_channel(uint8_t ink, uint8_t k)
{
    const uint32_t c = 255u - ink;
    return k == 0 ? fx16::lo_byte(c) : fx16::lo_byte(c - ((c * k) >> 8));
}

inline FxColor decode_pixel(const uint8_t *p, int16_t bytes_per_pixel)
{
    switch (bytes_per_pixel) {
    case 4: return FxColor{{ink_channel(p[0], p[3]), ink_channel(p[1], p[3]), ink_channel(p[2], p[3])}};
    case 3: return FxColor{{p[0], p[1], p[2]}};
    case 1: return FxColor{{p[0], p[0], p[0]}};
    default: {
        const uint32_t w = win16::load_le16(p);
        return FxColor{{abExpand5[w & 31], abExpand5[(w >> 5) & 31], abExpand5[(w >> 10) & 31]}};
    }
    }
}

// The level of a colour in the one-byte format: the mean of its largest and
// smallest channel, rounded down.
constexpr uint8_t level_of(const FxColor &c)
{
    uint8_t high = c.c[0];
    uint8_t low = c.c[0];
    for (int i = 1; i < 3; ++i) {
        high = c.c[i] > high ? c.c[i] : high;
        low = c.c[i] < low ? c.c[i] : low;
    }
    return fx16::lo_byte((uint32_t{high} + uint32_t{low}) / 2);
}

inline void encode_pixel(const FxColor &c, uint8_t *p, int16_t bytes_per_pixel)
{
    switch (bytes_per_pixel) {
    case 4:
        p[0] = fx16::lo_byte(255u - c.c[0]);
        p[1] = fx16::lo_byte(255u - c.c[1]);
        p[2] = fx16::lo_byte(255u - c.c[2]);
        p[3] = 0;
        return;
    case 3:
        p[0] = c.c[0];
        p[1] = c.c[1];
        p[2] = c.c[2];
        return;
    case 1: p[0] = level_of(c); return;
    default: {
        const uint32_t w = (uint32_t{c.c[2]} >> 3) << 10 | (uint32_t{c.c[1]} >> 3) << 5 | (uint32_t{c.c[0]} >> 3);
        win16::store_le16(p, fx16::wrap_u16(w));
        return;
    }
    }
}

// ---- Sine and cosine tables ---------------------------------------------

inline constexpr int kSteps = 720;            // half-degree steps of one turn
inline constexpr uint32_t kTableBytes = 2880; // 720 signed 32-bit entries
inline constexpr double kTurn = 6.283185308;  // a little above 2 pi, on purpose
inline constexpr double kStepFraction = 0.001388888888888889;
static_assert(kStepFraction == 1.0 / 720);

struct TrigEntry {
    int32_t sine;
    int32_t cosine;
};

// The table entries of step k (0..719): sin and cos of k x 6.283185308 x
// (1/720), multiplied in that order, scaled by 1000 and truncated.
TrigEntry trig_entry(int k);

// ---- Exact division by a fixed divisor ------------------------------------

// Truncating division of a signed 32-bit numerator by a divisor fixed for a
// run, as one multiplication and a shift. With l = ceil(log2 d) and
// m = ceil(2^(31 + l) / d), floor(n / d) = (n m) >> (31 + l) for every
// 0 <= n < 2^31: m d = 2^(31 + l) + e with 0 <= e < d, so n m / 2^(31 + l)
// exceeds n / d by n e / (d 2^(31 + l)) < 1 / d, too little to reach the next
// integer. m <= 2^32, so n m < 2^63. Negative numerators divide their
// magnitude, which truncates toward zero; INT32_MIN is outside the domain
// (callers' numerators stay below 2^30 in magnitude).
class ExactDivider {
public:
    // divisor: 1 or more.
    explicit constexpr ExactDivider(int32_t divisor)
    {
        const uint32_t d = static_cast<uint32_t>(divisor);
        uint32_t l = 0;
        while ((uint64_t{1} << l) < d)
            ++l;
        m_shift = 31 + l;
        m_multiplier = ((uint64_t{1} << m_shift) + d - 1) / d;
    }

    constexpr int32_t quotient(int32_t n) const
    {
        const bool negative = n < 0;
        const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{n}) : static_cast<uint64_t>(n);
        const int64_t q = static_cast<int64_t>((magnitude * m_multiplier) >> m_shift);
        return static_cast<int32_t>(negative ? -q : q);
    }

private:
    uint64_t m_multiplier = 0;
    uint32_t m_shift = 0;
};

static_assert(ExactDivider(1000).quotient(999) == 0 && ExactDivider(1000).quotient(-1999) == -1);
static_assert(ExactDivider(7).quotient(0x7FFFFFFF) == 0x7FFFFFFF / 7);
static_assert(ExactDivider(1).quotient(-12345) == -12345 && ExactDivider(32767).quotient(32767) == 1);

} // namespace fx::effect
