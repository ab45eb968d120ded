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

namespace {

using namespace effecttest;

// ---- The literal model -----------------------------------------------------

int16_t literal_apply(FarPtr parms)
{
    // Built on the first call and kept for every later case, since it depends on nothing in the
    // record.
    static const LiteralGeometry geometry;
    // Neither block is filled or read in the model, because the points come from geometry. They
    // are here so that the model allocates twice before anything else and returns 0 if either
    // allocation fails.
    const FarPtr sine_block = fx::FXMEMALLOC(2880);
    if (sine_block.is_null())
        return 0;
    const FarPtr cosine_block = fx::FXMEMALLOC(2880);
    if (cosine_block.is_null()) {
        fx::FXMEMFREE(sine_block);
        return 0;
    }
    // Every exit after the second allocation goes through here, so both blocks are freed whatever
    // the result.
    auto finish = [&](int16_t result) {
        fx::FXMEMFREE(cosine_block);
        fx::FXMEMFREE(sine_block);
        return result;
    };

    // The rectangle, pixel size and background are read once, ahead of the rows. The row buffer
    // and frame pointers are loaded again through rec in the loop, because a progress callback may
    // change them.
    uint8_t *rec = win16::resolve(parms, fxrec::parms::size);
    const fx::FxColor background{{rec[0x22], rec[0x23], rec[0x24]}};
    const int16_t nBytesPerPixel = win16::load(rec, fxrec::parms::nBytesPerPixel);
    const int16_t nLeft = win16::load(rec, fxrec::parms::nLeft);
    const int16_t nTop = win16::load(rec, fxrec::parms::nTop);
    const int16_t nRight = win16::load(rec, fxrec::parms::nRight);
    const int16_t nBottom = win16::load(rec, fxrec::parms::nBottom);
    // The difference is taken in int and then cut to 16 bits: columns 0 to 4099 give W = 4100.
    // With W zero or negative no pixel is built, yet each row is still reported and handed to
    // FXFRAME_WRITEROW.
    const int16_t W = static_cast<int16_t>(nRight - nLeft + 1);
    const int16_t H = static_cast<int16_t>(nBottom - nTop + 1);
    // An empty row range counts as success and makes no progress call, but only once both
    // allocations have worked.
    if (nTop > nBottom)
        return finish(1);
    // This is how many bytes must be readable at a source address, with 2 for any size other than
    // 1, 3 or 4. The step through the row buffer still uses nBytesPerPixel itself.
    const int bytes = nBytesPerPixel == 1 || nBytesPerPixel == 3 || nBytesPerPixel == 4 ? nBytesPerPixel : 2;

    // The counter is an int so that nBottom = 32767 ends the loop; a 16-bit counter could not go
    // past it.
    for (int row = nTop; row <= nBottom; ++row) {
        // The report comes before the row's work, so a nonzero answer on the call for row offset 3
        // leaves offsets 0 to 2 written.
        if (fx::FXREPORTPROGRESS(parms, static_cast<int16_t>(row - nTop), H, 1) != 0)
            return finish(0);
        uint8_t *buffer =
            W > 0 ? win16::resolve(win16::load(rec, fxrec::parms::lpRowBuffer), W * nBytesPerPixel) : nullptr;
        if (W > 0 && buffer == nullptr)
            return finish(0);
        for (int32_t i = 0; i < W; ++i) {
            // The column is passed as an offset from nLeft, but the row as an absolute frame row.
            const Point at = geometry.point(nLeft, nTop, nRight, nBottom, i, row);
            // One lookup is made per pixel even when neighbours share a source point, because
            // lookups can change the frame's tables and those are compared afterwards. If source
            // and destination are one frame, a lookup may also meet rows this run has already
            // written.
            const FarPtr p = fx::FXFRAME_PIXELPTR(win16::load(rec, fxrec::parms::lpSource), static_cast<int16_t>(at.x),
                                                  static_cast<int16_t>(at.y), 0, 0);
            const uint8_t *pixel = win16::resolve(p, static_cast<DWORD>(bytes));
            // A point without an address is no error: the background colour goes through the same
            // encoding as a decoded pixel.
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

struct FrameSetting {
    int32_t line_buffers = 0; // 0 = all resident
    bool evict_oldest = false;
};

// Everything that decides a run is in here, since both sides are built from the same Case. The
// defaults describe a resident one-pixel frame, and the rectangle's right and bottom edges are
// inclusive.
struct Case {
    int16_t pixel_type = FXPIXEL_GREY;
    int16_t width = 1, height = 1;                    // both frames
    int16_t left = 0, top = 0, right = 0, bottom = 0; // the rectangle
    FrameSetting source, dest;
    // When set, no destination frame is built and the dest setting has no effect beyond the label.
    bool same_frame = false; // lpSource == lpDest
    bool with_range = false;
    int16_t range_start = 0, range_end = 0, range_scale = 0;
    // Index of the progress call that answers stop, counted from 0; -1 lets the run go to its end.
    int stop_at = -1;
    uint8_t background[3] = {0, 0, 0};
    enum class Fault { none, short_reads, short_writes } fault = Fault::none;
    DWORD fault_bytes = 0;
    uint32_t content_seed = 0;

    // Background, range values, fault bytes and content seed are left out. A random case is found
    // again by its index, as the generator's seed is fixed.
    std::string label(int index) const
    {
        std::ostringstream out;
        out << "case " << index << ": type " << pixel_type << " frame " << width << "x" << height << " rect (" << left
            << "," << top << ")-(" << right << "," << bottom << ") buffers " << source.line_buffers << "/"
            << dest.line_buffers << (source.evict_oldest ? " oldest" : " spare12") << (same_frame ? " same frame" : "")
            << (with_range ? " range" : "") << " stop " << stop_at << " fault " << static_cast<int>(fault);
        return out.str();
    }
};

// Each case depends on all draws before it, so adding, dropping or reordering a pick changes every
// later case and the counts checked at the end of the test. The distribution's mapping is left to
// the standard library, so cases may also differ between libraries.
Case random_case(std::mt19937 &rng)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    c.pixel_type = static_cast<int16_t>(pick(0, 4));
    // Of ten equally likely values, 0 and 1 give a wide frame, 2 a tiny one and 3 to 9 an ordinary
    // one.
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
        // Stopping at width - 721 leaves room for at least 721 columns: a width of 1000 allows
        // left up to 279, and then right can only be 999.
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
        // Right and bottom are drawn from left and top upwards, so even a rectangle reaching out
        // of the frame has at least one row and one column.
        c.left = static_cast<int16_t>(pick(-3, c.width - 1));
        c.right = static_cast<int16_t>(pick(c.left, c.width + 3));
        c.top = static_cast<int16_t>(pick(-3, c.height - 1));
        c.bottom = static_cast<int16_t>(pick(c.top, c.height + 3));
    }
    auto setting = [&] {
        FrameSetting s;
        const int choice = pick(0, 5);
        s.line_buffers = choice < 2 ? 0 : choice < 4 ? pick(1, 4) : pick(1, c.height);
        // The draw from 1 to 4 ignores the height, so 4 buffers for a frame of 2 rows become 2.
        if (s.line_buffers > c.height)
            s.line_buffers = c.height;
        s.evict_oldest = pick(0, 1) == 1;
        return s;
    };
    c.source = setting();
    c.dest = setting();
    c.same_frame = pick(0, 7) == 0;
    c.with_range = pick(0, 3) == 0;
    // The three values are drawn even when with_range is false, so that flag does not shift the
    // later draws. The end may lie below the start, which gives a falling range; the scale is at
    // least 1.
    c.range_start = static_cast<int16_t>(pick(-50, 50));
    c.range_end = static_cast<int16_t>(pick(-100, 200));
    c.range_scale = static_cast<int16_t>(pick(1, 300));
    // The stop may lie past the rectangle's last row, in which case it is never reached and the
    // run completes.
    c.stop_at = pick(0, 7) == 0 ? pick(0, c.height) : -1;
    for (uint8_t &b : c.background)
        b = static_cast<uint8_t>(pick(0, 255));
    // Each fault has a chance of 1 in 20 and needs a source with line buffers, because the limit
    // is set on the source's swap file. For a resident source the draw has no effect.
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

// One side of a comparison: its frames, row buffer, record and callback.
struct Side {
    std::unique_ptr<Frame> source, dest;
    std::unique_ptr<Block> row_buffer;
    std::unique_ptr<ProgressRange> range;
    ParmsRecord parms;
    ProgressLog progress;
    int16_t result = -1;
    DWORD beeps = 0;

    // With one shared frame dest stays empty and the source stands in for it.
    Frame &dest_frame() { return dest ? *dest : *source; }
};

void build_side(Side &side, const Case &c)
{
    auto frame_layout = [&](const FrameSetting &s) {
        FrameLayout layout;
        layout.pixel_type = c.pixel_type;
        layout.width = c.width;
        layout.height = c.height;
        layout.line_buffers = s.line_buffers;
        layout.evict_oldest = s.evict_oldest;
        if (c.pixel_type == FXPIXEL_INDEXED)
            layout.palette = {0, 0, 0, 255, 255, 255, 10, 20, 30};
        return layout;
    };
    const int bpp = bytes_per_pixel_of(c.pixel_type);
    // The salt makes source and destination contents differ within a case, while the same case
    // gives both sides equal pixels. It is captured by value because the returned function
    // outlives this call.
    auto content = [&](uint32_t salt) {
        return [&c, bpp, salt](int16_t x, int16_t y) {
            // A hash of the pixel's place (one round of a 64-bit mixer).
            uint64_t h = (uint64_t{c.content_seed ^ salt} << 32) ^ (static_cast<uint64_t>(x) << 16) ^
                         static_cast<uint64_t>(static_cast<uint16_t>(y));
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            // Byte b takes bits 8b to 8b + 7 of the hash, so its 64 bits cover pixels of up to
            // eight bytes.
            Bytes v(static_cast<size_t>(bpp));
            for (size_t b = 0; b < v.size(); ++b)
                v[b] = static_cast<uint8_t>(h >> (8 * b));
            return v;
        };
    };
    side.source = make_frame(frame_layout(c.source), content(0x1234));
    if (!c.same_frame)
        side.dest = make_frame(frame_layout(c.dest), content(0xBEEF));
    // The buffer holds exactly one row, for example 30 bytes for 10 columns of 3 bytes, and never
    // less than one byte.
    const int16_t w = static_cast<int16_t>(c.right - c.left + 1);
    side.row_buffer = std::make_unique<Block>(static_cast<DWORD>(std::max(1, w * bpp)), 0x5C);
    side.parms.set_frames(side.source->far(), side.dest_frame().far());
    side.parms.set_rect(c.left, c.top, c.right, c.bottom);
    side.parms.set(fxrec::parms::nBytesPerPixel, static_cast<int16_t>(bpp));
    side.parms.set(fxrec::parms::lpRowBuffer, side.row_buffer->far());
    side.parms.set_background(c.background[0], c.background[1], c.background[2]);
    side.parms.set_progress(side.progress.proc());
    if (c.with_range) {
        // The record holds only a far pointer to the range, so the side owns the object and keeps
        // it alive through the run.
        side.range = std::make_unique<ProgressRange>(c.range_start, c.range_end, c.range_scale);
        side.parms.set(fxrec::parms::lpProgressRange, side.range->far());
    }
    side.progress.stop_at = c.stop_at;
}

void arm_fault(Side &side, const Case &c)
{
    const HFILE file = side.source->swap_file();
    if (c.fault == Case::Fault::short_reads)
        Win16TestSetReadLimit(file, c.fault_bytes);
    else if (c.fault == Case::Fault::short_writes)
        Win16TestSetWriteLimit(file, c.fault_bytes);
}

// Faults are armed only after the frames are built and cleared before anything is compared, so
// they act on the transform alone. The beep count is reset for each run so that one side's beeps
// are not added to the other's.
void run_side(Side &side, const Case &c, const std::function<int16_t(FarPtr)> &apply)
{
    arm_fault(side, c);
    Win16TestResetBeepCount();
    side.progress.make_current();
    side.result = apply(side.parms.far());
    side.beeps = Win16TestBeepCount();
    Win16TestClearFaults();
}

// Runs one case on both sides and compares everything; the result of the
// literal side, or -1 when the frames could not be built.
int compare_case(const Case &c, ApplyFn *apply, const std::string &label)
{
    Side literal, plugin;
    build_side(literal, c);
    build_side(plugin, c);
    if (!literal.source || !plugin.source || (!c.same_frame && (!literal.dest || !plugin.dest))) {
        ADD_FAILURE() << label << ": frames not built";
        return -1;
    }
    run_side(literal, c, literal_apply);
    run_side(plugin, c, apply);

    // These checks do not stop at the first mismatch, so one bad case shows every way in which the
    // two sides differ.
    EXPECT_EQ(plugin.result, literal.result) << label;
    EXPECT_EQ(plugin.beeps, literal.beeps) << label;
    EXPECT_EQ(plugin.progress.calls, literal.progress.calls)
        << label << "\n plug-in:" << str(plugin.progress.calls) << "\n literal:" << str(literal.progress.calls);
    // Tables first: reading a bilevel frame back packs its pending span.
    EXPECT_EQ(difference(snapshot(*plugin.source), snapshot(*literal.source)), "") << label << " (source)";
    if (!c.same_frame) {
        EXPECT_EQ(difference(snapshot(*plugin.dest), snapshot(*literal.dest)), "") << label << " (destination)";
    }
    EXPECT_EQ(plugin.dest_frame().read_all(), literal.dest_frame().read_all()) << label << " (destination pixels)";
    if (!c.same_frame) {
        EXPECT_EQ(plugin.source->read_all(), literal.source->read_all()) << label << " (source pixels)";
    }
    EXPECT_EQ(plugin.dest_frame().check_invariants(), std::nullopt) << label;
    EXPECT_EQ(plugin.source->check_invariants(), std::nullopt) << label;
    return literal.result;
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
        const int result = compare_case(c, apply, c.label(index));
        // Counts every run that ended with 0, whether the callback stopped it or a row could not
        // be written.
        stopped += result == 0 ? 1 : 0;
        paged += c.source.line_buffers > 0 && c.source.line_buffers < c.height ? 1 : 0;
        wide += c.right - c.left + 1 > 720 ? 1 : 0;
        // Ending at the first bad case keeps the output to one label, though the counts below may
        // then fall short as well.
        if (HasFailure())
            break;
    }
    // The mix the cases are meant to have.
    EXPECT_GT(stopped, 10);
    EXPECT_GT(paged, 50);
    // About 80 wide cases are expected, as a fifth of the 400 frames are wide and each of those
    // gets a rectangle of more than 720 columns.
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
            // Two buffers are fewer than either height, so lines have to be paged; 0 keeps the
            // whole frame resident.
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
                compare_case(c, apply, c.label(index++));
            }
        }
    }
    struct Widest {
        int16_t left, right;
        bool same_frame;
    };
    // Ten and eight columns at the left edge leave nearly the whole line to the right of each
    // point. The last rectangle has 67 columns, 32700 to 32766, and ends on the frame's last
    // column.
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
        compare_case(c, apply, c.label(index++));
    }
}

} // namespace
