// The rectangular-to-polar transform against the literal model of its steps
// (rect2pol_model.h) on identical pairs of frames, over random rectangles and
// settings: the results, beeps, progress calls, the destination and source
// pixels and both frames' tables (links, residency, offset entries with
// their write marks, free-stack depth, pending span, expand line, swap-file
// records) must agree. This is what shows that the lookups the frame's line
// reader skips leave the frames exactly as one lookup per pixel does.
#include <gtest/gtest.h>

#include <random>

#include "rect2pol_model.h"

namespace {

using namespace r2ptest;

// Each Case is turned into two equal Sides by build_side. run_side puts the literal steps on one
// and the entry under test on the other, and compare_case then sets their results, logs, tables
// and pixels against each other. A Side owns its frames, row buffer and parameter record. The beep
// count, the current progress log and the injected read faults are shared, so the sides run one
// after the other and each keeps its own beep count before the next starts.
struct FrameSetting {
    int32_t line_buffers = 0; // 0 = all resident
    bool evict_oldest = false;
};

struct Case {
    int16_t pixel_type = FXPIXEL_GREY;
    int16_t width = 1, height = 1;                    // both frames
    // Right and bottom are inclusive: the defaults give one pixel, and left 3 with right 290
    // covers 288 columns.
    int16_t left = 0, top = 0, right = 0, bottom = 0; // the rectangle
    FrameSetting source, dest;
    bool same_frame = false;
    bool with_range = false;
    int stop_at = -1;
    uint8_t background[3] = {0, 0, 0};
    bool short_reads = false;
    // Used only when short_reads is set. The separate flag is needed because 0 is itself a limit
    // that can be drawn.
    DWORD fault_bytes = 0;
    uint32_t seed = 0;

    // Seed, background and fault_bytes are not printed. The generator starts from a fixed seed, so
    // the index is what leads back to a failing random case.
    std::string label(int index) const
    {
        std::ostringstream out;
        out << "case " << index << ": type " << pixel_type << " frame " << width << "x" << height << " rect (" << left
            << "," << top << ")-(" << right << "," << bottom << ") buffers " << source.line_buffers << "/"
            << dest.line_buffers << (source.evict_oldest ? " oldest" : " spare12") << (same_frame ? " same frame" : "")
            << (with_range ? " range" : "") << " stop " << stop_at << (short_reads ? " short reads" : "");
        return out.str();
    }
};

// Every pick advances the one generator, so adding, dropping or moving a draw changes the later
// fields and all following cases, and with them the counts the random test expects at its end.
// Right is drawn from left up and bottom from top up, so the rectangle is never empty.
Case random_case(std::mt19937 &rng)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    c.pixel_type = static_cast<int16_t>(pick(0, 4));
    const int shape = pick(0, 9);
    // The other shapes stop at 70 columns, so the test's count of wide rectangles depends on this
    // one-in-ten branch alone.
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
        // With a width of 10, left is -3 to 9 and right at most 13, so the rectangle may overlap
        // an edge, lie wholly outside or still happen to fit.
        c.left = static_cast<int16_t>(pick(-3, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width + 3));
        c.top = static_cast<int16_t>(pick(-3, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height + 3));
    }
    auto setting = [&] {
        FrameSetting s;
        const int choice = pick(0, 5);
        s.line_buffers = choice < 2 ? 0 : choice < 4 ? pick(1, 4) : pick(1, c.height);
        // A draw of 4 buffers for a frame of 2 lines becomes 2; 0 stays 0 and keeps its meaning.
        s.line_buffers = std::min<int32_t>(s.line_buffers, c.height);
        s.evict_oldest = pick(0, 1) == 1;
        return s;
    };
    c.source = setting();
    c.dest = setting();
    c.same_frame = pick(0, 7) == 0;
    c.with_range = pick(0, 3) == 0;
    // The range follows the frame's height, not the rectangle's, so a stop may lie past the last
    // row: a stop at 25 with 10 rows is not counted as stopped by the test.
    c.stop_at = pick(0, 7) == 0 ? pick(0, c.height) : -1;
    for (uint8_t &b : c.background)
        b = static_cast<uint8_t>(pick(0, 255));
    // The pick stands first so that it is drawn whatever the source's buffers are; only the limit
    // itself is an extra draw.
    if (pick(0, 19) == 0 && c.source.line_buffers > 0) {
        c.short_reads = true;
        c.fault_bytes = static_cast<DWORD>(pick(0, 400));
    }
    c.seed = static_cast<uint32_t>(rng());
    return c;
}

// The parameter record holds far pointers to the frames, row buffer and range owned here, so the
// Side must live until its run is over. With same_frame, dest stays null and dest_frame() gives
// the source.
struct Side {
    std::unique_ptr<Frame> source, dest;
    std::unique_ptr<Block> row_buffer;
    std::unique_ptr<ProgressRange> range;
    ParmsRecord parms;
    ProgressLog progress;
    int16_t result = -1;
    DWORD beeps = 0;

    Frame &dest_frame() { return dest ? *dest : *source; }
};

// Draws nothing at random: everything comes from the Case, so two calls give sides with equal
// contents.
void build_side(Side &side, const Case &c)
{
    auto layout = [&](const FrameSetting &s) {
        FrameLayout l;
        l.pixel_type = c.pixel_type;
        l.width = c.width;
        l.height = c.height;
        l.line_buffers = s.line_buffers;
        l.evict_oldest = s.evict_oldest;
        if (c.pixel_type == FXPIXEL_INDEXED)
            l.palette = {0, 0, 0, 255, 255, 255, 10, 20, 30};
        return l;
    };
    const int bpp = bytes_per_pixel_of(c.pixel_type);
    // A pixel depends only on seed, salt and position, so the order in which a frame is filled
    // does not matter. The two salts give source and destination different contents. The inner
    // lambda copies bpp and salt because it outlives this call.
    auto content = [&c, bpp](uint32_t salt) {
        return [&c, bpp, salt](int16_t x, int16_t y) {
            // The seed takes the upper 32 bits, x bits 16 to 31 and y the lowest 16: x 2 and y 3
            // give 0x00020003 below the seed. The casts to uint16_t keep a negative coordinate
            // from spilling into its neighbours' bits.
            uint64_t h = (uint64_t{c.seed ^ salt} << 32) ^ (static_cast<uint64_t>(static_cast<uint16_t>(x)) << 16) ^
                         static_cast<uint16_t>(y);
            // The SplitMix64 finalizer: neighbouring positions differ in few bits, and this
            // spreads the difference over all the bytes taken below.
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            Bytes v(static_cast<size_t>(bpp));
            for (size_t b = 0; b < v.size(); ++b)
                v[b] = static_cast<uint8_t>(h >> (8 * b));
            return v;
        };
    };
    side.source = make_frame(layout(c.source), content(0x1234));
    if (!c.same_frame)
        side.dest = make_frame(layout(c.dest), content(0xBEEF));
    const int w = c.right - c.left + 1;
    // The product is the size of one rectangle row; the lower bound of 1 keeps a negative width
    // from becoming a huge DWORD.
    side.row_buffer = std::make_unique<Block>(static_cast<DWORD>(std::max(1, w * bpp)), 0x5C);
    side.parms.set_frames(side.source->far(), side.dest_frame().far());
    side.parms.set_rect(c.left, c.top, c.right, c.bottom);
    side.parms.set(fxrec::parms::nBytesPerPixel, static_cast<int16_t>(bpp));
    side.parms.set(fxrec::parms::lpRowBuffer, side.row_buffer->far());
    side.parms.set_background(c.background[0], c.background[1], c.background[2]);
    side.parms.set_progress(side.progress.proc());
    if (c.with_range) {
        side.range = std::make_unique<ProgressRange>(int16_t{5}, int16_t{205}, int16_t{1000});
        side.parms.set(fxrec::parms::lpProgressRange, side.range->far());
    }
    side.progress.stop_at = c.stop_at;
}

// The read limit is set only now, after the frame has been built and filled, so it bears on the
// transform's own reads.
void run_side(Side &side, const Case &c, int16_t (*apply)(FarPtr))
{
    if (c.short_reads)
        Win16TestSetReadLimit(side.source->swap_file(), c.fault_bytes);
    Win16TestResetBeepCount();
    // Both sides have a log by now, so this one must be made current before apply.
    side.progress.make_current();
    side.result = apply(side.parms.far());
    side.beeps = Win16TestBeepCount();
    // Done before compare_case reads the pixels back.
    Win16TestClearFaults();
}

// Both sides are built before either runs. Past the null check the comparisons are EXPECTs, so one
// failing case reports every kind of difference it has.
void compare_case(const Case &c, const std::string &label, ApplyFn *apply)
{
    Side literal, ours;
    build_side(literal, c);
    build_side(ours, c);
    ASSERT_TRUE(literal.source && ours.source && (c.same_frame || (literal.dest && ours.dest))) << label;
    run_side(literal, c, literal_apply);
    run_side(ours, c, apply);

    EXPECT_EQ(ours.result, literal.result) << label;
    EXPECT_EQ(ours.beeps, literal.beeps) << label;
    EXPECT_EQ(ours.progress.calls, literal.progress.calls)
        << label << "\n ours:" << str(ours.progress.calls) << "\n literal:" << str(literal.progress.calls);
    // Tables first: reading a bilevel frame back packs its pending span.
    EXPECT_EQ(difference(snapshot(*ours.source), snapshot(*literal.source)), "") << label << " (source)";
    if (!c.same_frame) {
        EXPECT_EQ(difference(snapshot(*ours.dest), snapshot(*literal.dest)), "") << label << " (destination)";
    }
    EXPECT_EQ(ours.dest_frame().read_all(), literal.dest_frame().read_all()) << label << " (destination pixels)";
    if (!c.same_frame) {
        EXPECT_EQ(ours.source->read_all(), literal.source->read_all()) << label << " (source pixels)";
    }
    EXPECT_EQ(ours.source->check_invariants(), std::nullopt) << label;
}

class Rect2PolOracle : public Rect2PolTest {};

TEST_F(Rect2PolOracle, RandomRectanglesMatchTheLiteralSteps)
{
    std::mt19937 rng(13);
    int stopped = 0, paged = 0, wide = 0, bilevel = 0;
    // Ends after the first failing case. The counts below are then cut short and may fail as well,
    // so the first message is the one to follow.
    for (int index = 0; index < 400 && !HasFailure(); ++index) {
        const Case c = random_case(rng);
        compare_case(c, c.label(index), apply_entry());
        stopped += c.stop_at >= 0 && c.stop_at < c.bottom - c.top + 1 ? 1 : 0;
        // As many buffers as lines is not counted as paged.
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
        // 0 keeps all lines resident; 2 and 5 are far fewer than the 38 rows used.
        for (int32_t buffers : {0, 2, 5}) {
            Case c;
            c.pixel_type = FXPIXEL_BILEVEL;
            c.width = 300;
            c.height = 40;
            // Neither 3 nor 291, the column after the last, is a multiple of 8, so the rows start
            // and end inside a byte.
            c.left = 3;
            c.right = 290;
            c.top = 1;
            c.bottom = 38;
            c.source.line_buffers = buffers;
            c.dest.line_buffers = buffers;
            c.same_frame = same_frame;
            // Gives the six cases seeds 99 to 104; index moves on only in the call below.
            c.seed = static_cast<uint32_t>(99 + index);
            compare_case(c, c.label(index++), apply_entry());
        }
    }
}

} // namespace
