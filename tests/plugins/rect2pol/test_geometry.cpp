// The integer geometry of the rectangular-to-polar transform against the
// literal steps: the fine tables, the direction search (against the argmax
// over all 720 steps, from the octant and from hints near and far), the
// columns along a row that keep a step, the column of each step, and the
// radius along rows, each point's own and rising outward from the centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "geometry.h"
#include "rect2pol_model.h"

namespace {

using namespace r2ptest;
using fx::rect2pol::DirectionSearch;
using fx::rect2pol::FineTables;
using fx::rect2pol::RadiusTracker;

class Rect2PolGeometry : public Rect2PolTest {
protected:
    void SetUp() override
    {
        Rect2PolTest::SetUp();
        m_tables = std::make_unique<FineTables>();
        ASSERT_TRUE(m_tables->allocate() && m_tables->build());
    }
    void TearDown() override
    {
        m_tables.reset();
        Rect2PolTest::TearDown();
    }
    std::unique_ptr<FineTables> m_tables;
};

TEST_F(Rect2PolGeometry, FineTables)
{
    const LiteralInverse &model = literal_inverse();
    for (int k = 0; k < 720; ++k) {
        ASSERT_EQ(m_tables->sine(k), model.sine(k)) << "sine " << k;
        ASSERT_EQ(m_tables->cosine(k), model.cosine(k)) << "cosine " << k;
    }
    struct Entry {
        int k;
        int32_t sine, cosine;
    };
    // The quarter turns. The turn's constant lies about 7e-10 above 2 pi:
    // at step 540 that puts cos at 5.1e-10, which rounds to 1, not 0.
    for (const Entry &e : {Entry{0, 0, 1 << 30}, Entry{180, 1 << 30, 0}, Entry{360, 0, -(1 << 30)},
                           Entry{540, -(1 << 30), 1}, Entry{60, 536870912, 929887697}}) {
        EXPECT_EQ(m_tables->sine(e.k), e.sine) << e.k;
        EXPECT_EQ(m_tables->cosine(e.k), e.cosine) << e.k;
    }
}

// Circular distance between two steps.
int step_distance(int a, int b)
{
    const int d = std::abs(a - b) % 720;
    return std::min(d, 720 - d);
}

TEST_F(Rect2PolGeometry, DirectionMatchesTheArgmaxOverAllSteps)
{
    const DirectionSearch search(*m_tables);
    const LiteralInverse &model = literal_inverse();
    std::mt19937 rng(1313);
    auto check = [&](int32_t X, int32_t Y) {
        const int32_t expected = model.step_of(X, Y);
        ASSERT_EQ(search.step(X, Y), expected) << "(" << X << "," << Y << ")";
        if (X != 0 || Y != 0) {
            ASSERT_LE(step_distance(search.nearest_step(X, Y), expected), 1) << "(" << X << "," << Y << ")";
        }
        // From hints near the answer (a climb) and far from it (the octant).
        for (int offset : {0, 1, -1, 3, -4, 5, 200, 360}) {
            const int16_t hint = static_cast<int16_t>(((expected + offset) % 720 + 720) % 720);
            ASSERT_EQ(search.step_near(X, Y, hint), expected) << "(" << X << "," << Y << ") hint " << hint;
        }
    };
    // Every small point, where exact ties between steps are likeliest.
    for (int32_t X = -40; X <= 40; ++X)
        for (int32_t Y = -40; Y <= 40; ++Y)
            check(X, Y);
    // The axes and diagonals at many scales, and their neighbours.
    for (int32_t t : {1, 2, 3, 7, 1000, 65535, 1 << 20, (1 << 29) - 1}) {
        for (int32_t e : {-1, 0, 1}) {
            check(t, e), check(e, t), check(-t, e), check(e, -t);
            check(t, t + e), check(-t, t + e), check(-t, -t + e), check(t, -t + e);
        }
    }
    // Exact ties: the point (S_k+1 - S_k, C_k - C_k+1) has D(k) = D(k + 1),
    // and lies at their midpoint (the maximum; its opposite, the minimum),
    // reduced by the common divisor and scaled; 719 and 0 tie as well.
    for (int k = 0; k < 720; ++k) {
        const int next = (k + 1) % 720;
        int32_t X = model.sine(next) - model.sine(k), Y = model.cosine(k) - model.cosine(next);
        const int32_t divisor = std::gcd(X, Y);
        X /= divisor, Y /= divisor;
        for (int32_t scale : {1, 2, 3}) {
            if (std::abs(int64_t{X} * scale) < (1 << 30) && std::abs(int64_t{Y} * scale) < (1 << 30)) {
                check(X * scale, Y * scale);
                check(-X * scale, -Y * scale);
            }
        }
    }
    // Points of real rectangles, X = dx H and Y = dy W, up to the largest.
    std::uniform_int_distribution<int32_t> side(1, 32767);
    for (int n = 0; n < 20000; ++n) {
        const int32_t W = side(rng), H = side(rng);
        const int32_t dx = std::uniform_int_distribution<int32_t>(-W / 2, W - 1 - W / 2)(rng);
        const int32_t dy = std::uniform_int_distribution<int32_t>(-H / 2, H - 1 - H / 2)(rng);
        check(dx * H, dy * W);
    }
    std::uniform_int_distribution<int32_t> any((-1 << 30) + 1, (1 << 30) - 1);
    for (int n = 0; n < 20000; ++n)
        check(any(rng), any(rng));
}

TEST_F(Rect2PolGeometry, ColumnOfEachStep)
{
    for (int16_t W = 1; W <= 1500; ++W) {
        for (int32_t k = 0; k < 720; ++k) {
            const int16_t i = fx::rect2pol::column_of_step(k, W);
            ASSERT_EQ(i, LiteralInverse::column_of(k, W)) << "W " << W << " k " << k;
            // With a column for every step, the first column of that step.
            if (W >= 720) {
                ASSERT_EQ((720 * i) / W, k) << "W " << W << " k " << k;
                ASSERT_TRUE(i == 0 || (720 * (i - 1)) / W != k) << "W " << W << " k " << k;
            }
        }
    }
    // The edges of the 16-bit range.
    for (int16_t W : {16384, 32766, 32767})
        for (int32_t k : {0, 1, 359, 360, 718, 719})
            EXPECT_EQ(fx::rect2pol::column_of_step(k, W), LiteralInverse::column_of(k, W)) << W << " " << k;
}

// The radius kept from point to point along the rows of a rectangle, as the
// transform walks them (only points inside the ellipse), against counting.
TEST_F(Rect2PolGeometry, RadiusAlongRows)
{
    struct Shape {
        int32_t W, H;
    };
    for (const Shape &s : {Shape{1, 1}, Shape{1, 61}, Shape{61, 1}, Shape{5, 5}, Shape{7, 3}, Shape{37, 91},
                           Shape{300, 7}, Shape{4, 300}, Shape{255, 256}}) {
        RadiusTracker tracker(static_cast<int16_t>(s.W));
        const int32_t rmax = (s.H - 1) / 2;
        for (int32_t dy = -s.H / 2; dy < s.H - s.H / 2; ++dy) {
            for (int32_t dx = -s.W / 2; dx < s.W - s.W / 2; ++dx) {
                const int64_t X = int64_t{dx} * s.H, Y = int64_t{dy} * s.W;
                const int32_t r = LiteralInverse::radius_of(X, Y, s.W);
                if (r > rmax)
                    continue;
                const uint64_t four_s = 4 * static_cast<uint64_t>(X * X + Y * Y);
                ASSERT_EQ(tracker.radius(four_s), r) << s.W << "x" << s.H << " (" << dx << "," << dy << ")";
            }
        }
    }
    // The largest rectangle: its outermost radii.
    RadiusTracker tracker(32767);
    for (int32_t dx : {0, 1, 16382, 16383, -16383, 100}) {
        const int64_t X = int64_t{dx} * 32767;
        EXPECT_EQ(tracker.radius(4 * static_cast<uint64_t>(X * X)), LiteralInverse::radius_of(X, 0, 32767)) << dx;
    }
}

} // namespace

namespace {

// The run of columns that keep a step (as a last X and as a count of
// points), against the step of every column:
// along rows of real rectangles and of small ones (where exact ties between
// steps lie on the row), from each change of step on.
TEST_F(Rect2PolGeometry, StepRunsAlongRows)
{
    const DirectionSearch search(*m_tables);
    const LiteralInverse &model = literal_inverse();
    auto check_row = [&](int32_t W, int32_t H, int32_t dy) {
        const int32_t Y = dy * W;
        const int32_t X_first = -(W / 2) * H;
        const int32_t X_last = X_first + (W - 1) * H;
        int64_t last = INT64_MIN;
        int32_t k = 0;
        for (int32_t X = X_first; X <= X_last; X += H) {
            const int32_t expected = model.step_of(X, Y);
            if (X > last) {
                k = search.step(X, Y);
                last = search.last_of_step(X, Y, k, H, X_last);
                ASSERT_GE(last, X) << W << "x" << H << " row " << dy << " X " << X;
                // The same run counted in points, without the row's end.
                const int64_t count = search.run_length(X, Y, k, H);
                const int64_t to_end = (int64_t{X_last} - X) / H + 1;
                ASSERT_EQ(std::min(count, to_end), (last - X) / H + 1) << W << "x" << H << " row " << dy << " X " << X;
                // The run is whole: the point after it has another step.
                if (count < to_end) {
                    ASSERT_NE(model.step_of(static_cast<int32_t>(X + count * H), Y), k)
                        << W << "x" << H << " row " << dy << " X " << X;
                }
            }
            ASSERT_EQ(k, expected) << W << "x" << H << " row " << dy << " X " << X;
        }
    };
    for (int32_t W : {1, 2, 3, 8, 41}) {
        for (int32_t H : {1, 2, 5, 40}) {
            for (int32_t dy = -H / 2; dy < H - H / 2; ++dy)
                check_row(W, H, dy);
        }
    }
    std::mt19937 rng(2312);
    std::uniform_int_distribution<int32_t> side(1, 32767);
    for (int n = 0; n < 60; ++n) {
        const int32_t W = std::uniform_int_distribution<int32_t>(1, 3000)(rng), H = side(rng);
        check_row(W, H, std::uniform_int_distribution<int32_t>(-H / 2, H - 1 - H / 2)(rng));
    }
    check_row(32767, 32767, 0);
    check_row(32767, 32767, -16383);
}

// Radii from the centre's column outward, one step after another, against
// the literal radius: square, wide and tall shapes (a rise of several radii
// between columns), up to the ellipse's edge.
TEST_F(Rect2PolGeometry, OutwardRadiusAlongRows)
{
    struct Shape {
        int32_t W, H;
    };
    for (const Shape &s : {Shape{1, 1}, Shape{2, 61}, Shape{61, 2}, Shape{5, 5}, Shape{7, 3}, Shape{37, 91},
                           Shape{4, 300}, Shape{3, 32767}, Shape{255, 256}, Shape{4096, 4096}}) {
        const RadiusTracker exact(static_cast<int16_t>(s.W));
        const int32_t rmax = (s.H - 1) / 2;
        for (int32_t dy = -s.H / 2; dy < s.H - s.H / 2; dy += 1 + s.H / 64) {
            const int64_t Y = int64_t{dy} * s.W;
            auto four_s = [&](int32_t dx) {
                const int64_t X = int64_t{dx} * s.H;
                return 4 * static_cast<uint64_t>(X * X + Y * Y);
            };
            if (LiteralInverse::radius_of(0, Y, s.W) > rmax)
                continue;
            fx::rect2pol::OutwardRadius outward(exact, static_cast<int16_t>(s.W), four_s(0));
            for (int32_t dx = 0; dx < s.W - s.W / 2; ++dx) {
                const int32_t r = LiteralInverse::radius_of(int64_t{dx} * s.H, Y, s.W);
                if (r > rmax)
                    break;
                ASSERT_EQ(outward.radius(four_s(dx)), r) << s.W << "x" << s.H << " (" << dx << "," << dy << ")";
            }
        }
    }
}

} // namespace
