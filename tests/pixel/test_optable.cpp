// The operation table as a whole: its layout, the pixel types that share
// behaviour, counts of zero and below, and runs that do not lie in their
// block. Every routine is reached through the table, entry 5 x row + type.
#include "frame.h"
#include "pixel_test_support.h"

namespace {

using namespace pixeltest;

// Checks rules that hold across types and rows instead of single conversions. One helper runs a
// row over fixed inputs and gathers what it returned or wrote, so two pixel types can be compared
// as whole results; another calls a writing row with a chosen destination and count, so the
// refusal of bad counts and short blocks can be tested for each type in one loop.
class OpTable : public PixelTest {};

TEST_F(OpTable, IsCompleteWithTheRowCopiesInRowsZeroAndOne)
{
    // Entries are laid out row by row, so row x types + type must name a routine for each pair; a
    // gap would be a call through null.
    for (int row = 0; row < fx::kPixelOpRows; ++row)
        for (int16_t type : kAllTypes)
            EXPECT_NE(fx::alpfnFxPixelOps[fx::kPixelTypes * row + type], nullptr) << "row " << row << " type " << type;

    // The copies are compared by address: the three one-byte types must share the very same
    // routine, not merely an equivalent one.
    struct Case {
        int16_t type;
        fx::FxCopyRowFn *copy;
        fx::FxCopyRowMaskFn *copy_mask;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, &fx::FXCOPYROW_8, &fx::FXCOPYROWMASK_8},
        {FXPIXEL_GREY, &fx::FXCOPYROW_8, &fx::FXCOPYROWMASK_8},
        {FXPIXEL_INDEXED, &fx::FXCOPYROW_8, &fx::FXCOPYROWMASK_8},
        {FXPIXEL_RGB, &fx::FXCOPYROW_24, &fx::FXCOPYROWMASK_24},
        {FXPIXEL_CMYK, &fx::FXCOPYROW_32, &fx::FXCOPYROWMASK_32},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fx::pixel_op<fx::FxCopyRowFn>(fx::FXOP_COPYROW, c.type), c.copy) << "type " << c.type;
        EXPECT_EQ(fx::pixel_op<fx::FxCopyRowMaskFn>(fx::FXOP_COPYROWMASK, c.type), c.copy_mask) << "type " << c.type;
    }
}

// Everything one row writes for a frame, for comparing two pixel types.
struct RowResults {
    // A row fills only one of the two lists, this one if it returns a value and the other if it
    // writes memory. The defaulted comparison covers both, in order.
    std::vector<uint32_t> from_color;
    std::vector<Bytes> written;
    friend bool operator==(const RowResults &, const RowResults &) = default;
};

const Color kColors[] = {{0, 0, 0}, {255, 255, 255}, {10, 200, 50}, {0, 128, 255}, {3, 3, 4}};
// Several values carry bits above 0-7, so a type that used them would differ from one that drops
// them: 0x12345678 must count as 0x78.
const std::vector<uint32_t> kValues = {0x00, 0xFF, 0x7F, 0x12345678, 0xFFFFFF80};
const Bytes kPixels = {0x00, 0xFF, 0x01, 0x80, 0x7F, 0xFE, 0x10, 0x20};

// Runs row `row` on `frame` over the inputs above and gathers the results.
RowResults run_row(int row, const TestFrame &frame)
{
    // Buffers are sized for one-byte pixels, five bytes for five pixels, so wider types do not fit
    // here. A new table row needs its own case below, as an unhandled row returns empty results
    // that compare equal for any two types.
    RowResults results;
    const FarPtr f = frame.far();
    const auto count = static_cast<int16_t>(kValues.size());
    switch (row) {
    case fx::FXOP_COPYROW:
    case fx::FXOP_COPYROWMASK: {
        GuardedRun source(8), mask(4), out(4);
        source.set(kPixels);
        mask.set({1, 0, 7, 1});
        if (row == fx::FXOP_COPYROW)
            op<fx::FxCopyRowFn>(row, frame)(source.far(), 1, out.far(), 0, 4, 0x18000);
        else
            op<fx::FxCopyRowMaskFn>(row, frame)(source.far(), 1, out.far(), 0, 4, 0x18000, mask.far());
        results.written.push_back(out.contents());
        break;
    }
    case fx::FXOP_FROMCOLOR:
        for (const Color &c : kColors) {
            FarColor color(c);
            results.from_color.push_back(op<fx::FxFromColorFn>(row, frame)(f, color.far()));
        }
        break;
    case fx::FXOP_TOCOLOR:
        for (uint32_t v : kValues) {
            FarValue value(v);
            FarColor out;
            out.poison();
            op<fx::FxToColorFn>(row, frame)(f, value.far(), out.far());
            const Color got = out.get();
            results.written.push_back(Bytes(got.begin(), got.end()));
        }
        break;
    case fx::FXOP_FILLCOLOR:
        for (const Color &c : kColors) {
            FarColor color(c);
            GuardedRun out(5);
            op<fx::FxFillColorFn>(row, frame)(f, color.far(), out.far(), 5);
            results.written.push_back(out.contents());
        }
        break;
    case fx::FXOP_UNPACKROW: {
        // Eight one-byte pixels become eight values of four bytes, hence 32.
        GuardedRun source(8), out(32);
        source.set(kPixels);
        op<fx::FxUnpackRowFn>(row, frame)(f, source.far(), out.far(), 8);
        results.written.push_back(out.contents());
        break;
    }
    case fx::FXOP_PACKROW: {
        GuardedRun source(4 * kValues.size()), out(kValues.size());
        source.set_values(kValues);
        op<fx::FxPackRowFn>(row, frame)(f, source.far(), out.far(), count);
        results.written.push_back(out.contents());
        break;
    }
    case fx::FXOP_FILLVALUE:
        for (uint32_t v : kValues) {
            GuardedRun out(5);
            fx::pixel_op<fx::FxFillValueFn>(row, frame.pixel_type())(v, out.far(), 5);
            results.written.push_back(out.contents());
        }
        break;
    }
    return results;
}

TEST_F(OpTable, BilevelAndGreyGiveTheSameResultInEveryRow)
{
    // One frame switches type between the runs, so nothing but the type can cause a difference.
    TestFrame frame(FXPIXEL_BILEVEL);
    for (int row = 0; row < fx::kPixelOpRows; ++row) {
        frame.set_pixel_type(FXPIXEL_BILEVEL);
        const RowResults bilevel = run_row(row, frame);
        frame.set_pixel_type(FXPIXEL_GREY);
        const RowResults grey = run_row(row, frame);
        EXPECT_EQ(bilevel, grey) << "row " << row;
    }
}

TEST_F(OpTable, IndexedBehavesLikeGreyOutsideThePaletteRows)
{
    // Entries chosen so that a palette index would differ from a lightness.
    TestFrame indexed(FXPIXEL_INDEXED, std::vector<Color>{{255, 255, 255}, {0, 0, 0}, {10, 200, 50}});
    // With this palette white, black and {10, 200, 50} have the indexes 0, 1 and 2 but the
    // lightnesses 255, 0 and 105, so a row that looked up an index would differ from grey.
    TestFrame grey(FXPIXEL_GREY);
    // A nearest-colour search stores its colour and answer in the palette record, so an unexpected
    // search would show as changed bytes.
    const Bytes palette_before = indexed.palette().bytes();
    for (int row : {fx::FXOP_COPYROW, fx::FXOP_COPYROWMASK, fx::FXOP_FROMCOLOR, fx::FXOP_UNPACKROW, fx::FXOP_PACKROW,
                    fx::FXOP_FILLVALUE}) {
        EXPECT_EQ(run_row(row, indexed), run_row(row, grey)) << "row " << row;
    }
    EXPECT_EQ(indexed.palette().bytes(), palette_before) << "only rows 3 and 4 read the palette";
}

// Calls row `row` (4 to 7) for `frame` with a destination of `destination`
// and `count` pixels; the colour, value and source are always valid.
void call_writer(int row, const TestFrame &frame, FarPtr destination, int16_t count)
{
    const FarPtr f = frame.far();
    FarColor color({10, 200, 50});
    // Room for 16 values of four bytes, the widest source, so counts up to 16 can be refused only
    // because of the destination or the count.
    GuardedRun source(4 * 16);
    source.set(Bytes(4 * 16, 0x5A));
    switch (row) {
    case fx::FXOP_FILLCOLOR: op<fx::FxFillColorFn>(row, frame)(f, color.far(), destination, count); break;
    case fx::FXOP_UNPACKROW: op<fx::FxUnpackRowFn>(row, frame)(f, source.far(), destination, count); break;
    case fx::FXOP_PACKROW: op<fx::FxPackRowFn>(row, frame)(f, source.far(), destination, count); break;
    case fx::FXOP_FILLVALUE:
        fx::pixel_op<fx::FxFillValueFn>(row, frame.pixel_type())(0x04030201, destination, count);
        break;
    }
}

// Bytes each writing row writes per pixel of a type: values for the unpack.
uint32_t written_bytes(int row, int16_t type) { return row == fx::FXOP_UNPACKROW ? 4 : kPixelBytes[type]; }

TEST_F(OpTable, CountsOfZeroAndBelowWriteNothing)
{
    for (int16_t type : kAllTypes) {
        TestFrame frame(type, std::vector<Color>{{1, 2, 3}, {10, 200, 50}});
        for (int row = fx::FXOP_FILLCOLOR; row <= fx::FXOP_FILLVALUE; ++row) {
            // -32768 has no positive counterpart in 16 bits, and read as unsigned it is 32768, so
            // a routine that negates the count or drops its sign would write here.
            for (int16_t count : {0, -1, -2, -32768}) {
                GuardedRun out(16);
                call_writer(row, frame, out.far(), count);
                EXPECT_TRUE(out.untouched())
                    << "row " << row << " type " << type << " count " << count << ": got" << hex(out.contents());
            }
        }
    }
}

TEST_F(OpTable, RunsThatDoNotFitTheirBlockAreLeftAlone)
{
    for (int16_t type : kAllTypes) {
        TestFrame frame(type, std::vector<Color>{{1, 2, 3}});
        for (int row = fx::FXOP_FILLCOLOR; row <= fx::FXOP_FILLVALUE; ++row) {
            // A block one byte short of the run: no byte of it is written.
            const int16_t count = 5;
            // The last pixel misses by one byte, for example 19 bytes for five ink pixels. The run
            // must be refused as a whole: the four pixels that would fit are not written either.
            Block out(5 * written_bytes(row, type) - 1, GuardedRun::kPoison);
            call_writer(row, frame, out.far(), count);
            const Bytes got(out.bytes_ptr(), out.bytes_ptr() + out.size());
            EXPECT_EQ(got, Bytes(out.size(), GuardedRun::kPoison))
                << "row " << row << " type " << type << ": got" << hex(got);
            // No destination at all.
            call_writer(row, frame, FarPtr{}, count);
        }
    }
}

TEST_F(OpTable, SourcesAndColoursThatDoNotResolveWriteNothing)
{
    for (int16_t type : kAllTypes) {
        TestFrame frame(type, std::vector<Color>{{1, 2, 3}});
        const FarPtr f = frame.far();
        const uint32_t pixel = kPixelBytes[type];
        Block short_pixels(4 * pixel - 1); // one byte short of four pixels
        Block short_values(4 * 4 - 1);     // one byte short of four values
        // Sixteen bytes hold four pixels or values of any type, so the destination is large enough
        // and only the source or colour can stop the write.
        GuardedRun out(16);

        op<fx::FxUnpackRowFn>(fx::FXOP_UNPACKROW, frame)(f, short_pixels.far(), out.far(), 4);
        EXPECT_TRUE(out.untouched()) << "unpack of a short source, type " << type;
        op<fx::FxPackRowFn>(fx::FXOP_PACKROW, frame)(f, short_values.far(), out.far(), 4);
        EXPECT_TRUE(out.untouched()) << "pack of a short source, type " << type;
        op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame)(f, FarPtr{}, out.far(), 4);
        EXPECT_TRUE(out.untouched()) << "fill with no colour, type " << type;

        FarColor color;
        color.poison();
        op<fx::FxToColorFn>(fx::FXOP_TOCOLOR, frame)(f, FarPtr{}, color.far());
        // A missing value leaves the colour alone, whereas an index past the palette's end writes
        // black.
        EXPECT_TRUE(color.untouched()) << "colour of no value, type " << type;
        // The 0 returned without a colour is also a real result, such as black in grey or white in
        // ink, so callers cannot tell the two apart.
        EXPECT_EQ(op<fx::FxFromColorFn>(fx::FXOP_FROMCOLOR, frame)(f, FarPtr{}), 0u) << "type " << type;
    }
}

} // namespace
