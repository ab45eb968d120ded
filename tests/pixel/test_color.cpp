// Colour conversions and fills: the lightness of a colour, the four-byte ink
// form and back, and rows 2 to 7 of the operation table for the grey, colour
// and ink pixel types, every row reached through the table.
#include "frame.h"
#include "pixel_test_support.h"

namespace {

using namespace pixeltest;

// Feeds fixed colours, values and counts to the pixel routines and compares the bytes they leave
// with expectations worked out by hand. Many tests walk a table of cases, take the routine for the
// case's type from the operation table and let it write to guarded memory, so a wrong byte and a
// stray write are both reported under the case's label. The last tests chain rows, filling,
// unpacking and turning back, to tie together the value layouts that the single-row tests check
// apart.
class Colors : public PixelTest {};

// The result is (largest + smallest) / 2 with the remainder dropped, and the middle byte has no
// effect: {10, 200, 50} gives 210 / 2 = 105. The sum needs more than eight bits: 510 cut to a byte
// is 254, and white would come out as 127.
TEST_F(Colors, LightnessIsTheMeanOfTheLargestAndSmallestByte)
{
    struct Case {
        Color color;
        uint8_t expected;
        const char *label;
    };
    const Case cases[] = {
        {{10, 200, 50}, 105, "mixed"},
        {{200, 50, 10}, 105, "mixed, other order"},
        {{255, 255, 254}, 254, "remainder dropped"},
        {{0, 0, 0}, 0, "black"},
        {{255, 255, 255}, 255, "white: the sum reaches 510 without loss"},
        {{0, 255, 0}, 127, "extremes in one colour"},
        {{7, 7, 7}, 7, "grey"},
    };
    for (const Case &c : cases) {
        FarColor color(c.color);
        EXPECT_EQ(fx::FXCOLOR_LIGHTNESS(color.far()), c.expected) << c.label;
        // FXOP_FROMCOLOR of the grey and indexed types is the lightness.
        for (int16_t type : {FXPIXEL_BILEVEL, FXPIXEL_GREY, FXPIXEL_INDEXED}) {
            // The call below passes a null frame, so for these three types the row has to work
            // from the colour alone. An indexed type therefore yields a lightness here, not a
            // palette index.
            auto *from = fx::pixel_op<fx::FxFromColorFn>(fx::FXOP_FROMCOLOR, type);
            EXPECT_EQ(from(FarPtr{}, color.far()), uint32_t{c.expected}) << c.label << ", type " << type;
        }
    }
}

// Each ink is 255 minus its colour byte, so 128 becomes 127. Black stays 0 even for a black
// colour, which leaves the way back free of rounding.
TEST_F(Colors, ToCmykWritesTheComplementsAndNoBlack)
{
    struct Case {
        Color color;
        Bytes expected;
        const char *label;
    };
    const Case cases[] = {
        {{0, 128, 255}, {255, 127, 0, 0}, "example"},
        {{255, 255, 255}, {0, 0, 0, 0}, "white: no ink"},
        {{0, 0, 0}, {255, 255, 255, 0}, "black: full inks, still no black"},
    };
    for (const Case &c : cases) {
        // The run is exactly four bytes long, so a fifth byte written would damage the canaries
        // checked below.
        GuardedRun out(4);
        fx::FXCOLOR_TOCMYK(c.color[0], c.color[1], c.color[2], out.far());
        EXPECT_EQ(out.contents(), c.expected) << c.label << ": got" << hex(out.contents());
        EXPECT_TRUE(out.canaries_intact()) << c.label;
    }
}

// The rows fit taking complement x black / 256, dropping the fraction and subtracting that from
// the complement. Under black 128 a complement of 255 loses 127 and leaves 128; under black 255 it
// loses 254 and leaves 1. Truncating 255 x (256 - black) / 256 instead would give 127 and 0.
TEST_F(Colors, FromCmykDividesByTwoHundredFiftySix)
{
    struct Case {
        Bytes ink; // ink 0, 1, 2, black
        Color expected;
        const char *label;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255}, "no ink, no black"},
        {{0, 0, 0, 255}, {1, 1, 1}, "full black leaves 1"},
        {{0, 127, 255, 128}, {128, 64, 0}, "half black"},
        {{255, 255, 255, 0}, {0, 0, 0}, "full inks"},
        {{10, 20, 30, 0}, {245, 235, 225}, "no black: complements"},
    };
    for (const Case &c : cases) {
        FarColor out;
        out.poison();
        fx::FXCOLOR_FROMCMYK(c.ink[0], c.ink[1], c.ink[2], c.ink[3], out.far());
        EXPECT_EQ(out.get(), c.expected) << c.label << ": got" << str(out.get());
        EXPECT_TRUE(out.canaries_intact()) << c.label;
    }
    // Full inks give black under any amount of black.
    FarColor out;
    for (int k = 0; k < 256; ++k) {
        // Set again for each k, since zeros left by the previous round would hide a call that
        // wrote nothing.
        out.set({9, 9, 9});
        fx::FXCOLOR_FROMCMYK(255, 255, 255, static_cast<uint8_t>(k), out.far());
        EXPECT_EQ(out.get(), (Color{0, 0, 0})) << "k " << k;
    }
}

// Runs all 2^24 colours through both conversions. With black at 0 the way back is just 255 - (255
// - c), so a differing byte is an error and not a rounding loss.
TEST_F(Colors, FromCmykOfToCmykGivesEveryColourBack)
{
    Block ink(4);
    Block back(3);
    uint8_t *i = ink.bytes_ptr();
    uint8_t *b = back.bytes_ptr();
    uint32_t failures = 0;
    for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
        const uint8_t c0 = static_cast<uint8_t>(rgb), c1 = static_cast<uint8_t>(rgb >> 8),
                      c2 = static_cast<uint8_t>(rgb >> 16);
        fx::FXCOLOR_TOCMYK(c0, c1, c2, ink.far());
        fx::FXCOLOR_FROMCMYK(i[0], i[1], i[2], i[3], back.far());
        if (b[0] != c0 || b[1] != c1 || b[2] != c2) {
            // Five mismatches at most are reported one by one while the count goes on, so a broken
            // conversion gives a short log and still a full total.
            if (++failures <= 5)
                ADD_FAILURE() << "colour " << std::hex << rgb << " came back as" << hex(Bytes(b, b + 3));
        }
    }
    EXPECT_EQ(failures, 0u);
}

// The lightness is (0xF0 + 0x12) / 2 = 0x81. The inks are 0xED, 0x7F and 0x0F with black 0, which
// reads 0x000F7FED with ink 0 in bits 0-7.
TEST_F(Colors, FromColorGivesEachTypesValueForm)
{
    const Color color = {0x12, 0x80, 0xF0};
    struct Case {
        int16_t type;
        uint32_t expected;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 0x81, "lightness"},
        {FXPIXEL_GREY, 0x81, "lightness"},
        {FXPIXEL_RGB, 0x00F08012, "colour bytes from bit 0 up"},
        {FXPIXEL_CMYK, 0x000F7FED, "ink bytes from bit 0 up, black on top"},
    };
    FarColor far_color(color);
    for (const Case &c : cases) {
        TestFrame frame(c.type);
        auto *from = op<fx::FxFromColorFn>(fx::FXOP_FROMCOLOR, frame);
        EXPECT_EQ(from(frame.far(), far_color.far()), c.expected) << c.label << ", type " << c.type;
    }
}

// The value is passed by address, unlike FXOP_FILLVALUE, which takes the number itself. For ink
// the byte order is the reverse of what FXOP_FROMCOLOR returns: 0x007FFF80 splits from the top
// into inks 0, 127, 255 and black 128, and the complements 255, 128, 0 become 128, 64, 0.
TEST_F(Colors, ToColorReadsEachTypesValueForm)
{
    struct Case {
        int16_t type;
        uint32_t value;
        Color expected;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 0xFFFFFF7F, {0x7F, 0x7F, 0x7F}, "bits 0-7 as grey"},
        {FXPIXEL_GREY, 0x00000000, {0, 0, 0}, "black"},
        {FXPIXEL_GREY, 0x123456FF, {0xFF, 0xFF, 0xFF}, "bits 8-31 ignored"},
        {FXPIXEL_RGB, 0xAA030201, {1, 2, 3}, "three low bytes, bits 24-31 ignored"},
        // Unpacked form: ink 0 in bits 24-31, black in bits 0-7.
        {FXPIXEL_CMYK, 0x007FFF80, {128, 64, 0}, "inks 0, 127, 255 under half black"},
        {FXPIXEL_CMYK, 0x000000FF, {1, 1, 1}, "no ink, full black"},
        {FXPIXEL_CMYK, 0xFF7F0000, {0, 128, 255}, "inks alone: their complements"},
    };
    for (const Case &c : cases) {
        TestFrame frame(c.type);
        FarValue value(c.value);
        FarColor out;
        out.poison();
        op<fx::FxToColorFn>(fx::FXOP_TOCOLOR, frame)(frame.far(), value.far(), out.far());
        EXPECT_EQ(out.get(), c.expected) << c.label << ", type " << c.type << ": got" << str(out.get());
        EXPECT_TRUE(out.canaries_intact()) << c.label;
    }
}

// The expected pixel is the colour in the type's stored form, 105 as a lightness or {245, 55, 205,
// 0} as ink. Single pixels, odd counts and long runs such as 17 x 3 = 51 bytes matter because a
// fill that stores several bytes at once can go wrong at its ends.
TEST_F(Colors, FillColorWritesEveryPixelOfTheRun)
{
    const Color color = {10, 200, 50};
    struct Case {
        int16_t type;
        int16_t count;
        Bytes pixel;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 5, {105}, "lightness, odd count"},
        {FXPIXEL_GREY, 6, {105}, "lightness, even count"},
        {FXPIXEL_GREY, 1, {105}, "one pixel"},
        {FXPIXEL_RGB, 5, {10, 200, 50}, "colour bytes"},
        {FXPIXEL_RGB, 1, {10, 200, 50}, "one colour pixel"},
        {FXPIXEL_RGB, 17, {10, 200, 50}, "colour run longer than a store block"},
        {FXPIXEL_CMYK, 5, {245, 55, 205, 0}, "ink bytes, no black"},
        {FXPIXEL_CMYK, 1, {245, 55, 205, 0}, "one ink pixel"},
        {FXPIXEL_CMYK, 100, {245, 55, 205, 0}, "ink run longer than a store block"},
    };
    FarColor far_color(color);
    for (const Case &c : cases) {
        TestFrame frame(c.type);
        GuardedRun run(static_cast<uint32_t>(c.count) * c.pixel.size());
        op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame)(frame.far(), far_color.far(), run.far(), c.count);
        Bytes expected;
        for (int16_t i = 0; i < c.count; ++i)
            expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(run.contents(), expected) << c.label << ": got" << hex(run.contents());
        EXPECT_TRUE(run.canaries_intact()) << c.label;
        EXPECT_EQ(far_color.get(), color) << c.label << ": the colour is only read";
    }
}

// A fill through the address the frame's own lookup hands out lands in
// the frame's line, as the host reads it back.
TEST_F(Colors, FillColorLandsInAFrameLine)
{
    const Color white = {255, 255, 255};
    const Color color = {10, 200, 50};
    struct Case {
        int16_t type;
        Color color;
        Bytes line; // line 1 after filling pixels 2 to 11
        const char *label;
    };
    const Bytes grey = {0, 0, 105, 105, 105, 105, 105, 105, 105, 105, 105, 105, 0, 0, 0, 0};
    // Index 2 is expected because {12, 190, 60} is only 4 + 100 + 100 = 204 away from the colour
    // in squared differences, far closer than black or white.
    const Bytes indexed = {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0};
    // Builds a 16-pixel line of two zero pixels, ten copies and four more zero pixels. For colour
    // that is 6 + 30 + 12 = 48 bytes.
    auto repeat = [](Bytes pixel) {
        Bytes line(2 * pixel.size(), 0);
        for (int i = 0; i < 10; ++i)
            line.insert(line.end(), pixel.begin(), pixel.end());
        line.resize(16 * pixel.size(), 0);
        return line;
    };
    // In the bilevel row, pixels 2 to 11 counted from the high bit are 0011 1111 1111 0000, hence
    // 0x3F, 0xF0.
    const Case cases[] = {
        {FXPIXEL_BILEVEL, white, {0x3F, 0xF0}, "bilevel: set bits, packed back"},
        {FXPIXEL_GREY, color, grey, "grey"},
        {FXPIXEL_INDEXED, color, indexed, "indexed: the nearest entry"},
        {FXPIXEL_RGB, color, repeat({10, 200, 50}), "colour"},
        {FXPIXEL_CMYK, color, repeat({245, 55, 205, 0}), "ink"},
    };
    for (const Case &c : cases) {
        TestFrame frame(c.type, std::vector<Color>{{0, 0, 0}, {255, 255, 255}, {12, 190, 60}});
        FarColor far_color(c.color);
        // The ten pixels asked for here and the ten filled below have to agree, or the fill would
        // go beyond what was looked up.
        const FarPtr p = fx::FXFRAME_PIXELPTR(frame.far(), 2, 1, 1, 10);
        ASSERT_FALSE(p.is_null()) << c.label;
        op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame)(frame.far(), far_color.far(), p, 10);
        const Bytes all = frame_checks::read_all(frame.store());
        const size_t line_bytes = c.line.size();
        // The slices below assume three equal lines without padding, so a wrong total must end the
        // test before an iterator runs past the data.
        ASSERT_EQ(all.size(), 3 * line_bytes) << c.label;
        EXPECT_EQ(Bytes(all.begin(), all.begin() + line_bytes), Bytes(line_bytes, 0)) << c.label << ": line 0";
        const Bytes line1(all.begin() + line_bytes, all.begin() + 2 * line_bytes);
        EXPECT_EQ(line1, c.line) << c.label << ": line 1 is" << hex(line1);
        EXPECT_EQ(Bytes(all.begin() + 2 * line_bytes, all.end()), Bytes(line_bytes, 0)) << c.label << ": line 2";
        EXPECT_EQ(frame_checks::check_invariants(frame.store()), std::nullopt) << c.label;
    }
}

// This row has no frame argument; the type alone picks the layout. Bits 0-7 are written first, so
// 0x04030201 becomes 1, 2, 3, 4, and a narrower pixel takes only the low bytes: 0x1AB leaves 0xAB.
TEST_F(Colors, FillValueWritesTheValueFormOfEachType)
{
    struct Case {
        int16_t type;
        uint32_t value;
        Bytes pixel;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 0x1AB, {0xAB}, "bits 0-7"},
        {FXPIXEL_GREY, 0xFFFFFF01, {0x01}, "bits 0-7"},
        {FXPIXEL_INDEXED, 0x00000203, {0x03}, "bits 0-7 as the index"},
        {FXPIXEL_RGB, 0xFF030201, {1, 2, 3}, "bits 0-23, bits 24-31 dropped"},
        {FXPIXEL_CMYK, 0x04030201, {1, 2, 3, 4}, "four bytes, bits 0-7 first"},
    };
    for (const Case &c : cases) {
        for (int16_t count : {1, 7, 17, 100}) {
            GuardedRun run(static_cast<uint32_t>(count) * c.pixel.size());
            fx::pixel_op<fx::FxFillValueFn>(fx::FXOP_FILLVALUE, c.type)(c.value, run.far(), count);
            Bytes expected;
            for (int16_t i = 0; i < count; ++i)
                expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
            EXPECT_EQ(run.contents(), expected) << c.label << ", count " << count << ": got" << hex(run.contents());
            EXPECT_TRUE(run.canaries_intact()) << c.label;
        }
    }
}

// Ink puts byte 0 in bits 24-31, so {1, 2, 3, 4} unpacks to 0x01020304, while a colour pixel keeps
// byte 0 in bits 0-7. Bilevel pixels are one byte each here, 0x00 or 0xFF, not packed bits.
TEST_F(Colors, UnpackAndPackRoundTrip)
{
    struct Case {
        int16_t type;
        Bytes pixels;
        std::vector<uint32_t> values;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_BILEVEL, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0x00}, "expanded bilevel bytes"},
        {FXPIXEL_GREY, {1, 0x80, 0xFF}, {1, 0x80, 0xFF}, "one byte per value"},
        {FXPIXEL_INDEXED, {0, 7, 255}, {0, 7, 255}, "indexes as values"},
        {FXPIXEL_RGB, {1, 2, 3}, {0x00030201}, "byte 0 at the bottom"},
        {FXPIXEL_RGB, {1, 2, 3, 0xFD, 0xFE, 0xFF}, {0x00030201, 0x00FFFEFD}, "two colour pixels"},
        {FXPIXEL_CMYK, {1, 2, 3, 4, 5, 6, 7, 8}, {0x01020304, 0x05060708}, "byte 0 on top"},
    };
    for (const Case &c : cases) {
        TestFrame frame(c.type);
        const int16_t count = static_cast<int16_t>(c.values.size());
        GuardedRun pixels(static_cast<uint32_t>(c.pixels.size()));
        GuardedRun values(4 * static_cast<uint32_t>(count));
        pixels.set(c.pixels);
        op<fx::FxUnpackRowFn>(fx::FXOP_UNPACKROW, frame)(frame.far(), pixels.far(), values.far(), count);
        for (int16_t i = 0; i < count; ++i)
            EXPECT_EQ(values.value(static_cast<uint32_t>(i)), c.values[static_cast<size_t>(i)])
                << c.label << ", value " << i;
        EXPECT_TRUE(values.canaries_intact()) << c.label;

        // Without this the bytes set before the unpack would satisfy the comparison even if the
        // pack wrote nothing.
        pixels.poison();
        op<fx::FxPackRowFn>(fx::FXOP_PACKROW, frame)(frame.far(), values.far(), pixels.far(), count);
        EXPECT_EQ(pixels.contents(), c.pixels) << c.label << ": packed back as" << hex(pixels.contents());
        EXPECT_TRUE(pixels.canaries_intact()) << c.label;
    }
}

// Two equal values go in, so the second pixel shows that the destination advances by the pixel's
// size: two colour pixels must give 1, 2, 3, 1, 2, 3. Excess bits are cut off, not clamped, so
// index 0x134 becomes 0x34.
TEST_F(Colors, PackKeepsOnlyThePixelsBits)
{
    struct Case {
        int16_t type;
        uint32_t value;
        Bytes pixel;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_GREY, 0xDEADBE12, {0x12}, "bits 0-7"},
        {FXPIXEL_INDEXED, 0x00000134, {0x34}, "bits 0-7 of an index above 255"},
        {FXPIXEL_RGB, 0xDD030201, {1, 2, 3}, "bits 24-31 dropped"},
        {FXPIXEL_CMYK, 0x01020304, {1, 2, 3, 4}, "bits 24-31 first"},
    };
    for (const Case &c : cases) {
        TestFrame frame(c.type);
        GuardedRun values(8);
        values.set_values({c.value, c.value});
        GuardedRun pixels(2 * static_cast<uint32_t>(c.pixel.size()));
        op<fx::FxPackRowFn>(fx::FXOP_PACKROW, frame)(frame.far(), values.far(), pixels.far(), 2);
        Bytes expected = c.pixel;
        expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(pixels.contents(), expected) << c.label << ": got" << hex(pixels.contents());
        EXPECT_TRUE(pixels.canaries_intact()) << c.label;
    }
}

// The two forms of a four-byte pixel value meet where the rows say they do.
TEST_F(Colors, InkValueFormsAgreeAcrossRows)
{
    // FXOP_FROMCOLOR and FXOP_FILLVALUE keep ink 0 in bits 0-7; FXOP_UNPACKROW and FXOP_TOCOLOR
    // keep it in bits 24-31. For {10, 200, 50} the first pair uses 0x00CD37F5 and the second
    // 0xF537CD00, so a value must stay within its pair.
    TestFrame frame(FXPIXEL_CMYK);
    const FarPtr f = frame.far();
    auto *from = op<fx::FxFromColorFn>(fx::FXOP_FROMCOLOR, frame);
    auto *to = op<fx::FxToColorFn>(fx::FXOP_TOCOLOR, frame);
    auto *fill_color = op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame);
    auto *fill_value = fx::pixel_op<fx::FxFillValueFn>(fx::FXOP_FILLVALUE, frame.pixel_type());
    auto *unpack = op<fx::FxUnpackRowFn>(fx::FXOP_UNPACKROW, frame);

    const Color colors[] = {{0, 0, 0}, {255, 255, 255}, {0, 128, 255}, {10, 200, 50}, {1, 254, 77}};
    for (const Color &color : colors) {
        FarColor far_color(color);
        GuardedRun by_color(12), by_value(12);
        fill_color(f, far_color.far(), by_color.far(), 3);
        fill_value(from(f, far_color.far()), by_value.far(), 3);
        EXPECT_EQ(by_value.contents(), by_color.contents()) << "colour" << str(color);

        // Filled, unpacked and turned back: the colour itself.
        GuardedRun value(4);
        unpack(f, by_color.far(), value.far(), 1);
        FarColor back;
        back.poison();
        to(f, value.far(), back.far());
        EXPECT_EQ(back.get(), color) << "colour" << str(color) << " came back as" << str(back.get());
    }

    // An unpacked value written with FXOP_FILLVALUE gives the pixel's
    // bytes in reverse order.
    GuardedRun pixel(4), value(4), refilled(4);
    pixel.set({1, 2, 3, 4});
    unpack(f, pixel.far(), value.far(), 1);
    // The unpacked value is 0x01020304 and its low byte is written first. Unpacked ink values have
    // to go back through FXOP_PACKROW to keep their order.
    fill_value(value.value(0), refilled.far(), 1);
    EXPECT_EQ(refilled.contents(), (Bytes{4, 3, 2, 1})) << "got" << hex(refilled.contents());
}

TEST_F(Colors, RgbValuesRoundTripThroughEveryRow)
{
    // Colour pixels have a single value layout, 0x00030201 for {1, 2, 3}, so unlike ink the
    // results of FXOP_UNPACKROW and FXOP_FROMCOLOR can be compared directly.
    TestFrame frame(FXPIXEL_RGB);
    const FarPtr f = frame.far();
    const Color color = {1, 2, 3};
    FarColor far_color(color);
    // Two pixels take three bytes each in memory but four each as values, hence 6, 8 and 6.
    GuardedRun filled(6), values(8), packed(6);
    op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame)(f, far_color.far(), filled.far(), 2);
    op<fx::FxUnpackRowFn>(fx::FXOP_UNPACKROW, frame)(f, filled.far(), values.far(), 2);
    EXPECT_EQ(values.value(0), op<fx::FxFromColorFn>(fx::FXOP_FROMCOLOR, frame)(f, far_color.far()));
    FarColor back;
    op<fx::FxToColorFn>(fx::FXOP_TOCOLOR, frame)(f, values.far(), back.far());
    EXPECT_EQ(back.get(), color);
    op<fx::FxPackRowFn>(fx::FXOP_PACKROW, frame)(f, values.far(), packed.far(), 2);
    EXPECT_EQ(packed.contents(), filled.contents());
}

} // namespace
