// Tests of bilevel lines: which bits a lookup expands and where its address
// points, the pending span (hits served without a lookup, pack-back before
// anything else, across evictions, never from the dummy line), the host
// reading a pending span back, and the two bit routines.
#include "frame_test_support.h"

namespace frametest {
namespace {

using fx::FXFRAME_LOADLINE;
using fx::FXFRAME_PIXELPTR;

// Checks the bilevel lookups against an expansion worked out bit by bit in the test itself, so a
// mistake in the bit routines cannot hide by appearing on both sides. Packed bytes come from the
// frame's pattern, expanded bytes from the frame's expand line, and the record's pending fields
// tell whether a span is waiting to be packed back.
class BilevelTest : public FrameTest {
protected:
    // An expansion writes 0x00 or 0xFF, so a byte still holding this value was not touched by the
    // lookup.
    static constexpr uint8_t kPoison = 0x5A;

    // The expanded form of pixels first .. first + count - 1 of a packed line.
    static Bytes expanded(const Bytes &packed, int first, int count)
    {
        Bytes pixels;
        // The leftmost pixel is the top bit: pixel 13 is byte 1 shifted right by 2. The run must
        // lie inside the packed line, since the index is not checked.
        for (int p = first; p < first + count; ++p)
            pixels.push_back((packed[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1 ? 0xFF : 0x00);
        return pixels;
    }

    static Bytes expand_line(const Probe &probe, uint32_t bytes) { return bytes_at(probe.expand(), bytes); }
    // Has to run before the lookup under test, and `bytes` must not exceed the frame's expand
    // line.
    static void poison_expand_line(const Probe &probe, uint32_t bytes)
    {
        std::memset(win16::resolve(probe.expand(), bytes), kPoison, bytes);
    }
};

TEST_F(BilevelTest, LookupExpandsTheTouchedBytes)
{
    // The base is the first pixel expanded and the span the number of pixels expanded. Both are
    // multiples of 8 because whole packed bytes are expanded.
    struct Case {
        int16_t width, x, count;
        int expected_base, expected_span;
        const char *label;
    };
    // Pixels 13..16 lie in bytes 1 and 2, giving base 8 and span 16. For x 12 with count 32767 the
    // sum 44779 exceeds a signed 16-bit value; cut at width 20 the run is 12..19, again bytes 1
    // and 2.
    const Case cases[] = {
        {32, 13, 1, 8, 8, "one pixel: its byte"},
        {32, 13, 4, 8, 16, "pixels 13..16 touch two bytes"},
        {20, 5, 0, 0, 24, "count 0: to the end of the line"},
        {20, 19, 5, 16, 8, "a run past the end is cut at the width"},
        {32, 0, 32, 0, 32, "the whole line"},
        {32, 31, 0, 24, 8, "the last pixel"},
        {20, 12, 32767, 8, 16, "a huge count does not wrap"},
    };
    for (const Case &c : cases) {
        // Read and write lookups must expand the same pixels; they differ in what they leave
        // pending. Each gets a fresh frame, so no earlier span is packed back in between.
        for (int16_t write : {int16_t{0}, int16_t{1}}) {
            Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = c.width, .height = 6});
            Probe probe(frame);
            // One byte per pixel with the width rounded up to whole packed bytes: width 20 gives
            // 24.
            const uint32_t expand_bytes = 8u * ((static_cast<uint32_t>(c.width) + 7) / 8);
            poison_expand_line(probe, expand_bytes);
            const FarPtr p = FXFRAME_PIXELPTR(frame.far(), c.x, 3, write, c.count);
            // The expansion starts at the front of the expand line whatever its base, so pixel 13
            // with base 8 is found at offset 5.
            EXPECT_EQ(p, probe.expand() + (c.x - c.expected_base)) << c.label;
            Bytes expected = expanded(pattern_line(3, frame.bytes_per_line()), c.expected_base, c.expected_span);
            // Poison after the span makes the comparison fail if the lookup expands more than the
            // touched bytes.
            expected.resize(expand_bytes, kPoison);
            EXPECT_EQ(expand_line(probe, expand_bytes), expected) << c.label << ", write " << write;
            EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), write ? 3 : -1) << c.label;
            if (write) {
                // Kept as a packed byte index, not a pixel number: base 8 is stored as 1.
                EXPECT_EQ(win16::load(frame.record(), rec::nPendingByte), c.expected_base / 8) << c.label;
                EXPECT_EQ(win16::load(frame.record(), rec::nPendingSpan), c.expected_span) << c.label;
                // Equality rather than a bit test: there is a buffer for each line and nothing was
                // paged, so the entry holds the flag and no file offset.
                EXPECT_EQ(probe.offset(3), FXLINE_MODIFIED) << c.label;
            }
            expect_consistent(frame, c.label);
        }
    }
}

TEST_F(BilevelTest, WholeLineOfTheWidestFrame)
{
    // 32767 pixels: a lookup from pixel 0 to the end spans 32768 pixels, one
    // more than a signed 16-bit count holds.
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 32767, .height = 3, .line_buffers = 1});
    Probe probe(frame);
    uint8_t *pixels = win16::resolve(FXFRAME_PIXELPTR(frame.far(), 0, 1, 1, 0), 32767);
    ASSERT_NE(pixels, nullptr);
    // Bit 0 of the line's last byte is padding for pixel 32767, which is expanded but lies outside
    // the width, so it is left out of the comparison.
    EXPECT_EQ(Bytes(pixels, pixels + 32767), expanded(pattern_line(1, 4096), 0, 32767));
    pixels[0] = 0x00;
    pixels[32766] = 0xFF;
    Bytes expected = pattern_image(frame);
    expected[4096] = static_cast<uint8_t>(expected[4096] & 0x7F);
    expected[2 * 4096 - 1] = static_cast<uint8_t>(expected[2 * 4096 - 1] | 0x02);
    EXPECT_EQ(frame_checks::read_all(frame), expected) << "read back with the pending span";
    FXFRAME_PIXELPTR(frame.far(), 0, 2, 0, 0);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), -1);
    EXPECT_EQ(frame_checks::read_all(frame), expected) << "packed back into the line";
}

TEST_F(BilevelTest, EmptyRunsGiveNull)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 20, .height = 6});
    // Pixel 19 is the last one, so x 20 is the first empty run. These are write lookups, yet
    // without a span there is nothing to hold as pending.
    for (int16_t x : {int16_t{20}, int16_t{21}, int16_t{32767}})
        EXPECT_TRUE(FXFRAME_PIXELPTR(frame.far(), x, 2, 1, 0).is_null()) << "x " << x;
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), -1);
}

TEST_F(BilevelTest, HitOnThePendingSpanNeedsNoLookup)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 32, .height = 8});
    Probe probe(frame);
    uint8_t *pixels = win16::resolve(FXFRAME_PIXELPTR(frame.far(), 0, 4, 1, 16), 16);
    ASSERT_NE(pixels, nullptr);
    pixels[3] = 0xFF;
    pixels[4] = 0x00;
    // Another line becomes the most recent without going through the pixel
    // lookup, so a lookup of line 4 would show in the list.
    FXFRAME_LOADLINE(frame.far(), 0, 6, 0);
    const std::vector<int> list = probe.recency();
    // Pixels 3..12 lie within the pending span 0..15, so this read is answered from the expand
    // line as it stands.
    const FarPtr again = FXFRAME_PIXELPTR(frame.far(), 3, 4, 0, 10);
    EXPECT_EQ(again, probe.expand() + 3);
    EXPECT_EQ(bytes_at(again, 2), (Bytes{0xFF, 0x00})) << "bytes written after the first lookup";
    EXPECT_EQ(probe.recency(), list);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), 4);
}

TEST_F(BilevelTest, PendingSpanIsPackedBackFirst)
{
    struct Case {
        int16_t next_line, next_x, next_write;
        int16_t expected_pending;
        const char *label;
    };
    // The last case asks for pixels 8..15, inside the pending span. Being a write lookup it is no
    // hit: the span is packed back and the pixels are expanded afresh.
    const Case cases[] = {
        {5, 0, 0, -1, "read lookup of another line"},
        {5, 0, 1, 5, "write lookup of another line"},
        {4, 16, 0, -1, "read lookup of another span of the same line"},
        {4, 8, 1, 4, "write lookup of an overlapping span"},
    };
    for (const Case &c : cases) {
        // One buffer for each line, so nothing is paged.
        Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 32, .height = 8});
        Probe probe(frame);
        uint8_t *pixels = win16::resolve(FXFRAME_PIXELPTR(frame.far(), 0, 4, 1, 16), 16);
        ASSERT_NE(pixels, nullptr) << c.label;
        // 0x80 and above is a set pixel: the first two bytes become 0xA5, 0x0F.
        const Bytes written = {0x80, 0x7F, 0xFF, 0x00, 0x01, 0xFE, 0x7F, 0x80,
                               0x00, 0x00, 0x00, 0x00, 0x90, 0xA0, 0xFF, 0xC0};
        std::memcpy(pixels, written.data(), written.size());
        // Drops the modified flag the first write lookup set, so the flag checked below must have
        // been set by the next call.
        probe.set_offset(4, 0);
        const FarPtr p = FXFRAME_PIXELPTR(frame.far(), c.next_x, c.next_line, c.next_write, 8);
        EXPECT_FALSE(p.is_null()) << c.label;
        // The pending span covered 16 pixels, so bytes 2 and 3 of the line must keep their
        // pattern.
        Bytes line4 = pattern_line(4, 4);
        line4[0] = 0xA5;
        line4[1] = 0x0F;
        // Read straight from the line buffer, because the host's read-back would show the written
        // pixels even if they were still pending.
        EXPECT_EQ(bytes_at(probe.buffer(4), 4), line4) << c.label;
        EXPECT_NE(probe.offset(4) & FXLINE_MODIFIED, 0u) << c.label << ": the pack-back marks the line";
        EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), c.expected_pending) << c.label;
        // The new lookup expanded its own line, after the pack-back.
        const Bytes source = c.next_line == 4 ? line4 : pattern_line(c.next_line, 4);
        // For the overlapping span this is 0x0F expanded, four 0x00 then four 0xFF. Expanding
        // before packing back would give the old byte 0x2A instead.
        EXPECT_EQ(bytes_at(probe.expand(), 8), expanded(source, c.next_x, 8)) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(BilevelTest, PackBackPagesAnEvictedLineIn)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 16, .height = 8, .line_buffers = 1});
    Probe probe(frame);
    uint8_t *pixels = win16::resolve(FXFRAME_PIXELPTR(frame.far(), 0, 4, 1, 0), 16);
    ASSERT_NE(pixels, nullptr);
    std::memset(pixels, 0xFF, 16);
    // Line 4 is paged out behind the pixel lookup's back.
    FXFRAME_LOADLINE(frame.far(), 0, 6, 0);
    ASSERT_TRUE(probe.buffer(4).is_null());
    FXFRAME_PIXELPTR(frame.far(), 0, 2, 0, 0);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), -1);
    Bytes expected = pattern_image(frame);
    expected[4 * 2] = 0xFF;
    expected[4 * 2 + 1] = 0xFF;
    EXPECT_EQ(frame_checks::read_all(frame), expected);
    EXPECT_EQ(Win16TestBeepCount(), 0u);
    expect_consistent(frame);
}

TEST_F(BilevelTest, HostReadsThePendingSpanBack)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 20, .height = 3, .line_buffers = 1});
    // The address is that of pixel 9, although the span begins at pixel 8.
    uint8_t *pixels = win16::resolve(FXFRAME_PIXELPTR(frame.far(), 9, 2, 1, 3), 3);
    ASSERT_NE(pixels, nullptr);
    pixels[0] = 0x00; // pixel 9
    pixels[1] = 0xFF; // pixel 10
    pixels[2] = 0x00; // pixel 11
    ASSERT_EQ(win16::load(frame.record(), rec::nPendingLine), 2);
    Bytes expected = pattern_image(frame);
    uint8_t &byte = expected[2 * 3 + 1];
    // Pixels 9, 10 and 11 are bits 6, 5 and 4 of the line's second byte. Mask 0x70 clears all
    // three and 0x20 sets pixel 10, turning 0x1C into 0x2C.
    byte = static_cast<uint8_t>((byte & ~0x70) | 0x20);
    EXPECT_EQ(frame_checks::read_all(frame), expected);
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), 2) << "reading back changes nothing";
}

TEST_F(BilevelTest, SpanFromTheDummyLineIsNotHeld)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 16, .height = 4, .line_buffers = 1});
    Probe probe(frame);
    // A recognisable content: 0xF0 expands to four 0xFF and four 0x00.
    std::memset(win16::resolve(probe.dummy(), 2), 0xF0, 2);
    Win16TestSetWriteLimit(probe.file(), 0);
    const FarPtr p = FXFRAME_PIXELPTR(frame.far(), 2, 3, 1, 4);
    EXPECT_EQ(p, probe.expand() + 2) << "the expansion reads the dummy line";
    EXPECT_EQ(bytes_at(probe.expand(), 8), expanded({0xF0}, 0, 8));
    EXPECT_EQ(win16::load(frame.record(), rec::nPendingLine), -1);
    EXPECT_EQ(Win16TestBeepCount(), 2u);
    // Once the disk has room, nothing of the dummy line reaches line 3.
    Win16TestClearFaults();
    FXFRAME_PIXELPTR(frame.far(), 0, 1, 1, 0);
    EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame));
    expect_consistent(frame);
}

TEST_F(BilevelTest, BitRoutines)
{
    // The pack cases use `expanded` as input, the expand cases `packed`. In both the size of
    // `expanded` is the pixel count passed to the routine.
    struct Case {
        Bytes expanded;
        Bytes packed;
        const char *label;
    };
    const Case pack_cases[] = {
        {{0x80, 0x7F, 0xFF, 0x00, 0x01, 0xFE, 0x7F, 0x80}, {0xA5}, "threshold 0x80"},
        {{0xFF, 0xFF, 0xFF}, {0xE0}, "an incomplete byte has its low bits clear"},
        {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {0x80, 0x80}, "nine pixels"},
        {{}, {}, "nothing"},
    };
    for (const Case &c : pack_cases) {
        fxtest::Block source(16, 0x00);
        // The bytes after the result keep 0xCC, which shows a routine writing past its count.
        fxtest::Block destination(16, 0xCC);
        std::copy(c.expanded.begin(), c.expanded.end(), source.bytes_ptr());
        fx::FXBITS_PACK(source.far(), destination.far(), static_cast<int16_t>(c.expanded.size()));
        Bytes expected = c.packed;
        expected.resize(4, 0xCC);
        EXPECT_EQ(bytes_at(destination.far(), 4), expected) << c.label;
    }
    // Eleven pixels end within the second byte: 0x7F gives one clear and seven set, the top three
    // bits of 0xC0 two set and one clear. The other five bits must not be expanded.
    const Case expand_cases[] = {
        {{0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF}, {0xA5}, "one byte"},
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {0x7F, 0xC0}, "eleven pixels"},
        {{}, {0xFF}, "nothing"},
    };
    for (const Case &c : expand_cases) {
        fxtest::Block source(16, 0x00);
        fxtest::Block destination(16, 0xCC);
        std::copy(c.packed.begin(), c.packed.end(), source.bytes_ptr());
        fx::FXBITS_EXPAND(source.far(), destination.far(), static_cast<int16_t>(c.expanded.size()));
        Bytes expected = c.expanded;
        expected.resize(12, 0xCC);
        EXPECT_EQ(bytes_at(destination.far(), 12), expected) << c.label;
    }
    // Counts below zero, and runs that do not resolve, change nothing.
    fxtest::Block block(8, 0xCC);
    fx::FXBITS_EXPAND(block.far(), block.far(), -8);
    fx::FXBITS_PACK(block.far(), block.far(), -8);
    // Four bytes remain in the block and eight are needed. The run is refused whole, so even the
    // four that would fit stay unchanged.
    fx::FXBITS_EXPAND(block.far(), block.far() + 4, 8);
    EXPECT_EQ(bytes_at(block.far(), 8), Bytes(8, 0xCC));
}

} // namespace
} // namespace frametest
