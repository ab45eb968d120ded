// Tests of the row output: where a row lands in a destination line after
// clipping, stretched and squeezed rows, the write mark, bilevel and
// three-byte destinations, a line that cannot be provided, and the 16.16
// ratio.
#include "arith16.hpp"
#include "frame.h"
#include "frame_test_support.h"

namespace frametest {
namespace {

using fx::FXFRAME_WRITEROW;
using fx::FXRATIO16;

class RowOutTest : public FrameTest {};

// A row in platform memory whose byte i is 0x10 + i (row pixel i of a
// one-byte row).
class Row : public fxtest::Block {
public:
    explicit Row(uint32_t bytes) : fxtest::Block(bytes)
    {
        for (uint32_t i = 0; i < bytes; ++i)
            (*this)[i] = static_cast<uint8_t>(0x10 + i);
    }
};

TEST_F(RowOutTest, ClippingAndStepping)
{
    struct Case {
        int16_t x, y, count, buffer_count;
        std::vector<int> expected; // row pixel per column of line 1, -1 = unchanged
        int16_t expected_result;
        const char *label;
    };
    const std::vector<int> untouched(10, -1);
    const Case cases[] = {
        {3, 1, 4, 4, {-1, -1, -1, 0, 1, 2, 3, -1, -1, -1}, 1, "inside"},
        {8, 1, 4, 4, {-1, -1, -1, -1, -1, -1, -1, -1, 0, 1}, 1, "cut on the right"},
        {-2, 1, 4, 4, {2, 3, -1, -1, -1, -1, -1, -1, -1, -1}, 1, "cut on the left"},
        {10, 1, 4, 4, untouched, 1, "wholly right"},
        {-4, 1, 4, 4, untouched, 1, "wholly left"},
        {0, -1, 4, 4, untouched, 1, "line -1"},
        {0, 3, 4, 4, untouched, 1, "line nHeight"},
        {0, 1, 20, 10, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, 1, "stretched: step 0.5"},
        {0, 1, 10, 20, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, 1, "squeezed: step 2.0"},
        {-3, 1, 20, 10, {1, 2, 2, 3, 3, 4, 4, 5, 5, 6}, 1, "stretched and cut on the left"},
        {2, 1, 0, 4, untouched, 1, "count 0"},
        {0, 1, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, "the whole line"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 10, .height = 3});
        Probe probe(frame);
        Row row(static_cast<uint32_t>(c.buffer_count));
        EXPECT_EQ(FXFRAME_WRITEROW(frame.far(), c.x, c.y, c.count, row.far(), c.buffer_count), c.expected_result)
            << c.label;
        Bytes expected = pattern_image(frame);
        for (size_t i = 0; i < c.expected.size(); ++i)
            if (c.expected[i] >= 0)
                expected[10 + i] = static_cast<uint8_t>(0x10 + c.expected[i]);
        EXPECT_EQ(frame_checks::read_all(frame), expected) << c.label;
        // The line is looked up for writing whenever the clipping lets the run through.
        const bool looked_up = c.y == 1 && c.x < 10 && c.x + c.count - 1 >= 0;
        EXPECT_EQ(probe.offset(1), looked_up ? FXLINE_MODIFIED : 0u) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(RowOutTest, ThreeByteDestinationCutOnTheLeft)
{
    Frame &frame = make({.pixel_type = FXPIXEL_RGB, .width = 4, .height = 2, .line_buffers = 1});
    Row row(3 * 3);
    EXPECT_EQ(FXFRAME_WRITEROW(frame.far(), -1, 1, 3, row.far(), 3), 1);
    Bytes expected = pattern_image(frame);
    for (int i = 0; i < 6; ++i)
        expected[12 + i] = static_cast<uint8_t>(0x10 + 3 + i);
    EXPECT_EQ(frame_checks::read_all(frame), expected);
    expect_consistent(frame);
}

TEST_F(RowOutTest, BilevelDestinationGoesThroughThePendingSpan)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 20, .height = 3});
    fxtest::Block row(6);
    const uint8_t levels[6] = {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x80};
    std::copy(levels, levels + 6, row.bytes_ptr());
    EXPECT_EQ(FXFRAME_WRITEROW(frame.far(), 6, 2, 6, row.far(), 6), 1);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), 2);
    Bytes expected = pattern_image(frame);
    // Pixels 6..11: 6 and 7 in byte 0 (bits 1, 0), 8..11 in byte 1 (bits 7..4).
    expected[6] = static_cast<uint8_t>((expected[6] & 0xFC) | 0x02);
    expected[7] = static_cast<uint8_t>((expected[7] & 0x0F) | 0xD0);
    EXPECT_EQ(frame_checks::read_all(frame), expected) << "the host packs the pending span back";
    // The next row packs it into the line itself.
    EXPECT_EQ(FXFRAME_WRITEROW(frame.far(), 0, 0, 6, row.far(), 6), 1);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), 0);
    Probe probe(frame);
    EXPECT_EQ(bytes_at(probe.buffer(2), 3), Bytes(expected.begin() + 6, expected.begin() + 9));
}

TEST_F(RowOutTest, NoFrameAndLinesThatCannotBeProvided)
{
    Row row(4);
    EXPECT_EQ(FXFRAME_WRITEROW(FarPtr{}, 0, 0, 4, row.far(), 4), 0);
    EXPECT_EQ(FXFRAME_WRITEROW(FarPtr{0x1FFF, 0}, 0, 0, 4, row.far(), 4), 0);

    // The line cannot be paged in: the row goes into the dummy line and the
    // row still counts as handled.
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 10, .height = 3, .line_buffers = 1});
    Probe probe(frame);
    Win16TestSetWriteLimit(probe.file(), 0);
    EXPECT_EQ(FXFRAME_WRITEROW(frame.far(), 0, 2, 4, row.far(), 4), 1);
    EXPECT_EQ(Win16TestBeepCount(), 2u);
    EXPECT_EQ(bytes_at(probe.dummy(), 4), (Bytes{0x10, 0x11, 0x12, 0x13}));
    Win16TestClearFaults();
    EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame));
}

TEST_F(RowOutTest, Ratio16)
{
    struct Case {
        int32_t numerator, denominator, expected;
        const char *label;
    };
    const Case cases[] = {
        {3, 4, 0xC000, "3/4"},
        {1, 3, 0x5555, "1/3 truncates"},
        {-10, 20, -0x8000, "negative numerator"},
        {10, -20, -0x8000, "negative denominator"},
        {-10, -20, 0x8000, "both negative"},
        {5, 0, 0, "division by zero"},
        {0, 7, 0, "zero"},
        {20, 10, 0x20000, "2.0"},
        {100000, 3, 1638400000, "halved to 50000 / 2"},
        {65536, 1, INT32_MIN, "halved once to 32768 / 1: the quotient reaches the sign bit"},
        {INT32_MIN, 1, INT32_MIN, "the largest magnitude wraps back"},
        {200000, 8, 1638400000, "the denominator halves with the numerator, rounding up"},
        {200000, 1, fx16::wrap_s32(3276800000u), "a denominator of 1 stays 1; the quotient wraps"},
        {70000, 70000, 0x10000, "1.0 after halving"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FXRATIO16(c.numerator, c.denominator), c.expected) << c.label;
}

} // namespace
} // namespace frametest
