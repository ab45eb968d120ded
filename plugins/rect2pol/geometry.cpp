// geometry.cpp: the fine entries of each step, the octant search of a
// point's direction step, and the source column of each step.
#include "geometry.h"

#include <cmath>

namespace fx::rect2pol {

FineEntry fine_entry(int k)
{
    const double angle = turn::step_angle(k);
    // The entries lie within -2^30..2^30.
    return FineEntry{static_cast<int32_t>(std::lround(std::sin(angle) * kFineScale)),
                     static_cast<int32_t>(std::lround(std::cos(angle) * kFineScale))};
}

// ---- Direction ------------------------------------------------------------------

DirectionSearch::DirectionSearch(const FineTables &tables) : m_tables(tables), m_rise()
{
    for (int k = 0; k < kSteps; ++k) {
        const int n = next(k);
        // Differences below 2^24 in magnitude: the 32-bit wrap is exact.
        m_rise[k] = FineEntry{fx16::wrap_s32(fx16::as_u32(tables.sine(n)) - fx16::as_u32(tables.sine(k))),
                              fx16::wrap_s32(fx16::as_u32(tables.cosine(n)) - fx16::as_u32(tables.cosine(k)))};
    }
}

int16_t DirectionSearch::nearest_step(int32_t X, int32_t Y) const
{
    // The octant: eight ranges of 90 steps, from the signs of X and Y and
    // which of |X|, |Y| is larger. Its bounds are a little off the fine
    // directions (the turn is not exactly 2 pi); the climb that follows
    // makes up for that.
    int base;
    if (X > 0 && Y >= 0)
        base = Y <= X ? 0 : 90;
    else if (X <= 0 && Y > 0)
        base = -int64_t{X} <= Y ? 180 : 270;
    else if (X < 0 && Y <= 0)
        base = -int64_t{Y} <= -int64_t{X} ? 360 : 450;
    else
        base = X <= -int64_t{Y} ? 540 : 630;

    // Within the octant the angle from each fine direction to the point
    // falls as k rises; the cross product Y cos_k - X sin_k has its sign.
    // The last step of base + 1 .. base + 90 at or before the angle, or base.
    auto at_or_before = [&](int k) {
        const int step = k % kSteps;
        return int64_t{Y} * m_tables.cosine(step) - int64_t{X} * m_tables.sine(step) >= 0;
    };
    int first = base + 1;
    int count = 90;
    while (count > 0) {
        const int half = count / 2;
        if (at_or_before(first + half)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return fx16::wrap_s16((first - 1) % kSteps);
}

// ---- Columns ----------------------------------------------------------------------

int16_t column_of_step(int32_t k, int16_t width)
{
    const int32_t w = fx16::widen(width);
    const int32_t i0 = fx16::div_trunc(k * w, kSteps);
    const int32_t below = k - fx16::div_trunc(kSteps * i0, w);       // >= 0
    const int32_t above = fx16::div_trunc(kSteps * (i0 + 1), w) - k; // >= 0; 720 for i0 + 1 = W
    if (above < below)
        return i0 + 1 == w ? int16_t{0} : fx16::wrap_s16(i0 + 1);
    return fx16::wrap_s16(i0);
}

void StepColumns::build(int16_t width)
{
    for (int k = 0; k < kSteps; ++k)
        m_column[k] = column_of_step(k, width);
}

} // namespace fx::rect2pol
