// Tests of the scaled row copies: which source pixel each run position
// takes at steps 1.0, 2.0, 0.5 and 1.5, clipping by `first`, the masked
// forms, the dispatch by the frame's pixel type, and the block copy.
#include "frame_test_support.h"
#include "optable.h"

namespace frametest {
namespace {

using fx::FxCopyRowFn;
using fx::FxCopyRowMaskFn;

// Runs each copy routine from numbered source bytes into a poisoned destination and compares the
// whole destination, so that a wrong source pixel, a wrong place and a write outside the run all
// show.
class CopyRowTest : public FrameTest {
protected:
    // The widest source is 40 pixels of 4 bytes, numbered 1 to 160, so no source byte equals 0xCC
    // and none occurs twice.
    static constexpr uint8_t kPoison = 0xCC;
    static constexpr uint32_t kSourcePixels = 40;

    // Source pixel i of b bytes holds bytes i*b + 1, i*b + 2, ...
    static Bytes source_bytes(uint32_t b)
    {
        Bytes bytes;
        for (uint32_t i = 0; i < kSourcePixels * b; ++i)
            bytes.push_back(static_cast<uint8_t>(i + 1));
        return bytes;
    }
    // The destination expected after writing `pixels` (source pixel numbers;
    // -1 leaves the pixel as it was) into a poisoned run of `total` pixels.
    static Bytes expected_run(const std::vector<int> &pixels, uint32_t b, uint32_t total)
    {
        // Pixel 5 of a 3-byte source becomes 16, 17, 18. Pixels beyond the end of the list stay
        // poisoned, so a short list also checks where the run stops.
        Bytes bytes(total * b, kPoison);
        for (size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] >= 0)
                for (uint32_t k = 0; k < b; ++k)
                    bytes[i * b + k] = static_cast<uint8_t>(static_cast<uint32_t>(pixels[i]) * b + k + 1);
        return bytes;
    }
};

// A routine with its bytes per pixel, so the same cases run at each pixel size.
struct PlainRoutine {
    FxCopyRowFn *fn;
    uint32_t bytes;
    const char *name;
};
const PlainRoutine kPlain[] = {{&fx::FXCOPYROW_8, 1, "FXCOPYROW_8"},
                               {&fx::FXCOPYROW_24, 3, "FXCOPYROW_24"},
                               {&fx::FXCOPYROW_32, 4, "FXCOPYROW_32"}};

struct MaskRoutine {
    FxCopyRowMaskFn *fn;
    uint32_t bytes;
    const char *name;
};
const MaskRoutine kMasked[] = {{&fx::FXCOPYROWMASK_8, 1, "FXCOPYROWMASK_8"},
                               {&fx::FXCOPYROWMASK_24, 3, "FXCOPYROWMASK_24"},
                               {&fx::FXCOPYROWMASK_32, 4, "FXCOPYROWMASK_32"}};

// The step is 16.16 fixed point. `first` and `count` bound the run positions, first inclusive and
// count exclusive, so the number of pixels written is count - first. The pixel for position
// `first` goes to the start of the destination.
struct StepCase {
    int32_t step;
    int16_t x, first, count;
    std::vector<int> expected; // source pixel of each written pixel
    const char *label;
};
// Position i takes source pixel x + floor((i + 0.5) * step), sampling at the middle of the
// position. At 1.5 the products are 0.75, 2.25, 3.75 and 5.25, giving 0, 2, 3, 5. From x 3 at 2.0,
// positions 1 and 2 give 3 + 3 and 3 + 5.
const StepCase kStepCases[] = {
    {0x10000, 0, 2, 5, {2, 3, 4}, "1.0 from position 2"},
    {0x10000, 10, 0, 3, {10, 11, 12}, "1.0 from source pixel 10"},
    {0x20000, 0, 0, 3, {1, 3, 5}, "2.0"},
    {0x8000, 0, 0, 4, {0, 0, 1, 1}, "0.5"},
    {0x8000, 0, 2, 4, {1, 1}, "0.5 from position 2"},
    {0x18000, 0, 0, 4, {0, 2, 3, 5}, "1.5"},
    {0x20000, 3, 1, 3, {6, 8}, "2.0 from source pixel 3, position 1"},
    {0x10000, 0, 3, 3, {}, "count equal to first"},
    {0x10000, 0, 4, 2, {}, "count below first"},
    {0x8000, 0, 4, 2, {}, "count below first, stepping"},
    {0, 5, 0, 3, {5, 5, 5}, "step 0 repeats one pixel"},
};

TEST_F(CopyRowTest, PlainCopiesStepThroughTheSource)
{
    for (const PlainRoutine &routine : kPlain) {
        const Bytes source = source_bytes(routine.bytes);
        for (const StepCase &c : kStepCases) {
            fxtest::Block from(static_cast<DWORD>(source.size()));
            std::copy(source.begin(), source.end(), from.bytes_ptr());
            // Eight pixels is more than the longest run here writes, so there is poisoned room
            // behind it.
            fxtest::Block to(8 * routine.bytes, kPoison);
            routine.fn(from.far(), c.x, to.far(), c.first, c.count, c.step);
            EXPECT_EQ(bytes_at(to.far(), 8 * routine.bytes), expected_run(c.expected, routine.bytes, 8))
                << routine.name << ": " << c.label;
        }
    }
}

TEST_F(CopyRowTest, MaskedCopiesWriteWhereTheMaskIsSet)
{
    struct Case {
        int32_t step;
        int16_t first, count;
        Bytes mask;
        std::vector<int> expected;
        const char *label;
    };
    // Any nonzero mask byte counts as set, hence the 7. Clear positions still advance the source:
    // at 1.0 with mask 1, 0, 7 the third pixel is source 2, not 1.
    const Case cases[] = {
        {0x10000, 0, 3, {1, 0, 7}, {0, -1, 2}, "1.0"},
        {0x10000, 2, 5, {1, 0, 7}, {2, -1, 4}, "the mask starts at the first written pixel"},
        {0x8000, 0, 4, {0, 1, 1, 0}, {-1, 0, 1, -1}, "0.5"},
        {0x20000, 0, 3, {0, 0, 0}, {-1, -1, -1}, "nothing set"},
        {0x10000, 2, 2, {1, 1}, {}, "count equal to first"},
    };
    for (const MaskRoutine &routine : kMasked) {
        const Bytes source = source_bytes(routine.bytes);
        for (const Case &c : cases) {
            fxtest::Block from(static_cast<DWORD>(source.size()));
            std::copy(source.begin(), source.end(), from.bytes_ptr());
            // Mask entries after those listed are zero.
            fxtest::Block mask(8, 0);
            std::copy(c.mask.begin(), c.mask.end(), mask.bytes_ptr());
            fxtest::Block to(8 * routine.bytes, kPoison);
            // With first 2, mask byte 0 belongs to position 2, matching the destination, which
            // also starts at the first written pixel.
            routine.fn(from.far(), 0, to.far(), c.first, c.count, c.step, mask.far());
            EXPECT_EQ(bytes_at(to.far(), 8 * routine.bytes), expected_run(c.expected, routine.bytes, 8))
                << routine.name << ": " << c.label;
        }
    }
}

TEST_F(CopyRowTest, RunsThatDoNotResolveAreSkippedPixelByPixel)
{
    // Six source pixels in a block of their own: a run asking for eight
    // copies the six and leaves the rest.
    fxtest::Block from(6);
    for (uint32_t i = 0; i < 6; ++i)
        from[i] = static_cast<uint8_t>(i + 1);
    fxtest::Block to(8, kPoison);
    // Positions 6 and 7 would read past the six-byte block; they are skipped and their destination
    // bytes keep the poison.
    fx::FXCOPYROW_8(from.far(), 0, to.far(), 0, 8, 0x10000);
    EXPECT_EQ(bytes_at(to.far(), 8), expected_run({0, 1, 2, 3, 4, 5, -1, -1}, 1, 8));
    // A destination that is not there is left alone without a fault.
    fx::FXCOPYROW_32(from.far(), 0, FarPtr{0x1FFF, 0}, 0, 4, 0x10000);
    // Two 3-byte pixels fit both the source and the destination, so it is the null mask alone that
    // keeps this call from writing.
    fx::FXCOPYROWMASK_24(from.far(), 0, to.far(), 0, 2, 0x10000, FarPtr{});
    EXPECT_EQ(bytes_at(to.far(), 8), expected_run({0, 1, 2, 3, 4, 5, -1, -1}, 1, 8));
}

TEST_F(CopyRowTest, DispatchFollowsThePixelType)
{
    struct Case {
        int16_t type;
        uint32_t pixel_bytes;
        const char *label;
    };
    // Bilevel rows are copied at one byte per pixel because they are handled in expanded form.
    const Case cases[] = {{FXPIXEL_BILEVEL, 1, "bilevel"},
                          {FXPIXEL_GREY, 1, "grey"},
                          {FXPIXEL_INDEXED, 1, "indexed"},
                          {FXPIXEL_RGB, 3, "RGB"},
                          {FXPIXEL_CMYK, 4, "CMYK"}};
    for (const Case &c : cases) {
        // The frame supplies just the pixel type; the source row is a separate block.
        Frame &frame = make({.pixel_type = c.type, .width = 8, .height = 1});
        const Bytes source = source_bytes(c.pixel_bytes);
        fxtest::Block from(static_cast<DWORD>(source.size()));
        std::copy(source.begin(), source.end(), from.bytes_ptr());
        fxtest::Block to(32, kPoison);
        fx::FXFRAME_COPYROW(frame.far(), from.far(), 1, to.far(), 0, 3, 0x20000);
        // From x 1 at step 2.0 the positions 0, 1 and 2 take 1 + 1, 1 + 3 and 1 + 5.
        Bytes expected = expected_run({2, 4, 6}, c.pixel_bytes, 3);
        expected.resize(32, kPoison);
        EXPECT_EQ(bytes_at(to.far(), 32), expected) << c.label;
    }
    // No frame, or a pixel type without a column in the table: nothing.
    fxtest::Block from(16, 1);
    fxtest::Block to(16, kPoison);
    fx::FXFRAME_COPYROW(FarPtr{}, from.far(), 0, to.far(), 0, 4, 0x10000);
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 1});
    // The values next to the valid types on either side: 5 follows CMYK and -1 precedes bilevel.
    for (int16_t type : {int16_t{5}, int16_t{-1}}) {
        win16::store(frame.record(), rec::nPixelType, type);
        fx::FXFRAME_COPYROW(frame.far(), from.far(), 0, to.far(), 0, 4, 0x10000);
    }
    // Put back because the fixture checks the frame's consistency at the end of the test.
    win16::store(frame.record(), rec::nPixelType, int16_t{FXPIXEL_GREY});
    EXPECT_EQ(bytes_at(to.far(), 16), Bytes(16, kPoison));
}

TEST_F(CopyRowTest, MemCopy)
{
    struct Case {
        uint16_t count;
        int32_t destination_at; // from the source's first byte
        Bytes expected;
        const char *label;
    };
    // Copying 7 bytes one place forward shows both phases. The 4-byte piece puts 1, 2, 3, 4 at
    // offsets 1 to 4, so the single bytes start by reading the 4 just written at offset 4 and
    // carry it along. With 8 bytes the second piece reads 4, 6, 7, 8 at once, before it overwrites
    // them.
    const Case cases[] = {
        {7, 16, {1, 2, 3, 4, 5, 6, 7, kPoison}, "a piece and three bytes"},
        {0, 16, {kPoison, kPoison}, "nothing"},
        {8, 1, {1, 2, 3, 4, 4, 6, 7, 8}, "forward over itself, in 4-byte pieces"},
        {7, 1, {1, 2, 3, 4, 4, 4, 4}, "forward over itself, then single bytes"},
        {6, -2, {1, 2, 3, 4, 5, 6}, "backward over itself"},
    };
    for (const Case &c : cases) {
        fxtest::Block block(48, kPoison);
        // The source starts 8 bytes into the block to leave room for the destination at -2. Offset
        // 16 lies just behind the sixteen numbered bytes, in poison.
        for (uint32_t i = 0; i < 16; ++i)
            block[8 + i] = static_cast<uint8_t>(i + 1);
        const FarPtr source = block.far() + 8;
        fx::FXMEMCOPY(source, source + c.destination_at, c.count);
        // As many bytes as the case lists are compared, so the poison ending the first two lists
        // checks that the copy stops at its count.
        EXPECT_EQ(bytes_at(source + c.destination_at, static_cast<uint32_t>(c.expected.size())), c.expected) << c.label;
    }
}

} // namespace
} // namespace frametest
