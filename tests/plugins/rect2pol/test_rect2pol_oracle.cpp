// The rectangular-to-polar transform against the literal model of its steps
// (rect2pol_model.h) on identical pairs of frames, over random rectangles and
// settings: the results, beeps, progress calls, the destination and source
// pixels and both frames' tables (links, residency, offset entries with
// their write marks, free-stack depth, pending span, expand line, swap-file
// records) must agree. This is what shows that the lookups the frame's line
// reader skips leave the frames exactly as one lookup per pixel does.
#include <gtest/gtest.h>

#include <random>

#include "oracle_support.h"
#include "rect2pol_model.h"

namespace {

using namespace r2ptest;

Case random_case(std::mt19937 &rng)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    c.pixel_type = static_cast<int16_t>(pick(0, 4));
    const int shape = pick(0, 9);
    if (shape == 0) { // wider than 720 columns
        c.width = static_cast<int16_t>(pick(721, 1600));
        c.height = static_cast<int16_t>(pick(1, 9));
    } else if (shape == 1) { // tall and narrow
        c.width = static_cast<int16_t>(pick(1, 6));
        c.height = static_cast<int16_t>(pick(20, 120));
    } else if (shape == 2) {
        c.width = static_cast<int16_t>(pick(1, 4));
        c.height = static_cast<int16_t>(pick(1, 4));
    } else {
        c.width = static_cast<int16_t>(pick(1, 70));
        c.height = static_cast<int16_t>(pick(1, 60));
    }
    const int where = pick(0, 9);
    if (where < 3) {
        c.right = static_cast<int16_t>(c.width - 1), c.bottom = static_cast<int16_t>(c.height - 1);
    } else if (where < 9) {
        c.left = static_cast<int16_t>(pick(0, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width - 1));
        c.top = static_cast<int16_t>(pick(0, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height - 1));
    } else { // reaching out of the frame
        c.left = static_cast<int16_t>(pick(-3, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width + 3));
        c.top = static_cast<int16_t>(pick(-3, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height + 3));
    }
    auto setting = [&] {
        FrameSetting s;
        const int choice = pick(0, 5);
        s.line_buffers = choice < 2 ? 0 : choice < 4 ? pick(1, 4) : pick(1, c.height);
        s.line_buffers = std::min<int32_t>(s.line_buffers, c.height);
        s.evict_oldest = pick(0, 1) == 1;
        return s;
    };
    c.source = setting();
    c.dest = setting();
    c.same_frame = pick(0, 7) == 0;
    c.with_range = pick(0, 3) == 0;
    c.range_start = 5;
    c.range_end = 205;
    c.range_scale = 1000;
    c.stop_at = pick(0, 7) == 0 ? pick(0, c.height) : -1;
    for (uint8_t &b : c.background)
        b = static_cast<uint8_t>(pick(0, 255));
    const int fault = pick(0, 19);
    if (fault < 2 && c.source.line_buffers > 0) {
        c.fault = fault == 0 ? Case::Fault::short_reads : Case::Fault::short_writes;
        c.fault_bytes = static_cast<DWORD>(pick(0, 400));
    }
    c.content_seed = static_cast<uint32_t>(rng());
    return c;
}

class Rect2PolOracle : public Rect2PolTest {};

TEST_F(Rect2PolOracle, RandomRectanglesMatchTheLiteralSteps)
{
    std::mt19937 rng(13);
    int stopped = 0, paged = 0, wide = 0, bilevel = 0;
    for (int index = 0; index < 400 && !HasFailure(); ++index) {
        const Case c = random_case(rng);
        compare_case(c, literal_apply, apply_entry(), c.label(index));
        stopped += c.stop_at >= 0 && c.stop_at < c.bottom - c.top + 1 ? 1 : 0;
        paged += c.source.line_buffers > 0 && c.source.line_buffers < c.height ? 1 : 0;
        wide += c.right - c.left + 1 > 720 ? 1 : 0;
        bilevel += c.pixel_type == FXPIXEL_BILEVEL ? 1 : 0;
    }
    // The mix the cases are meant to have.
    EXPECT_GT(stopped, 10);
    EXPECT_GT(paged, 50);
    EXPECT_GT(wide, 10);
    EXPECT_GT(bilevel, 40);
}

// Bilevel rows far wider than a byte, where many pixels of one source line
// share a byte: the repeats the reader serves from the expand line, resident
// and paged, on a frame of its own and as source and destination at once.
TEST_F(Rect2PolOracle, WideBilevelRows)
{
    int index = 0;
    for (bool same_frame : {false, true}) {
        for (int32_t buffers : {0, 2, 5}) {
            Case c;
            c.pixel_type = FXPIXEL_BILEVEL;
            c.width = 300;
            c.height = 40;
            c.left = 3;
            c.right = 290;
            c.top = 1;
            c.bottom = 38;
            c.source.line_buffers = buffers;
            c.dest.line_buffers = buffers;
            c.same_frame = same_frame;
            c.content_seed = static_cast<uint32_t>(99 + index);
            compare_case(c, literal_apply, apply_entry(), c.label(index++));
        }
    }
}

} // namespace
