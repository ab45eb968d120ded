// Tests of the turn from stored pixels to the picture as seen: shown_row
// for pixels of any size against the tag's meaning, and read_as_shown over
// a codec that fills its store pass by pass (an interlaced PNG).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "formats_test_support.h"
#include "orientation.h"
#include "orientation_model.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

// Every orientation, for pixels of the sizes of today's rows (1, 3, 4
// bytes), of 16-bit and float samples (2, 6, 8, 12, 16) and an odd one
// (5), on a stored image that is not square: each seen pixel is the stored
// one the tag puts there, whole.
TEST(FormatsOrientation, ShownRowsPutEveryStoredPixelWhereTheTagSays)
{
    const int32_t width = 7, height = 4;
    for (const size_t pixel_bytes : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 16u}) {
        std::vector<uint8_t> stored(static_cast<size_t>(width * height) * pixel_bytes);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<uint8_t>(i * 7 + i / pixel_bytes);
        for (const TagMeaning &meaning : kTagMeanings) {
            const std::string label =
                std::to_string(pixel_bytes) + "-byte pixels, orientation " + std::to_string(meaning.orientation);
            EXPECT_EQ(swaps_sides(meaning.orientation), meaning.quarter_turn()) << label;
            const int32_t seen_width = meaning.quarter_turn() ? height : width;
            const int32_t seen_height = meaning.quarter_turn() ? width : height;
            std::vector<uint8_t> seen(stored.size(), 0xA5);
            // One byte past each row, to show nothing is written beyond it.
            std::vector<uint8_t> row(static_cast<size_t>(seen_width) * pixel_bytes + 1);
            for (int32_t y = 0; y < seen_height; ++y) {
                std::fill(row.begin(), row.end(), 0xA5);
                shown_row(stored.data(), width, height, pixel_bytes, meaning.orientation, y, row.data());
                EXPECT_EQ(row.back(), 0xA5) << label << ", row " << y;
                std::copy(row.begin(), row.end() - 1,
                          seen.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y * seen_width) * pixel_bytes));
            }
            for (int32_t sy = 0; sy < height; ++sy)
                for (int32_t sx = 0; sx < width; ++sx) {
                    const Point at = seen_at(meaning, sx, sy, seen_width, seen_height);
                    const auto from = stored.begin() + static_cast<ptrdiff_t>((sy * width + sx) * pixel_bytes);
                    const auto to = seen.begin() + static_cast<ptrdiff_t>((at.y * seen_width + at.x) * pixel_bytes);
                    EXPECT_TRUE(std::equal(from, from + static_cast<ptrdiff_t>(pixel_bytes), to))
                        << label << ", stored (" << sx << ", " << sy << ") seen at (" << at.x << ", " << at.y << ")";
                }
        }
    }
}

// A grey interlaced PNG with an eXIf block holding the orientation.
bool write_interlaced_png_with_orientation(const std::string &path, const Image &image, uint16_t orientation)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (const auto &row : image.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    std::vector<uint8_t> exif = {
        'I',  'I',  42, 0, 8, 0, 0, 0,                                             // header, directory at 8
        1,    0,                                                                   // one entry
        0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0, // Orientation, SHORT, 1
        0,    0,    0,  0,                                                         // no next directory
    };
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.info.width), static_cast<png_uint_32>(image.info.height),
                     8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// An interlaced PNG is held through its passes (rows read back and
// replaced in the held image), then given as seen: its size and tag say
// so, a conversion names the turn, and each row is the seen one.
TEST(FormatsOrientation, AnInterlacedImageIsHeldThroughItsPassesThenTurned)
{
    TempDirectory dir;
    const Image stored = make_image(PixelType::Grey, 19, 11);
    for (const TagMeaning &meaning : kTagMeanings) {
        const std::string label = "orientation " + std::to_string(meaning.orientation);
        const std::string file = dir.path("interlaced.png");
        ASSERT_TRUE(write_interlaced_png_with_orientation(file, stored, meaning.orientation)) << label;
        Result<std::unique_ptr<ImageReader>> opened = open_image(file);
        ASSERT_TRUE(opened.ok()) << label << ": " << opened.error().message;
        ASSERT_EQ(opened.value()->info().metadata.orientation, meaning.orientation) << label;
        std::unique_ptr<ImageReader> reader = read_as_shown(std::move(opened).value(), file);
        const ImageInfo info = reader->info();
        const int32_t seen_width = meaning.quarter_turn() ? 11 : 19, seen_height = meaning.quarter_turn() ? 19 : 11;
        ASSERT_EQ(info.width, seen_width) << label;
        ASSERT_EQ(info.height, seen_height) << label;
        EXPECT_EQ(info.metadata.orientation, meaning.orientation == 1 ? 1 : 0) << label;
        EXPECT_EQ(info.conversions.size(), meaning.orientation == 1 ? 0u : 1u) << label;
        std::vector<std::vector<uint8_t>> seen(static_cast<size_t>(seen_height),
                                               std::vector<uint8_t>(static_cast<size_t>(seen_width)));
        for (int32_t sy = 0; sy < 11; ++sy)
            for (int32_t sx = 0; sx < 19; ++sx) {
                const Point at = seen_at(meaning, sx, sy, seen_width, seen_height);
                seen[static_cast<size_t>(at.y)][static_cast<size_t>(at.x)] =
                    stored.rows[static_cast<size_t>(sy)][static_cast<size_t>(sx)];
            }
        for (int32_t y = 0; y < seen_height; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(seen_width), 0xA5);
            ASSERT_TRUE(reader->read_row(row.data(), nullptr).ok()) << label << ", row " << y;
            EXPECT_EQ(row, seen[static_cast<size_t>(y)]) << label << ", row " << y;
        }
        std::vector<uint8_t> past(static_cast<size_t>(seen_width));
        EXPECT_FALSE(reader->read_row(past.data(), nullptr).ok()) << label << ": a row past the last";
    }
}

} // namespace
