// The polar-to-rectangular transform through the loaded plug-in, on frames
// from the host's frame store: where the source points fall (source pixels
// that name their own coordinates), progress and its positions, stopping,
// the failure paths, the rectangles the arithmetic cannot take, and every
// pixel type end to end, resident and paged.
#include <gtest/gtest.h>

#include <optional>

#include "effect.h"
#include "effect_test_support.h"

namespace {

using namespace effecttest;

// Source, destination, row buffer and record of one run.
struct EffectRun {
    std::unique_ptr<Frame> source;
    std::unique_ptr<Frame> dest;
    std::unique_ptr<Block> row;
    ParmsRecord parms;
    ProgressLog progress;

    // A run of the rectangle from `source` into `dest`, with a row buffer of
    // exactly W x nBytesPerPixel bytes, poisoned.
    EffectRun(std::unique_ptr<Frame> source_frame, std::unique_ptr<Frame> dest_frame, int16_t left, int16_t top,
              int16_t right, int16_t bottom, int16_t bytes_per_pixel)
        : source(std::move(source_frame)), dest(std::move(dest_frame))
    {
        const int32_t w = std::max(1, (right - left + 1) * bytes_per_pixel);
        row = std::make_unique<Block>(static_cast<DWORD>(w), 0x5C);
        parms.set_frames(source ? source->far() : FarPtr{}, dest ? dest->far() : FarPtr{});
        parms.set_rect(left, top, right, bottom);
        parms.set(fxrec::parms::nBytesPerPixel, bytes_per_pixel);
        parms.set(fxrec::parms::lpRowBuffer, row->far());
        parms.set_progress(progress.proc());
    }
    bool row_untouched() const
    {
        for (DWORD i = 0; i < row->size(); ++i)
            if ((*row)[i] != 0x5C)
                return false;
        return true;
    }
};

std::unique_ptr<Frame> points_frame(int16_t width, int16_t height, int32_t line_buffers = 0)
{
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = width;
    layout.height = height;
    layout.line_buffers = line_buffers;
    return make_frame(layout, point_pixel);
}

std::unique_ptr<Frame> filled_frame(int16_t pixel_type, int16_t width, int16_t height, uint8_t byte,
                                    int32_t line_buffers = 0)
{
    FrameLayout layout;
    layout.pixel_type = pixel_type;
    layout.width = width;
    layout.height = height;
    layout.line_buffers = line_buffers;
    auto made = Frame::create_filled(layout, byte);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(made).value() : nullptr;
}

// The source point each destination pixel of a points frame came from.
Point point_at(const Bytes &rgb, int16_t width, int x, int y) { return point_of(&rgb[3 * (y * width + x)]); }

class Transform : public fxtest::PluginTest {
protected:
    void SetUp() override
    {
        fxtest::PluginTest::SetUp();
        m_apply = entry<ApplyFn>("_FXAPPLYEFFECT");
        ASSERT_NE(m_apply, nullptr);
    }
    int16_t apply(EffectRun &s)
    {
        s.progress.make_current();
        return m_apply(s.parms.far());
    }

    ApplyFn *m_apply = nullptr;
};

// The worked 5 x 5 example, at the frame's origin and inside a larger frame
// (pixels outside the rectangle keep their bytes).
TEST_F(Transform, FiveByFiveSourcePoints)
{
    const Point expected[5][5] = {
        {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}, {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}},
        {{3, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}, {{3, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}},
        {{4, 2}, {2, 3}, {1, 3}, {1, 1}, {2, 1}},
    };
    struct Case {
        int16_t width, height, left, top;
        const char *label;
    };
    const Case cases[] = {{5, 5, 0, 0, "at the origin"}, {12, 10, 3, 4, "inside a 12 x 10 frame"}};
    for (const Case &c : cases) {
        EffectRun s(points_frame(c.width, c.height), filled_frame(FXPIXEL_RGB, c.width, c.height, 0x33), c.left, c.top,
                    static_cast<int16_t>(c.left + 4), static_cast<int16_t>(c.top + 4), 3);
        ASSERT_EQ(apply(s), 1) << c.label;
        const Bytes out = s.dest->read_all();
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool inside = x >= c.left && x < c.left + 5 && y >= c.top && y < c.top + 5;
                if (inside) {
                    const Point e = expected[y - c.top][x - c.left];
                    EXPECT_EQ(str(point_at(out, c.width, x, y)), str(Point{e.x + c.left, e.y + c.top}))
                        << c.label << ", destination (" << x << "," << y << ")";
                } else {
                    for (int b = 0; b < 3; ++b)
                        EXPECT_EQ(out[3 * (y * c.width + x) + b], 0x33)
                            << c.label << ", outside (" << x << "," << y << ")";
                }
            }
        }
        EXPECT_EQ(s.progress.calls.size(), 5u) << c.label;
    }
}

// Single rows and columns, and widths below and above 720 columns, at the
// steps whose table entries are exact: 0 (cos 1000), 180 (sin 1000), 360
// (cos -1000) and 540 (sin -1000, -999 with an extended-precision sine).
TEST_F(Transform, StepsAndStretch)
{
    struct Check {
        int column, row;
        int dx, dy; // from the centre
    };
    struct Case {
        int16_t width, height; // of the rectangle, at (0, 0) of a frame its size
        std::vector<Check> checks;
        const char *label;
    };
    const Case cases[] = {
        {9, 1, {{0, 0, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}}, "H = 1: every column the centre"},
        {1, 9, {{0, 0, 0, 0}, {0, 4, 0, 0}, {0, 8, 0, 0}}, "W = 1: every row the pixel at (nLeft, cy)"},
        {6, 7, {{0, 0, 0, 0}, {5, 0, 0, 0}, {0, 1, 0, 0}, {3, 1, 0, 0}}, "the first two rows sample the centre"},
        {4, 9, {{0, 8, 1, 0}, {1, 8, 0, 4}, {2, 8, -1, 0}, {3, 8, 0, -4}}, "W = 4 < 720: steps 0, 180, 360, 540"},
        {1440,
         9,
         {{0, 8, 640, 0},
          {1, 8, 640, 0},
          {360, 8, 0, 4},
          {361, 8, 0, 4},
          {720, 8, -640, 0},
          {1080, 8, 0, -4},
          {1081, 8, 0, -4},
          {720, 7, -480, 0},
          {720, 6, -480, 0},
          {720, 5, -320, 0}},
         "W = 1440 > 720: two columns a step, horizontal distance stretched by W / H"},
    };
    for (const Case &c : cases) {
        EffectRun s(points_frame(c.width, c.height), filled_frame(FXPIXEL_RGB, c.width, c.height, 0), 0, 0,
                    static_cast<int16_t>(c.width - 1), static_cast<int16_t>(c.height - 1), 3);
        ASSERT_EQ(apply(s), 1) << c.label;
        const Bytes out = s.dest->read_all();
        const int cx = c.width / 2;
        const int cy = c.height / 2;
        for (const Check &k : c.checks)
            EXPECT_EQ(str(point_at(out, c.width, k.column, k.row)), str(Point{cx + k.dx, cy + k.dy}))
                << c.label << ", column " << k.column << " row " << k.row;
    }
}

// No rows: nothing at all happens. No columns: every row is still reported
// and handed to the row output, which writes no pixel but looks the line
// up for writing (its write mark shows it).
TEST_F(Transform, EmptyRectangles)
{
    struct Case {
        int16_t left, top, right, bottom;
        size_t calls;
        bool rows_marked;
        const char *label;
    };
    const Case cases[] = {
        {2, 5, 6, 4, 0, false, "nTop > nBottom"},
        {4, 1, 3, 6, 6, true, "W = 0"},
        {5, 2, 1, 4, 3, true, "W = -3"},
    };
    for (const Case &c : cases) {
        EffectRun s(points_frame(8, 8), filled_frame(FXPIXEL_RGB, 8, 8, 0x33), c.left, c.top, c.right, c.bottom, 3);
        const Bytes before = s.dest->read_all();
        EXPECT_EQ(apply(s), 1) << c.label;
        EXPECT_EQ(s.progress.calls.size(), c.calls) << c.label;
        EXPECT_TRUE(s.row_untouched()) << c.label;
        const FrameState state = snapshot(*s.dest);
        for (int y = 0; y < 8; ++y) {
            const bool marked = (state.offsets[static_cast<size_t>(y)] & FXLINE_MODIFIED) != 0;
            EXPECT_EQ(marked, c.rows_marked && y >= c.top && y <= c.bottom) << c.label << ", line " << y;
        }
        EXPECT_EQ(s.dest->read_all(), before) << c.label;
    }
}

// A callback that stops on its first call, and one that stops later: the
// rows before the stop are written, the rest stays as it was.
TEST_F(Transform, StopsWhenTheHostAsks)
{
    struct Case {
        int stop_at;
        int rows_written;
        const char *label;
    };
    const Case cases[] = {{0, 0, "stop at the first row"}, {3, 3, "stop at the fourth row"}};
    for (const Case &c : cases) {
        EffectRun s(points_frame(7, 7), filled_frame(FXPIXEL_RGB, 7, 7, 0x33), 1, 1, 5, 5, 3);
        s.progress.stop_at = c.stop_at;
        const DWORD blocks = Win16TestLiveBlocks();
        EXPECT_EQ(apply(s), 0) << c.label;
        EXPECT_EQ(Win16TestLiveBlocks(), blocks) << c.label << ": tables freed";
        EXPECT_EQ(s.progress.calls.size(), static_cast<size_t>(c.stop_at + 1)) << c.label;
        const Bytes out = s.dest->read_all();
        for (int y = 1; y <= 5; ++y) {
            const bool written = y - 1 < c.rows_written;
            for (int x = 1; x <= 5; ++x) {
                const bool still_filled = out[3 * (y * 7 + x)] == 0x33 && out[3 * (y * 7 + x) + 2] == 0x33;
                EXPECT_EQ(still_filled, !written) << c.label << ", (" << x << "," << y << ")";
            }
        }
    }
}

TEST_F(Transform, ProgressPositions)
{
    struct Case {
        std::optional<std::array<int16_t, 3>> range; // nStart, nEnd, nScale
        int16_t height;
        std::vector<ProgressCall> expected;
        const char *label;
    };
    const Case cases[] = {
        {std::nullopt, 4, {{0, 4, 1}, {1, 4, 1}, {2, 4, 1}, {3, 4, 1}}, "rows done against rows in all"},
        {std::array<int16_t, 3>{0, 100, 100},
         5,
         {{0, 100, 1}, {20, 100, 1}, {40, 100, 1}, {60, 100, 1}, {80, 100, 1}},
         "range 0..100"},
        {std::array<int16_t, 3>{10, 20, 50}, 3, {{10, 50, 1}, {13, 50, 1}, {16, 50, 1}}, "range 10..20, truncated"},
        {std::array<int16_t, 3>{20, 10, 7}, 3, {{20, 7, 1}, {17, 7, 1}, {14, 7, 1}}, "falling range"},
        {std::array<int16_t, 3>{-30000, 30000, 9}, 2, {{-30000, 9, 1}, {-32768, 9, 1}}, "span wraps to 16 bits"},
    };
    for (const Case &c : cases) {
        EffectRun s(points_frame(5, c.height), filled_frame(FXPIXEL_RGB, 5, c.height, 0), 0, 0, 4,
                    static_cast<int16_t>(c.height - 1), 3);
        std::unique_ptr<ProgressRange> range;
        if (c.range) {
            range = std::make_unique<ProgressRange>((*c.range)[0], (*c.range)[1], (*c.range)[2]);
            s.parms.set(fxrec::parms::lpProgressRange, range->far());
        }
        EXPECT_EQ(apply(s), 1) << c.label;
        EXPECT_EQ(s.progress.calls, c.expected) << c.label << ": got" << str(s.progress.calls);
    }
}

// The callback may change the record's pointers: the destination, the row
// buffer and the range are read again after every call.
TEST_F(Transform, PointersAreReadAfterEachReport)
{
    EffectRun s(points_frame(5, 5), filled_frame(FXPIXEL_RGB, 5, 5, 0x33), 0, 0, 4, 4, 3);
    auto second = filled_frame(FXPIXEL_RGB, 5, 5, 0x44);
    Block other_row(15, 0x5C);
    ProgressRange range(0, 100, 100);
    s.progress.on_call = [&](int call) {
        if (call == 2) {
            s.parms.set(fxrec::parms::lpDest, second->far());
            s.parms.set(fxrec::parms::lpRowBuffer, other_row.far());
            s.parms.set(fxrec::parms::lpProgressRange, range.far());
        }
    };
    EXPECT_EQ(apply(s), 1);
    // The third report was formed before its call changed the range.
    EXPECT_EQ(s.progress.calls,
              (std::vector<ProgressCall>{{0, 5, 1}, {1, 5, 1}, {2, 5, 1}, {60, 100, 1}, {80, 100, 1}}))
        << str(s.progress.calls);
    const Bytes first_out = s.dest->read_all();
    const Bytes second_out = second->read_all();
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(first_out[3 * (y * 5)] != 0x33, y < 2) << "first destination, row " << y;
        EXPECT_EQ(second_out[3 * (y * 5)] != 0x44, y >= 2) << "second destination, row " << y;
    }
    EXPECT_NE(other_row[0], 0x5C);
}

// Without a callback, or with a value that is not a procedure of the
// callback's signature, the run goes on as if every call answered 0.
TEST_F(Transform, MissingCallbackMeansGoOn)
{
    using OtherFn = int16_t(int16_t, int16_t);
    const FARPROC foreign = win16::make_proc<OtherFn>([](int16_t, int16_t) -> int16_t { return 1; });
    struct Case {
        FARPROC proc;
        const char *label;
    };
    const Case cases[] = {
        {0, "null callback"}, {foreign, "callback of another signature"}, {0xFFFF7777u, "stale value"}};
    for (const Case &c : cases) {
        EffectRun s(points_frame(5, 5), filled_frame(FXPIXEL_RGB, 5, 5, 0x33), 0, 0, 4, 4, 3);
        s.parms.set_progress(c.proc);
        EXPECT_EQ(apply(s), 1) << c.label;
        EXPECT_EQ(str(point_at(s.dest->read_all(), 5, 0, 4)), str(Point{4, 2})) << c.label;
    }
    Win16FreeProc(foreign);
}

// Either table failing to allocate fails the run before anything else;
// the other table is not left behind.
TEST_F(Transform, TableAllocationFails)
{
    for (DWORD skip : {0u, 1u}) {
        EffectRun s(points_frame(5, 5), filled_frame(FXPIXEL_RGB, 5, 5, 0x33), 0, 0, 4, 4, 3);
        const Bytes before = s.dest->read_all();
        const DWORD blocks = Win16TestLiveBlocks();
        Win16TestFailGlobalAlloc(skip, 1);
        EXPECT_EQ(apply(s), 0) << "allocation " << skip;
        Win16TestClearFaults();
        EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "allocation " << skip;
        EXPECT_TRUE(s.progress.calls.empty()) << "allocation " << skip;
        EXPECT_EQ(s.dest->read_all(), before) << "allocation " << skip;
    }
}

// A row that cannot be written ends the run; later rows are not computed.
// A row buffer that cannot hold a row is not written through.
TEST_F(Transform, RowOutputAndRowBufferFailures)
{
    {
        EffectRun s(points_frame(5, 5), nullptr, 0, 0, 4, 4, 3);
        EXPECT_EQ(apply(s), 0) << "null destination";
        EXPECT_EQ(s.progress.calls.size(), 1u) << "null destination";
        EXPECT_FALSE(s.row_untouched()) << "the first row is built before it is handed on";
    }
    {
        EffectRun s(points_frame(5, 5), filled_frame(FXPIXEL_RGB, 5, 5, 0x33), 0, 0, 4, 4, 3);
        const Bytes before = s.dest->read_all();
        Block short_row(15, 0x5C);
        // 14 bytes left in the block where 15 are needed.
        s.parms.set(fxrec::parms::lpRowBuffer, short_row.far() + 1);
        EXPECT_EQ(apply(s), 0) << "short row buffer";
        EXPECT_EQ(s.progress.calls.size(), 1u) << "short row buffer";
        for (DWORD i = 0; i < short_row.size(); ++i)
            EXPECT_EQ(short_row[i], 0x5C) << "short row buffer byte " << i;
        EXPECT_EQ(s.dest->read_all(), before) << "short row buffer";
        s.parms.set(fxrec::parms::lpRowBuffer, FarPtr{});
        EXPECT_EQ(apply(s), 0) << "null row buffer";
    }
}

// Rectangles whose width or height does not fit the 16-bit steps are
// refused before anything happens; those at the edge of what fits run.
TEST_F(Transform, RectanglesOutsideTheArithmetic)
{
    struct Case {
        int16_t left, top, right, bottom;
        int16_t result;
        size_t calls;
        const char *label;
    };
    const Case cases[] = {
        {-10, 0, 32767, 2, 0, 0, "W = 32778"},
        {0, -1, 3, 32767, 0, 0, "H = 32769"},
        {0, -32768, 3, 32767, 0, 0, "H = 65536, which wraps to 0"},
        {32767, 0, -32768, 2, 0, 0, "W = -65534, which wraps to 2"},
        {32767, 0, -2, 2, 1, 3, "W = -32768: no columns"},
    };
    for (const Case &c : cases) {
        EffectRun s(points_frame(6, 6), filled_frame(FXPIXEL_RGB, 6, 6, 0x33), c.left, c.top, c.right, c.bottom, 3);
        const DWORD blocks = Win16TestLiveBlocks();
        EXPECT_EQ(apply(s), c.result) << c.label;
        EXPECT_EQ(Win16TestLiveBlocks(), blocks) << c.label;
        EXPECT_EQ(s.progress.calls.size(), c.calls) << c.label;
        EXPECT_TRUE(s.row_untouched()) << c.label;
    }
    // The widest and the tallest rectangles that fit.
    struct Edge {
        int16_t width, height;
        int32_t line_buffers;
        const char *label;
    };
    for (const Edge &e : {Edge{32767, 1, 0, "W = 32767"}, Edge{1, 32767, 64, "H = 32767"}}) {
        FrameLayout layout;
        layout.pixel_type = FXPIXEL_GREY;
        layout.width = e.width;
        layout.height = e.height;
        layout.line_buffers = e.line_buffers;
        auto source = make_frame(layout, [](int16_t x, int16_t y) { return Bytes{static_cast<uint8_t>(x ^ y)}; });
        EffectRun s(std::move(source), filled_frame(FXPIXEL_GREY, e.width, e.height, 0x33, e.line_buffers), 0, 0,
                    static_cast<int16_t>(e.width - 1), static_cast<int16_t>(e.height - 1), 1);
        EXPECT_EQ(apply(s), 1) << e.label;
        EXPECT_EQ(s.progress.calls.size(), static_cast<size_t>(e.height)) << e.label;
        const Bytes out = s.dest->read_all();
        // W = 1 keeps to (nLeft, cy); H = 1 to the centre.
        const uint8_t centre = static_cast<uint8_t>((e.width / 2) ^ (e.height / 2));
        EXPECT_EQ(out.front(), centre) << e.label;
        EXPECT_EQ(out.back(), centre) << e.label;
    }
}

// Source pixels that yield no address take the background colour, encoded
// like any colour: a bilevel source narrower than the rectangle (no pixel
// from x to the end of its line), and no source frame at all.
TEST_F(Transform, BackgroundWhereNoAddressComesBack)
{
    {
        FrameLayout layout;
        layout.pixel_type = FXPIXEL_BILEVEL;
        layout.width = 4;
        layout.height = 5;
        auto source = make_frame(layout, [](int16_t x, int16_t) { return Bytes{static_cast<uint8_t>(x & 1)}; });
        EffectRun s(std::move(source), filled_frame(FXPIXEL_GREY, 9, 5, 0x33), 0, 0, 8, 4, 1);
        s.parms.set_background(200, 100, 50);
        EXPECT_EQ(apply(s), 1);
        const Bytes out = s.dest->read_all();
        static const LiteralGeometry geometry;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 9; ++x) {
                const Point p = geometry.point(0, 0, 8, 4, x, y);
                const int expected = p.x >= 4 ? 125 : (p.x & 1) ? 255 : 0;
                EXPECT_EQ(out[static_cast<size_t>(y * 9 + x)], expected) << "(" << x << "," << y << ")";
            }
        }
    }
    struct Case {
        int16_t pixel_type;
        Bytes expected;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_RGB, {200, 100, 50}, "three bytes"},
        {FXPIXEL_CMYK, {55, 155, 205, 0}, "four bytes"},
        {FXPIXEL_GREY, {125}, "one byte"},
    };
    for (const Case &c : cases) {
        const int16_t bpp = bytes_per_pixel_of(c.pixel_type);
        EffectRun s(nullptr, filled_frame(c.pixel_type, 3, 3, 0x33), 0, 0, 2, 2, bpp);
        s.parms.set_background(200, 100, 50);
        EXPECT_EQ(apply(s), 1) << c.label;
        const Bytes out = s.dest->read_all();
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i % c.expected.size()]) << c.label << " byte " << i;
    }
}

// Every pixel type, resident and with three line buffers under both
// eviction choices, a rectangle inside the frame: the destination holds the
// source pixel of each point through the codec, and outside it keeps its
// bytes. A bilevel destination ends with its last row pending, which the
// host packs back when it reads the frame.
TEST_F(Transform, EveryPixelTypeEndToEnd)
{
    const int16_t width = 41, height = 29;
    const int16_t left = 5, top = 3, right = 36, bottom = 26;
    static const LiteralGeometry geometry;
    auto source_bytes = [](int16_t x, int16_t y, int bpp) {
        Bytes v(static_cast<size_t>(bpp));
        for (int b = 0; b < bpp; ++b)
            v[static_cast<size_t>(b)] = static_cast<uint8_t>(x * 7 + y * 13 + b * 101 + ((x * y) >> 2));
        return v;
    };
    struct Paging {
        int32_t line_buffers;
        bool evict_oldest;
        const char *label;
    };
    const Paging pagings[] = {
        {0, false, "resident"}, {3, false, "3 buffers, spare 12"}, {3, true, "3 buffers, oldest"}};
    for (int16_t type : {FXPIXEL_BILEVEL, FXPIXEL_GREY, FXPIXEL_INDEXED, FXPIXEL_RGB, FXPIXEL_CMYK}) {
        for (const Paging &paging : pagings) {
            const int bpp = bytes_per_pixel_of(type);
            const std::string label = "type " + std::to_string(type) + ", " + paging.label;
            FrameLayout layout;
            layout.pixel_type = type;
            layout.width = width;
            layout.height = height;
            layout.line_buffers = paging.line_buffers;
            layout.evict_oldest = paging.evict_oldest;
            if (type == FXPIXEL_INDEXED)
                for (int i = 0; i < 256; ++i)
                    layout.palette.insert(layout.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 3)});
            auto source = make_frame(layout, [&](int16_t x, int16_t y) { return source_bytes(x, y, bpp); });
            auto dest = make_frame(layout, [&](int16_t x, int16_t y) { return source_bytes(y, x, bpp); });
            ASSERT_TRUE(source && dest) << label;
            const Bytes dest_before = dest->read_all();
            EffectRun s(std::move(source), std::move(dest), left, top, right, bottom, static_cast<int16_t>(bpp));
            ASSERT_EQ(apply(s), 1) << label;

            if (type == FXPIXEL_BILEVEL) {
                const uint8_t *record = s.dest->record();
                EXPECT_EQ(win16::load(record, fxrec::frame::nPendingLine), bottom) << label;
                EXPECT_EQ(win16::load(record, fxrec::frame::nPendingByte), left / 8) << label;
                EXPECT_EQ(win16::load(record, fxrec::frame::nPendingSpan), 8 * (right / 8 - left / 8 + 1)) << label;
            }
            EXPECT_EQ(s.dest->check_invariants(), std::nullopt) << label;
            const Bytes out = s.dest->read_all();
            const int line = s.dest->bytes_per_line();
            for (int16_t y = 0; y < height; ++y) {
                for (int16_t x = 0; x < width; ++x) {
                    const bool inside = x >= left && x <= right && y >= top && y <= bottom;
                    Bytes expected;
                    Bytes got;
                    if (type == FXPIXEL_BILEVEL) {
                        auto bit = [&](const Bytes &image, int16_t px, int16_t py) {
                            return (image[static_cast<size_t>(py * line + px / 8)] >> (7 - px % 8)) & 1;
                        };
                        got = {static_cast<uint8_t>(bit(out, x, y))};
                        if (inside) {
                            const Point p = geometry.point(left, top, right, bottom, x - left, y);
                            expected = {static_cast<uint8_t>(
                                source_bytes(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y), 1)[0] & 1)};
                        } else {
                            expected = {static_cast<uint8_t>(bit(dest_before, x, y))};
                        }
                    } else {
                        got = Bytes(out.begin() + y * line + x * bpp, out.begin() + y * line + (x + 1) * bpp);
                        if (inside) {
                            const Point p = geometry.point(left, top, right, bottom, x - left, y);
                            const Bytes pixel = source_bytes(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y), bpp);
                            expected.resize(static_cast<size_t>(bpp));
                            fx::FXENCODEPIXEL(fx::FXDECODEPIXEL(pixel.data(), static_cast<int16_t>(bpp)),
                                              expected.data(), static_cast<int16_t>(bpp));
                        } else {
                            expected = Bytes(dest_before.begin() + y * line + x * bpp,
                                             dest_before.begin() + y * line + (x + 1) * bpp);
                        }
                    }
                    ASSERT_EQ(got, expected) << label << ", (" << x << "," << y << ")";
                }
            }
            if (paging.line_buffers > 0) {
                uint32_t in = 0, out_lines = 0;
                s.source->paging_statistics(in, out_lines);
                EXPECT_GT(in, 0u) << label << ": the source paged";
            }
        }
    }
}

} // namespace
