// geometry.h: the integer geometry of the rectangular-to-polar transform.
// For a destination point (dx, dy) from the centre of a W x H rectangle the
// transform works with X = dx H and Y = dy W (the forward mapping's stretch
// W / H undone, scaled by W) and finds:
//
// - the radius r: the largest r >= 0 with r = 0 or (2r - 1)^2 W^2 <= 4 S,
//   S = X^2 + Y^2, the nearest whole radius to sqrt(S) / W (RadiusTracker);
// - the direction step k: the step of the largest D(k) = X cos_k + Y sin_k
//   over the fine tables, the lowest k among equal maxima, 0 at the centre
//   (DirectionSearch);
// - the source column of k: of the two columns around k W / 720, the one
//   whose forward step (720 i / W) is nearer to k (StepColumns).
//
// The fine tables hold sin and cos of each step's angle times 2^30, rounded,
// in two memory blocks of one run; floating point is used only to build
// them. Everything per pixel is integer arithmetic: |X|, |Y| < 2^30, so D
// takes 64 bits, and 4 S < 2^63 fits an unsigned 64-bit value.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "fxinterface.h"
#include "turn.h"

namespace fx::rect2pol {

using turn::kSteps;
inline constexpr double kFineScale = 1073741824.0; // 2^30
using FineEntry = turn::Entry;

// The fine entries of step k (0..719): sin and cos of the step's angle
// (turn::step_angle, the forward mapping's), times 2^30, rounded to the
// nearest integer.
FineEntry fine_entry(int k);

// alSineFine and alCosineFine of one run.
using FineTables = turn::Tables<&fine_entry>;

// The direction step of a point: the k of the largest D(k), the lowest k
// among equal maxima, 0 for the point (0, 0).
//
// No step loop over the turn: the fine entries are equally long to about one
// part in 2^30, so D(k + 1) - D(k) has the sign of sin(angle - midpoint of k
// and k + 1) except within about 1.5e-7 rad of the midpoint or of its
// opposite. Around the turn the differences therefore change sign once near
// the point's angle (the maximum, at one of the two steps beside the angle)
// and once opposite it (the minimum), and any step with no larger neighbour
// is the maximum. The search starts at a step next to the angle (the octant,
// then a binary search of the fine directions) or at the step of the
// previous point of a row, climbs while a neighbour is larger, and then takes
// the lowest of the steps tied with it (steps 719 and 0 are neighbours).
class DirectionSearch {
public:
    // Takes the rises of the steps from the tables; `tables` must outlive
    // the search.
    explicit DirectionSearch(const FineTables &tables);

    // D(k) = X cos_k + Y sin_k, in 64 bits.
    int64_t dot(int32_t X, int32_t Y, int k) const
    {
        return int64_t{X} * m_tables.cosine(k) + int64_t{Y} * m_tables.sine(k);
    }

    // D(k + 1) - D(k) (D(0) - D(719) for k = 719), exactly: X and Y times
    // the differences of the entries, in 64 bits.
    int64_t rise(int32_t X, int32_t Y, int k) const
    {
        return int64_t{X} * m_rise[k].cosine + int64_t{Y} * m_rise[k].sine;
    }

    // The step of (X, Y), from the octant.
    int16_t step(int32_t X, int32_t Y) const
    {
        if (X == 0 && Y == 0)
            return 0;
        return settle(X, Y, nearest_step(X, Y), kSteps);
    }

    // The step of (X, Y), starting from `hint` (a step of a nearby point):
    // a few climbing moves from it, or else the search from the octant.
    [[gnu::always_inline]] int16_t step_near(int32_t X, int32_t Y, int16_t hint) const
    {
        if (X == 0 && Y == 0)
            return 0;
        const int16_t k = settle(X, Y, hint, kHintMoves);
        return k >= 0 ? k : settle(X, Y, nearest_step(X, Y), kSteps);
    }

    // The last X of the points X, X + step, X + 2 step, ... (step > 0, the
    // same Y) whose step is still k, given that k is the step of X: the
    // result of step(X', Y) stays k while neither rise beside k changes the
    // choice. Each rise is linear in X, so each bound is one division. At
    // most `limit` (returned when k holds that far).
    int64_t last_of_step(int32_t X, int32_t Y, int k, int32_t step, int64_t limit) const
    {
        int64_t last = limit;
        // Ahead: D(k + 1) - D(k) = a X + b must stay below 0, or at 0 when
        // k is the lower of the two (k < 719).
        const int64_t a = m_rise[k].cosine;
        if (a > 0) {
            const int64_t b = int64_t{Y} * m_rise[k].sine;
            const int64_t bound = k == kSteps - 1 ? ceil_div(-b, a) - 1 : floor_div(-b, a);
            last = bound < last ? bound : last;
        }
        // Behind: D(k) - D(k - 1) = c X + d must stay above 0, or at 0 when
        // k is the lower of the two (k = 0).
        const int p = previous(k);
        const int64_t c = m_rise[p].cosine;
        if (c < 0) {
            const int64_t d = int64_t{Y} * m_rise[p].sine;
            const int64_t bound = k == 0 ? floor_div(d, -c) : ceil_div(d, -c) - 1;
            last = bound < last ? bound : last;
        }
        // The last point of the sequence at or before the bound.
        return X + floor_div(last - X, step) * step;
    }

    // The number of points X, X + step, X + 2 step, ... (step >= 1, the
    // same Y) from X on whose step is still k, given that k is the step of
    // X: last_of_step() with no limit, counted in points. The same bounds,
    // each folded into one division: with the rise r = a X + b <= 0 of the
    // step ahead (a > 0), the points j with a (X + j step) + b <= 0 are
    // those with j <= -r / (a step), and floor(floor(n / a) / step) =
    // floor(n / (a step)) for a, step > 0; where the tie goes to the other
    // step, r must stay below 0, j <= (-r - 1) / (a step). The same for the
    // rise behind. Both numerators are 0 or more since k is the step of X,
    // so the divisions are plain. INT64_MAX when neither rise bounds k.
    int64_t run_length(int32_t X, int32_t Y, int k, int32_t step) const
    {
        uint64_t count = UINT64_MAX;
        const int64_t a = m_rise[k].cosine;
        if (a > 0) {
            const int64_t room = -rise(X, Y, k) - int64_t{k == kSteps - 1};
            const uint64_t n = static_cast<uint64_t>(room > 0 ? room : 0) / static_cast<uint64_t>(a * step);
            count = n < count ? n : count;
        }
        const int p = previous(k);
        const int64_t c = m_rise[p].cosine;
        if (c < 0) {
            const int64_t room = rise(X, Y, p) - int64_t{k != 0};
            const uint64_t n = static_cast<uint64_t>(room > 0 ? room : 0) / static_cast<uint64_t>(-c * step);
            count = n < count ? n : count;
        }
        return count == UINT64_MAX ? INT64_MAX : static_cast<int64_t>(count) + 1;
    }

    // A step beside the point's angle (within one of the maximum): the
    // octant gives 90 steps, a binary search on the sign of the cross
    // product with each fine direction the last one at or before the angle.
    int16_t nearest_step(int32_t X, int32_t Y) const;

private:
    // Climbing moves tried from a hint before the octant search is used.
    static constexpr int kHintMoves = 4;

    // Floor and ceiling of n / d for d > 0.
    static int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
    static int64_t ceil_div(int64_t n, int64_t d) { return -floor_div(-n, d); }
    static int next(int k) { return k == kSteps - 1 ? 0 : k + 1; }
    static int previous(int k) { return k == 0 ? kSteps - 1 : k - 1; }
    static int16_t lower(int a, int b) { return fx16::wrap_s16(a < b ? a : b); }

    // From step k, moves to a larger neighbour while there is one (at most
    // max_moves times) and returns the lowest step tied with the maximum
    // reached; -1 when max_moves did not reach it. Every move strictly
    // increases D, so the climb ends. D(k + 1) > D(k) is a positive rise of
    // k, D(k - 1) > D(k) a negative rise of k - 1, and a tie a zero rise.
    int16_t settle(int32_t X, int32_t Y, int k, int max_moves) const
    {
        int64_t ahead = rise(X, Y, k);
        if (ahead > 0) {
            int moves = 0;
            do {
                if (++moves > max_moves)
                    return -1;
                k = next(k);
                ahead = rise(X, Y, k);
            } while (ahead > 0);
            // The step behind is smaller: only the step ahead can tie.
            return ahead == 0 ? lower(k, next(k)) : fx16::wrap_s16(k);
        }
        int64_t behind = rise(X, Y, previous(k));
        if (behind < 0) {
            int moves = 0;
            do {
                if (++moves > max_moves)
                    return -1;
                k = previous(k);
                behind = rise(X, Y, previous(k));
            } while (behind < 0);
            return behind == 0 ? lower(k, previous(k)) : fx16::wrap_s16(k);
        }
        int16_t best = fx16::wrap_s16(k);
        if (behind == 0)
            best = lower(best, previous(k));
        if (ahead == 0)
            best = lower(best, next(k));
        return best;
    }

    const FineTables &m_tables;
    // Entry k: the fine entries of the next step less those of k. Entries of
    // neighbouring steps differ by less than 2^30 x 2 sin(pi / 720) < 2^24.
    FineEntry m_rise[kSteps];
};

// (2r - 1)^2 W^2, the bound 4 S must reach for the radius to be r or more
// (r >= 1, W >= 1; below 2^60 for 16-bit sides).
constexpr uint64_t radius_threshold(int32_t r, int32_t width)
{
    const uint64_t side = static_cast<uint64_t>((2 * int64_t{r} - 1) * width);
    return side * side;
}
static_assert(radius_threshold(1, 5) == 25 && radius_threshold(16384, 32767) < (uint64_t{1} << 60));

// The radius of a point from its 4 S. Points along a row change radius by
// one or not at all in no pattern a branch predictor could follow, and a
// radius carried from point to point would chain every point's arithmetic
// to the one before; so each point's radius is found on its own: a
// floating-point estimate, (sqrt(4 S) / W + 1) / 2 truncated, then set
// exactly by the two integer thresholds around it, without branches. The
// estimate is within one of the radius: single precision errs by a few
// parts in 10^7, at most 0.01 for radii below 2^15.
class RadiusTracker {
public:
    explicit RadiusTracker(int16_t width) : m_width(width), m_inverse_width(1.0f / static_cast<float>(width)) {}

    // The radius of a point with 4 S = four_s (below 2^63).
    [[gnu::always_inline]] int32_t radius(uint64_t four_s) const
    {
        const float root = __builtin_sqrtf(static_cast<float>(static_cast<int64_t>(four_s)));
        int32_t r = static_cast<int32_t>((root * m_inverse_width + 1.0f) * 0.5f);
        r += int32_t{four_s >= radius_threshold(r + 1, m_width)};
        r -= int32_t{r > 0 && four_s < radius_threshold(r, m_width)};
        return r;
    }

private:
    int32_t m_width;
    float m_inverse_width;
};

// The radii of points further and further from the centre (4 S never
// falling), one after another. The radius starts exact (RadiusTracker) and
// from then on rises by one when 4 S reaches the next threshold: a compare
// and an add a point, with the threshold after the next one worked out
// beforehand, so that a point's radius waits only on the compare of the one
// before. The thresholds step by exact differences, (2r + 1)^2 W^2 - (2r -
// 1)^2 W^2 = 8 r W^2, so a rise costs adds only. A rise of more than one (a
// rectangle much taller than wide) takes a loop.
class OutwardRadius {
public:
    OutwardRadius(const RadiusTracker &exact, int16_t width, uint64_t four_s)
        : m_width(width), m_gap_step(8 * square(width)), m_radius(exact.radius(four_s))
    {
        set_thresholds();
    }

    [[gnu::always_inline]] int32_t radius(uint64_t four_s)
    {
        const uint64_t further = m_after + m_gap;
        const bool rises = four_s >= m_next;
        m_radius += int32_t{rises};
        m_next = rises ? m_after : m_next;
        m_after = rises ? further : m_after;
        m_gap = rises ? m_gap + m_gap_step : m_gap;
        if (four_s >= m_next) [[unlikely]] {
            while (four_s >= m_next) {
                ++m_radius;
                m_next = radius_threshold(m_radius + 1, m_width);
            }
            set_thresholds();
        }
        return m_radius;
    }

private:
    static uint64_t square(int32_t v) { return static_cast<uint64_t>(int64_t{v} * v); }
    // The thresholds of radius + 1 and + 2 and the gap to that of + 3.
    void set_thresholds()
    {
        m_next = radius_threshold(m_radius + 1, m_width);
        m_after = radius_threshold(m_radius + 2, m_width);
        m_gap = static_cast<uint64_t>(m_radius + 2) * m_gap_step;
    }

    int32_t m_width;
    uint64_t m_gap_step; // 8 W^2
    int32_t m_radius;
    uint64_t m_next = 0;  // the threshold of radius + 1
    uint64_t m_after = 0; // the threshold of radius + 2
    uint64_t m_gap = 0;   // the threshold of radius + 3 less that of radius + 2
};

// The source column of step k (0..719) in a rectangle W >= 1 columns wide:
// with i0 = k W / 720, the candidates i0 and i0 + 1 (W standing for column
// 0, whose step then counts as 720); the one whose step 720 i / W is nearer
// to k, i0 on a tie.
int16_t column_of_step(int32_t k, int16_t width);

// column_of_step for every step of one rectangle.
class StepColumns {
public:
    void build(int16_t width);
    int16_t column(int k) const { return m_column[k]; }

private:
    int16_t m_column[kSteps];
};

} // namespace fx::rect2pol
