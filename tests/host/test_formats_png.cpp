// PNG against files made directly with libpng: every bit depth and colour
// type the reader takes, interlacing, the kinds it refuses, and what the
// writer puts in the header.
#include "library_test_support.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

namespace host::formats::testing {
namespace {

// What write_raw_png needs to know about a test file. There is no height here: it comes from the
// number of rows passed in. The defaults let a case give just width, depth and colour type, so
// {10, 1, PNG_COLOR_TYPE_GRAY} is a plain 10-pixel-wide 1-bit file with no palette and no
// transparency.
struct PngLayout {
    int width;
    int bit_depth;
    int colour_type;
    bool interlaced = false;
    // Zero means that no PLTE chunk is written. It also decides what the transparency flag below
    // stands for: opacities with a palette, a colour key without one.
    int palette_size = 0;
    bool transparency = false;
    uint16_t key = 0; // the colour key's samples, at the file's depth
};

// Writes rows already in PNG layout; returns false if libpng failed.
bool write_raw_png(const std::string &path, const PngLayout &layout, const std::vector<std::vector<uint8_t>> &rows)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The null handlers leave libpng's own error handling in place, which jumps to the setjmp
    // point below rather than returning an error code.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The vectors are built before setjmp on purpose: a jump past the construction of an object
    // with a destructor is undefined in C++. Palette entry i is (i, 2i, 255 - i), each cut to a
    // byte, so entry 1 is (1, 2, 254), the value the reading test looks for, and entry 199 is
    // (199, 142, 56).
    std::vector<png_color> palette(static_cast<size_t>(layout.palette_size));
    for (size_t i = 0; i < palette.size(); ++i) {
        palette[i] = png_color{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 2), static_cast<uint8_t>(255 - i)};
    }
    // libpng wants an array of non-const row pointers although writing leaves the rows unchanged,
    // hence the const_cast. The pointers refer into the caller's rows, which must stay alive and
    // unmoved until the write ends.
    std::vector<png_bytep> row_pointers;
    for (const auto &row : rows) {
        row_pointers.push_back(const_cast<png_bytep>(row.data()));
    }
    // One opacity, for palette entry 0, fully transparent. Entries past the end of a tRNS chunk
    // count as opaque, so a 4-entry palette should be read as 0, 255, 255, 255.
    png_byte alpha_values[1] = {0};
    png_color_16 colour_key{};
    // Grey files use the gray member and RGB files the other three, so setting all four to the
    // same sample serves both without asking for the colour type.
    colour_key.gray = colour_key.red = colour_key.green = colour_key.blue = layout.key;
    // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
    // have an indeterminate value after the jump. It turns true only once png_write_end has
    // returned.
    volatile bool ok = false;
    // The first pass through setjmp gives 0 and enters the block. A libpng error comes back here
    // with a nonzero value, skips the block and falls through to the cleanup, so both outcomes
    // free the structures and close the file.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(rows.size()),
                     layout.bit_depth, layout.colour_type, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (layout.palette_size > 0) {
            png_set_PLTE(png, info, palette.data(), layout.palette_size);
            // Let the test write indices beyond the palette.
            png_set_check_for_invalid_index(png, 0);
        }
        if (layout.transparency) {
            // With a palette, the count of 1 makes libpng store the opacity array. With a count of
            // 0 the array is ignored and the colour key is what counts.
            png_set_tRNS(png, info, alpha_values, layout.palette_size > 0 ? 1 : 0, &colour_key);
        }
        png_write_info(png, info);
        // png_write_image makes the seven Adam7 passes itself when the header says interlaced, so
        // callers hand over the same full rows for both kinds of file.
        png_write_image(png, row_pointers.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even when libpng failed. Its result matters
    // too: buffered bytes may reach the disk only here, and a failure then means an incomplete
    // file.
    return std::fclose(file) == 0 && ok;
}

// One file and what reading it must give. file_rows are packed as PNG stores them, with alpha
// interleaved; rows and alpha are what the reader delivers, with alpha split off into rows of its
// own. An empty alpha list means no alpha rows are expected.
struct PngReadCase {
    const char *label;
    PngLayout layout;
    std::vector<std::vector<uint8_t>> file_rows;
    PixelType type;
    bool has_alpha;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> alpha;
};

TEST(FormatsPng, ReadsEveryDepthAndColourType)
{
    // Grey samples below 8 bits are stretched to the full range: 2-bit 0x1B holds 0, 1, 2, 3,
    // which times 85 gives 0, 85, 170, 255, and 4-bit 0x0F 0x70 holds 0, 15, 7, which times 17
    // gives 0, 255, 119. Palette indices are unpacked to a byte each but not scaled, so the same
    // 0x1B gives 0, 1, 2, 3. In the 1-bit case just two bits of the second byte belong to the 10
    // pixels, which turns 0xFF into 0xC0.
    const PngReadCase cases[] = {
        // 1-bit grey has 1 = white like the frame; pad bits read as 0.
        {"1-bit grey",
         {10, 1, PNG_COLOR_TYPE_GRAY},
         {{0xB0, 0xFF}, {0x00, 0x40}},
         PixelType::Bilevel,
         false,
         {{0xB0, 0xC0}, {0x00, 0x40}},
         {}},
        {"2-bit grey scaled", {4, 2, PNG_COLOR_TYPE_GRAY}, {{0x1B}}, PixelType::Grey, false, {{0, 85, 170, 255}}, {}},
        {"4-bit grey scaled", {3, 4, PNG_COLOR_TYPE_GRAY}, {{0x0F, 0x70}}, PixelType::Grey, false, {{0, 255, 119}}, {}},
        {"8-bit grey", {3, 8, PNG_COLOR_TYPE_GRAY}, {{0, 9, 255}}, PixelType::Grey, false, {{0, 9, 255}}, {}},
        {"1-bit palette",
         {10, 1, PNG_COLOR_TYPE_PALETTE, false, 2},
         {{0x80, 0x40}},
         PixelType::Indexed,
         false,
         {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
         {}},
        {"2-bit palette",
         {4, 2, PNG_COLOR_TYPE_PALETTE, false, 4},
         {{0x1B}},
         PixelType::Indexed,
         false,
         {{0, 1, 2, 3}},
         {}},
        {"4-bit palette",
         {3, 4, PNG_COLOR_TYPE_PALETTE, false, 16},
         {{0x0F, 0xA0}},
         PixelType::Indexed,
         false,
         {{0, 15, 10}},
         {}},
        {"8-bit palette",
         {3, 8, PNG_COLOR_TYPE_PALETTE, false, 200},
         {{199, 0, 100}},
         PixelType::Indexed,
         false,
         {{199, 0, 100}},
         {}},
        {"RGB", {2, 8, PNG_COLOR_TYPE_RGB}, {{1, 2, 3, 4, 5, 6}}, PixelType::Rgb, false, {{1, 2, 3, 4, 5, 6}}, {}},
        {"grey alpha", {2, 8, PNG_COLOR_TYPE_GRAY_ALPHA}, {{1, 2, 3, 4}}, PixelType::Grey, true, {{1, 3}}, {{2, 4}}},
        {"RGBA",
         {2, 8, PNG_COLOR_TYPE_RGB_ALPHA},
         {{1, 2, 3, 4, 5, 6, 7, 8}},
         PixelType::Rgb,
         true,
         {{1, 2, 3, 5, 6, 7}},
         {{4, 8}}},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        // Each case overwrites the same file, so a failed write has to end the test; otherwise the
        // picture of the case before would be read and compared.
        const std::string path = dir.path("in.png");
        ASSERT_TRUE(write_raw_png(path, test.layout, test.file_rows)) << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().info.has_alpha, test.has_alpha) << test.label;
        EXPECT_EQ(read.value().rows, test.rows) << test.label;
        EXPECT_EQ(read.value().alpha, test.alpha) << test.label;
        EXPECT_EQ(read.value().info.palette.size(), static_cast<size_t>(test.layout.palette_size)) << test.label;
        // The guard keeps the index valid for files without a palette. Entry 1 has three different
        // components, so a swap of red, green and blue would show.
        if (test.layout.palette_size > 1) {
            EXPECT_EQ(read.value().info.palette[1], (PaletteEntry{1, 2, 254})) << test.label;
        }
    }
}

// 16-bit samples come out as v x 255 / 65535 rounded to nearest (the high
// byte alone would give 0 for 129), alpha too, and the reader says so; an
// interlaced file gives the same rows pass by pass as row by row.
TEST(FormatsPng, SixteenBitSamplesAreRounded)
{
    const std::string note = "16-bit samples reduced to 8 bits, v x 255 / 65535 rounded";
    // Dividing 65535 by 255 gives 257, so the result is v / 257 rounded. 0x0080 is 128, or 0.498,
    // and gives 0; 0x0081 gives 0.502 and so 1. 0x1234 is 4660, or 18.13, and gives 18; 0x8000
    // gives 127.502 and so 128, while 0x7FFF gives 127.498 and so 127. These pairs sit on either
    // side of a rounding step.
    const PngReadCase cases[] = {
        {"16-bit grey",
         {3, 16, PNG_COLOR_TYPE_GRAY},
         {{0x00, 0x80, 0x00, 0x81, 0xFF, 0xFF}},
         PixelType::Grey,
         false,
         {{0, 1, 255}},
         {}},
        {"16-bit RGBA",
         {1, 16, PNG_COLOR_TYPE_RGB_ALPHA},
         {{0x12, 0x34, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x81}},
         PixelType::Rgb,
         true,
         {{18, 128, 255}},
         {{1}}},
        {"16-bit grey alpha",
         {1, 16, PNG_COLOR_TYPE_GRAY_ALPHA},
         {{0x7F, 0xFF, 0xFE, 0xFF}},
         PixelType::Grey,
         true,
         {{127}},
         {{254}}},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path("in.png");
        ASSERT_TRUE(write_raw_png(path, test.layout, test.file_rows)) << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().rows, test.rows) << test.label;
        EXPECT_EQ(read.value().alpha, test.alpha) << test.label;
        // The whole list is compared, so the note must appear exactly once, also when both colour
        // and alpha were reduced.
        EXPECT_EQ(read.value().info.conversions, std::vector<std::string>{note}) << test.label;
    }

    // Interlaced, 9 x 7 RGBA of varied samples, against the rounding done here.
    std::vector<std::vector<uint8_t>> file_rows;
    std::vector<std::vector<uint8_t>> rows, alpha;
    // A fixed seed, so every run tests the same samples and a failure can be repeated.
    uint32_t state = 7;
    for (int y = 0; y < 7; ++y) {
        std::vector<uint8_t> file_row, row, alpha_row;
        for (int x = 0; x < 9; ++x) {
            for (int c = 0; c < 4; ++c) {
                // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The
                // sample is taken from bits 8 to 23 because the lowest bits of such a sequence
                // repeat after very few steps.
                state = state * 1103515245u + 12345u;
                const auto value = static_cast<uint16_t>(state >> 8);
                // PNG stores 16-bit samples with the most significant byte first, whatever the
                // machine's own order.
                file_row.insert(file_row.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
                // This is worked out in floating point, as a check that does not use the reader's
                // arithmetic. Since 257 is odd, no 16-bit value falls exactly halfway between two
                // results, so the way ties are rounded cannot cause a difference. The first three
                // channels then go to the colour row and the fourth to the alpha row.
                const auto rounded = static_cast<uint8_t>(std::lround(value * 255.0 / 65535.0));
                (c < 3 ? row : alpha_row).push_back(rounded);
            }
        }
        file_rows.push_back(file_row);
        rows.push_back(row);
        alpha.push_back(alpha_row);
    }
    const std::string path = dir.path("interlaced.png");
    ASSERT_TRUE(write_raw_png(path, {9, 16, PNG_COLOR_TYPE_RGB_ALPHA, true}, file_rows));
    // The same file goes through both ways of reading, and both must match rows computed without
    // any interlacing. A sample reduced twice, or a pass put in the wrong place, would show here.
    for (auto read : {read_image(path), read_image_whole(path)}) {
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value().rows, rows);
        EXPECT_EQ(read.value().alpha, alpha);
    }
}

// tRNS is kept as the file has it: a palette's opacities (opaque past the
// chunk's end), a grey key scaled with the samples, an RGB key; and the
// writer puts each back.
TEST(FormatsPng, TransparencyIsReadAndWrittenBack)
{
    TempDirectory dir;
    const std::string path = dir.path("in.png");
    // The palette has four entries but the chunk written holds one opacity, so the list expected
    // below shows that the reader fills it up to the palette's size.
    ASSERT_TRUE(write_raw_png(path, {2, 8, PNG_COLOR_TYPE_PALETTE, false, 4, true}, {{0, 3}}));
    auto palette = read_image(path);
    ASSERT_TRUE(palette.ok()) << palette.error().message;
    EXPECT_EQ(palette.value().info.palette_alpha, (std::vector<uint8_t>{0, 255, 255, 255}));
    EXPECT_FALSE(palette.value().info.colour_key);

    // Keys are written at the file's depth and expected at 8 bits, by the same scaling as the
    // samples: 5 of 15 becomes 85, and 1 of 1 becomes 255. A key left unscaled would no longer
    // match the pixels it makes transparent. The rows are all zero, since only the key is under
    // test.
    const struct {
        PngLayout layout;
        size_t bytes_per_row;
        PaletteEntry key;
    } keys[] = {
        {{2, 8, PNG_COLOR_TYPE_GRAY, false, 0, true, 200}, 2, {200, 200, 200}},
        {{4, 4, PNG_COLOR_TYPE_GRAY, false, 0, true, 5}, 2, {85, 85, 85}},
        {{8, 1, PNG_COLOR_TYPE_GRAY, false, 0, true, 1}, 1, {255, 255, 255}},
        {{2, 8, PNG_COLOR_TYPE_RGB, false, 0, true, 7}, 6, {7, 7, 7}},
    };
    for (const auto &test : keys) {
        ASSERT_TRUE(write_raw_png(path, test.layout, {std::vector<uint8_t>(test.bytes_per_row, 0)}));
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << read.error().message;
        // This has to be an ASSERT: the next line dereferences the optional key.
        ASSERT_TRUE(read.value().info.colour_key) << test.layout.bit_depth;
        EXPECT_EQ(*read.value().info.colour_key, test.key) << test.layout.bit_depth;
        EXPECT_TRUE(read.value().info.palette_alpha.empty());
    }

    // Written back: opacities (trailing opaque entries may be left out) and keys.
    Image indexed = make_image(PixelType::Indexed, 6, 3, false, 5);
    // The two trailing 255s may be dropped from the file, but the 255 at index 1 must be stored
    // because the 0 after it depends on its position. Reading back has to restore all five
    // entries.
    indexed.info.palette_alpha = {10, 255, 0, 255, 255};
    Image grey = make_image(PixelType::Grey, 6, 3);
    grey.info.colour_key = PaletteEntry{9, 9, 9};
    Image rgb = make_image(PixelType::Rgb, 6, 3);
    rgb.info.colour_key = PaletteEntry{1, 2, 3};
    Image bilevel = make_image(PixelType::Bilevel, 6, 3);
    // Black is sample 0 in a bilevel frame, so this key checks that a key of zero is kept apart
    // from having no key.
    bilevel.info.colour_key = PaletteEntry{0, 0, 0};
    for (const Image &image : {indexed, grey, rgb, bilevel}) {
        const std::string out = dir.path("out.png");
        // write_image returns an error when there is one, so a false result is the success here.
        ASSERT_FALSE(write_image(out, image)) << describe(image.info.type);
        auto read = read_image(out);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value().rows, image.rows) << describe(image.info.type);
        // Both transparency fields are compared for each of the four images, so a writer that put
        // an opacity list where a key belongs, or the reverse, would be caught.
        EXPECT_EQ(read.value().info.palette_alpha, image.info.palette_alpha) << describe(image.info.type);
        EXPECT_EQ(read.value().info.colour_key, image.info.colour_key) << describe(image.info.type);
    }
}

// An interlaced file must give the same rows as the same picture stored
// plainly, whether read row by row (buffered whole) or pass by pass into a
// row store (as fxhost reads it), at widths and heights where passes are
// empty.
TEST(FormatsPng, InterlacedMatchesPlain)
{
    struct Case {
        const char *label;
        PngLayout layout;
        size_t bytes_per_row;
    };
    // Row sizes are rounded up to whole bytes: 21 one-bit pixels take 3 bytes, and 9 four-bit
    // pixels take 36 bits, so 5 bytes. At one pixel wide, the Adam7 passes that start at columns
    // 4, 2 and 1 are empty; at three wide, the one starting at column 4 is. The palette case has
    // 16 entries so that any 4-bit value in the generated data is a valid index.
    const Case cases[] = {
        {"RGB", {37, 8, PNG_COLOR_TYPE_RGB}, 37 * 3},
        {"RGBA", {11, 8, PNG_COLOR_TYPE_RGB_ALPHA}, 11 * 4},
        {"1-bit grey", {21, 1, PNG_COLOR_TYPE_GRAY}, 3},
        {"4-bit palette", {9, 4, PNG_COLOR_TYPE_PALETTE, false, 16}, 5},
        {"grey+alpha", {6, 8, PNG_COLOR_TYPE_GRAY_ALPHA}, 6 * 2},
        {"one pixel wide", {1, 8, PNG_COLOR_TYPE_GRAY}, 1},
        {"three pixels wide, 2-bit grey", {3, 2, PNG_COLOR_TYPE_GRAY}, 1},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        // Three rows for the narrowest image also leave empty the pass that starts at row 4.
        // Nineteen rows are more than two of Adam7's 8-row blocks and end partway through a third.
        std::vector<std::vector<uint8_t>> file_rows(test.layout.width == 1 ? 3 : 19,
                                                    std::vector<uint8_t>(test.bytes_per_row));
        uint8_t value = 7;
        for (auto &row : file_rows) {
            for (auto &byte : row) {
                // Carried on across rows, starting 7, 228, 167, 68. The sequence repeats after 16
                // bytes and none of the row sizes above is a multiple of 16, so neighbouring rows
                // differ in their bytes and a row delivered in the wrong place can be noticed.
                value = static_cast<uint8_t>(value * 31 + 11);
                byte = value;
            }
        }
        // A copy with one flag changed, so that the two files differ only in the order their
        // pixels are stored.
        PngLayout interlaced = test.layout;
        interlaced.interlaced = true;
        ASSERT_TRUE(write_raw_png(dir.path("plain.png"), test.layout, file_rows)) << test.label;
        ASSERT_TRUE(write_raw_png(dir.path("interlaced.png"), interlaced, file_rows)) << test.label;
        auto plain = read_image(dir.path("plain.png"));
        auto woven = read_image(dir.path("interlaced.png"));
        ASSERT_TRUE(plain.ok()) << test.label << ": " << plain.error().message;
        ASSERT_TRUE(woven.ok()) << test.label << ": " << woven.error().message;
        // The plain file serves as the reference, so no expected pixels have to be spelled out;
        // that plain files are decoded correctly is the matter of the depth and colour type test.
        EXPECT_EQ(woven.value().rows, plain.value().rows) << test.label;
        EXPECT_EQ(woven.value().alpha, plain.value().alpha) << test.label;
        auto passes = read_image_whole(dir.path("interlaced.png"));
        ASSERT_TRUE(passes.ok()) << test.label << ": " << passes.error().message;
        EXPECT_EQ(passes.value().rows, plain.value().rows) << test.label;
        EXPECT_EQ(passes.value().alpha, plain.value().alpha) << test.label;
    }
}

TEST(FormatsPng, RefusesUnsupportedKinds)
{
    struct Case {
        PngLayout layout;
        size_t bytes_per_row;
        std::string message;
    };
    // Two 16-bit grey samples make 4 bytes per row. The key keeps its default of 0, yet the file
    // is still refused: reducing samples to 8 bits makes several 16-bit values equal, so one key
    // could then match pixels it did not match before.
    const Case cases[] = {
        {{2, 16, PNG_COLOR_TYPE_GRAY, false, 0, true},
         4,
         "a colour key (tRNS) in a 16-bit image cannot be kept at 8 bits; convert the transparency to an alpha "
         "channel or the image to 8 bits first"},
    };
    TempDirectory dir;
    const std::string path = dir.path("input.png");
    for (const auto &test : cases) {
        ASSERT_TRUE(write_raw_png(path, test.layout, {std::vector<uint8_t>(test.bytes_per_row, 0)})) << test.message;
        // Opening alone must fail, before a caller has asked for a row or started an output.
        auto reader = open_image(path);
        ASSERT_FALSE(reader.ok()) << test.message;
        EXPECT_EQ(reader.error().message, path + ": " + test.message);
    }
}

TEST(FormatsPng, PaletteIndexBeyondThePaletteFailsTheRow)
{
    TempDirectory dir;
    const std::string path = dir.path("index.png");
    // The first row is valid and the bad index is in the middle of the second, so the message must
    // name row 2, counted from 1. The file can be made at all because write_raw_png turns off
    // libpng's own index check.
    ASSERT_TRUE(write_raw_png(path, {3, 8, PNG_COLOR_TYPE_PALETTE, false, 2}, {{0, 1, 0}, {1, 5, 0}}));
    auto read = read_image(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, path + ": palette index 5 is beyond the 2-entry palette (row 2 of 2)");
}

// Reads the IHDR and palette of a PNG through libpng.
struct PngHeader {
    // The starting values match no real PNG: depth 0 does not exist, and the colour type starts at
    // -1 because 0 is grey. A file that cannot be opened therefore fails the comparisons instead
    // of passing as a grey image.
    int bit_depth = 0;
    int colour_type = -1;
    int palette_size = 0;
};

PngHeader read_png_header(const std::string &path)
{
    PngHeader header;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return header;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // This reads the chunks before the image data and stops there, which is enough for the
        // header and the palette.
        png_read_info(png, info);
        header.bit_depth = png_get_bit_depth(png, info);
        header.colour_type = png_get_color_type(png, info);
        png_colorp entries = nullptr;
        // The entries stay owned by the info structure and go with it below, so only their number
        // is taken out. A return of 0 means there is no palette.
        if (png_get_PLTE(png, info, &entries, &header.palette_size) == 0) {
            header.palette_size = 0;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return header;
}

TEST(FormatsPng, WritesTheMatchingColourTypeAndDepth)
{
    struct Case {
        PixelType type;
        bool has_alpha;
        size_t palette_size;
        int bit_depth;
        int colour_type;
    };
    // An indexed image gets the smallest depth that can hold its indices: 2 entries fit in 1 bit,
    // 3 need 2 bits, 5 need 4 and 17 need 8. The sizes 3, 5 and 17 each lie one above what the
    // next smaller depth can hold.
    const Case cases[] = {
        {PixelType::Bilevel, false, 0, 1, PNG_COLOR_TYPE_GRAY},
        {PixelType::Grey, false, 0, 8, PNG_COLOR_TYPE_GRAY},
        {PixelType::Grey, true, 0, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
        {PixelType::Rgb, false, 0, 8, PNG_COLOR_TYPE_RGB},
        {PixelType::Rgb, true, 0, 8, PNG_COLOR_TYPE_RGB_ALPHA},
        {PixelType::Indexed, false, 2, 1, PNG_COLOR_TYPE_PALETTE},
        {PixelType::Indexed, false, 3, 2, PNG_COLOR_TYPE_PALETTE},
        {PixelType::Indexed, false, 5, 4, PNG_COLOR_TYPE_PALETTE},
        {PixelType::Indexed, false, 17, 8, PNG_COLOR_TYPE_PALETTE},
    };
    TempDirectory dir;
    const std::string path = dir.path("out.png");
    for (const auto &test : cases) {
        const std::string label = describe(test.type) + (test.has_alpha ? " with alpha" : "") + ", palette " +
                                  std::to_string(test.palette_size);
        ASSERT_FALSE(write_image(path, make_image(test.type, 7, 2, test.has_alpha, test.palette_size))) << label;
        // The header is read through libpng and not through open_image, so a mistake shared by
        // this library's writer and reader could not hide itself.
        const PngHeader header = read_png_header(path);
        EXPECT_EQ(header.bit_depth, test.bit_depth) << label;
        EXPECT_EQ(header.colour_type, test.colour_type) << label;
        // The palette must keep its exact length and not be padded to fill the depth: 5 entries
        // stay 5, though 4 bits could address 16.
        EXPECT_EQ(header.palette_size, static_cast<int>(test.palette_size)) << label;
    }
}

TEST(FormatsPng, WriterRefusesAnIndexBeyondThePalette)
{
    TempDirectory dir;
    Image image = make_image(PixelType::Indexed, 4, 1, false, 5);
    // Valid indices for five entries are 0 to 4. Unlike the reader's message for the same fault,
    // the writer's names no row.
    image.rows[0][2] = 7;
    auto error = write_image(dir.path("out.png"), image);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, dir.path("out.png") + ": palette index 7 is beyond the 5-entry palette");
}

// A flipped bit inside the image data breaks a checksum: an error, never
// a quietly different picture. Rows before the check may already have been
// delivered; the failure comes on the last row at the latest.
TEST(FormatsPng, CorruptImageDataIsAnError)
{
    TempDirectory dir;
    const std::string path = dir.path("corrupt.png");
    ASSERT_FALSE(write_image(path, make_image(PixelType::Rgb, 40, 30)));
    std::vector<uint8_t> bytes = read_file(path);
    const std::string idat = "IDAT";
    // In a PNG chunk the type letters come just before the data, so 40 bytes from here is 36 bytes
    // into the compressed data, beyond the two-byte zlib header at its start.
    auto at = std::search(bytes.begin(), bytes.end(), idat.begin(), idat.end());
    // Checked before the iterator is moved on, since stepping past the end of the vector would be
    // undefined.
    ASSERT_NE(at, bytes.end());
    *(at + 40) ^= 0x10;
    write_file(path, bytes);
    auto read = read_image(path);
    ASSERT_FALSE(read.ok());
    // Only the start of the message is fixed. What follows depends on whether the decompressor or
    // the chunk's checksum notices the damage first.
    EXPECT_TRUE(contains(read.error().message, path + ": IDAT: ")) << read.error().message;
}

// Headers that claim huge images over almost no data: refused at open when
// beyond the interface's limits, else a clean failure on the first row.
TEST(FormatsPng, HugeDeclaredSizesFailCleanly)
{
    struct Case {
        png_uint_32 width;
        png_uint_32 height;
        int colour_type;
        bool interlaced;
        std::string message; // after "<path>: "
    };
    // The size limits are met one at a time. 20000 pixels a side is allowed, but 20000 x 3 colour
    // bytes is over 32767 per line, with alpha left out of the count. 30000000 x 3 is 90000000
    // bytes, so the row limit speaks before the limit on sides. The 16000 x 16000 and 4000 x 30000
    // images are within all of these, so they get as far as row 1 and fail for lack of data.
    const Case cases[] = {
        {20000, 20000, PNG_COLOR_TYPE_RGB_ALPHA, true,
         "the image has a line of 20000 RGB pixels, 60000 bytes, more than the interface's 32767 bytes per line"},
        {16000, 16000, PNG_COLOR_TYPE_GRAY, true, "file is truncated (row 1 of 16000)"},
        {30000000, 3, PNG_COLOR_TYPE_RGB, false,
         "image width 30000000 is too large (90000000 bytes per row, limit 67108864)"},
        {4000, 2000000000, PNG_COLOR_TYPE_GRAY_ALPHA, false,
         "the image has 4000 x 2000000000 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {4000, 30000, PNG_COLOR_TYPE_GRAY_ALPHA, false, "file is truncated (row 1 of 30000)"},
    };
    TempDirectory dir;
    const std::string path = dir.path("huge.png");
    for (const auto &test : cases) {
        ASSERT_TRUE(write_png_header_only(path, test.width, test.height, test.colour_type, test.interlaced))
            << test.message;
        // read_image both opens the file and reads its rows, so one check covers both stages; a
        // message naming row 1 shows that the open succeeded.
        auto read = read_image(path);
        ASSERT_FALSE(read.ok()) << test.message;
        EXPECT_EQ(read.error().message, path + ": " + test.message);
    }
}

} // namespace
} // namespace host::formats::testing
