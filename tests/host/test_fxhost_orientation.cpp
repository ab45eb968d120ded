// End-to-end tests of inputs with an orientation tag: the built fxhost runs
// as a separate process on pictures stored the way a camera stores them
// (the tag saying how viewers turn them) and must give what it gives for
// the picture as seen, written upright; --no-orient runs the stored pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats_test_support.h"
#include "fxhost_process.h"
#include "orientation_model.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

// A pixel of an image as bytes: a bilevel pixel as one byte 0 or 1.
std::vector<uint8_t> pixel_at(const Image &image, int32_t x, int32_t y)
{
    const std::vector<uint8_t> &row = image.rows[static_cast<size_t>(y)];
    if (image.info.type == PixelType::Bilevel)
        return {static_cast<uint8_t>((row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1)};
    const size_t bytes = row_bytes(image.info.type, 1);
    return {row.begin() + static_cast<ptrdiff_t>(x * bytes), row.begin() + static_cast<ptrdiff_t>((x + 1) * bytes)};
}

void set_pixel(Image &image, int32_t x, int32_t y, const std::vector<uint8_t> &pixel)
{
    std::vector<uint8_t> &row = image.rows[static_cast<size_t>(y)];
    if (image.info.type == PixelType::Bilevel) {
        const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
        row[static_cast<size_t>(x / 8)] = static_cast<uint8_t>(pixel[0] ? row[x / 8] | bit : row[x / 8] & ~bit);
        return;
    }
    std::memcpy(row.data() + static_cast<size_t>(x) * pixel.size(), pixel.data(), pixel.size());
}

// The stored image a camera writes with `meaning` so that viewers show
// `seen`: stored pixel (sx, sy) is seen where the tag puts row sy and
// column sx. Its metadata is seen's, with the tag.
Image stored_for(const Image &seen, const TagMeaning &meaning)
{
    Image stored = seen;
    stored.info.width = meaning.quarter_turn() ? seen.info.height : seen.info.width;
    stored.info.height = meaning.quarter_turn() ? seen.info.width : seen.info.height;
    stored.info.metadata.orientation = meaning.orientation;
    stored.rows.assign(static_cast<size_t>(stored.info.height),
                       std::vector<uint8_t>(row_bytes(stored.info.type, stored.info.width), 0));
    stored.alpha.assign(seen.info.has_alpha ? static_cast<size_t>(stored.info.height) : 0,
                        std::vector<uint8_t>(static_cast<size_t>(stored.info.width), 0));
    for (int32_t sy = 0; sy < stored.info.height; ++sy)
        for (int32_t sx = 0; sx < stored.info.width; ++sx) {
            const Point at = seen_at(meaning, sx, sy, seen.info.width, seen.info.height);
            set_pixel(stored, sx, sy, pixel_at(seen, at.x, at.y));
            if (seen.info.has_alpha)
                stored.alpha[static_cast<size_t>(sy)][static_cast<size_t>(sx)] =
                    seen.alpha[static_cast<size_t>(at.y)][static_cast<size_t>(at.x)];
        }
    return stored;
}

// The picture as seen from a stored one: each seen pixel looked up where
// the tag put it.
Image seen_from(const Image &stored, const TagMeaning &meaning)
{
    Image seen = stored;
    seen.info.metadata.orientation = 0;
    if (meaning.quarter_turn())
        std::swap(seen.info.width, seen.info.height);
    seen.rows.assign(static_cast<size_t>(seen.info.height),
                     std::vector<uint8_t>(row_bytes(seen.info.type, seen.info.width), 0));
    for (int32_t sy = 0; sy < stored.info.height; ++sy)
        for (int32_t sx = 0; sx < stored.info.width; ++sx) {
            const Point at = seen_at(meaning, sx, sy, seen.info.width, seen.info.height);
            set_pixel(seen, at.x, at.y, pixel_at(stored, sx, sy));
        }
    return seen;
}

// A JPEG's bytes with an Exif APP1 segment put right after its start
// marker: a big-endian TIFF structure whose one directory holds an image
// width entry and then the orientation.
std::vector<uint8_t> with_exif_orientation(const std::vector<uint8_t> &jpeg, uint16_t orientation)
{
    const std::vector<uint8_t> exif = {
        'E',
        'x',
        'i',
        'f',
        0,
        0, // Exif identifier
        'M',
        'M',
        0,
        42, // big-endian TIFF header
        0,
        0,
        0,
        8, // first directory at 8
        0,
        2, // two entries
        0x01,
        0x00,
        0,
        3,
        0,
        0,
        0,
        1,
        0,
        40,
        0,
        0, // ImageWidth, SHORT, 1, 40
        0x01,
        0x12,
        0,
        3,
        0,
        0,
        0,
        1,
        static_cast<uint8_t>(orientation >> 8),
        static_cast<uint8_t>(orientation),
        0,
        0, // Orientation, SHORT, 1, its value
        0,
        0,
        0,
        0 // no next directory
    };
    static_assert(6 + 8 + 2 + 2 * 12 + 4 == 44);
    const size_t length = exif.size() + 2;
    std::vector<uint8_t> bytes = {
        jpeg[0], jpeg[1], 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), exif.begin(), exif.end());
    bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
    return bytes;
}

class FxhostOrientation : public ::testing::Test {
protected:
    TempDirectory m_dir;
    std::string path(const std::string &name) const { return m_dir.path(name); }

    // fxhost apply IN OUT with `options`; the run, which must succeed.
    fxtest::FxhostRun apply(const std::string &in, const std::string &out, const std::string &options)
    {
        fxtest::FxhostRun run = fxtest::run_fxhost("apply " + in + " " + out + " -q " + options);
        EXPECT_EQ(run.status, 0) << in << " " << options << ": " << run.err;
        return run;
    }

    Image read(const std::string &file)
    {
        Result<Image> image = read_image(file);
        EXPECT_TRUE(image.ok()) << file << ": " << (image.ok() ? "" : image.error().message);
        return image.ok() ? image.value() : Image{};
    }
};

// Rectangles and a centre in the coordinates of the picture as seen, off
// its middle so that any wrong turn moves the strip.
const char *const kGeometries[] = {"--rect 2,3,19,30", "--centre 9,25 --radius 8,11 --crop"};

// Every orientation of every pixel type (and alpha) stored in TIFF, and of
// a PNG's eXIf: the result is the one of the picture as seen, written
// upright, the resolution's sides exchanged with a quarter turn and the rest
// of the metadata carried; a note says what was turned. With --no-orient the
// stored pixels are run and the tag kept.
TEST_F(FxhostOrientation, EveryOrientationGivesThePictureAsSeen)
{
    struct Case {
        PixelType type;
        bool alpha;
        const char *extension;
    };
    const Case cases[] = {
        {PixelType::Bilevel, false, "tif"}, {PixelType::Grey, false, "tif"}, {PixelType::Indexed, false, "tif"},
        {PixelType::Rgb, true, "tif"},      {PixelType::Cmyk, false, "tif"}, {PixelType::Rgb, true, "png"},
    };
    for (const Case &c : cases) {
        Image seen = make_image(c.type, 24, 40, c.alpha);
        seen.info.metadata.x_resolution = 300;
        seen.info.metadata.y_resolution = 150;
        seen.info.metadata.resolution_unit = Metadata::Unit::Inch;
        seen.info.metadata.texts = {{"Description", "a test picture"}};
        const std::string seen_file = path(std::string("seen.") + c.extension);
        ASSERT_FALSE(write_image(seen_file, seen));
        for (const TagMeaning &meaning : kTagMeanings) {
            const std::string label = describe(c.type) + (c.alpha ? " with alpha ." : " .") + c.extension +
                                      ", orientation " + std::to_string(meaning.orientation);
            const Image stored = stored_for(seen, meaning);
            const std::string stored_file = path(std::string("stored.") + c.extension);
            ASSERT_FALSE(write_image(stored_file, stored)) << label;
            Image plain = stored; // the stored pixels with no tag
            plain.info.metadata.orientation = 0;
            const std::string plain_file = path(std::string("plain.") + c.extension);
            ASSERT_FALSE(write_image(plain_file, plain)) << label;
            for (const char *geometry : kGeometries) {
                apply(seen_file, path("expected.tif"), geometry);
                const fxtest::FxhostRun run = apply(stored_file, path("got.tif"), geometry);
                const Image expected = read(path("expected.tif"));
                const Image got = read(path("got.tif"));
                EXPECT_EQ(got.info.width, expected.info.width) << label << " " << geometry;
                EXPECT_EQ(got.rows, expected.rows) << label << " " << geometry;
                EXPECT_EQ(got.alpha, expected.alpha) << label << " " << geometry;
                EXPECT_EQ(got.info.metadata.orientation, meaning.orientation == 1 ? 1 : 0) << label;
                const bool quarter = meaning.quarter_turn();
                const Metadata &upright = expected.info.metadata;
                EXPECT_EQ(got.info.metadata.x_resolution, quarter ? upright.y_resolution : upright.x_resolution)
                    << label;
                EXPECT_EQ(got.info.metadata.y_resolution, quarter ? upright.x_resolution : upright.y_resolution)
                    << label;
                EXPECT_EQ(got.info.metadata.texts, seen.info.metadata.texts) << label;
                if (meaning.orientation == 1)
                    EXPECT_EQ(run.err, "") << label;
                else
                    EXPECT_TRUE(contains(run.err, "fxhost: note: " + stored_file + ": ") &&
                                contains(run.err, "as its orientation tag (" + std::to_string(meaning.orientation) +
                                                      ") says viewers show it"))
                        << label << ": " << run.err;

                apply(plain_file, path("expected.tif"), geometry);
                const fxtest::FxhostRun kept =
                    apply(stored_file, path("got.tif"), std::string(geometry) + " --no-orient");
                const Image stored_expected = read(path("expected.tif"));
                const Image stored_got = read(path("got.tif"));
                EXPECT_EQ(stored_got.rows, stored_expected.rows) << label << " " << geometry << " --no-orient";
                EXPECT_EQ(stored_got.alpha, stored_expected.alpha) << label << " " << geometry << " --no-orient";
                EXPECT_EQ(stored_got.info.metadata.orientation, meaning.orientation) << label << " --no-orient";
                EXPECT_EQ(stored_got.info.metadata.x_resolution, stored_expected.info.metadata.x_resolution)
                    << label << " --no-orient";
                EXPECT_EQ(kept.err, "") << label << " --no-orient";
            }
        }
    }
}

// A JPEG with an Exif orientation, its APP1 segment written here: the
// result equals the one of the decoded stored pixels turned by hand (the
// same decoder, so exactly), a JPEG output carries no orientation but the
// normal one, and --no-orient keeps the tag.
TEST_F(FxhostOrientation, JpegExifOrientationIsTurnedAndNotCopied)
{
    const Image picture = make_block_image(PixelType::Rgb, 40, 24);
    const std::string untagged = path("untagged.jpg");
    ASSERT_FALSE(write_image(untagged, picture));
    const std::vector<uint8_t> jpeg = read_file(untagged);
    for (const TagMeaning &meaning : kTagMeanings) {
        const std::string label = "orientation " + std::to_string(meaning.orientation);
        const std::string stored_file = path("stored.jpg");
        write_file(stored_file, with_exif_orientation(jpeg, meaning.orientation));
        const Image decoded = read(stored_file);
        ASSERT_EQ(decoded.info.metadata.orientation, meaning.orientation) << label;
        ASSERT_FALSE(write_image(path("seen.ppm"), seen_from(decoded, meaning))) << label;
        for (const char *geometry : kGeometries) {
            apply(path("seen.ppm"), path("expected.ppm"), geometry);
            apply(stored_file, path("got.ppm"), geometry);
            EXPECT_EQ(read(path("got.ppm")).rows, read(path("expected.ppm")).rows) << label << " " << geometry;
        }
        apply(stored_file, path("got.jpg"), "--rect 2,3,19,30");
        const uint16_t written = read(path("got.jpg")).info.metadata.orientation;
        EXPECT_TRUE(written == 0 || written == 1) << label << ": " << written;
        apply(stored_file, path("kept.jpg"), "--rect 2,3,19,30 --no-orient");
        EXPECT_EQ(read(path("kept.jpg")).info.metadata.orientation, meaning.orientation) << label;
    }
}

// Each page of a TIFF is shown by its own tag: a page turned a quarter
// turn, then an upright one of the stored size, both as seen.
TEST_F(FxhostOrientation, EachPageIsTurnedByItsOwnTag)
{
    const Image first_seen = make_image(PixelType::Rgb, 24, 40);
    const Image second = make_image(PixelType::Rgb, 30, 20);
    const Image first_stored = stored_for(first_seen, kTagMeanings[5]); // orientation 6
    const std::string pages = path("pages.tif");
    {
        Result<std::unique_ptr<ImageWriter>> writer = create_image(pages, pages, first_stored.info);
        ASSERT_TRUE(writer.ok());
        for (const std::vector<uint8_t> &row : first_stored.rows)
            ASSERT_TRUE(writer.value()->write_row(row.data(), nullptr).ok());
        ASSERT_TRUE(writer.value()->next_image(second.info).ok());
        for (const std::vector<uint8_t> &row : second.rows)
            ASSERT_TRUE(writer.value()->write_row(row.data(), nullptr).ok());
        ASSERT_TRUE(writer.value()->finish().ok());
    }
    ASSERT_FALSE(write_image(path("first.tif"), first_seen));
    ASSERT_FALSE(write_image(path("second.tif"), second));
    const fxtest::FxhostRun run = apply(pages, path("got.tif"), "--rect 2,3,19,18");
    apply(path("first.tif"), path("first-expected.tif"), "--rect 2,3,19,18");
    apply(path("second.tif"), path("second-expected.tif"), "--rect 2,3,19,18");

    Result<std::unique_ptr<ImageReader>> reader = open_image(path("got.tif"));
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    for (const char *expected_file : {"first-expected.tif", "second-expected.tif"}) {
        const Image expected = read(path(expected_file));
        const ImageInfo &info = reader.value()->info();
        ASSERT_EQ(info.width, expected.info.width) << expected_file;
        ASSERT_EQ(info.height, expected.info.height) << expected_file;
        EXPECT_EQ(info.metadata.orientation, 0) << expected_file;
        for (int32_t y = 0; y < info.height; ++y) {
            std::vector<uint8_t> row(row_bytes(info.type, info.width));
            ASSERT_TRUE(reader.value()->read_row(row.data(), nullptr).ok());
            EXPECT_EQ(row, expected.rows[static_cast<size_t>(y)]) << expected_file << " row " << y;
        }
        Result<bool> more = reader.value()->next_image();
        ASSERT_TRUE(more.ok());
        EXPECT_EQ(more.value(), expected_file == std::string("first-expected.tif"));
    }
}

// A 16-bit picture with 16-bit alpha, stored turned (a quarter turn and a
// mirror), gives at full precision what the picture as seen gives: every
// sample, alpha's included, turned whole. ImageMagick stores the same
// picture turned with its tag, and turns it back for the reference.
TEST_F(FxhostOrientation, WideSamplesAndAlphaAreTurnedWhole)
{
    const std::string stored = path("stored.tif"), seen = path("seen.tif");
    const std::string make = "convert -size 24x40 gradient:#123456789abc-#fedcba987654 \\( -size 24x40 "
                             "gradient:#ffff-#0101 \\) -alpha off -compose copy_opacity -composite -depth 16 ";
    ASSERT_EQ(std::system((make + "-orient LeftBottom " + stored).c_str()), 0);
    ASSERT_EQ(std::system(("convert " + stored + " -auto-orient " + seen).c_str()), 0);
    for (const char *geometry : kGeometries) {
        apply(stored, path("got.pam"), geometry);
        apply(seen, path("expected.pam"), geometry);
        EXPECT_EQ(read_file(path("got.pam")), read_file(path("expected.pam"))) << geometry;
    }
    const std::vector<uint8_t> got = read_file(path("got.pam"));
    const std::string header(got.begin(), got.begin() + static_cast<ptrdiff_t>(std::min<size_t>(got.size(), 80)));
    EXPECT_NE(header.find("MAXVAL 65535"), std::string::npos) << header;
    EXPECT_NE(header.find("TUPLTYPE RGB_ALPHA"), std::string::npos) << header;
}

} // namespace
