// The transform through the loaded plug-in against a literal model of its
// steps: per pixel, the integer arithmetic in its stated widths and one
// FXFRAME_PIXELPTR on the source (the frame library linked statically), then
// one FXFRAME_WRITEROW per row. Both run on identical pairs of frames from
// the frame store over random rectangles and settings; the results, the
// progress calls, the destination and source pixels and both frames' tables
// (links, residency, offset entries with their write marks, free-stack
// depth, pending span, expand line, swap-file records) must agree.
#include <gtest/gtest.h>

#include <random>

#include "effect.h"
#include "effect_test_support.h"
#include "frame.h"
#include "oracle_support.h"

namespace {

using namespace effecttest;

// ---- The literal model -----------------------------------------------------

int16_t literal_apply(FarPtr parms)
{
    static const LiteralGeometry geometry;
    const FarPtr sine_block = fx::FXMEMALLOC(2880);
    if (sine_block.is_null())
        return 0;
    const FarPtr cosine_block = fx::FXMEMALLOC(2880);
    if (cosine_block.is_null()) {
        fx::FXMEMFREE(sine_block);
        return 0;
    }
    auto finish = [&](int16_t result) {
        fx::FXMEMFREE(cosine_block);
        fx::FXMEMFREE(sine_block);
        return result;
    };

    uint8_t *rec = win16::resolve(parms, fxrec::parms::size);
    const fx::FxColor background{{rec[0x22], rec[0x23], rec[0x24]}};
    const int16_t nBytesPerPixel = win16::load(rec, fxrec::parms::nBytesPerPixel);
    const int16_t nLeft = win16::load(rec, fxrec::parms::nLeft);
    const int16_t nTop = win16::load(rec, fxrec::parms::nTop);
    const int16_t nRight = win16::load(rec, fxrec::parms::nRight);
    const int16_t nBottom = win16::load(rec, fxrec::parms::nBottom);
    const int16_t W = static_cast<int16_t>(nRight - nLeft + 1);
    const int16_t H = static_cast<int16_t>(nBottom - nTop + 1);
    if (nTop > nBottom)
        return finish(1);
    const int bytes = nBytesPerPixel == 1 || nBytesPerPixel == 3 || nBytesPerPixel == 4 ? nBytesPerPixel : 2;

    for (int row = nTop; row <= nBottom; ++row) {
        if (fx::FXREPORTPROGRESS(parms, static_cast<int16_t>(row - nTop), H, 1) != 0)
            return finish(0);
        uint8_t *buffer =
            W > 0 ? win16::resolve(win16::load(rec, fxrec::parms::lpRowBuffer), W * nBytesPerPixel) : nullptr;
        if (W > 0 && buffer == nullptr)
            return finish(0);
        for (int32_t i = 0; i < W; ++i) {
            const Point at = geometry.point(nLeft, nTop, nRight, nBottom, i, row);
            const FarPtr p = fx::FXFRAME_PIXELPTR(win16::load(rec, fxrec::parms::lpSource), static_cast<int16_t>(at.x),
                                                  static_cast<int16_t>(at.y), 0, 0);
            const uint8_t *pixel = win16::resolve(p, static_cast<DWORD>(bytes));
            const fx::FxColor color = pixel != nullptr ? fx::FXDECODEPIXEL(pixel, nBytesPerPixel) : background;
            fx::FXENCODEPIXEL(color, buffer + i * nBytesPerPixel, nBytesPerPixel);
        }
        if (fx::FXFRAME_WRITEROW(win16::load(rec, fxrec::parms::lpDest), nLeft, static_cast<int16_t>(row), W,
                                 win16::load(rec, fxrec::parms::lpRowBuffer), W) == 0)
            return finish(0);
    }
    return finish(1);
}

// ---- Random cases -----------------------------------------------------------

Case random_case(std::mt19937 &rng)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    c.pixel_type = static_cast<int16_t>(pick(0, 4));
    const int shape = pick(0, 9);
    const bool wide = shape < 2;
    if (wide) { // wider than 720 columns, few rows
        c.width = static_cast<int16_t>(pick(721, 2600));
        c.height = static_cast<int16_t>(pick(1, 6));
    } else if (shape < 3) { // tiny
        c.width = static_cast<int16_t>(pick(1, 4));
        c.height = static_cast<int16_t>(pick(1, 4));
    } else {
        c.width = static_cast<int16_t>(pick(1, 70));
        c.height = static_cast<int16_t>(pick(1, 50));
    }
    // Mostly a rectangle inside the frame, sometimes the whole frame, now
    // and then one reaching out of it.
    const int where = pick(0, 9);
    if (where < 2) {
        c.left = 0, c.top = 0, c.right = static_cast<int16_t>(c.width - 1),
        c.bottom = static_cast<int16_t>(c.height - 1);
    } else if (wide) {
        c.left = static_cast<int16_t>(pick(0, c.width - 721));
        c.right = static_cast<int16_t>(pick(c.left + 720, c.width - 1));
        c.top = static_cast<int16_t>(pick(0, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height - 1));
    } else if (where < 9) {
        c.left = static_cast<int16_t>(pick(0, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width - 1));
        c.top = static_cast<int16_t>(pick(0, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height - 1));
    } else {
        c.left = static_cast<int16_t>(pick(-3, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width + 3));
        c.top = static_cast<int16_t>(pick(-3, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height + 3));
    }
    auto setting = [&] {
        FrameSetting s;
        const int choice = pick(0, 5);
        s.line_buffers = choice < 2 ? 0 : choice < 4 ? pick(1, 4) : pick(1, c.height);
        if (s.line_buffers > c.height)
            s.line_buffers = c.height;
        s.evict_oldest = pick(0, 1) == 1;
        return s;
    };
    c.source = setting();
    c.dest = setting();
    c.same_frame = pick(0, 7) == 0;
    c.with_range = pick(0, 3) == 0;
    c.range_start = static_cast<int16_t>(pick(-50, 50));
    c.range_end = static_cast<int16_t>(pick(-100, 200));
    c.range_scale = static_cast<int16_t>(pick(1, 300));
    c.stop_at = pick(0, 7) == 0 ? pick(0, c.height) : -1;
    for (uint8_t &b : c.background)
        b = static_cast<uint8_t>(pick(0, 255));
    const int fault = pick(0, 19);
    if (fault == 0 && c.source.line_buffers > 0) {
        c.fault = Case::Fault::short_reads;
        c.fault_bytes = static_cast<DWORD>(pick(0, 400));
    } else if (fault == 1 && c.source.line_buffers > 0) {
        c.fault = Case::Fault::short_writes;
        c.fault_bytes = static_cast<DWORD>(pick(0, 400));
    }
    c.content_seed = static_cast<uint32_t>(rng());
    return c;
}

class Oracle : public fxtest::PluginTest {};

TEST_F(Oracle, RandomRectanglesAndSettingsMatchTheLiteralSteps)
{
    auto *apply = entry<ApplyFn>("_FXAPPLYEFFECT");
    ASSERT_NE(apply, nullptr);
    std::mt19937 rng(20240611);
    const int kCases = 400;
    int stopped = 0, paged = 0, wide = 0;
    for (int index = 0; index < kCases; ++index) {
        const Case c = random_case(rng);
        const int result = compare_case(c, literal_apply, apply, c.label(index));
        stopped += result == 0 ? 1 : 0;
        paged += c.source.line_buffers > 0 && c.source.line_buffers < c.height ? 1 : 0;
        wide += c.right - c.left + 1 > 720 ? 1 : 0;
        if (HasFailure())
            break;
    }
    // The mix the cases are meant to have.
    EXPECT_GT(stopped, 10);
    EXPECT_GT(paged, 50);
    EXPECT_GT(wide, 40);
}

// Bilevel rows thousands of pixels wide (expansions of up to 4100 pixels),
// on a frame of their own and as source and destination at once, resident
// and paged; and the widest frame, whose lookups near the start of a line
// expand 32768 pixels.
TEST_F(Oracle, VeryWideBilevelRows)
{
    auto *apply = entry<ApplyFn>("_FXAPPLYEFFECT");
    ASSERT_NE(apply, nullptr);
    int index = 0;
    for (int16_t height : {3, 5}) {
        for (bool same_frame : {false, true}) {
            for (int32_t buffers : {0, 2}) {
                Case c;
                c.pixel_type = FXPIXEL_BILEVEL;
                c.width = 4100;
                c.height = height;
                c.right = 4099;
                c.bottom = static_cast<int16_t>(height - 1);
                c.source.line_buffers = buffers;
                c.dest.line_buffers = buffers;
                c.same_frame = same_frame;
                c.content_seed = static_cast<uint32_t>(77 + index);
                compare_case(c, literal_apply, apply, c.label(index++));
            }
        }
    }
    struct Widest {
        int16_t left, right;
        bool same_frame;
    };
    for (const Widest &w : {Widest{0, 9, false}, Widest{0, 7, true}, Widest{32700, 32766, false}}) {
        Case c;
        c.pixel_type = FXPIXEL_BILEVEL;
        c.width = 32767;
        c.height = 3;
        c.left = w.left;
        c.right = w.right;
        c.bottom = 2;
        c.same_frame = w.same_frame;
        c.content_seed = static_cast<uint32_t>(77 + index);
        compare_case(c, literal_apply, apply, c.label(index++));
    }
}

} // namespace
