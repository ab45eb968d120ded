// effect_internal.h: what the effect's own files share: the sine and cosine
// entries of one step of the turn and their tables, the exact division by a
// divisor fixed for a whole run, and the source points of a row's steps
// carried from one radius to the next. Tests link the effect's library
// (pol2rect_effect) statically and may call these directly.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "effect.h"
#include "turn.h"

namespace fx::effect {

// The row buffer's pixel codec, inline from the pixel layer.
using pixel::decode_pixel;
using pixel::encode_pixel;
using pixel::pixel_bytes;

// ---- Sine and cosine tables ---------------------------------------------

using turn::kSteps;
using TrigEntry = turn::Entry;

// The table entries of step k (0..719): sin and cos of the step's angle
// (turn::step_angle), scaled by 1000 and truncated.
TrigEntry trig_entry(int k);

// alSine and alCosine of one run.
using TrigTables = turn::Tables<&trig_entry>;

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

// ---- Source points, radius after radius ------------------------------------

// The source point of each of a row's steps k at radius r (0 <= r <= 16383):
//   u = cos[k] r / 1000, truncated, reduced to 16 bits;
//   x = cx + low word of (u W) / H, truncated;
//   y = cy + low word of sin[k] r / 1000, truncated.
// The rows take the radii 0, 0, 1, 1, 2, ..., and from one radius to the next
// each numerator grows by a fixed amount, so each quotient is carried forward
// with its remainder instead of being divided again. A truncated quotient
// has its numerator's sign and the quotient of the magnitudes, so with
// c = |cos[k]| and s = |sin[k]| the carried values are
//   c r = 1000 a + ra,   |u| = a;
//   a W = H p + rp,      |(u W) / H| = p;
//   s r = 1000 b + rb,   |sin[k] r / 1000| = b,
// with 0 <= ra, rb < 1000 and 0 <= rp < H, each remainder kept less its
// divisor (ra - 1000, rp - H, rb - 1000: negative) so that it reaching zero
// or more says the quotient steps. From r to r + 1, ra grows by c <= 1000,
// so a steps by at most one, and then p by W / H plus at most one more.
// |u| <= r needs no reduction; p and b are wanted only in their low 16 bits
// and are carried in 16 bits; the remainders, between -32767 and 32765 on
// the way, fit 16 bits too.
class RadiusPoints {
public:
    // Takes the steps of `count` points (0 to kSteps) and the rectangle's
    // W, H and centre (W and H 1 or more when count > 0); nothing placed.
    void begin(const int16_t *steps, int16_t count, const TrigTables &tables, int16_t width, int16_t height, int16_t cx,
               int16_t cy);
    // The points at radius r into x and y: one step from the radius placed
    // last when r is one more, else from r itself.
    void place(int32_t r);

    int16_t x[kSteps];
    int16_t y[kSteps];

private:
    void place_anew(int32_t r);
    void step();

    int16_t m_count = 0;
    int16_t m_width = 0, m_height = 0, m_cx = 0, m_cy = 0;
    int16_t m_width_div = 0, m_width_mod = 0;           // W / H and W % H
    int32_t m_radius = -1;                              // placed last; -1 before the first
    int16_t m_cos_size[kSteps], m_sin_size[kSteps];     // c and s
    int16_t m_cos_sign[kSteps], m_sin_sign[kSteps];     // -1 where the entry is negative, else 0
    int16_t m_cos_rest[kSteps], m_sin_rest[kSteps];     // ra - 1000 and rb - 1000
    int16_t m_x_rest[kSteps];                           // rp - H
    int16_t m_x_quotient[kSteps], m_y_quotient[kSteps]; // p and b, low 16 bits
};

} // namespace fx::effect
