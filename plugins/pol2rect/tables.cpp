// tables.cpp: the sine and cosine entries of the transform's 720 steps. The
// angle of step k is the turn's (turn::step_angle); the entries are
// truncated, not rounded, and several of them depend on that and on the
// turn's constant lying a little above 2 pi. The
// transform builds its two tables from these entries at the start of every
// run.
#include <cmath>

#include "effect_internal.h"

namespace fx::effect {

TrigEntry trig_entry(int k)
{
    const double angle = turn::step_angle(k);
    // Conversion to an integer truncates toward zero; the values lie within
    // -1000..1000.
    return TrigEntry{static_cast<int32_t>(std::sin(angle) * 1000.0), static_cast<int32_t>(std::cos(angle) * 1000.0)};
}

} // namespace fx::effect
