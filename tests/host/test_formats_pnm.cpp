// PNM and PAM against hand-written files: bit polarity, header syntax
// (comments, whitespace, PAM fields), the exact bytes written, and every
// refusal of an unsupported or malformed header.
#include "formats_test_support.h"

namespace host::formats::testing {
namespace {

// Joins a text header and binary samples into one file image. The samples come as a separate
// vector because they often hold zero bytes, at which a string made from a literal would end.
std::vector<uint8_t> bytes_of(const std::string &header, const std::vector<uint8_t> &raster)
{
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raster.begin(), raster.end());
    return bytes;
}

// A file and the rows it must give. The height has no field of its own; it shows in the number of
// expected rows. The label comes last and is used in failure messages.
struct ReadCase {
    std::string header;
    std::vector<uint8_t> raster;
    PixelType type;
    bool has_alpha;
    int32_t width;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> alpha;
    const char *label;
};

TEST(FormatsPnm, ReadsRowsInFrameLayout)
{
    // The 13-pixel PBM rows take two bytes with three pad bits: 0x00 0x00 inverts to 0xFF 0xFF,
    // and clearing the pad leaves 0xFF 0xF8. PAM instead stores a byte per sample with 1 as white,
    // so 1, 0, 1 packs to binary 101, which is 0xA0. Several rasters begin with 9, the code of a
    // tab: just one whitespace byte may be consumed after maxval, or that sample would be lost.
    const ReadCase cases[] = {
        // PBM: 1 = black in the file, 1 = white in the frame; pad bits read as 0.
        {"P4\n13 2\n",
         {0xFF, 0xFF, 0x00, 0x00},
         PixelType::Bilevel,
         false,
         13,
         {{0x00, 0x00}, {0xFF, 0xF8}},
         {},
         "PBM inverted, pad cleared"},
        {"P4\n8 1\n", {0x81}, PixelType::Bilevel, false, 8, {{0x7E}}, {}, "PBM one byte"},
        {"P5\n3 1\n255\n", {0, 128, 255}, PixelType::Grey, false, 3, {{0, 128, 255}}, {}, "PGM"},
        {"P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}, PixelType::Rgb, false, 2, {{1, 2, 3, 4, 5, 6}}, {}, "PPM"},
        // Comments and odd whitespace anywhere before the raster.
        {"P5\n# made by hand\n2 1\n255\n", {9, 8}, PixelType::Grey, false, 2, {{9, 8}}, {}, "comment line"},
        {"P5 #a\n2#b\n\t1 # c\n255\n", {9, 8}, PixelType::Grey, false, 2, {{9, 8}}, {}, "comments between"},
        {"P5\n2 1\n255#ends the header\n", {9, 8}, PixelType::Grey, false, 2, {{9, 8}}, {}, "comment after maxval"},
        {"P6\r\n1\r\n1\r\n255 ", {7, 8, 9}, PixelType::Rgb, false, 1, {{7, 8, 9}}, {}, "CR LF and space"},
        // PAM, including tuple types with alpha carried as an alpha row.
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
         {1, 0, 1},
         PixelType::Bilevel,
         false,
         3,
         {{0xA0}},
         {},
         "PAM black and white, 1 = white"},
        {"P7\n# comment\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
         {5, 6},
         PixelType::Grey,
         false,
         2,
         {{5, 6}},
         {},
         "PAM grey"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
         {10, 20, 30, 40},
         PixelType::Cmyk,
         false,
         1,
         {{10, 20, 30, 40}},
         {},
         "PAM CMYK"},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         {1, 2, 3, 4, 5, 6, 7, 8},
         PixelType::Rgb,
         true,
         2,
         {{1, 2, 3, 5, 6, 7}},
         {{4, 8}},
         "PAM RGB alpha"},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
         {1, 2, 3, 4},
         PixelType::Grey,
         true,
         2,
         {{1, 3}},
         {{2, 4}},
         "PAM grey alpha"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         {1, 2, 3},
         PixelType::Rgb,
         false,
         1,
         {{1, 2, 3}},
         {},
         "PAM without tuple type, three channels"},
        {"P7\n  WIDTH   2  \n\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE\tGRAYSCALE_ALPHA \nENDHDR\n",
         {1, 2, 3, 4},
         PixelType::Grey,
         true,
         2,
         {{1, 3}},
         {{2, 4}},
         "PAM spacing and blank lines"},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        // The name has no extension, so the reader has to recognise the format from the first
        // bytes of the file.
        const std::string path = dir.path("in");
        write_file(path, bytes_of(test.header, test.raster));
        auto read = read_image(path);
        // The check comes before any use of value(), and the label tells which of the table's
        // files failed.
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().info.has_alpha, test.has_alpha) << test.label;
        EXPECT_EQ(read.value().info.width, test.width) << test.label;
        EXPECT_EQ(read.value().rows, test.rows) << test.label;
        EXPECT_EQ(read.value().alpha, test.alpha) << test.label;
    }
}

// Samples of any maxval, one or two bytes (most significant first), binary
// or plain, come out on the frames' scale as v x 255 / maxval rounded to
// nearest, and the reader says so once; maxval 255 and bilevel files are
// delivered as they are.
TEST(FormatsPnm, RescalesAnyMaxvalAndReadsPlainFiles)
{
    // Like ReadCase, with the expected conversion note added. For plain files the samples are text
    // and sit in the header string, which leaves the raster empty.
    struct Case {
        std::string header;
        std::vector<uint8_t> raster;
        PixelType type;
        bool has_alpha;
        std::vector<std::vector<uint8_t>> rows;
        std::vector<std::vector<uint8_t>> alpha;
        std::string conversion; // "" when none is reported
        const char *label;
    };
    const std::string sixteen = "16-bit samples (maxval 65535) reduced to 8 bits, v x 255 / 65535 rounded";
    // A maxval above 255 means two bytes per sample. With 1023, the value 2 gives 0.499 and so 0,
    // 3 gives 0.748 and so 1, and 512 gives 127.6 and so 128. With 4, the value 2 gives exactly
    // 127.5, which must round up to 128. In the plain PBM, 10110 inverts to 01001, packed as 0x48,
    // and its second row is spread over two lines, since line breaks do not end a row. The PAM
    // tuple type GRAYSCALE keeps maxval 1 grey, so 1 becomes 255 rather than a packed bit.
    const Case cases[] = {
        // 128 / 257 rounds to 0, 129 / 257 to 1; the high byte alone would give 0 for both.
        {"P5\n5 1\n65535\n",
         {0x00, 0x00, 0x00, 0x80, 0x00, 0x81, 0x7F, 0xFF, 0xFF, 0xFF},
         PixelType::Grey,
         false,
         {{0, 0, 1, 127, 255}},
         {},
         sixteen,
         "PGM 16-bit"},
        {"P5\n5 1\n1023\n",
         {0x00, 0x02, 0x00, 0x03, 0x02, 0x00, 0x03, 0xFC, 0x03, 0xFF},
         PixelType::Grey,
         false,
         {{0, 1, 128, 254, 255}},
         {},
         "samples rescaled from maxval 1023 to 255, v x 255 / 1023 rounded",
         "PGM maxval 1023"},
        {"P6\n1 1\n15\n",
         {7, 8, 15},
         PixelType::Rgb,
         false,
         {{119, 136, 255}},
         {},
         "samples rescaled from maxval 15 to 255, v x 255 / 15 rounded",
         "PPM maxval 15"},
        {"P2\n3 2\n255\n0 128\n 255\n# a comment\n1\t2 3",
         {},
         PixelType::Grey,
         false,
         {{0, 128, 255}, {1, 2, 3}},
         {},
         "",
         "plain PGM"},
        {"P3\n2 1\n4\n0 1 2 3 4\n4\n",
         {},
         PixelType::Rgb,
         false,
         {{0, 64, 128, 191, 255, 255}},
         {},
         "samples rescaled from maxval 4 to 255, v x 255 / 4 rounded",
         "plain PPM maxval 4"},
        // Plain PBM digits need no space between them; 1 = black.
        {"P1\n5 2\n10110\n1 1 1\n0 0\n", {}, PixelType::Bilevel, false, {{0x48}, {0x18}}, {}, "", "plain PBM"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
         {0x80, 0x00, 0x00, 0x81},
         PixelType::Grey,
         true,
         {{128}},
         {{1}},
         sixteen,
         "PAM grey alpha 16-bit"},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE GRAYSCALE\nENDHDR\n",
         {1, 0},
         PixelType::Grey,
         false,
         {{255, 0}},
         {},
         "samples rescaled from maxval 1 to 255, v x 255 / 1 rounded",
         "PAM grey maxval 1"},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path("in");
        write_file(path, bytes_of(test.header, test.raster));
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        EXPECT_EQ(read.value().info.type, test.type) << test.label;
        EXPECT_EQ(read.value().info.has_alpha, test.has_alpha) << test.label;
        EXPECT_EQ(read.value().rows, test.rows) << test.label;
        EXPECT_EQ(read.value().alpha, test.alpha) << test.label;
        // An empty string stands for an empty list, not for a list holding one empty note, so
        // files that need no rescaling must report nothing at all.
        const std::vector<std::string> conversions =
            test.conversion.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.conversion};
        EXPECT_EQ(read.value().info.conversions, conversions) << test.label;
    }
}

// Repeated TUPLTYPE lines are joined with a space.
TEST(FormatsPnm, SplitTupleTypeJoinsWithSpace)
{
    TempDirectory dir;
    const std::string path = dir.path("split.pam");
    // The rest of the header is valid and its single sample is present, so the tuple type is the
    // one thing left to refuse. Joined without a space, the two parts would read GRAYSCALE and the
    // file would be accepted.
    write_file(path,
               bytes_of("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE SCALE\nENDHDR\n", {0}));
    auto reader = open_image(path);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message, path +
                                          ": PAM tuple type 'GRAY SCALE' is not supported"
                                          " (only BLACKANDWHITE, GRAYSCALE, RGB, CMYK, GRAYSCALE_ALPHA or RGB_ALPHA)");
}

// An image and the complete file it must produce. The extension in name chooses the format, and
// the same name is used for the file on disk and for the one in memory.
struct WriteCase {
    const char *name;
    PixelType type;
    bool has_alpha;
    int32_t width;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> alpha;
    std::vector<uint8_t> file;
};

TEST(FormatsPnm, WritesExactBytes)
{
    // The first case undoes the PBM reading rule: 0xF0 0x08 inverts to 0x0F 0xF7, and clearing the
    // three pad bits gives 0x0F 0xF0. A .pnm name takes its kind from the pixels, here P4 for
    // bilevel, and the extension may be in capitals. PAM unpacks 0xA0 to the bytes 1, 0, 1, and
    // weaves the alpha row back in after each grey sample: 10, 1, 20, 2.
    const WriteCase cases[] = {
        {"a.pbm", PixelType::Bilevel, false, 13, {{0xF0, 0x08}}, {}, bytes_of("P4\n13 1\n", {0x0F, 0xF0})},
        {"a.pnm", PixelType::Bilevel, false, 8, {{0xFF}, {0x00}}, {}, bytes_of("P4\n8 2\n", {0x00, 0xFF})},
        {"a.pgm", PixelType::Grey, false, 3, {{0, 7, 255}}, {}, bytes_of("P5\n3 1\n255\n", {0, 7, 255})},
        {"a.PPM", PixelType::Rgb, false, 1, {{1, 2, 3}}, {}, bytes_of("P6\n1 1\n255\n", {1, 2, 3})},
        {"a.pam",
         PixelType::Bilevel,
         false,
         3,
         {{0xA0}},
         {},
         bytes_of("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {1, 0, 1})},
        {"b.pam",
         PixelType::Cmyk,
         false,
         1,
         {{4, 3, 2, 1}},
         {},
         bytes_of("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", {4, 3, 2, 1})},
        {"c.pam",
         PixelType::Grey,
         true,
         2,
         {{10, 20}},
         {{1, 2}},
         bytes_of("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {10, 1, 20, 2})},
    };
    TempDirectory dir;
    // Shared by all cases on purpose, so that each one writes into a buffer that may already be
    // larger than it needs.
    MemoryFile memory;
    for (const auto &test : cases) {
        Image image;
        image.info.type = test.type;
        image.info.width = test.width;
        // The height is taken from the rows, so the header and the number of write_row calls in
        // the loop below cannot disagree.
        image.info.height = static_cast<int32_t>(test.rows.size());
        image.info.has_alpha = test.has_alpha;
        image.rows = test.rows;
        image.alpha = test.alpha;
        const std::string path = dir.path(test.name);
        auto error = write_image(path, image);
        ASSERT_FALSE(error) << test.name << ": " << error->message;
        // The whole file is compared, so a stray byte after the raster fails as surely as a wrong
        // one within it.
        EXPECT_EQ(read_file(path), test.file) << test.name;
        // The same bytes written in memory, into the room the file before
        // left (poisoned, to tell written bytes from old ones).
        std::fill(memory.bytes.begin(), memory.bytes.end(), uint8_t{0xA5});
        // The name serves only to pick the format and to start error messages; the output goes to
        // the buffer.
        auto writer = create_image_in_memory(memory, test.name, image.info);
        ASSERT_TRUE(writer.ok()) << test.name << ": " << writer.error().message;
        for (size_t y = 0; y < image.rows.size(); ++y) {
            // Without alpha the second pointer is null; image.alpha is empty then and must not be
            // indexed.
            ASSERT_TRUE(
                writer.value()->write_row(image.rows[y].data(), test.has_alpha ? image.alpha[y].data() : nullptr));
        }
        // The result is complete only after finish, so the size and bytes are looked at after this
        // call.
        ASSERT_TRUE(writer.value()->finish()) << test.name;
        // Checked first because the next statement builds a range of that length from the buffer
        // and would run past its end otherwise.
        ASSERT_LE(memory.size, memory.bytes.size()) << test.name;
        // Only the first memory.size bytes are the file. The buffer may be longer, and what lies
        // beyond is left from before, so comparing all of it would be wrong.
        EXPECT_EQ(
            std::vector<uint8_t>(memory.bytes.begin(), memory.bytes.begin() + static_cast<ptrdiff_t>(memory.size)),
            test.file)
            << test.name << " in memory";
    }
    // A format written as one structure is not written in memory.
    ImageInfo grey;
    grey.width = grey.height = 1;
    // The refusal has to come when the writer is created, before any row is given to it.
    auto tiff = create_image_in_memory(memory, "a.tif", grey);
    ASSERT_FALSE(tiff.ok());
    EXPECT_EQ(tiff.error().message, "a.tif: this format is not written to memory");
}

// A complete file, not just its header, and the error that opening it must give.
struct RefusedCase {
    std::string bytes;
    std::string message; // after "<path>: "
};

TEST(FormatsPnm, RefusesUnsupportedAndMalformedHeaders)
{
    // Many of these files have no samples at all, yet the message is about the header field, so
    // the fields are checked before the length of the data. The 23-digit height is reported as
    // 1099511627777, which is 2^40 + 1: the number stops growing there instead of wrapping round
    // to something that looks valid. The RGB_ALPHA image has 60000000 colour bytes per row, under
    // the limit of 67108864, so it is refused for its side of 20000000 pixels.
    const RefusedCase cases[] = {
        {"P5\n1 1\n0\n", "invalid maxval 0"},
        {"P5\n1 1\n70000\n", "invalid maxval 70000"},
        {"P5\n0 5\n255\n", "invalid image width 0"},
        {"P4\n5 0\n", "invalid image height 0"},
        {"P5\n100000000 100000000\n255\n",
         "image width 100000000 is too large (100000000 bytes per row, limit 67108864)"},
        {"P6\n3000000000 1\n255\n", "image width 3000000000 is too large"},
        {"P5\n1 99999999999999999999999\n255\n", "image height 1099511627777 is too large"},
        {"P5\nx 1\n255\n", "invalid header: expected a number for the width"},
        {"P5\n1 -1\n255\n", "invalid header: expected a number for the height"},
        {"P5\n12x 1\n255\n", "invalid header: unexpected character after the width"},
        {"P5\n1 1", "file is truncated (in the header)"},
        {"P6\n# only a comment", "file is truncated (in the header)"},
        {"P8\n1 1\n", "unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)"},
        {"P7 WIDTH 1\n", "invalid PAM header: P7 must be followed by a newline"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", "file is truncated (in the header)"},
        {"P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "invalid PAM header: no WIDTH"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", "invalid PAM header: no MAXVAL"},
        {"P7\nWIDTH one\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "invalid PAM header: WIDTH is not a number"},
        {"P7\nWIDTH 1\nCOLOUR 1\nENDHDR\n", "invalid PAM header: unknown field 'COLOUR'"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n", "PAM header has no TUPLTYPE for DEPTH 4"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
         "PAM tuple type RGB needs DEPTH 3, not 2"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
         "PAM tuple type BLACKANDWHITE needs MAXVAL 1, not 255"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n",
         "PAM tuple type 'BLACKANDWHITE_ALPHA' is not supported"
         " (only BLACKANDWHITE, GRAYSCALE, RGB, CMYK, GRAYSCALE_ALPHA or RGB_ALPHA)"},
        {"P7\nWIDTH 0\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", "invalid image width 0"},
        {"P7\nWIDTH 20000000\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         "the image has 20000000 x 1 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {"P7\n" + std::string(2000, 'W') + "\n", "invalid PAM header: line too long"},
    };
    TempDirectory dir;
    const std::string path = dir.path("bad");
    for (const auto &test : cases) {
        write_file(path, test.bytes);
        // No row is asked for: all of these must be found while opening. The full message is
        // compared, so a file refused for a different reason than intended fails too.
        auto reader = open_image(path);
        ASSERT_FALSE(reader.ok()) << test.message;
        EXPECT_EQ(reader.error().message, path + ": " + test.message);
    }
}

// A file whose header is acceptable and whose samples go wrong at a known row. The rows before
// failing_row must still be readable.
struct RowFailureCase {
    std::string bytes;
    int32_t failing_row; // 1-based
    std::string message; // after "<path>: "
};

// The raster is uncompressed, so a file too short for the size its header
// declares is refused at once, before anything is allocated for the rows
// (a 116-byte PAM header may claim 32767 x 32767 pixels).
TEST(FormatsPnm, DeclaredSizesMustBeBackedByTheFile)
{
    // The largest image that the limit on sides allows, 32767 x 32767, which at one byte per pixel
    // is 1073676289 bytes.
    const std::string pam_header = "P7\nWIDTH 32767\nHEIGHT 32767\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    // The first case needs 4 x 3 x 40 = 480 bytes and gets 16 rows of 12 plus 5, which is 197. PBM
    // rows are rounded up to whole bytes, so 32767 pixels take 4096 bytes and the image 4096 x
    // 32767 = 134213632. The PBM of 100000000 pixels a side shows that the limit on sides is
    // tested before the length: its data is missing as well, but that is not what gets reported.
    const struct {
        std::string bytes;
        std::string message; // after "<path>: "
    } cases[] = {
        {"P6\n4 40\n255\n" + std::string(16 * 12 + 5, '\x10'),
         "file is truncated: the header declares 4 x 40 pixels, 480 bytes, but only 197 follow"},
        {"P5\n2 2\n255\n", "file is truncated: the header declares 2 x 2 pixels, 4 bytes, but only 0 follow"},
        {"P4\n100000000 100000000\n",
         "the image has 100000000 x 100000000 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {"P4\n32767 32767\n",
         "file is truncated: the header declares 32767 x 32767 pixels, 134213632 bytes, but only 0 follow"},
        {pam_header + std::string(30, '\x80'),
         "file is truncated: the header declares 32767 x 32767 pixels, 1073676289 bytes, but only 30 follow"},
    };
    TempDirectory dir;
    const std::string path = dir.path("in.pnm");
    for (const auto &test : cases) {
        write_file(path, test.bytes);
        auto reader = open_image(path);
        // The failure belongs to the open, so a caller cannot start on an image whose end is known
        // to be missing.
        ASSERT_FALSE(reader.ok()) << test.message;
        EXPECT_EQ(reader.error().message, path + ": " + test.message);
    }
}

TEST(FormatsPnm, ReportsTheRowThatCannotBeRead)
{
    // The P5 string is given its length of 16 because its last byte is zero, where a plain literal
    // would end; its samples are 0x03FF, or 1023, which is allowed, and 0x0400, or 1024, which is
    // not. In plain PBM each digit is a sample, so 102 is read as 1, 0, 2 and fails on the 2. Text
    // samples vary in length, so the missing number in the P3 file is noticed only when its row is
    // read.
    const RowFailureCase cases[] = {
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x02\x01", 1,
         "sample value 2 exceeds maxval 1 (row 1 of 1)"},
        {std::string("P5\n1 2\n1023\n\x03\xFF\x04\x00", 16), 2, "sample value 1024 exceeds maxval 1023 (row 2 of 2)"},
        {"P2\n2 2\n100\n1 2\n3 101\n", 2, "sample value 101 exceeds maxval 100 (row 2 of 2)"},
        {"P3\n1 2\n255\n1 2 3\n4 5\n", 2, "file is truncated (row 2 of 2)"},
        {"P2\n2 1\n255\n1 x\n", 1, "invalid plain PNM data: expected a number (row 1 of 1)"},
        {"P1\n3 1\n102\n", 1, "sample value 2 exceeds maxval 1 (row 1 of 1)"},
    };
    TempDirectory dir;
    // One name with a .ppm ending serves P7, P5, P2, P3 and P1 files alike, which shows that the
    // extension does not affect reading.
    const std::string path = dir.path("in.ppm");
    for (const auto &test : cases) {
        write_file(path, test.bytes);
        auto reader = open_image(path);
        // The open must succeed here, in contrast to the header tests: these faults lie in the
        // samples and are met when their row is decoded.
        ASSERT_TRUE(reader.ok()) << test.message << ": " << reader.error().message;
        const ImageInfo info = reader.value()->info();
        // Sized from the reader's own description of the image, so the buffer fits whichever pixel
        // type the case has.
        std::vector<uint8_t> row(pixel_row_bytes(info));
        // Reads the good rows first. With failing_row at 1 the loop does not run and the very
        // first read must fail.
        for (int32_t y = 1; y < test.failing_row; ++y) {
            auto read = reader.value()->read_row(row.data(), nullptr);
            ASSERT_TRUE(read) << test.message << ": row " << y << ": " << read.error().message;
        }
        // The alpha pointer can be null because none of these files has an alpha channel.
        auto read = reader.value()->read_row(row.data(), nullptr);
        ASSERT_FALSE(read) << test.message;
        EXPECT_EQ(read.error().message, path + ": " + test.message);
        // Once failed, the reader stays failed.
        auto again = reader.value()->read_row(row.data(), nullptr);
        ASSERT_FALSE(again);
        // The message includes the row number, so equality also shows that a failed read does not
        // move on to the next row or turn into an error about the end of the image.
        EXPECT_EQ(again.error().message, read.error().message);
    }
}

} // namespace
} // namespace host::formats::testing
