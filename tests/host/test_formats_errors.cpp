// The format-neutral behaviour: recognising input by content, choosing
// output by extension, refusing what a format cannot hold, clean errors for
// missing, empty, garbage and truncated files, write failures (a missing
// directory, a full disk) and misuse of the reader and writer.
#include "formats_test_support.h"

#include <filesystem>

namespace host::formats::testing {
namespace {

// Runs the format-neutral entry points over tables of cases and compares what comes back: a row
// size, a pixel type, the first bytes of a file, or an error message. Images go out through
// write_image, or row by row through create_image, and come back through read_image or open_image.
// The path that is written and the name that picks the format are separate arguments, and several
// tests give different values to tell them apart. Expected messages are stored without their file
// name prefix, which the checks add. The string here ends the messages about a missing or unknown
// extension.
const std::string supported = "(supported: .pbm .pgm .ppm .pnm .pam .png .tif .tiff .jpg .jpeg .gif .webp)";

TEST(FormatsApi, RowBytesAndNames)
{
    struct Case {
        PixelType type;
        int32_t width;
        size_t bytes;
        const char *name;
    };
    // Bilevel rows are packed eight pixels to a byte and rounded up, so 13 pixels take 2 bytes.
    // The last case needs 2147483647 x 4 = 8589934588 bytes, which fits no 32-bit integer, so the
    // width has to be widened before it is multiplied.
    const Case cases[] = {
        {PixelType::Bilevel, 1, 1, "bilevel"},
        {PixelType::Bilevel, 8, 1, "bilevel"},
        {PixelType::Bilevel, 13, 2, "bilevel"},
        {PixelType::Grey, 13, 13, "grey"},
        {PixelType::Indexed, 7, 7, "indexed"},
        {PixelType::Rgb, 5, 15, "RGB"},
        {PixelType::Cmyk, 5, 20, "CMYK"},
        {PixelType::Rgb, 0, 0, "RGB"},
        {PixelType::Cmyk, 0x7FFFFFFF, size_t{0x7FFFFFFF} * 4, "CMYK"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(row_bytes(test.type, test.width), test.bytes) << test.name << " width " << test.width;
        EXPECT_EQ(describe(test.type), test.name);
    }
}

// The input format comes from the first bytes, never from the name.
TEST(FormatsApi, InputFormatComesFromContent)
{
    struct Case {
        const char *written_as; // picks the format
        const char *stored_as;  // the misleading file name
        PixelType type;
    };
    // Extensions of the stored names belong to another format or are absent, so a reader that went
    // by the name would pick the wrong decoder or none.
    const Case cases[] = {
        {"a.png", "png.jpg", PixelType::Bilevel}, {"a.jpg", "jpeg.png", PixelType::Grey},
        {"a.tif", "tiff.pgm", PixelType::Cmyk},   {"a.pgm", "pgm.tif", PixelType::Grey},
        {"a.pam", "pam.png", PixelType::Rgb},     {"a.pbm", "no_extension", PixelType::Bilevel},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path(test.stored_as);
        // write_image returns something that is true when there is an error, so success is
        // ASSERT_FALSE. The last argument picks the format while the bytes go to the path given
        // first.
        ASSERT_FALSE(write_image(path, make_block_image(test.type, 16, 8), test.written_as)) << test.stored_as;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.stored_as << ": " << read.error().message;
        // Comparing the type alone is enough to show that the right decoder ran, and it needs no
        // tolerance for the JPEG case, whose pixels may change.
        EXPECT_EQ(read.value().info.type, test.type) << test.stored_as;
    }
}

// The output format comes from the extension of the real output name, in
// any case; the bytes go to the temporary path given.
TEST(FormatsApi, OutputFormatComesFromTheNamesExtension)
{
    struct Case {
        const char *name;
        PixelType type;
        std::string magic;
    };
    // The .pnm cases show one extension giving two headers: P6 for RGB and P4 for bilevel. In
    // dir.v2/out.jpg the dot in the directory must not be taken for the start of the extension.
    const Case cases[] = {
        {"out.PNG", PixelType::Rgb, "\x89PNG"},
        {"out.JpEg", PixelType::Rgb, "\xFF\xD8\xFF"},
        {"out.TIFF", PixelType::Grey, "II*"},
        {"out.Tif", PixelType::Bilevel, "II*"},
        {"out.Pgm", PixelType::Grey, "P5\n"},
        {"out.pnm", PixelType::Rgb, "P6\n"},
        {"out.PNM", PixelType::Bilevel, "P4\n"},
        {"out.PAM", PixelType::Cmyk, "P7\n"},
        {"dir.v2/out.jpg", PixelType::Grey, "\xFF\xD8\xFF"},
        {"out.GIF", PixelType::Indexed, "GIF89a"},
        {"out.WebP", PixelType::Rgb, "RIFF"},
    };
    TempDirectory dir;
    const std::string temporary = dir.path("output.tmp");
    for (const auto &test : cases) {
        // The same temporary file is rewritten for each case, so its bytes have to be read before
        // the next one. The third argument is a name only; this test makes no dir.v2 directory for
        // it.
        ASSERT_FALSE(write_image(temporary, make_image(test.type, 8, 2), dir.path(test.name))) << test.name;
        const std::vector<uint8_t> bytes = read_file(temporary);
        // Stops here if the file is shorter than the magic, since the iterator range below would
        // otherwise run past the end of the vector.
        ASSERT_GE(bytes.size(), test.magic.size()) << test.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(test.magic.size())), test.magic)
            << test.name;
        // The codec leaves the real output name alone. Moving the temporary file to that name is
        // up to the caller.
        EXPECT_FALSE(std::filesystem::exists(dir.path(test.name))) << test.name;
    }
}

struct RefusedOutput {
    const char *name;
    ImageInfo info;
    std::string message; // after "<name>: "
};

// The defaults describe a small valid image, so a case has to spell out only what should be
// refused. Nothing is checked here: zero, negative and huge sizes pass through to create_image,
// and the palette gets palette_size default entries whatever the type.
ImageInfo info_of(PixelType type, bool has_alpha = false, size_t palette_size = 0, int32_t width = 4,
                  int32_t height = 2)
{
    ImageInfo info;
    info.type = type;
    info.width = width;
    info.height = height;
    info.has_alpha = has_alpha;
    info.palette.resize(palette_size);
    return info;
}

// Takes the description by value and returns the changed copy, so it can wrap a call of info_of
// inside the table. An empty vector or std::nullopt leaves that kind of transparency out.
ImageInfo with_transparency(ImageInfo info, std::vector<uint8_t> palette_alpha, std::optional<PaletteEntry> key)
{
    info.palette_alpha = std::move(palette_alpha);
    info.colour_key = key;
    return info;
}

// Everything refused before a file is created.
TEST(FormatsApi, RefusesOutputsTheFormatCannotHold)
{
    // Limits are tested one step beyond: 16384 against 16383 for WebP, 257 palette entries against
    // 256, three opacities for two entries. The two GIF lists fail for different reasons, 128
    // being partly opaque and {0, 0} holding two transparent entries. The .pgm case has a positive
    // width, but at one byte a pixel its row is over the 67108864-byte limit. Extensions are
    // quoted in messages with the case they were given in.
    const RefusedOutput cases[] = {
        {"out.bmp", info_of(PixelType::Rgb), "unknown output format '.bmp' " + supported},
        {"out.BMP", info_of(PixelType::Rgb), "unknown output format '.BMP' " + supported},
        {"out.", info_of(PixelType::Rgb), "unknown output format '.' " + supported},
        {"out", info_of(PixelType::Rgb), "output file name has no extension " + supported},
        {"dir.png/out", info_of(PixelType::Rgb), "output file name has no extension " + supported},
        {"out.pgm", info_of(PixelType::Rgb), "cannot write RGB as .pgm"},
        {"out.pbm", info_of(PixelType::Grey), "cannot write grey as .pbm"},
        {"out.ppm", info_of(PixelType::Bilevel), "cannot write bilevel as .ppm"},
        {"out.pnm", info_of(PixelType::Indexed, false, 3), "cannot write indexed as .pnm"},
        {"out.pnm", info_of(PixelType::Cmyk), "cannot write CMYK as .pnm"},
        {"out.pam", info_of(PixelType::Indexed, false, 3), "cannot write indexed as .pam"},
        {"out.png", info_of(PixelType::Cmyk), "cannot write CMYK as .png"},
        {"out.jpg", info_of(PixelType::Bilevel), "cannot write bilevel as .jpg"},
        {"out.JPG", info_of(PixelType::Indexed, false, 3), "cannot write indexed as .JPG"},
        {"out.jpeg", info_of(PixelType::Rgb, true), "cannot write RGB with alpha as .jpeg"},
        {"out.gif", info_of(PixelType::Rgb), "cannot write RGB as .gif"},
        {"out.GIF", info_of(PixelType::Grey, true), "cannot write grey with alpha as .GIF"},
        {"out.webp", info_of(PixelType::Grey), "cannot write grey as .webp"},
        {"out.webp", info_of(PixelType::Indexed, false, 3), "cannot write indexed as .webp"},
        {"out.gif", with_transparency(info_of(PixelType::Indexed, false, 3), {255, 128}, std::nullopt),
         "GIF holds one fully transparent palette entry, not partial or several transparent entries; write .png "
         "instead"},
        {"out.gif", with_transparency(info_of(PixelType::Indexed, false, 3), {0, 0}, std::nullopt),
         "GIF holds one fully transparent palette entry, not partial or several transparent entries; write .png "
         "instead"},
        {"out.webp", with_transparency(info_of(PixelType::Rgb), {}, PaletteEntry{1, 2, 3}),
         "cannot write a colour key as .webp"},
        {"out.webp", info_of(PixelType::Rgb, false, 0, 16384, 2),
         "WebP holds at most 16383 pixels a side, not 16384 x 2"},
        {"out.ppm", info_of(PixelType::Rgb, true), "cannot write RGB with alpha as .ppm"},
        {"out.png", info_of(PixelType::Indexed, true, 3), "alpha is only supported with grey or RGB, not indexed"},
        {"out.png", info_of(PixelType::Indexed, false, 0), "an indexed image needs 1 to 256 palette entries, not 0"},
        {"out.tif", info_of(PixelType::Indexed, false, 257),
         "an indexed image needs 1 to 256 palette entries, not 257"},
        {"out.png", info_of(PixelType::Grey, false, 0, 0, 2), "invalid image width 0"},
        {"out.png", info_of(PixelType::Grey, false, 0, 3, -2), "invalid image height -2"},
        {"out.pgm", info_of(PixelType::Grey, false, 0, 0x7FFFFFFF, 1),
         "image width 2147483647 is too large (2147483647 bytes per row, limit 67108864)"},
        {"out.png", info_of(static_cast<PixelType>(9)), "invalid pixel type 9"},
        {"out.tif", with_transparency(info_of(PixelType::Indexed, false, 3), {0, 255}, std::nullopt),
         "cannot write a palette's transparency as .tif"},
        {"out.pam", with_transparency(info_of(PixelType::Grey), {}, PaletteEntry{1, 1, 1}),
         "cannot write a colour key as .pam"},
        {"out.png", with_transparency(info_of(PixelType::Rgb, true), {}, PaletteEntry{1, 2, 3}),
         "a colour key goes only with bilevel, grey or RGB without alpha"},
        {"out.png", with_transparency(info_of(PixelType::Indexed, false, 2), {0, 0, 0}, std::nullopt),
         "palette opacities go only with an indexed image, one per entry at most"},
    };
    TempDirectory dir;
    const std::string temporary = dir.path("output.tmp");
    for (const auto &test : cases) {
        auto writer = create_image(temporary, test.name, test.info);
        ASSERT_FALSE(writer.ok()) << test.message;
        // The message must start with the output name the user knows, not with the temporary path,
        // although the temporary path is the one that would be opened.
        EXPECT_EQ(writer.error().message, std::string(test.name) + ": " + test.message);
        EXPECT_FALSE(std::filesystem::exists(temporary)) << test.message;
    }
}

TEST(FormatsApi, RefusesMissingEmptyAndUnknownInputs)
{
    TempDirectory dir;
    struct Case {
        const char *name;
        // Keeps two cases apart: std::nullopt means that no file is written, while an empty string
        // gives a file of zero bytes, and the two have different messages.
        std::optional<std::string> content; // no file when empty
        std::string message;
    };
    // Strings built with an explicit length hold zero bytes, where the plain constructor would
    // stop. Four bytes of the PNG signature are not enough to be recognised, and RIFF counts as
    // WebP only with WEBP at byte 8, so the WAVE file is unknown. The TIFF case points to a first
    // directory at offset 0x7FFFFFFF in a file of 8 bytes.
    const Case cases[] = {
        {"missing.png", std::nullopt, "cannot open: No such file or directory"},
        {"empty.png", std::string(), "file is empty"},
        {"garbage.png", std::string("this is not an image at all"),
         "unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)"},
        {"one_byte", std::string("P"), "unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)"},
        {"short_png", std::string("\x89PNG"), "unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)"},
        {"gif.png", std::string("GIF89a\x01\x00\x01\x00"), "file is truncated"},
        {"riff.webp", std::string("RIFF\x04\x00\x00\x00WAVE", 12),
         "unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)"},
        {"short.webp", std::string("RIFF\x20\x00\x00\x00WEBPVP8L", 16), "file is truncated"},
        {"bad_tiff.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8), "file is truncated"},
        {"bad_jpeg.jpg", std::string("\xFF\xD8\xFF\xD9"), "JPEG datastream contains no image"},
    };
    for (const auto &test : cases) {
        const std::string path = dir.path(test.name);
        if (test.content) {
            write_file(path, *test.content);
        }
        // These inputs have to fail at opening, before a row is asked for.
        auto reader = open_image(path);
        ASSERT_FALSE(reader.ok()) << test.name;
        EXPECT_EQ(reader.error().message, path + ": " + test.message);
    }
    // An empty name gives the directory's own path. Only the system's wording is looked for, not
    // the whole message.
    auto directory = open_image(dir.path(""));
    ASSERT_FALSE(directory.ok());
    EXPECT_TRUE(contains(directory.error().message, "Is a directory")) << directory.error().message;
}

// Every format, cut anywhere: a clean error naming the file, never a
// complete image.
TEST(FormatsApi, TruncatedFilesOfEveryFormatFail)
{
    struct Case {
        const char *name;
        PixelType type;
    };
    // Formats that appear more than once do so with different pixel types, to take their decoders
    // through more than one row layout.
    const Case cases[] = {
        {"a.pbm", PixelType::Bilevel}, {"a.pgm", PixelType::Grey}, {"a.ppm", PixelType::Rgb},
        {"a.pam", PixelType::Cmyk},    {"a.png", PixelType::Rgb},  {"b.png", PixelType::Indexed},
        {"c.png", PixelType::Bilevel}, {"a.tif", PixelType::Rgb},  {"b.tif", PixelType::Bilevel},
        {"c.tif", PixelType::Indexed}, {"a.jpg", PixelType::Rgb},  {"b.jpg", PixelType::Cmyk},
        {"a.gif", PixelType::Indexed}, {"b.gif", PixelType::Grey}, {"a.webp", PixelType::Rgb},
    };
    TempDirectory dir;
    for (const auto &test : cases) {
        const std::string path = dir.path(test.name);
        // At 61 pixels a bilevel row is 8 bytes with 3 bits unused, so the rows do not end on a
        // byte boundary.
        ASSERT_FALSE(write_image(path, make_image(test.type, 61, 47))) << test.name;
        const std::vector<uint8_t> whole = read_file(path);
        // Makes sure that the fixed cuts at 5 and 12 bytes really shorten the file.
        ASSERT_GT(whole.size(), 16u) << test.name;
        // The cuts run from inside the header to a single missing byte. The last is the hardest to
        // notice, as nearly all of the image can be decoded by then.
        for (size_t length :
             {size_t{5}, size_t{12}, whole.size() / 10, whole.size() / 2, whole.size() * 9 / 10, whole.size() - 1}) {
            const std::string cut_path = dir.path(std::string("cut_") + test.name);
            write_file(cut_path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)));
            auto read = read_image(cut_path);
            ASSERT_FALSE(read.ok()) << test.name << " cut to " << length << " of " << whole.size();
            // rfind with position 0 matches only at the start, so this checks that the message
            // begins with the path of the cut file.
            EXPECT_EQ(read.error().message.rfind(cut_path + ": ", 0), 0u) << read.error().message;
            // Up to 12 bytes may be too few to recognise the format, so another message is
            // accepted there. A longer cut has to be reported as truncated.
            EXPECT_TRUE(contains(read.error().message, "truncated") || length <= 12)
                << test.name << " cut to " << length << ": " << read.error().message;
        }
    }
}

TEST(FormatsApi, WriterReportsACreateFailure)
{
    TempDirectory dir;
    // The extension and the image description are valid, so the missing parent directories are the
    // only reason to fail. They must not be created on the way.
    const std::string path = dir.path("no/such/dir/out.png");
    auto writer = create_image(path, path, info_of(PixelType::Grey));
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().message, path + ": cannot create '" + path + "': No such file or directory");
}

// /dev/full takes opens and refuses writes, like a full disk: every format
// must report it rather than finish successfully.
TEST(FormatsApi, WriterReportsAFullDisk)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    struct Case {
        const char *name;
        PixelType type;
    };
    const Case cases[] = {
        {"out.pbm", PixelType::Bilevel}, {"out.ppm", PixelType::Rgb},     {"out.pam", PixelType::Cmyk},
        {"out.png", PixelType::Rgb},     {"out.png", PixelType::Bilevel}, {"out.tif", PixelType::Grey},
        {"out.tif", PixelType::Bilevel}, {"out.jpg", PixelType::Rgb},     {"out.jpg", PixelType::Cmyk},
        {"out.gif", PixelType::Indexed}, {"out.webp", PixelType::Rgb},
    };
    for (const auto &test : cases) {
        // One row can be small enough to wait in a buffer until the file is finished, 25 bytes for
        // the bilevel case, so the failure may show up only then. With 300 rows it can also come
        // while rows are being written.
        for (int32_t height : {1, 300}) {
            auto error = write_image("/dev/full", make_image(test.type, 200, height), test.name);
            ASSERT_TRUE(error) << test.name << " height " << height;
            EXPECT_TRUE(contains(error->message, std::string(test.name) + ": ")) << error->message;
            EXPECT_TRUE(contains(error->message, "No space left on device")) << error->message;
        }
    }
}

TEST(FormatsApi, WriterMisuseIsReported)
{
    TempDirectory dir;
    const std::string name = dir.path("out.png");
    // Two rows with alpha: the step lists and the row counts in the expected messages depend on
    // this height, and the missing alpha case on the alpha rows.
    const Image image = make_image(PixelType::Grey, 4, 2, true);
    struct Step {
        enum Kind { Row, RowWithoutAlpha, Finish } kind;
        // An empty message means that the step has to succeed. Where a case has a failing step it
        // is the last one, so no list relies on what a writer does after an error.
        std::optional<std::string> message; // after "<name>: "
    };
    struct Case {
        const char *label;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"complete", {{Step::Row, {}}, {Step::Row, {}}, {Step::Finish, {}}}},
        {"too many rows", {{Step::Row, {}}, {Step::Row, {}}, {Step::Row, "more rows written than the image height 2"}}},
        {"finish early", {{Step::Row, {}}, {Step::Finish, "only 1 of 2 rows were written"}}},
        {"alpha missing", {{Step::RowWithoutAlpha, "no alpha row given for an image with alpha"}}},
        {"finish twice", {{Step::Row, {}}, {Step::Row, {}}, {Step::Finish, {}}, {Step::Finish, "finish called twice"}}},
        {"row after finish",
         {{Step::Row, {}}, {Step::Row, {}}, {Step::Finish, {}}, {Step::Row, "row written after finish"}}},
    };
    for (const auto &test : cases) {
        auto writer = create_image(name, name, image.info);
        ASSERT_TRUE(writer.ok()) << test.label;
        size_t row = 0;
        for (const auto &step : test.steps) {
            // Result<void> is true on success, the opposite of what write_image returns, so the
            // assertions on it are the other way round.
            Result<void> done;
            if (step.kind == Step::Finish) {
                done = writer.value()->finish();
            } else {
                // The index stops at the last row: the third Row step passes row 1 again, so the
                // writer gets readable data and has only the number of calls to object to.
                const size_t y = std::min(row++, image.rows.size() - 1);
                // A null alpha pointer for an image that has alpha is the misuse under test in the
                // RowWithoutAlpha step.
                done = writer.value()->write_row(image.rows[y].data(),
                                                 step.kind == Step::Row ? image.alpha[y].data() : nullptr);
            }
            if (step.message) {
                ASSERT_FALSE(done) << test.label;
                EXPECT_EQ(done.error().message, name + ": " + *step.message) << test.label;
            } else {
                ASSERT_TRUE(done) << test.label << ": " << done.error().message;
            }
        }
    }
}

TEST(FormatsApi, ReaderStopsAfterTheLastRowAndMayDropAlpha)
{
    TempDirectory dir;
    const std::string path = dir.path("in.png");
    const Image image = make_image(PixelType::Rgb, 3, 2, true);
    ASSERT_FALSE(write_image(path, image));
    auto reader = open_image(path);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    // Three RGB pixels of 3 bytes each. The reader fills the caller's buffer, so it must hold a
    // full row.
    std::vector<uint8_t> row(9);
    for (const auto &expected : image.rows) {
        // No alpha buffer: the alpha row is dropped, the colour row still read.
        ASSERT_TRUE(reader.value()->read_row(row.data(), nullptr));
        EXPECT_EQ(row, expected);
    }
    // One read more than the image has rows must give an error rather than repeat the last row or
    // report success.
    auto read = reader.value()->read_row(row.data(), nullptr);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, path + ": all 2 rows have already been read");
}

} // namespace
} // namespace host::formats::testing
