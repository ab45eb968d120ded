// Round trips through every output format for every pixel type it holds:
// what is written must read back with the same info and pixels (JPEG within
// a small tolerance on flat blocks).
#include "formats_test_support.h"

#include <cstdlib>

namespace host::formats::testing {
namespace {

// Drives write_image and read_image with images built in memory and compares what comes back with
// what went in. The first test demands identical pixels, palettes and alpha rows; the second
// bounds the worst sample difference; the third checks metadata field by field. A case table feeds
// the loop in each test, and the file name's extension is the only part of a case that tells
// write_image which format to use. Files live in a TempDirectory, so a case must finish reading
// before that object goes out of scope.
struct RoundTripCase {
    const char *file_name;
    PixelType type;
    bool has_alpha;
    int32_t width;
    int32_t height;
    // 0 for types without a palette; the test then passes 5 to make_image instead.
    size_t palette_size;
};

// The bilevel widths cover both row endings: 13 pixels take two bytes with 3 spare bits, 16 fill
// two bytes exactly, and 203 take 26 bytes with 5 spare bits. The palettes of 2, 5 and 200 entries
// need indexes of 1, 3 and 8 bits, and 256 entries fill a whole 8-bit map.
const RoundTripCase lossless_cases[] = {
    {"bilevel13.pbm", PixelType::Bilevel, false, 13, 7, 0},
    {"bilevel16.pbm", PixelType::Bilevel, false, 16, 3, 0},
    {"grey.pgm", PixelType::Grey, false, 11, 5, 0},
    {"rgb.ppm", PixelType::Rgb, false, 9, 4, 0},
    {"bilevel.pnm", PixelType::Bilevel, false, 21, 2, 0},
    {"grey.pnm", PixelType::Grey, false, 3, 3, 0},
    {"rgb.pnm", PixelType::Rgb, false, 1, 1, 0},
    {"bilevel13.pam", PixelType::Bilevel, false, 13, 6, 0},
    {"grey.pam", PixelType::Grey, false, 10, 4, 0},
    {"rgb.pam", PixelType::Rgb, false, 6, 6, 0},
    {"cmyk.pam", PixelType::Cmyk, false, 5, 3, 0},
    {"grey_alpha.pam", PixelType::Grey, true, 7, 3, 0},
    {"rgb_alpha.pam", PixelType::Rgb, true, 4, 5, 0},
    {"bilevel13.png", PixelType::Bilevel, false, 13, 9, 0},
    {"grey.png", PixelType::Grey, false, 17, 5, 0},
    {"indexed2.png", PixelType::Indexed, false, 9, 4, 2},
    {"indexed5.png", PixelType::Indexed, false, 9, 4, 5},
    {"indexed200.png", PixelType::Indexed, false, 30, 4, 200},
    {"rgb.png", PixelType::Rgb, false, 8, 8, 0},
    {"grey_alpha.png", PixelType::Grey, true, 6, 4, 0},
    {"rgb_alpha.png", PixelType::Rgb, true, 5, 7, 0},
    {"bilevel13.tif", PixelType::Bilevel, false, 13, 40, 0},
    {"bilevel_wide.tif", PixelType::Bilevel, false, 203, 17, 0},
    {"grey.tif", PixelType::Grey, false, 19, 30, 0},
    {"indexed5.tif", PixelType::Indexed, false, 9, 4, 5},
    {"indexed256.tiff", PixelType::Indexed, false, 40, 3, 256},
    {"rgb.tiff", PixelType::Rgb, false, 12, 9, 0},
    {"cmyk.tif", PixelType::Cmyk, false, 7, 5, 0},
};

TEST(FormatsRoundTrip, LosslessFormatsReproduceEveryPixel)
{
    for (const auto &test : lossless_cases) {
        TempDirectory dir;
        const std::string path = dir.path(test.file_name);
        const Image written = make_image(test.type, test.width, test.height, test.has_alpha,
                                         test.palette_size == 0 ? 5 : test.palette_size);
        // The result is false on success and otherwise carries the message. A failed ASSERT
        // returns from the test, so the cases after it do not run.
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.file_name << ": " << write_error->message;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.file_name << ": " << read.error().message;
        // Not const, because the palette is cut to length in place below.
        ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, test.type) << test.file_name;
        EXPECT_EQ(info.width, test.width) << test.file_name;
        EXPECT_EQ(info.height, test.height) << test.file_name;
        EXPECT_EQ(info.has_alpha, test.has_alpha) << test.file_name;
        if (test.type == PixelType::Indexed) {
            // TIFF colour maps always have 2^bits entries: the written ones come first.
            ASSERT_GE(info.palette.size(), written.info.palette.size()) << test.file_name;
            // The size check has to come first: resize would pad a short palette with default
            // entries. In indexed5.tif, for example, the 8-bit map comes back with 256 entries and
            // is cut to the 5 written.
            info.palette.resize(written.info.palette.size());
            EXPECT_EQ(info.palette, written.info.palette) << test.file_name;
        }
        // Whole bytes are compared, so for bilevel rows the spare bits after the last pixel must
        // match as well.
        EXPECT_EQ(read.value().rows, written.rows) << test.file_name;
        EXPECT_EQ(read.value().alpha, written.alpha) << test.file_name;
    }
}

struct LossyCase {
    const char *file_name;
    PixelType type;
    int32_t width;
    int32_t height;
};

// Besides sizes that are multiples of 8, one case has partial blocks at the right and bottom
// edges: 13 = 8 + 5 and 11 = 8 + 3.
const LossyCase jpeg_cases[] = {
    {"grey.jpg", PixelType::Grey, 24, 16},
    {"rgb.jpeg", PixelType::Rgb, 32, 24},
    {"cmyk.jpg", PixelType::Cmyk, 16, 16},
    {"odd_size.jpg", PixelType::Rgb, 13, 11},
};

TEST(FormatsRoundTrip, JpegKeepsFlatBlocksWithinTolerance)
{
    constexpr int tolerance = 6;
    for (const auto &test : jpeg_cases) {
        TempDirectory dir;
        const std::string path = dir.path(test.file_name);
        // In a flat block only the average carries information, so JPEG quantisation changes it
        // little. An image from make_image would not suit this tolerance unless it were flat in
        // the same way.
        const Image written = make_block_image(test.type, test.width, test.height);
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.file_name << ": " << write_error->message;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.file_name << ": " << read.error().message;
        const ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, test.type) << test.file_name;
        EXPECT_EQ(info.width, test.width) << test.file_name;
        EXPECT_EQ(info.height, test.height) << test.file_name;
        // The largest difference over the whole image is gathered first, so a bad file gives one
        // failure instead of one per sample.
        int worst = 0;
        for (size_t y = 0; y < written.rows.size(); ++y) {
            for (size_t i = 0; i < written.rows[y].size(); ++i) {
                worst = std::max(worst, std::abs(int{read.value().rows[y][i]} - int{written.rows[y][i]}));
            }
        }
        EXPECT_LE(worst, tolerance) << test.file_name;
    }
}

} // namespace
} // namespace host::formats::testing

namespace host::formats::testing {
namespace {

// What each format holds of the metadata comes back from a round trip:
// orientation, resolution, ICC profile, texts.
TEST(FormatsRoundTrip, MetadataThatTheFormatHoldsIsKept)
{
    Metadata full;
    // Values are chosen to differ from what an absent field reads as, and the two resolutions
    // differ from each other, so that swapped axes would show.
    full.orientation = 6;
    full.x_resolution = 300;
    full.y_resolution = 150;
    full.resolution_unit = Metadata::Unit::Inch;
    // An RGB display profile: the header, one tag of 256 varied bytes
    // (libpng refuses on reading an iCCP chunk that compresses to less than
    // 92 bytes, so the profile must not be all zeros).
    constexpr size_t kProfileBytes = 132 + 12 + 256;
    full.icc_profile.assign(kProfileBytes, 0);
    const auto put = [&](size_t at, const char *four) { std::copy(four, four + 4, full.icc_profile.begin() + at); };
    // ICC numbers are stored with the high byte first: 0x02100000 becomes 02 10 00 00.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            full.icc_profile[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, kProfileBytes); // profile size
    put32(8, 0x02100000);    // version 2.1
    put(12, "mntr");         // display device
    put(16, "RGB ");         // colour space of the data
    put(20, "XYZ ");         // connection space
    put(36, "acsp");         // signature
    put32(68, 0xF6D6);       // D50 illuminant X, Y, Z
    put32(72, 0x10000);
    put32(76, 0xD32D);
    put32(128, 1);    // one tag:
    put(132, "zzzz"); // a private signature,
    // 144 = 128 bytes of header + 4 of tag count + 12 for the single table entry. Together with
    // the 256 data bytes this must equal kProfileBytes.
    put32(136, 144);  // its data right after the table,
    put32(140, 256);  // 256 bytes of it
    for (size_t i = 144; i < kProfileBytes; ++i)
        full.icc_profile[i] = static_cast<uint8_t>(i * 151 + (i >> 3));
    full.texts = {{"Comment", "made by a test"}};
    struct Case {
        const char *file_name;
        // False does not skip the field: it must then come back empty or 0.
        bool orientation, resolution, icc, texts;
    };
    const Case cases[] = {
        {"m.tif", true, true, true, true},    {"m.png", true, true, true, true},    {"m.jpg", true, true, true, true},
        {"m.ppm", false, false, false, true}, {"m.pam", false, false, false, true},
    };
    TempDirectory dir;
    for (const Case &c : cases) {
        Image image = make_image(PixelType::Rgb, 16, 8);
        image.info.metadata = full;
        ASSERT_FALSE(write_image(dir.path(c.file_name), image)) << c.file_name;
        Result<Image> read = read_image(dir.path(c.file_name));
        ASSERT_TRUE(read.ok()) << c.file_name << ": " << read.error().message;
        const Metadata &got = read.value().info.metadata;
        EXPECT_EQ(got.orientation, c.orientation ? 6 : 0) << c.file_name;
        if (c.resolution) {
            // PNG stores pixels per metre: 300 dpi comes back as 118.11 per centimetre.
            const double per_inch = got.resolution_unit == Metadata::Unit::Centimetre ? 2.54 : 1.0;
            // PNG keeps whole pixels per metre: 300 dpi becomes 11811, which is 299.9994 dpi on
            // return, hence the margin of 0.1.
            EXPECT_NEAR(got.x_resolution * per_inch, 300, 0.1) << c.file_name;
            EXPECT_NEAR(got.y_resolution * per_inch, 150, 0.1) << c.file_name;
            // Checked separately, since a lost unit would go through the factor 1.0 above
            // unnoticed.
            EXPECT_NE(got.resolution_unit, Metadata::Unit::None) << c.file_name;
        } else {
            EXPECT_EQ(got.x_resolution, 0) << c.file_name;
        }
        EXPECT_EQ(got.icc_profile, c.icc ? full.icc_profile : std::vector<uint8_t>()) << c.file_name;
        // Must stop the test on a mismatch, because the first text is indexed below. Only its
        // value is compared, not its keyword.
        ASSERT_EQ(got.texts.size(), c.texts ? 1u : 0u) << c.file_name;
        if (c.texts) {
            EXPECT_EQ(got.texts[0].value, "made by a test") << c.file_name;
        }
        EXPECT_EQ(read.value().rows.size(), 8u) << c.file_name;
    }
}

} // namespace
} // namespace host::formats::testing
