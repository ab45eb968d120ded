// turn.h: the turn both polar effects share: 720 half-degree steps, the
// angle of each step as the forward mapping computes it, and the sine and
// cosine tables of one run, each effect's own entries (its scale and
// rounding) in two memory blocks of the run.
//
//     fx::effect::TrigEntry trig_entry(int k);   // sin and cos of turn::step_angle(k), scaled
//     fx::turn::Tables<&trig_entry> tables;
//     if (!tables.allocate() || !tables.build())
//         return 0;
//     int32_t s = tables.sine(k);
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "fxinterface.h"

namespace fx::turn {

inline constexpr int kSteps = 720;            // half-degree steps of one turn
inline constexpr uint32_t kTableBytes = 2880; // 720 signed 32-bit entries
inline constexpr double kTurn = 6.283185308;  // a little above 2 pi, on purpose
inline constexpr double kStepFraction = 0.001388888888888889;
static_assert(kStepFraction == 1.0 / 720);
static_assert(kTableBytes == 4 * kSteps);

// The angle of step k (0..719): k x 6.283185308 x (1/720), multiplied in
// that order in double precision. The constant lies a little above 2 pi, and
// the order of the products matters to the last bit.
inline double step_angle(int k) { return static_cast<double>(k) * kTurn * kStepFraction; }

// The table entries of one step.
struct Entry {
    int32_t sine;
    int32_t cosine;
};

// The sine table and the cosine table of one run, filled from EntryOf(k),
// in two memory blocks (FXMEMALLOC of 2880 bytes each, the sine block
// first) that are freed with the object, on every way out of the run.
template <Entry (*EntryOf)(int k)> class Tables {
public:
    Tables() = default;
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
    ~Tables()
    {
        FXMEMFREE(m_cosine);
        FXMEMFREE(m_sine);
    }

    // The sine block first, then the cosine block; false when either cannot
    // be had.
    [[nodiscard]] bool allocate()
    {
        m_sine = FXMEMALLOC(kTableBytes);
        if (m_sine.is_null())
            return false;
        m_cosine = FXMEMALLOC(kTableBytes);
        return !m_cosine.is_null();
    }

    // Fills both tables, entry k as a signed 32-bit little-endian value at
    // byte 4 k; false when a block does not resolve.
    [[nodiscard]] bool build()
    {
        uint8_t *sine = win16::resolve(m_sine, kTableBytes);
        uint8_t *cosine = win16::resolve(m_cosine, kTableBytes);
        if (sine == nullptr || cosine == nullptr)
            return false;
        for (int k = 0; k < kSteps; ++k) {
            const Entry entry = EntryOf(k);
            win16::store_le32(sine + 4 * k, fx16::as_u32(entry.sine));
            win16::store_le32(cosine + 4 * k, fx16::as_u32(entry.cosine));
        }
        m_sine_bytes = sine;
        m_cosine_bytes = cosine;
        return true;
    }

    int32_t sine(int32_t k) const { return fx16::wrap_s32(win16::load_le32(m_sine_bytes + 4 * k)); }
    int32_t cosine(int32_t k) const { return fx16::wrap_s32(win16::load_le32(m_cosine_bytes + 4 * k)); }

private:
    FarPtr m_sine;
    FarPtr m_cosine;
    const uint8_t *m_sine_bytes = nullptr;
    const uint8_t *m_cosine_bytes = nullptr;
};

} // namespace fx::turn
