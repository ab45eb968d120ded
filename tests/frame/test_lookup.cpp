// Tests of the line lookup: the recency list on hits and misses, write
// marks, the fill of lines never stored, byte columns per pixel type, lines
// out of range, run clipping and the byte fill.
#include "frame_test_support.h"

namespace frametest {
namespace {

using fx::FXFRAME_CLIPSPAN;
using fx::FXFRAME_LOADLINE;
using fx::FXFRAME_PIXELPTR;

// Checks that a lookup returns the right address and leaves the links, write marks and buffer
// contents in the expected state. The lookup tests build a small frame with make(), call the
// lookup, and compare the frame's tables through a Probe. The link table has one entry more than
// the frame has lines: the entry at index nHeight is the head, whose older link names the most
// recently used line and whose newer link names the least recent. Span clipping and the byte fill
// are tested apart from paging, with tables of edge values.
class LookupTest : public FrameTest {};

TEST_F(LookupTest, RecencyListMoves)
{
    struct Case {
        std::vector<int> lookups;  // in order, on a frame whose list starts 5, 4, 3, 2, 1, 0
        std::vector<int> expected; // most recently used first
        const char *label;
    };
    const Case cases[] = {
        {{5}, {5, 4, 3, 2, 1, 0}, "the most recent line again"}, {{2}, {2, 5, 4, 3, 1, 0}, "a line from the middle"},
        {{0}, {0, 5, 4, 3, 2, 1}, "the least recent line"},      {{0, 1, 0}, {0, 1, 5, 4, 3, 2}, "back and forth"},
        {{3, 3, 3}, {3, 5, 4, 2, 1, 0}, "repeated hits"},
    };
    for (const Case &c : cases) {
        // A new frame per case puts the list back to 5, 4, 3, 2, 1, 0. The case {0, 1, 0} then
        // goes through 0, 5, 4, 3, 2, 1 and 1, 0, 5, 4, 3, 2 before it ends at 0, 1, 5, 4, 3, 2.
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6});
        Probe probe(frame);
        for (int y : c.lookups)
            FXFRAME_LOADLINE(frame.far(), 0, static_cast<int16_t>(y), 0);
        EXPECT_EQ(probe.recency(), c.expected) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(LookupTest, HitOnTheMostRecentLineLeavesTheLinksAlone)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6});
    Probe probe(frame);
    // Seven entries of four bytes cover the six lines and the head, so a stray change to any link
    // shows up.
    const Bytes links_before = bytes_at(win16::load(frame.record(), rec::lpLineLinks), 4 * 7);
    const FarPtr p = FXFRAME_LOADLINE(frame.far(), 3, 5, 0);
    EXPECT_EQ(p, probe.buffer(5) + 3);
    EXPECT_EQ(bytes_at(win16::load(frame.record(), rec::lpLineLinks), 4 * 7), links_before);
}

TEST_F(LookupTest, RelinkJoinsTheFormerNeighbours)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6});
    Probe probe(frame);
    // The list goes from 5, 4, 3, 2, 1, 0 to 2, 5, 4, 3, 1, 0. Both directions are checked because
    // a relink that mends only one would still look right when walked from one end.
    FXFRAME_LOADLINE(frame.far(), 0, 2, 0);
    EXPECT_EQ(probe.older(6), 2) << "head's most recent";
    EXPECT_EQ(probe.newer(2), 6);
    EXPECT_EQ(probe.older(2), 5);
    EXPECT_EQ(probe.older(3), 1) << "3 and 1 were 2's neighbours";
    EXPECT_EQ(probe.newer(1), 3);
}

TEST_F(LookupTest, FirstLineIntoAnEmptyListIsBothEnds)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6, .line_buffers = 2});
    Probe probe(frame);
    // 100 bytes is more than the two resident lines of 8 bytes hold, so both go out and the list
    // is empty. An empty list is a head linked to itself both ways.
    ASSERT_EQ(fx::FXFRAME_EVICT(frame.far(), 100), 1);
    ASSERT_EQ(probe.newer(6), 6);
    ASSERT_EQ(probe.older(6), 6);
    FXFRAME_LOADLINE(frame.far(), 0, 4, 0);
    EXPECT_EQ(probe.older(6), 4);
    EXPECT_EQ(probe.newer(6), 4);
    EXPECT_EQ(probe.newer(4), 6);
    EXPECT_EQ(probe.older(4), 6);
    expect_consistent(frame);
}

TEST_F(LookupTest, WriteMarks)
{
    struct Case {
        int line_buffers;
        int16_t line;
        int16_t write;
        // The bits the lookup adds to the line's entry; the offset already stored there has to
        // survive.
        uint32_t expected_mark;
        const char *label;
    };
    // With 2 buffers lines 0 and 1 are resident and never stored; lines 2..5
    // are stored at 5 + y x 8.
    const Case cases[] = {
        {2, 1, 1, FXLINE_MODIFIED, "resident line, write"},        {2, 1, 0, 0, "resident line, read"},
        {2, 4, 1, FXLINE_MODIFIED, "stored line paged in, write"}, {2, 4, 0, 0, "stored line paged in, read"},
        {0, 5, 1, FXLINE_MODIFIED, "all resident, write"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6, .line_buffers = c.line_buffers});
        Probe probe(frame);
        const uint32_t offset_before = probe.offset(c.line);
        const FarPtr p = FXFRAME_LOADLINE(frame.far(), 0, c.line, c.write);
        EXPECT_EQ(probe.offset(c.line), offset_before | c.expected_mark) << c.label;
        EXPECT_EQ(p, probe.buffer(c.line)) << c.label;
        EXPECT_EQ(bytes_at(p, 8), pattern_line(c.line, 8)) << c.label;
        expect_consistent(frame, c.label);
    }
    EXPECT_EQ(Win16TestBeepCount(), 0u);
}

TEST_F(LookupTest, LinesOutOfRangeGetTheDummyLineSilently)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6});
    Probe probe(frame);
    for (int16_t y : {int16_t{-1}, int16_t{6}, int16_t{-32768}, int16_t{32767}}) {
        // The result is the start of the dummy line: column 3 is not added to it. The write flag
        // is set so that a mark put on a wrong entry would be caught below.
        EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 3, y, 1), probe.dummy()) << "line " << y;
        EXPECT_EQ(FXFRAME_PIXELPTR(frame.far(), 3, y, 1, 0), probe.dummy()) << "line " << y;
    }
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(probe.offset(y), 0u) << "no mark on line " << y;
    EXPECT_EQ(Win16TestBeepCount(), 0u);
    EXPECT_EQ(probe.recency(), (std::vector<int>{5, 4, 3, 2, 1, 0}));
}

// Without a frame both calls return null, not the dummy line that a bad line number gets.
TEST_F(LookupTest, NullFrameGivesNull)
{
    EXPECT_TRUE(FXFRAME_LOADLINE(FarPtr{}, 0, 0, 0).is_null());
    EXPECT_TRUE(FXFRAME_PIXELPTR(FarPtr{}, 0, 0, 1, 0).is_null());
    // A far pointer naming no block is treated the same way.
    EXPECT_TRUE(FXFRAME_LOADLINE(FarPtr{0x1FFF, 0}, 0, 0, 0).is_null());
    EXPECT_TRUE(FXFRAME_PIXELPTR(FarPtr{0x1FFF, 0}, 0, 0, 0, 0).is_null());
}

TEST_F(LookupTest, ByteColumnsPerPixelType)
{
    struct Case {
        int16_t type;
        int16_t x;
        // The column times the bytes per pixel: 1 for grey and indexed, 3 for RGB, 4 for CMYK.
        // CMYK pixel 7 of 8 starts at byte 28 of a 32-byte line.
        uint16_t expected_column;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_GREY, 5, 5, "grey"},  {FXPIXEL_INDEXED, 5, 5, "indexed"}, {FXPIXEL_RGB, 5, 15, "RGB"},
        {FXPIXEL_CMYK, 5, 20, "CMYK"}, {FXPIXEL_RGB, 0, 0, "RGB pixel 0"}, {FXPIXEL_CMYK, 7, 28, "CMYK last pixel"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = c.type, .width = 8, .height = 3});
        Probe probe(frame);
        const FarPtr line = probe.buffer(1);
        EXPECT_EQ(FXFRAME_PIXELPTR(frame.far(), c.x, 1, 0, 0), line + c.expected_column) << c.label;
        EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), c.x, 1, 0), line + c.expected_column) << c.label;
    }
}

TEST_F(LookupTest, LinesNeverStoredComeBackFilled)
{
    struct Case {
        uint16_t fill;
        // When set, the expected bytes are those the buffer held before, and the expected field is
        // not used.
        bool keeps_old_content;
        uint8_t expected;
        const char *label;
    };
    const Case cases[] = {
        {0x0000, false, 0x00, "zero"},
        {0x01AB, false, 0xAB, "only the low byte"},
        {0x00FF, false, 0xFF, "0xFF"},
        {0x0101, false, 0x01, "0x101 is not the keep value"},
        {0x0001, true, 0, "1 keeps the buffer's old content"},
    };
    for (const Case &c : cases) {
        // One buffer: line 0 resident and never stored, lines 1..3 stored.
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1});
        Probe probe(frame);
        win16::store(frame.record(), rec::wFillValue, c.fill);
        // Page line 2 in (line 0 goes out), give its buffer back unchanged,
        // and let line 3 look never stored: it takes that buffer.
        touch(frame, {2});
        ASSERT_EQ(probe.resident(), (std::vector<int>{2})) << c.label;
        const Bytes old_content = bytes_at(probe.buffer(2), 8);
        ASSERT_EQ(fx::FXFRAME_EVICT(frame.far(), 8), 1) << c.label;
        probe.set_offset(3, 0);
        const FarPtr p = FXFRAME_LOADLINE(frame.far(), 0, 3, 0);
        const Bytes expected = c.keeps_old_content ? old_content : Bytes(8, c.expected);
        EXPECT_EQ(bytes_at(p, 8), expected) << c.label;
        // A read lookup of a line without a record gives it neither an offset nor a mark.
        EXPECT_EQ(probe.offset(3), 0u) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(LookupTest, ClipSpan)
{
    struct Case {
        int16_t y, left, right;
        // A result of 0 means some of the span is left, 1 means none is. With 1 both ends keep the
        // values they came in with, as in -3 to -1.
        int16_t expected_result, expected_left, expected_right;
        const char *label;
    };
    const Case cases[] = {
        {0, -5, 3, 0, 0, 3, "clipped on the left"},
        {0, 8, 15, 0, 8, 9, "clipped on the right"},
        {0, -3, 20, 0, 0, 9, "clipped on both sides"},
        {2, 2, 7, 0, 2, 7, "inside"},
        {0, -3, -1, 1, -3, -1, "wholly left"},
        {0, 10, 12, 1, 10, 12, "wholly right"},
        {-1, 0, 3, 1, 0, 3, "line -1"},
        {4, 0, 3, 1, 0, 3, "line nHeight"},
        {0, 9, 9, 0, 9, 9, "the last pixel"},
    };
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 10, .height = 4});
    for (const Case &c : cases) {
        // The call clips through the pointers, so it works on copies. Both ends are inclusive:
        // with a width of 10, the span -3 to 20 becomes 0 to 9.
        int16_t left = c.left;
        int16_t right = c.right;
        EXPECT_EQ(FXFRAME_CLIPSPAN(frame.far(), c.y, &left, &right), c.expected_result) << c.label;
        EXPECT_EQ(left, c.expected_left) << c.label;
        EXPECT_EQ(right, c.expected_right) << c.label;
    }
}

TEST_F(LookupTest, MemFill)
{
    struct Case {
        uint16_t count;
        uint16_t value;
        const char *label;
    };
    const Case cases[] = {
        {5, 0x1AB, "odd count"}, {4, 0x00FF, "even count"}, {1, 0x7F, "one byte"}, {0, 0x55, "nothing"}};
    for (const Case &c : cases) {
        // The 0xCC bytes before and after the run show a fill that starts early or runs on. With a
        // count of 5 only bytes 2 to 6 change, and 0x1AB stores 0xAB.
        fxtest::Block block(16, 0xCC);
        fx::FXMEMFILL(block.far() + 2, c.count, c.value);
        for (uint32_t i = 0; i < 16; ++i) {
            const bool inside = i >= 2 && i < 2u + c.count;
            EXPECT_EQ(block[i], inside ? (c.value & 0xFF) : 0xCC) << c.label << ", byte " << i;
        }
    }
    // A run past the end of its block is left alone.
    fxtest::Block block(16, 0xCC);
    // 10 + 8 = 18 passes the 16 bytes of the block, and not even the part that would fit is
    // filled.
    fx::FXMEMFILL(block.far() + 10, 8, 0);
    EXPECT_EQ(block[10], 0xCC);
}

} // namespace
} // namespace frametest
