// The interface's facts as hosts and plug-ins ask them (fxfacts.h): the
// pixel types' sizes and names, the check of a frame against the limits and
// its wording, the background's encoding per pixel type, and the export
// table's rows and lookups.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fxfacts.h"

namespace {

TEST(Facts, PixelTypesHaveTheirSizesAndNames)
{
    // The two byte counts differ for bilevel: the row buffer holds one byte a pixel, while a
    // stored line packs eight pixels to a byte and rounds up, so 9 pixels take (9 + 7) / 8 = 2
    // bytes.
    struct Case {
        int type;
        int bytes;         // in the row buffer
        int64_t line_of_9; // stored bytes of a 9-pixel line
        const char *name;
    };
    // The last two rows sit just outside the valid range, at -1 and at FXPIXEL_COUNT. Their zero
    // sizes also serve as the mark of an invalid type in the loop below.
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 1, 2, "bilevel"}, {FXPIXEL_GREY, 1, 9, "grey"},  {FXPIXEL_INDEXED, 1, 9, "indexed"},
        {FXPIXEL_RGB, 3, 27, "RGB"},        {FXPIXEL_CMYK, 4, 36, "CMYK"}, {-1, 0, 0, "unknown"},
        {FXPIXEL_COUNT, 0, 0, "unknown"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fx_pixel_type_valid(c.type) != 0, c.bytes != 0) << c.name << " " << c.type;
        EXPECT_EQ(fx_pixel_bytes(c.type), c.bytes) << c.type;
        EXPECT_EQ(fx_line_bytes(c.type, 9), c.line_of_9) << c.type;
        EXPECT_STREQ(fx_pixel_type_name(c.type), c.name) << c.type;
    }
    // Eight pixels fill one byte exactly, so the rounding up must not add a second. An empty line
    // takes no bytes.
    EXPECT_EQ(fx_line_bytes(FXPIXEL_BILEVEL, 8), 1);
    EXPECT_EQ(fx_line_bytes(FXPIXEL_RGB, 0), 0);
}

TEST(Facts, FrameCheckFindsTheFirstLimitBrokenAndWordsIt)
{
    struct Case {
        int type;
        int64_t width, height;
        int verdict;
        const char *message; // nullptr: fits
    };
    // The rows straddle the limits: 10922 RGB pixels take 32766 bytes and fit, 10923 take 32769
    // and do not; 8191 CMYK pixels take 32764, 8192 take 32768. A grey line of 32768 pixels breaks
    // both the side limit and the line limit, and the verdict must be the side limit, which fixes
    // the order of those checks. The area has no limit of its own, since 32767 x 32767 fits.
    const Case cases[] = {
        {FXPIXEL_GREY, 1, 1, FXLIMIT_OK, nullptr},
        {FXPIXEL_GREY, 32767, 32767, FXLIMIT_OK, nullptr},
        {FXPIXEL_BILEVEL, 32767, 1, FXLIMIT_OK, nullptr},
        {FXPIXEL_RGB, 10922, 5, FXLIMIT_OK, nullptr},
        {FXPIXEL_CMYK, 8191, 5, FXLIMIT_OK, nullptr},
        {FXPIXEL_GREY, 32768, 20, FXLIMIT_TOO_LARGE,
         "32768 x 20 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {FXPIXEL_RGB, 2147483647, 20, FXLIMIT_TOO_LARGE,
         "2147483647 x 20 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {FXPIXEL_GREY, 5, 40000, FXLIMIT_TOO_LARGE,
         "5 x 40000 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {FXPIXEL_GREY, 0, 5, FXLIMIT_TOO_SMALL,
         "0 x 5 pixels, fewer than the interface allows (at least 1 pixel a side)"},
        {FXPIXEL_GREY, 5, -3, FXLIMIT_TOO_SMALL,
         "5 x -3 pixels, fewer than the interface allows (at least 1 pixel a side)"},
        {FXPIXEL_RGB, 10923, 5, FXLIMIT_LINE_BYTES,
         "a line of 10923 RGB pixels, 32769 bytes, more than the interface's 32767 bytes per line"},
        {FXPIXEL_CMYK, 8192, 5, FXLIMIT_LINE_BYTES,
         "a line of 8192 CMYK pixels, 32768 bytes, more than the interface's 32767 bytes per line"},
        {7, 5, 5, FXLIMIT_PIXEL_TYPE, "pixel type 7, not one of 0 to 4"},
    };
    for (const Case &c : cases) {
        char message[FX_LIMITS_MESSAGE_SIZE];
        // A known fill makes a write visible: for a frame that fits, the first byte must still be
        // 'X' after the call.
        std::memset(message, 'X', sizeof message);
        const int verdict = fx_check_frame(c.type, c.width, c.height, message, sizeof message);
        EXPECT_EQ(verdict, c.verdict) << c.width << " x " << c.height;
        if (c.message == nullptr) {
            EXPECT_EQ(message[0], 'X') << "a frame that fits leaves the message alone";
        } else {
            EXPECT_STREQ(message, c.message);
        }
        // The verdict must not depend on the message buffer, so a caller may pass null with size 0
        // and get the same answer.
        EXPECT_EQ(fx_check_frame(c.type, c.width, c.height, nullptr, 0), c.verdict) << "no message wanted";
    }
}

TEST(Facts, BackgroundPixelOfEachTypeIsThePluginsEncoding)
{
    // Four entries of three bytes: 0 is black, 1 and 3 are the same red (200, 10, 10), and 2 is
    // green. The duplicate is there to test how a tie is settled.
    const uint8_t palette[] = {0, 0, 0, 200, 10, 10, 10, 200, 10, 200, 10, 10};
    struct Case {
        int type;
        uint8_t colour[3];
        std::vector<uint8_t> pixel;
    };
    // CMYK is 255 less each colour byte with a zero black: 0x12 gives 0xED, 0x34 gives 0xCB, 0xFF
    // gives 0. Grey is the mean of the largest and smallest byte. Bilevel compares the same
    // lightness with 0x80: (0xFF + 0) / 2 = 0x7F gives 0, (0xFF + 1) / 2 = 0x80 gives 1.
    const Case cases[] = {
        {FXPIXEL_RGB, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
        {FXPIXEL_CMYK, {0x12, 0x34, 0xFF}, {0xED, 0xCB, 0x00, 0x00}},
        {FXPIXEL_GREY, {10, 200, 31}, {105}}, // (200 + 10) / 2
        {FXPIXEL_GREY, {255, 0, 0}, {127}},   // the half rounds down
        {FXPIXEL_BILEVEL, {0xFF, 0x00, 0x01}, {0}},
        {FXPIXEL_BILEVEL, {0xFF, 0x01, 0x01}, {1}}, // lightness 0x80
        {FXPIXEL_INDEXED, {190, 20, 20}, {1}},      // entries 1 and 3 tie: the lower index
        {FXPIXEL_INDEXED, {20, 190, 20}, {2}},
    };
    for (const Case &c : cases) {
        // The buffer has room for the longest pixel, four bytes of CMYK. The 0xCC fill shows
        // whether a shorter pixel spills past the count returned.
        uint8_t out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
        const unsigned bytes = fx_background_pixel(c.type, c.colour, palette, 4, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + bytes), c.pixel) << fx_pixel_type_name(c.type);
        for (unsigned i = bytes; i < 4; ++i)
            EXPECT_EQ(out[i], 0xCC) << "byte " << i << " past the pixel written";
    }
    uint8_t out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_EQ(fx_background_pixel(FXPIXEL_INDEXED, white, nullptr, 0, out), 1u);
    EXPECT_EQ(out[0], 0) << "an empty palette gives index 0";
    // An unknown type reports zero bytes, which is how a caller can tell that there is no pixel to
    // use.
    EXPECT_EQ(fx_background_pixel(9, white, nullptr, 0, out), 0u);
}

TEST(Facts, TwoByteFormatPacksFiveBitsAColourByte)
{
    // Every value of nBytesPerPixel but 1, 3 and 4 chooses the two-byte form.
    for (int bytes_per_pixel : {2, 0, -1, 5}) {
        // Each byte keeps its top five bits: 0xFF >> 3 = 31, 0x08 >> 3 = 1, 0x87 >> 3 = 16. The
        // first colour byte goes into the lowest bits and the low byte is stored first, so the
        // word 0x403F is written as 0x3F, 0x40.
        const uint8_t colour[3] = {0xFF, 0x08, 0x87}; // 31, 1, 16
        uint8_t out[4] = {};
        fx_encode_colour(colour, bytes_per_pixel, out);
        EXPECT_EQ(out[0] | out[1] << 8, 31 | 1 << 5 | 16 << 10) << bytes_per_pixel;
        EXPECT_EQ(fx_encoded_bytes(bytes_per_pixel), 2u) << bytes_per_pixel;
    }
    // Checked at compile time, which also proves that the macro can be used where a constant
    // expression is required.
    static_assert(FX_ENCODED_BYTES(1) == 1 && FX_ENCODED_BYTES(3) == 3 && FX_ENCODED_BYTES(4) == 4);
}

TEST(Facts, ExportTableIsInOrdinalOrderWithLookups)
{
    const FxExportInfo *rows = fx_exports();
    for (int i = 0; i < FX_EXPORT_COUNT; ++i) {
        if (i > 0) {
            // Strictly less, so a duplicate ordinal fails as well as a wrong order.
            EXPECT_LT(rows[i - 1].ordinal, rows[i].ordinal) << rows[i].name;
        }
        EXPECT_EQ(rows[i].resident, rows[i].ordinal <= 10 ? FXEXPORT_RESIDENT : FXEXPORT_NONRESIDENT) << rows[i].name;
        // The pointers are compared, not the contents: the lookup must return the row of the table
        // itself.
        EXPECT_EQ(fx_export_by_ordinal(rows[i].ordinal), &rows[i]);
    }
    EXPECT_STREQ(fx_export_name(FXORD_FXAPPLYEFFECT), "_FXAPPLYEFFECT");
    EXPECT_STREQ(fx_export_name(FXORD_DLGPROC), "DLGPROC");
    EXPECT_STREQ(fx_export_by_ordinal(FXORD_FRAMEWORK_WEP)->purpose, "library exit procedure");
    // Lookups of an ordinal outside the table give null, so a caller has to test the result before
    // reading a field of it.
    EXPECT_EQ(fx_export_by_ordinal(11), nullptr);
    EXPECT_EQ(fx_export_name(400), nullptr);
}

} // namespace
