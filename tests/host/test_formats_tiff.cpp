// TIFF against files made directly with libtiff: both bilevel polarities
// under each common compression, grey, colour maps of 16 and 8 bits, packed
// palettes, RGB, CMYK, tiles, JPEG-compressed YCbCr, the kinds refused, and
// the tags the writer sets.
#include "formats_test_support.h"

#include <tiffio.h>

#include <cstring>

#include <cstdlib>

// g++ 12 at -O3 warns that the colour maps of the case tables below "may be
// used uninitialized" on the path that destroys a partly built table; they
// are always initialised (an empty vector by default).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace host::formats::testing {
namespace {

// The TIFF compression code of Deflate (zlib) data.
constexpr uint16_t kDeflateCompression = 8;

// Describes a file for write_raw_tiff. The case tables fill it by position and stop where the
// defaults suit them, so a new field belongs at the end: one put in the middle would shift the
// values of existing cases.
struct TiffLayout {
    uint32_t width;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t tile_size = 0;                // square tiles when not 0
    // Needs 3 x 2^bits values when used, since libtiff reads 2^bits entries from each of the three
    // parts. Empty means that no map is written.
    std::vector<uint16_t> colour_map = {}; // red, green, blue parts one after another
    uint16_t planar = PLANARCONFIG_CONTIG;
    // These are also counted in samples: RGB with alpha has samples 4 and extra_samples 1.
    uint16_t extra_samples = 0;
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    uint16_t ink_set = INKSET_CMYK;
    uint16_t extra_type = EXTRASAMPLE_UNASSALPHA;
};

// The handlers are global to the process and are not put back, so libtiff's default printing to
// stderr stays off for later tests too.
void silence_libtiff()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// Writes rows already in TIFF layout as strips or tiles; returns false if
// libtiff failed.
bool write_raw_tiff(const std::string &path, const TiffLayout &layout, const std::vector<std::vector<uint8_t>> &rows)
{
    silence_libtiff();
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        return false;
    }
    const auto height = static_cast<uint32_t>(rows.size());
    // The && chain stops at the first field libtiff rejects. These fields come before the ones
    // below because libtiff takes the colour map's length from BitsPerSample, and the JPEG
    // settings exist only once the JPEG codec has been selected.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
    if (ok && layout.photometric == PHOTOMETRIC_SEPARATED) {
        ok = TIFFSetField(tiff, TIFFTAG_INKSET, layout.ink_set);
    }
    if (ok && layout.extra_samples > 0) {
        // Room for one extra sample only; a layout with more would need a longer array and a
        // matching count.
        uint16_t types[1] = {layout.extra_type};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (ok && !layout.colour_map.empty()) {
        // One third of the vector is one colour: with 256 entries, red starts at 0, green at 256
        // and blue at 512.
        const size_t entries = layout.colour_map.size() / 3;
        std::vector<uint16_t> map = layout.colour_map;
        ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    if (ok && layout.compression == COMPRESSION_JPEG) {
        // In this mode the codec takes RGB rows and converts them to YCbCr itself, so callers pass
        // plain RGB. It has to be set before the first row is written.
        ok =
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) && TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    }
    if (ok && layout.tile_size == 0) {
        // Three rows a strip make most test pictures span several strips: 37 rows give 12 full
        // strips and one of a single row. JPEG needs a multiple of the 16 rows that one 2 x 2
        // subsampled block unit covers.
        ok = TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.compression == COMPRESSION_JPEG ? 16u : 3u);
        for (uint32_t y = 0; ok && y < height; ++y) {
            // A copy, because libtiff takes a non-const buffer and an encoder may change it while
            // writing.
            std::vector<uint8_t> row = rows[y];
            ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
        }
    } else if (ok) {
        // TIFF requires tile sides that are multiples of 16, so tile_size must be one.
        ok = TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile_size) &&
             TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile_size);
        // Bytes in one row of a tile: 16 grey pixels take 16 bytes, 16 RGB pixels 48, and 16
        // bilevel pixels 2.
        const size_t tile_row_bytes = static_cast<size_t>(layout.tile_size) * layout.bits * layout.samples / 8;
        const size_t image_row_bytes = rows.empty() ? 0 : rows[0].size();
        std::vector<uint8_t> tile(tile_row_bytes * layout.tile_size);
        for (uint32_t top = 0; ok && top < height; top += layout.tile_size) {
            // left counts bytes, not pixels, which lets the same loop serve packed bilevel rows.
            // An RGB row of 33 pixels has 99 bytes, so its tiles start at bytes 0, 48 and 96.
            for (size_t left = 0; ok && left < image_row_bytes; left += tile_row_bytes) {
                // Refilled for each tile, so nothing remains of the tile before. Edge tiles keep
                // this pattern outside the picture, and a reader that let the padding into its
                // rows would fail the comparison.
                std::fill(tile.begin(), tile.end(), 0x5A);
                for (uint32_t y = 0; y < layout.tile_size && top + y < height; ++y) {
                    // Limits the copy at the right edge: the last tile of the 99-byte row takes
                    // min(48, 99 - 96) = 3 bytes.
                    const size_t count = std::min(tile_row_bytes, image_row_bytes - left);
                    std::copy_n(rows[top + y].begin() + static_cast<long>(left), count,
                                tile.begin() + static_cast<long>(y * tile_row_bytes));
                }
                // Turns the byte offset back into the pixel column libtiff expects: 96 x 8 / 24 =
                // 32 for RGB.
                const auto x = static_cast<uint32_t>(left * 8 / (layout.bits * layout.samples));
                ok = TIFFWriteTile(tiff, tile.data(), x, top, 0, 0) >= 0;
            }
        }
    }
    // Reached on failure too, so the handle is released. Closing also writes out what is pending,
    // including the directory, so the file must not be read before this.
    TIFFClose(tiff);
    return ok;
}

// Builds a map whose three colours follow different rules, so mixed-up parts would show. Entry 30
// is red 300 % 256 = 44, green 255 - 30 = 225 and blue 90. ColourMapsOfSixteenAndEightBits has
// these results written out and must change with the formulas.
std::vector<uint16_t> colour_map(size_t entries, bool sixteen_bit)
{
    std::vector<uint16_t> map(entries * 3);
    for (size_t i = 0; i < entries; ++i) {
        // Times 257 repeats the byte in both halves of the 16-bit value: 44 becomes 11308 =
        // 0x2C2C, whose high byte is 44 again. With a factor of 1 the values stay within 0 to 255.
        const auto scale = static_cast<uint16_t>(sixteen_bit ? 257 : 1);
        map[i] = static_cast<uint16_t>((i * 10 % 256) * scale);
        map[entries + i] = static_cast<uint16_t>((255 - i % 256) * scale);
        map[2 * entries + i] = static_cast<uint16_t>((i * 3 % 256) * scale);
    }
    return map;
}

// file_rows holds the bytes as stored in the TIFF, rows the bytes expected from read_image.
struct TiffReadCase {
    const char *label;
    TiffLayout layout;
    std::vector<std::vector<uint8_t>> file_rows;
    PixelType type;
    std::vector<std::vector<uint8_t>> rows;
};

TEST(FormatsTiff, ReadsEachKindInFrameLayout)
{
    // Ten bilevel pixels leave 6 spare bits, which must come back as 0: a stored 0xFF reads as
    // 0xC0, and under MinIsWhite 0x00 is inverted to 0xFF and then cut to 0xC0. Packed palette
    // indexes are spread to one byte each from the high bits down: 0x1B is 00 01 10 11, giving 0,
    // 1, 2, 3. Padding after the last pixel, such as the low half of 0xA0 in the 4-bit case, must
    // not become a pixel.
    const TiffReadCase cases[] = {
        // MinIsBlack has 1 = white like the frame; MinIsWhite is inverted.
        {"bilevel MinIsBlack", {10, 1, 1, PHOTOMETRIC_MINISBLACK}, {{0xB0, 0xFF}}, PixelType::Bilevel, {{0xB0, 0xC0}}},
        {"bilevel MinIsWhite", {10, 1, 1, PHOTOMETRIC_MINISWHITE}, {{0xB0, 0x00}}, PixelType::Bilevel, {{0x4F, 0xC0}}},
        {"grey MinIsBlack", {3, 8, 1, PHOTOMETRIC_MINISBLACK}, {{0, 100, 255}}, PixelType::Grey, {{0, 100, 255}}},
        {"grey MinIsWhite", {3, 8, 1, PHOTOMETRIC_MINISWHITE}, {{0, 100, 255}}, PixelType::Grey, {{255, 155, 0}}},
        {"RGB", {2, 8, 3, PHOTOMETRIC_RGB}, {{1, 2, 3, 4, 5, 6}}, PixelType::Rgb, {{1, 2, 3, 4, 5, 6}}},
        {"CMYK", {1, 8, 4, PHOTOMETRIC_SEPARATED}, {{9, 8, 7, 6}}, PixelType::Cmyk, {{9, 8, 7, 6}}},
        {"8-bit palette",
         {3, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(256, true)},
         {{255, 0, 17}},
         PixelType::Indexed,
         {{255, 0, 17}}},
        {"4-bit palette",
         {3, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(16, true)},
         {{0x1F, 0xA0}},
         PixelType::Indexed,
         {{1, 15, 10}}},
        {"2-bit palette",
         {5, 2, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(4, true)},
         {{0x1B, 0xC0}},
         PixelType::Indexed,
         {{0, 1, 2, 3, 3}}},
        {"1-bit palette",
         {9, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(2, true)},
         {{0x81, 0x80}},
         PixelType::Indexed,
         {{1, 0, 0, 0, 0, 0, 0, 1, 1}}},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        // The same name serves all cases; opening it with mode "w" replaces the previous file.
        const std::string path = dir.path("in.tif");
        ASSERT_TRUE(write_raw_tiff(path, test.layout, test.file_rows)) << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().info.width, static_cast<int32_t>(test.layout.width)) << test.label;
        EXPECT_EQ(read.value().rows, test.rows) << test.label;
    }
}

TEST(FormatsTiff, ColourMapsOfSixteenAndEightBits)
{
    struct Case {
        const char *label;
        bool sixteen_bit;
    };
    for (const Case test : {Case{"16-bit map, high byte taken", true}, Case{"8-bit map recognised", false}}) {
        TempDirectory dir;
        const std::string path = dir.path("map.tif");
        // Both maps must give the same palette. In the 8-bit map no value exceeds 255, so taking
        // the high byte there would turn the whole palette black.
        ASSERT_TRUE(write_raw_tiff(
            path, {2, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(256, test.sixteen_bit)}, {{0, 1}}))
            << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        const auto &palette = read.value().info.palette;
        // Stops the test before the fixed indexes below could run past a shorter palette.
        ASSERT_EQ(palette.size(), 256u) << test.label;
        EXPECT_EQ(palette[0], (PaletteEntry{0, 255, 0})) << test.label;
        EXPECT_EQ(palette[30], (PaletteEntry{44, 225, 90})) << test.label;
        // The last entry shows the wrap-around in colour_map: 2550 % 256 = 246, 255 - 255 = 0 and
        // 765 % 256 = 253.
        EXPECT_EQ(palette[255], (PaletteEntry{246, 0, 253})) << test.label;
    }
}

// A bilevel picture read back the same whatever lossless compression the
// file uses, under both polarities, as strips and as tiles.
TEST(FormatsTiff, BilevelUnderEveryCompressionAndPolarity)
{
    // 45 pixels take 6 bytes with 3 spare bits. With tiles of 16 the picture needs 3 across and 3
    // down, the last ones covering 13 columns and 5 rows.
    const Image picture = make_image(PixelType::Bilevel, 45, 37);
    struct Case {
        const char *label;
        uint16_t compression;
        uint16_t photometric;
        uint32_t tile_size;
    };
    const Case cases[] = {
        {"none, MinIsBlack", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 0},
        {"PackBits, MinIsWhite", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 0},
        {"CCITT G3, MinIsWhite", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 0},
        {"CCITT G4, MinIsBlack", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 0},
        {"CCITT RLE, MinIsWhite", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISWHITE, 0},
        {"LZW, MinIsWhite", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, 0},
        {"Deflate, MinIsBlack", kDeflateCompression, PHOTOMETRIC_MINISBLACK, 0},
        {"tiled PackBits, MinIsWhite", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 16},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        std::vector<std::vector<uint8_t>> file_rows = picture.rows;
        if (test.photometric == PHOTOMETRIC_MINISWHITE) {
            for (auto &row : file_rows) {
                for (auto &byte : row) {
                    // Flips the spare bits at the row's end along with the pixels. The reader must
                    // still return them as they are in the picture, since whole bytes are compared
                    // below.
                    byte = static_cast<uint8_t>(~byte);
                }
            }
        }
        const std::string path = dir.path("bilevel.tif");
        // The width given here must stay equal to that of the picture above, because the row bytes
        // are passed on unchecked.
        ASSERT_TRUE(write_raw_tiff(path, {45, 1, 1, test.photometric, test.compression, test.tile_size}, file_rows))
            << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, PixelType::Bilevel) << test.label;
        EXPECT_EQ(read.value().rows, picture.rows) << test.label;
    }
}

// Tiled files, including partial tiles at the right and bottom edges, give
// the same rows as strips.
TEST(FormatsTiff, TilesReadLikeStrips)
{
    struct Case {
        const char *label;
        PixelType type;
        TiffLayout layout;
    };
    // None of the widths is a multiple of its tile size: 40 ends in half a tile, 33 in a single
    // pixel column, 17 fits inside one tile of 32, and 50 leaves 2 pixels, for which the last tile
    // takes one byte.
    const Case cases[] = {
        {"grey", PixelType::Grey, {40, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 16}},
        {"RGB", PixelType::Rgb, {33, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 16}},
        {"CMYK", PixelType::Cmyk, {17, 8, 4, PHOTOMETRIC_SEPARATED, kDeflateCompression, 32}},
        {"bilevel", PixelType::Bilevel, {50, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 16}},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        // For these layouts the file and the frame hold the same bytes, so the picture's rows are
        // written unchanged and also serve as the expected result. The 35 rows leave 3 for the
        // bottom tiles with either tile size.
        const Image picture = make_image(test.type, static_cast<int32_t>(test.layout.width), 35);
        const std::string path = dir.path("tiled.tif");
        ASSERT_TRUE(write_raw_tiff(path, test.layout, picture.rows)) << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().rows, picture.rows) << test.label;
    }
}

TEST(FormatsTiff, JpegCompressedYCbCrReadsAsRgb)
{
    TempDirectory dir;
    const std::string path = dir.path("ycbcr.tif");
    // The rows are RGB although the layout says YCbCr; the colour mode set in write_raw_tiff makes
    // the codec convert them.
    const Image picture = make_block_image(PixelType::Rgb, 32, 32);
    ASSERT_TRUE(write_raw_tiff(path, {32, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG}, picture.rows));
    auto read = read_image(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().info.type, PixelType::Rgb);
    // Chroma is subsampled 2 x 2 and smoothed on upsampling, so only the
    // inside of each flat 8 x 8 block is compared.
    int worst = 0;
    for (size_t y = 0; y < picture.rows.size(); ++y) {
        for (size_t i = 0; i < picture.rows[y].size(); ++i) {
            const size_t x = i / 3;
            // Keeps columns and rows 2 to 5 of each block, 16 of its 64 pixels. The two pixels
            // along each side are left out, as colour from the neighbouring block can reach them.
            if (x % 8 >= 2 && x % 8 <= 5 && y % 8 >= 2 && y % 8 <= 5) {
                worst = std::max(worst, std::abs(int{read.value().rows[y][i]} - int{picture.rows[y][i]}));
            }
        }
    }
    EXPECT_LE(worst, 8);
}

TEST(FormatsTiff, RefusesUnsupportedKinds)
{
    struct Case {
        TiffLayout layout;
        // Length of one stored row, or of one plane's row when the planes are separate: five 8-bit
        // samples for 2 pixels make 10, while the separate RGB planes need only 2.
        size_t bytes_per_row;
        std::string message;
    };
    // The messages are compared in full, so a change of wording in the reader has to be repeated
    // here. The 16-bit palette case needs a map of 65536 entries because libtiff reads 2^16 values
    // per colour when the tag is set; a shorter vector would be read past its end.
    const Case cases[] = {
        {{2, 4, 1, PHOTOMETRIC_MINISBLACK},
         1,
         "4-bit samples are not supported (only 1, 8 or 16 bits or 32-bit float; 1 to 8 for palettes)"},
        {{2, 16, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(65536, false)},
         4,
         "16-bit samples are not supported (only 1, 8 or 16 bits or 32-bit float; 1 to 8 for palettes)"},
        {{2, 8, 2, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, colour_map(256, false), PLANARCONFIG_CONTIG, 1,
          SAMPLEFORMAT_UINT, INKSET_CMYK, EXTRASAMPLE_UNSPECIFIED},
         4,
         "extra samples beside indexed are not supported (only beside grey, RGB or CMYK)"},
        {{2, 8, 5, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 0, {}, PLANARCONFIG_CONTIG, 1},
         10,
         "alpha beside CMYK is not supported (only beside grey or RGB)"},
        {{2, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, {}, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_IEEEFP},
         4,
         "16-bit floating-point samples are not supported (only 32-bit floats)"},
        {{2, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, {}, PLANARCONFIG_SEPARATE},
         2,
         "separate colour planes are not supported (only interleaved samples)"},
        {{2, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, {}, PLANARCONFIG_CONTIG, 0, SAMPLEFORMAT_INT},
         2,
         "signed samples are not supported (only unsigned integers or floats)"},
        {{2, 8, 3, PHOTOMETRIC_CIELAB},
         6,
         "photometric interpretation 8 is not supported (only bilevel, grey, palette, RGB, "
         "JPEG-compressed YCbCr or CMYK)"},
        {{2,
          8,
          4,
          PHOTOMETRIC_SEPARATED,
          COMPRESSION_NONE,
          0,
          {},
          PLANARCONFIG_CONTIG,
          0,
          SAMPLEFORMAT_UINT,
          INKSET_MULTIINK},
         8,
         "only CMYK separations are supported"},
        {{2, 8, 3, PHOTOMETRIC_SEPARATED}, 6, "3 samples per pixel are not supported for CMYK"},
        {{2, 8, 3, PHOTOMETRIC_YCBCR}, 6, "YCbCr TIFF is only supported with JPEG compression"},
    };
    TempDirectory dir;
    const std::string path = dir.path("input.tif");
    for (const auto &test : cases) {
        // Separate planes write one plane per scanline call, so one row of
        // the first plane is enough to make a valid file header.
        ASSERT_TRUE(write_raw_tiff(path, test.layout, {std::vector<uint8_t>(test.bytes_per_row, 0)})) << test.message;
        // Only opens the file: the refusal must come from the header, before a row is asked for.
        auto reader = open_image(path);
        ASSERT_FALSE(reader.ok()) << test.message;
        EXPECT_EQ(reader.error().message, path + ": " + test.message);
    }
}

// Headers claiming huge images over four bytes of data: refused when the
// band of tiles would be absurd, else a clean failure on the first row,
// without touching gigabytes of memory.
TEST(FormatsTiff, HugeDeclaredSizesFailCleanly)
{
    struct Case {
        uint32_t size;
        uint32_t tile_size;
        uint16_t compression;
        // Just the end, because with a compressed file the words before the row number depend on
        // what the decoder reports.
        std::string message; // the end of the message
    };
    // 100000 exceeds the limit of 32767 a side and is refused for its size alone. 30000 is within
    // it, so those cases get as far as the first row. With tiles of 16384 the image is two tiles
    // wide, and one band of them would hold 2 x 16384 x 16384 = 536870912 bytes.
    const Case cases[] = {
        {100000, 0, COMPRESSION_NONE,
         ": the image has 100000 x 100000 pixels, larger than the interface allows (at "
         "most 32767 pixels a side)"},
        {30000, 0, COMPRESSION_NONE, ": file is truncated (row 1 of 30000)"},
        {30000, 0, COMPRESSION_LZW, " (row 1 of 30000)"},
        {30000, 16384, kDeflateCompression, " (row 1 of 30000)"},
    };
    TempDirectory dir;
    const std::string path = dir.path("huge.tif");
    for (const auto &test : cases) {
        silence_libtiff();
        TIFF *tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, test.size);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, test.size);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, test.compression);
        uint8_t data[4] = {1, 2, 3, 4};
        if (test.tile_size != 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, test.tile_size);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, test.tile_size);
            // The raw call stores the four bytes as they are, without running the encoder, so the
            // compressed cases hold too little data for their declared size. The other tiles are
            // never written.
            TIFFWriteRawTile(tiff, 0, data, sizeof data);
        } else {
            // One strip spans the whole image, so the four bytes stand for all of its declared
            // rows.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, test.size);
            TIFFWriteRawStrip(tiff, 0, data, sizeof data);
        }
        TIFFClose(tiff);
        auto read = read_image(path);
        ASSERT_FALSE(read.ok()) << test.message;
        const std::string &message = read.error().message;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the path.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        // Must come before the subtraction below: with a shorter message the unsigned difference
        // would wrap and substr would throw.
        ASSERT_GE(message.size(), test.message.size()) << message;
        EXPECT_EQ(message.substr(message.size() - test.message.size()), test.message) << message;
    }
}

// Filled by read_tags. A field that is absent from the file keeps its 0, except the predictor,
// which read_tags presets to PREDICTOR_NONE.
struct TiffTags {
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t predictor = 0;
    uint16_t ink_set = 0;
    std::vector<uint16_t> first_map_entries; // red, green, blue of entry 1
};

// Reads the tags through libtiff directly, so the writer is checked independently of the project's
// own reader. If the file cannot be opened the result is all zeros, which matches no case in
// WriterTags, as compression is never 0 there.
TiffTags read_tags(const std::string &path)
{
    silence_libtiff();
    TiffTags tags;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return tags;
    }
    // TIFFGetField leaves its target alone when the tag is missing, which is why the results of
    // these calls need no check.
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
    // Codecs without prediction have no predictor field at all.
    tags.predictor = PREDICTOR_NONE;
    TIFFGetField(tiff, TIFFTAG_PREDICTOR, &tags.predictor);
    TIFFGetField(tiff, TIFFTAG_INKSET, &tags.ink_set);
    uint16_t *red = nullptr;
    uint16_t *green = nullptr;
    uint16_t *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        // The three arrays belong to libtiff and are gone after TIFFClose, so the values are
        // copied here. Index 1 exists even in the smallest map, which has 2 entries.
        tags.first_map_entries = {red[1], green[1], blue[1]};
    }
    TIFFClose(tiff);
    return tags;
}

// libtiff's own messages often start with the file's name; the reader's
// message names it once.
TEST(FormatsTiff, LibraryMessagesNameThePathOnce)
{
    // A 4 x 2 grey image, uncompressed, whose PlanarConfiguration is 7.
    struct Entry {
        uint16_t tag, type; // type 3 = SHORT, 4 = LONG
        uint32_t count, value;
    };
    // Listed by ascending tag number, as TIFF requires of a directory. The image is described
    // correctly apart from the last entry, so that one is what the error has to be about.
    const Entry entries[] = {
        {256, 3, 1, 4},   // ImageWidth
        {257, 3, 1, 2},   // ImageLength
        {258, 3, 1, 8},   // BitsPerSample
        {259, 3, 1, 1},   // Compression: none
        {262, 3, 1, 1},   // Photometric: black is zero
        {273, 4, 1, 134}, // StripOffsets: after the directory
        {277, 3, 1, 1},   // SamplesPerPixel
        {278, 3, 1, 2},   // RowsPerStrip
        {279, 4, 1, 8},   // StripByteCounts
        {284, 3, 1, 7},   // PlanarConfiguration: no such value
    };
    // The 8-byte header: "II" for low byte first, the number 42, and the directory's offset 8. The
    // last two bytes are already the directory's entry count, 10.
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, std::size(entries), 0};
    // Appends the low byte first, to agree with "II": 134 in 4 bytes becomes 86 00 00 00 in hex. A
    // SHORT written this way over 4 bytes lands in the first two bytes of the value field, where
    // TIFF expects it.
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (const Entry &entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        put(entry.value, 4);
    }
    put(0, 4); // no next directory
    // 8 header bytes + 2 of count + 10 entries x 12 + 4 for the next offset = 134. StripOffsets
    // holds the same number, so adding or removing an entry changes both.
    ASSERT_EQ(bytes.size(), 134u);
    // Adds the 8 bytes announced by StripByteCounts, one for each of the 4 x 2 pixels.
    bytes.resize(142, 0x80); // the pixels
    TempDirectory dir;
    const std::string path = dir.path("planar.tif");
    write_file(path, bytes);
    auto reader = open_image(path);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message, path + ": Bad value 7 for \"PlanarConfiguration\" tag");
}

// Samples in the machine's byte order, as libtiff takes and gives them.
std::vector<uint8_t> native16(std::initializer_list<uint16_t> samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    // Copied without swapping, because libtiff creates files in the machine's own byte order by
    // default and takes 16-bit samples in that order.
    std::memcpy(bytes.data(), std::data(samples), bytes.size());
    return bytes;
}

// 16-bit grey, RGB and CMYK come out as v x 255 / 65535 rounded, with a
// note; one alpha sample beside grey or RGB becomes the alpha row, its
// kind recorded; and the writer gives back both kinds.
TEST(FormatsTiff, SixteenBitsAndAlphaSamples)
{
    struct Case {
        const char *label;
        TiffLayout layout;
        std::vector<uint8_t> file_row;
        PixelType type;
        std::vector<uint8_t> row;
        std::vector<uint8_t> alpha; // empty: no alpha
        AlphaKind kind;
        // True when 16-bit samples are cut to 8, which must leave exactly one entry in
        // info.conversions.
        bool reduced;
    };
    // Dividing by 257 is the same as x 255 / 65535. 128 and 129 lie on either side of a rounding
    // step: 0.498 gives 0 and 0.502 gives 1, whereas taking the high byte would give 0 for both.
    // 0x8000 is 127.502 and gives 128. In the MinIsWhite case with alpha only the grey is
    // inverted: 1 and 3 become 254 and 252, while the alpha values 2 and 4 stay.
    const Case cases[] = {
        {"grey 16",
         {3, 16, 1, PHOTOMETRIC_MINISBLACK},
         native16({128, 129, 65535}),
         PixelType::Grey,
         {0, 1, 255},
         {},
         AlphaKind::Unassociated,
         true},
        {"grey 16 MinIsWhite",
         {1, 16, 1, PHOTOMETRIC_MINISWHITE},
         native16({129}),
         PixelType::Grey,
         {254},
         {},
         AlphaKind::Unassociated,
         true},
        {"RGB 16",
         {1, 16, 3, PHOTOMETRIC_RGB},
         native16({0x1234, 0x8000, 0xFFFF}),
         PixelType::Rgb,
         {18, 128, 255},
         {},
         AlphaKind::Unassociated,
         true},
        {"CMYK 16",
         {1, 16, 4, PHOTOMETRIC_SEPARATED},
         native16({0, 65535, 129, 128}),
         PixelType::Cmyk,
         {0, 255, 1, 0},
         {},
         AlphaKind::Unassociated,
         true},
        {"RGBA unassociated",
         {2, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, {}, PLANARCONFIG_CONTIG, 1},
         {1, 2, 3, 4, 5, 6, 7, 8},
         PixelType::Rgb,
         {1, 2, 3, 5, 6, 7},
         {4, 8},
         AlphaKind::Unassociated,
         false},
        {"grey alpha associated",
         {2,
          8,
          2,
          PHOTOMETRIC_MINISWHITE,
          COMPRESSION_NONE,
          0,
          {},
          PLANARCONFIG_CONTIG,
          1,
          SAMPLEFORMAT_UINT,
          INKSET_CMYK,
          EXTRASAMPLE_ASSOCALPHA},
         {1, 2, 3, 4},
         PixelType::Grey,
         {254, 252},
         {2, 4},
         AlphaKind::Associated,
         false},
        {"RGBA 16",
         {1, 16, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, {}, PLANARCONFIG_CONTIG, 1},
         native16({0x8000, 0, 0xFFFF, 0x0081}),
         PixelType::Rgb,
         {128, 0, 255},
         {1},
         AlphaKind::Unassociated,
         true},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path("in.tif");
        ASSERT_TRUE(write_raw_tiff(path, test.layout, {test.file_row})) << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        const ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, test.type) << test.label;
        EXPECT_EQ(read.value().rows, std::vector<std::vector<uint8_t>>{test.row}) << test.label;
        // Stops on a mismatch, since the alpha rows and their kind are compared only when the
        // image has alpha.
        ASSERT_EQ(info.has_alpha, !test.alpha.empty()) << test.label;
        if (info.has_alpha) {
            EXPECT_EQ(read.value().alpha, std::vector<std::vector<uint8_t>>{test.alpha}) << test.label;
            EXPECT_EQ(info.alpha_kind, test.kind) << test.label;
        }
        EXPECT_EQ(info.conversions.size(), test.reduced ? 1u : 0u) << test.label;

        // Written and read back with the same alpha and kind.
        const std::string out = dir.path("out.tif");
        // The image just read is the input here, so the second half tests the writer on the
        // reader's own output, including the alpha kind stored in info.
        ASSERT_FALSE(write_image(out, read.value())) << test.label;
        auto again = read_image(out);
        ASSERT_TRUE(again.ok()) << test.label << ": " << again.error().message;
        EXPECT_EQ(again.value().rows, read.value().rows) << test.label;
        EXPECT_EQ(again.value().alpha, read.value().alpha) << test.label;
        EXPECT_EQ(again.value().info.alpha_kind, info.alpha_kind) << test.label;
    }
}

TEST(FormatsTiff, WriterTags)
{
    struct Case {
        PixelType type;
        uint16_t photometric;
        uint16_t compression;
        uint16_t bits;
        uint16_t samples;
        uint16_t predictor;
    };
    // COMPRESSION_CCITT_T6 is another name for the CCITT G4 code. Horizontal prediction stores
    // differences between neighbouring samples, which helps where close numbers mean close
    // colours; palette indexes have no such order, and their row expects no predictor.
    const Case cases[] = {
        {PixelType::Bilevel, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITT_T6, 1, 1, PREDICTOR_NONE},
        {PixelType::Grey, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8, 1, PREDICTOR_HORIZONTAL},
        {PixelType::Indexed, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8, 1, PREDICTOR_NONE},
        {PixelType::Rgb, PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, 3, PREDICTOR_HORIZONTAL},
        {PixelType::Cmyk, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 8, 4, PREDICTOR_HORIZONTAL},
    };
    TempDirectory dir;
    const std::string path = dir.path("out.tif");
    for (const auto &test : cases) {
        const Image image = make_image(test.type, 9, 4);
        ASSERT_FALSE(write_image(path, image)) << describe(test.type);
        // Runs after the write has succeeded, on the file just replaced, so tags of the previous
        // case cannot be seen.
        const TiffTags tags = read_tags(path);
        EXPECT_EQ(tags.photometric, test.photometric) << describe(test.type);
        EXPECT_EQ(tags.compression, test.compression) << describe(test.type);
        EXPECT_EQ(tags.bits, test.bits) << describe(test.type);
        EXPECT_EQ(tags.samples, test.samples) << describe(test.type);
        EXPECT_EQ(tags.predictor, test.predictor) << describe(test.type);
        // The ink set is compared for CMYK alone, as the tag has a meaning only for separated
        // images.
        if (test.type == PixelType::Cmyk) {
            EXPECT_EQ(tags.ink_set, INKSET_CMYK);
        }
        if (test.type == PixelType::Indexed) {
            const PaletteEntry entry = image.info.palette[1];
            // The writer must widen 8-bit colours by 257 so that they fill the 16-bit range: 255
            // becomes 65535 and 1 becomes 0x0101. Entry 1 is the one read_tags picks out, so the
            // two places have to use the same index.
            EXPECT_EQ(tags.first_map_entries,
                      (std::vector<uint16_t>{static_cast<uint16_t>(entry.r * 257), static_cast<uint16_t>(entry.g * 257),
                                             static_cast<uint16_t>(entry.b * 257)}));
        }
    }
}

} // namespace
} // namespace host::formats::testing
