// Round trips through every output format for every pixel type it holds:
// what is written must read back with the same info and pixels (JPEG within
// a small tolerance on flat blocks).
#include "formats_test_support.h"

#include <cstdlib>

namespace host::formats::testing {
namespace {

struct RoundTripCase {
    const char *file_name;
    PixelType type;
    bool has_alpha;
    int32_t width;
    int32_t height;
    size_t palette_size;
};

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
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.file_name << ": " << write_error->message;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.file_name << ": " << read.error().message;
        ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, test.type) << test.file_name;
        EXPECT_EQ(info.width, test.width) << test.file_name;
        EXPECT_EQ(info.height, test.height) << test.file_name;
        EXPECT_EQ(info.has_alpha, test.has_alpha) << test.file_name;
        if (test.type == PixelType::Indexed) {
            // TIFF colour maps always have 2^bits entries: the written ones come first.
            ASSERT_GE(info.palette.size(), written.info.palette.size()) << test.file_name;
            info.palette.resize(written.info.palette.size());
            EXPECT_EQ(info.palette, written.info.palette) << test.file_name;
        }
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
        const Image written = make_block_image(test.type, test.width, test.height);
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.file_name << ": " << write_error->message;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.file_name << ": " << read.error().message;
        const ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, test.type) << test.file_name;
        EXPECT_EQ(info.width, test.width) << test.file_name;
        EXPECT_EQ(info.height, test.height) << test.file_name;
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
