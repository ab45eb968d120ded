// JPEG against files made directly with libjpeg: the inverted-sample
// convention of CMYK files with the APP14 marker (read and written), plain
// CMYK, YCCK, grey, progressive files, and corrupt data as an error.
#include "formats_test_support.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace host::formats::testing {
namespace {

struct JpegLayout {
    J_COLOR_SPACE input = JCS_RGB;
    int components = 3;
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool app14_marker = false;
    bool progressive = false;
};

// Compresses rows already in the input colour space at quality 100.
// libjpeg's default error handling is fine here: the inputs are valid.
void write_raw_jpeg(const std::string &path, const JpegLayout &layout, int width,
                    const std::vector<std::vector<uint8_t>> &rows)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(rows.size());
    info.input_components = layout.components;
    info.in_color_space = layout.input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, layout.stored);
    // Full-resolution chroma, so flat blocks keep their colour to the edge.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.write_Adobe_marker = layout.app14_marker ? TRUE : FALSE;
    jpeg_set_quality(&info, 100, TRUE);
    if (layout.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    for (const auto &row : rows) {
        std::vector<uint8_t> copy = row;
        JSAMPROW pointer = copy.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    ASSERT_EQ(std::fclose(file), 0);
}

int worst_difference(const std::vector<std::vector<uint8_t>> &a, const std::vector<std::vector<uint8_t>> &b)
{
    int worst = 0;
    for (size_t y = 0; y < a.size() && y < b.size(); ++y) {
        for (size_t i = 0; i < a[y].size() && i < b[y].size(); ++i) {
            worst = std::max(worst, std::abs(int{a[y][i]} - int{b[y][i]}));
        }
    }
    return a.size() == b.size() ? worst : 256;
}

std::vector<std::vector<uint8_t>> inverted(std::vector<std::vector<uint8_t>> rows)
{
    for (auto &row : rows) {
        for (auto &value : row) {
            value = static_cast<uint8_t>(255 - value);
        }
    }
    return rows;
}

TEST(FormatsJpeg, ReadsEachColourSpace)
{
    const Image cmyk = make_block_image(PixelType::Cmyk, 16, 16);
    const Image rgb = make_block_image(PixelType::Rgb, 24, 16);
    const Image grey = make_block_image(PixelType::Grey, 16, 24);
    struct Case {
        const char *label;
        JpegLayout layout;
        const Image &picture;
        std::vector<std::vector<uint8_t>> stored_rows; // as handed to libjpeg
        int tolerance;
    };
    const Case cases[] = {
        // The APP14 marker means inverted samples: stored 255 - ink.
        {"CMYK with APP14", {JCS_CMYK, 4, JCS_CMYK, true}, cmyk, inverted(cmyk.rows), 3},
        {"YCCK with APP14", {JCS_CMYK, 4, JCS_YCCK, true}, cmyk, inverted(cmyk.rows), 6},
        {"CMYK without the marker", {JCS_CMYK, 4, JCS_CMYK, false}, cmyk, cmyk.rows, 3},
        {"YCbCr", {JCS_RGB, 3, JCS_YCbCr}, rgb, rgb.rows, 6},
        {"progressive YCbCr", {JCS_RGB, 3, JCS_YCbCr, false, true}, rgb, rgb.rows, 6},
        {"grey", {JCS_GRAYSCALE, 1, JCS_GRAYSCALE}, grey, grey.rows, 2},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path("in.jpg");
        write_raw_jpeg(path, test.layout, test.picture.info.width, test.stored_rows);
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.picture.info.type) << test.label;
        EXPECT_EQ(read.value().info.width, test.picture.info.width) << test.label;
        EXPECT_LE(worst_difference(read.value().rows, test.picture.rows), test.tolerance) << test.label;
    }
}

// The writer's CMYK follows the same convention: APP14 marker, inverted
// samples, so other programs see the same inks.
TEST(FormatsJpeg, WritesCmykInvertedWithTheApp14Marker)
{
    TempDirectory dir;
    const std::string path = dir.path("out.jpg");
    const Image picture = make_block_image(PixelType::Cmyk, 16, 8);
    ASSERT_FALSE(write_image(path, picture));

    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    EXPECT_TRUE(info.saw_Adobe_marker);
    EXPECT_EQ(info.jpeg_color_space, JCS_CMYK);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    std::vector<std::vector<uint8_t>> stored;
    while (info.output_scanline < info.output_height) {
        std::vector<uint8_t> row(16 * 4);
        JSAMPROW pointer = row.data();
        jpeg_read_scanlines(&info, &pointer, 1);
        stored.push_back(row);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    EXPECT_LE(worst_difference(stored, inverted(picture.rows)), 3);
}

// libjpeg only warns about damaged data and carries on; here that is an
// error rather than a picture with garbage in it.
TEST(FormatsJpeg, CorruptDataIsAnError)
{
    TempDirectory dir;
    const std::string path = dir.path("corrupt.jpg");
    ASSERT_FALSE(write_image(path, make_block_image(PixelType::Rgb, 16, 16)));
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GE(bytes.size(), 2u);
    // Stray bytes between the image data and the end marker, more than the
    // decoder reads ahead.
    bytes.insert(bytes.end() - 2, 100, 0x12);
    write_file(path, bytes);
    auto read = read_image(path);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(contains(read.error().message, path + ": Corrupt JPEG data: ")) << read.error().message;
    EXPECT_TRUE(contains(read.error().message, "extraneous bytes before marker 0xd9 (row 16 of 16)"))
        << read.error().message;
}

// A header claiming the largest size the interface carries over a few bytes: a
// progressive one would need gigabytes of coefficients and is refused at
// open; a baseline one streams and fails on its first row.
TEST(FormatsJpeg, HugeDeclaredSizeFailsWithoutHugeAllocation)
{
    struct Case {
        const char *label;
        bool progressive;
        std::string message; // after "<path>: "
    };
    const Case cases[] = {
        {"progressive", true, "image too large to hold in memory"},
        {"baseline", false, "Corrupt JPEG data: premature end of data segment (row 1 of 32767)"},
    };
    TempDirectory dir;
    const std::string path = dir.path("huge.jpg");
    for (const auto &test : cases) {
        const Image picture = make_block_image(PixelType::Rgb, 16, 16);
        write_raw_jpeg(path, {JCS_RGB, 3, JCS_YCbCr, false, test.progressive}, 16, picture.rows);
        std::vector<uint8_t> bytes = read_file(path);
        const uint8_t frame_marker = test.progressive ? 0xC2 : 0xC0;
        size_t at = 0;
        while (at + 9 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == frame_marker)) {
            ++at;
        }
        ASSERT_LT(at + 9, bytes.size()) << test.label;
        // Height 32767 and width 10922, the most the interface carries,
        // big-endian, after the length and precision.
        bytes[at + 5] = 0x7F;
        bytes[at + 6] = 0xFF;
        bytes[at + 7] = 0x2A;
        bytes[at + 8] = 0xAA;
        write_file(path, bytes);
        auto read = read_image(path);
        ASSERT_FALSE(read.ok()) << test.label;
        EXPECT_EQ(read.error().message, path + ": " + test.message) << test.label;
    }
}

// A legal progressive file can split its data into thousands of tiny
// scans, each costing a pass over the image; past a sane number it is
// refused.
TEST(FormatsJpeg, RefusesThousandsOfProgressiveScans)
{
    TempDirectory dir;
    const std::string path = dir.path("scans.jpg");
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0}); // all DC coefficients
    for (int component = 0; component < 3; ++component) {
        for (int coefficient = 1; coefficient < 64; ++coefficient) {
            // Each AC coefficient alone, first its top bit, then one scan per
            // further bit.
            scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 10});
            for (int bit = 9; bit >= 0; --bit) {
                scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, bit + 1, bit});
            }
        }
    }
    ASSERT_GT(scans.size(), 2000u);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(8 * 3, 90);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    ASSERT_EQ(std::fclose(file), 0);

    auto read = read_image(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, path + ": too many progressive scans");
}

} // namespace
} // namespace host::formats::testing
