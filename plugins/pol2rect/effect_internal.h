// effect_internal.h: what the effect's own files share: the sine and cosine
// entries of one step of the turn and their tables, and the exact division by a divisor fixed
// for a whole run. Tests link the effect's library (pol2rect_effect)
// statically and may call these directly.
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

} // namespace fx::effect
