// WebP: lossless round trips pixel by pixel (colours under transparent
// pixels too), lossy output at --quality, metadata, an animation made with
// libwebpmux (its first frame on the canvas, and a note), hostile files, and
// fxhost run on a WebP against the same run on a PNG of the same pixels.
#include "formats_test_support.h"
#include "fxhost_process.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>

namespace host::formats::testing {
namespace {

// The chunk after "RIFF" size "WEBP": "VP8L" (lossless), "VP8 " (lossy) or
// "VP8X" (extended, with metadata or animation).
std::string first_chunk(const std::string &path)
{
    // A WebP file opens with twelve bytes of RIFF header, so the name of the first chunk is at
    // offsets 12 to 15. A file shorter than 16 bytes gives an empty string, which equals none of
    // the expected names, so the caller's comparison fails without a read past the end.
    const std::vector<uint8_t> bytes = read_file(path);
    return bytes.size() >= 16 ? std::string(bytes.begin() + 12, bytes.begin() + 16) : "";
}

// Runs a writer through its required order: create, one write_row per row from the top, then
// finish. The first error from any step is returned and ends the write; nullopt means success,
// which is why the tests use ASSERT_FALSE on the result.
std::optional<Error> write_with(const std::string &path, const Image &image, const WriteOptions &options)
{
    auto writer = create_image(path, path, image.info, options);
    if (!writer.ok()) {
        return writer.error();
    }
    for (size_t y = 0; y < image.rows.size(); ++y) {
        // The alpha plane is indexed only when the image declares one; without alpha the writer
        // gets a null pointer.
        const uint8_t *alpha = image.info.has_alpha ? image.alpha[y].data() : nullptr;
        if (auto written = writer.value()->write_row(image.rows[y].data(), alpha); !written) {
            return written.error();
        }
    }
    // The write counts as done only after finish succeeds, so its error is passed on like one from
    // a row.
    if (auto finished = writer.value()->finish(); !finished) {
        return finished.error();
    }
    return std::nullopt;
}

// Writes each case with the default options and compares what is read back for equality, so a
// single changed sample fails.
TEST(FormatsWebp, LosslessRoundTripsKeepEveryPixel)
{
    struct Case {
        const char *label;
        int32_t width;
        int32_t height;
        bool has_alpha;
    };
    const Case cases[] = {
        {"RGB, one pixel", 1, 1, false}, {"RGB, odd size", 13, 7, false}, {"RGB, wide", 301, 3, false},
        {"RGBA, odd size", 9, 5, true},  {"RGBA, tall", 2, 41, true},
    };
    TempDirectory dir;
    for (const Case &test : cases) {
        Image written = make_image(PixelType::Rgb, test.width, test.height, test.has_alpha);
        if (test.has_alpha) {
            // Fully transparent pixels keep their colours, and one pixel is
            // certainly not opaque.
            for (size_t y = 0; y < written.alpha.size(); y += 2) {
                // Clears the first pixel of rows 0, 2, 4 and so on, and leaves its colour in
                // `rows` alone. The comparison of rows below therefore also checks the colours
                // under alpha 0.
                written.alpha[y][0] = 0;
            }
        }
        const std::string path = dir.path("round.webp");
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.label << ": " << write_error->message;
        // The lossless bitstream carries alpha itself, so the RGBA cases need no extended header
        // either.
        EXPECT_EQ(first_chunk(path), "VP8L") << test.label;
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
        const ImageInfo &info = read.value().info;
        EXPECT_EQ(info.type, PixelType::Rgb) << test.label;
        EXPECT_EQ(info.width, test.width) << test.label;
        EXPECT_EQ(info.height, test.height) << test.label;
        EXPECT_EQ(info.has_alpha, test.has_alpha) << test.label;
        EXPECT_TRUE(info.conversions.empty()) << test.label;
        EXPECT_EQ(read.value().rows, written.rows) << test.label;
        EXPECT_EQ(read.value().alpha, written.alpha) << test.label;
    }
}

TEST(FormatsWebp, QualityWritesLossyWithinTolerance)
{
    TempDirectory dir;
    for (const bool has_alpha : {false, true}) {
        // Smooth ramps, which lossy coding keeps close.
        Image written = make_image(PixelType::Rgb, 48, 32);
        for (size_t y = 0; y < 32; ++y) {
            for (size_t x = 0; x < 48; ++x) {
                // The ramps stay inside a byte, so no wrap puts a hard edge in the picture: the
                // largest values are 47 * 4 + 20 = 208, 31 * 6 + 10 = 196 and (47 + 31) * 2 + 30 =
                // 186.
                written.rows[y][3 * x] = static_cast<uint8_t>(x * 4 + 20);
                written.rows[y][3 * x + 1] = static_cast<uint8_t>(y * 6 + 10);
                written.rows[y][3 * x + 2] = static_cast<uint8_t>((x + y) * 2 + 30);
            }
        }
        // The image was made without alpha, so the flag and the plane are set together here: 32
        // rows of 48 samples, all 200 and so not opaque.
        written.info.has_alpha = has_alpha;
        if (has_alpha) {
            written.alpha.assign(32, std::vector<uint8_t>(48, 200));
        }
        WriteOptions options;
        // Setting a quality is what selects lossy coding; the round trips above leave it unset and
        // get VP8L.
        options.webp_quality = 95;
        const std::string path = dir.path("lossy.webp");
        auto write_error = write_with(path, written, options);
        ASSERT_FALSE(write_error) << write_error->message;
        // A lossy bitstream has no room for alpha, which goes in a chunk of its own and so needs
        // the extended header.
        EXPECT_EQ(first_chunk(path), has_alpha ? "VP8X" : "VP8 ");
        auto read = read_image(path);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value().info.has_alpha, has_alpha);
        // Sums the absolute differences over 32 rows of 144 samples, 4608 in all. The limit is on
        // the mean: 2.0 allows a total of 9216, so single samples may be further off.
        long total = 0;
        size_t samples = 0;
        for (size_t y = 0; y < written.rows.size(); ++y) {
            for (size_t i = 0; i < written.rows[y].size(); ++i) {
                total += std::abs(int{read.value().rows[y][i]} - int{written.rows[y][i]});
                ++samples;
            }
        }
        EXPECT_LE(static_cast<double>(total) / static_cast<double>(samples), 2.0) << "alpha " << has_alpha;
        EXPECT_EQ(read.value().alpha, written.alpha) << "alpha is kept exactly";
    }
    // The two values just outside the accepted range, one on each side. The message has to name
    // the rejected number.
    for (const int quality : {0, 101}) {
        WriteOptions options;
        options.webp_quality = quality;
        auto error = write_with(dir.path("bad.webp"), make_image(PixelType::Rgb, 4, 4), options);
        ASSERT_TRUE(error) << quality;
        EXPECT_TRUE(contains(error->message, "WebP quality " + std::to_string(quality) + " is not 1 to 100"))
            << error->message;
    }
}

// The profile has eleven bytes, an odd length, so the padding byte that RIFF adds after the chunk
// must not come back as part of it.
TEST(FormatsWebp, IccProfileAndOrientationAreKept)
{
    TempDirectory dir;
    Image image = make_image(PixelType::Rgb, 10, 6);
    image.info.metadata.orientation = 6;
    image.info.metadata.icc_profile = {0, 0, 1, 4, 'a', 'b', 'c', 'd', 9, 8, 7};
    // The text has no place in the file: the write must still succeed, and the read must return no
    // texts.
    image.info.metadata.texts = {{"Comment", "WebP holds no comment"}};
    ASSERT_FALSE(write_image(dir.path("m.webp"), image));
    EXPECT_EQ(first_chunk(dir.path("m.webp")), "VP8X");
    auto read = read_image(dir.path("m.webp"));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().info.metadata.orientation, 6);
    EXPECT_EQ(read.value().info.metadata.icc_profile, image.info.metadata.icc_profile);
    EXPECT_TRUE(read.value().info.metadata.texts.empty());
    // Orientation 6 is reported as metadata only; the rows come back as stored, not turned.
    EXPECT_EQ(read.value().rows, image.rows);
}

// Lossless RGBA of `width` x `height`, every pixel `colour` with `alpha`.
std::vector<uint8_t> lossless_frame(int width, int height, const uint8_t colour[3], uint8_t alpha)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) {
        // Red rises by one per pixel and wraps at 256, so a misplaced pixel shows up: from 250,
        // pixel 5 has red 255 and pixel 6 has red 0.
        rgba.insert(rgba.end(), {static_cast<uint8_t>(colour[0] + i), colour[1], colour[2], alpha});
    }
    uint8_t *encoded = nullptr;
    // The stride is in bytes, four per pixel. libwebp allocates the output, so it is copied into
    // the vector before WebPFree. This call may change colours under fully transparent pixels; the
    // callers here pass alpha 255, where every colour is kept.
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
    std::vector<uint8_t> bytes(encoded, encoded + size);
    WebPFree(encoded);
    return bytes;
}

TEST(FormatsWebp, AnAnimationIsReadFrameByFrameOnTheCanvas)
{
    // A 12 x 10 canvas; the first frame 6 x 4 at (2, 4), opaque; two more
    // frames cover the canvas. Each is an image of the file, with its
    // duration and the loop count.
    const uint8_t first_colour[3] = {10, 200, 30};
    const uint8_t other_colour[3] = {250, 1, 2};
    const std::vector<uint8_t> first = lossless_frame(6, 4, first_colour, 255);
    const std::vector<uint8_t> other = lossless_frame(12, 10, other_colour, 255);
    WebPMux *mux = WebPMuxNew();
    ASSERT_NE(mux, nullptr);
    ASSERT_EQ(WebPMuxSetCanvasSize(mux, 12, 10), WEBP_MUX_OK);
    // Background colour, then loop count. The background is opaque white, yet the checks below
    // expect transparent black around the first frame, so the reader must not paint this colour.
    const WebPMuxAnimParams params = {0xFFFFFFFFu, 3};
    ASSERT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    for (int f = 0; f < 3; ++f) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = f == 0 ? WebPData{first.data(), first.size()} : WebPData{other.data(), other.size()};
        // Offsets in the file are stored in units of two pixels, so both have to be even to be
        // kept exactly.
        frame.x_offset = f == 0 ? 2 : 0;
        frame.y_offset = f == 0 ? 4 : 0;
        // Durations of 100, 110 and 120 ms differ, so frames returned in the wrong order are
        // noticed.
        frame.duration = 100 + 10 * f;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // Without blending, a frame replaces the canvas pixels it covers.
        frame.blend_method = WEBP_MUX_NO_BLEND;
        // The last argument makes the mux keep its own copy of the bitstream.
        ASSERT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK) << f;
    }
    WebPData assembled{};
    ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    TempDirectory dir;
    // The assembled bytes belong to libwebpmux's allocation, so they are written out before
    // WebPDataClear releases them.
    write_file(dir.path("anim.webp"), std::vector<uint8_t>(assembled.bytes, assembled.bytes + assembled.size));
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);

    Result<std::vector<Image>> frames = read_images(dir.path("anim.webp"));
    ASSERT_TRUE(frames) << frames.error().message;
    ASSERT_EQ(frames->size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        const ImageInfo &info = frames.value()[f].info;
        EXPECT_EQ(info.width, 12) << f;
        EXPECT_EQ(info.height, 10) << f;
        EXPECT_EQ(info.page_count, 3) << f;
        EXPECT_TRUE(info.conversions.empty()) << f;
        ASSERT_TRUE(info.animation) << f;
        EXPECT_EQ(info.animation->delay_ms, static_cast<int32_t>(100 + 10 * f)) << f;
        EXPECT_EQ(info.animation->loop_count, uint16_t{3}) << f;
        // The later frames cover the canvas, opaque: RGB alone.
        EXPECT_EQ(info.has_alpha, f == 0) << f;
    }
    // This frame has no alpha plane, so it is expanded to four bytes per pixel to compare alpha as
    // well. The loop covers all 12 * 10 = 120 pixels.
    const std::vector<uint8_t> covering = rgba_of(frames.value()[2]);
    for (size_t p = 0; p < 120; ++p) {
        const std::vector<uint8_t> expected = {static_cast<uint8_t>(other_colour[0] + p), other_colour[1],
                                               other_colour[2], 255};
        EXPECT_EQ(std::vector<uint8_t>(covering.begin() + 4 * p, covering.begin() + 4 * p + 4), expected) << p;
    }
    const Image *read = &frames.value()[0];
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 2 && x < 8 && y >= 4 && y < 8;
            const uint8_t *pixel = read->rows[y].data() + 3 * x;
            // Index of the pixel within the 6 x 4 frame, used only when inside. Canvas pixel (3,
            // 5) gives (5 - 4) * 6 + (3 - 2) = 7, so its red is 10 + 7 = 17.
            const int i = (y - 4) * 6 + (x - 2);
            const std::vector<uint8_t> expected =
                inside
                    ? std::vector<uint8_t>{static_cast<uint8_t>(first_colour[0] + i), first_colour[1], first_colour[2]}
                    : std::vector<uint8_t>{0, 0, 0};
            EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), expected) << x << ", " << y;
            EXPECT_EQ(read->alpha[y][x], inside ? 255 : 0) << x << ", " << y;
        }
    }
}

// Appends the value lowest byte first, as RIFF stores its sizes: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

TEST(FormatsWebp, HostileFilesAreRefused)
{
    TempDirectory dir;
    Image image = make_image(PixelType::Rgb, 5, 3);
    ASSERT_FALSE(write_image(dir.path("good.webp"), image));
    const std::vector<uint8_t> good = read_file(dir.path("good.webp"));
    // The RIFF, chunk and lossless headers take 12 + 8 + 5 = 25 bytes. With more than 30 in the
    // file, cutting four off the end still leaves those headers whole.
    ASSERT_GT(good.size(), 30u);

    std::vector<uint8_t> huge_riff = good; // the RIFF size says 4 GiB
    huge_riff[4] = huge_riff[5] = huge_riff[6] = 0xFF;
    huge_riff[7] = 0xFE;

    // A lossless image of the declared size whose bitstream is the header
    // and `payload` bytes of no meaning.
    const auto lossless_header = [](uint32_t width, uint32_t height, size_t payload) {
        // The 5 counts the signature byte and the four bytes of packed dimensions. RIFF chunks are
        // padded to an even length, but the chunk size leaves the padding out. A payload of 40
        // gives chunk size 45, padded 46, RIFF size 58 and a file of 66 bytes.
        const auto chunk_size = static_cast<uint32_t>(5 + payload);
        const uint32_t padded = chunk_size + chunk_size % 2;
        std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F'};
        put32(bytes, 4 + 8 + padded);                    // RIFF size
        bytes.insert(bytes.end(), {'W', 'E', 'B', 'P'}); // form type
        bytes.insert(bytes.end(), {'V', 'P', '8', 'L'}); // chunk
        put32(bytes, chunk_size);                        // chunk size
        bytes.push_back(0x2F);                           // lossless signature
        // Each dimension less one takes 14 bits, width lowest. 2000 x 1000 packs as 1999 | 999 <<
        // 14, which is 16369615.
        put32(bytes, (width - 1) | (height - 1) << 14);  // width - 1, height - 1, no alpha, version 0
        bytes.resize(bytes.size() + payload + chunk_size % 2, 0x5A);
        return bytes;
    };

    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The last two cases differ in where they stop. A line of 2000 RGB pixels is 6000 bytes,
    // within the limit, so the failure comes from decoding the first row. A line of 16383 pixels
    // is 49149 bytes and is refused for its length, although its payload is just as meaningless.
    const Case cases[] = {
        {"RIFF size beyond the file", huge_riff, "file is truncated"},
        {"cut in the bitstream", std::vector<uint8_t>(good.begin(), good.end() - 4), "file is truncated"},
        {"2000 x 1000 over 40 bytes", lossless_header(2000, 1000, 40), "not a valid WebP bitstream (row 1 of 1000)"},
        {"16383 x 16383", lossless_header(16383, 16383, 40),
         "the image has a line of 16383 RGB pixels, 49149 bytes, more than the interface's 32767 bytes per line"},
    };
    for (const Case &test : cases) {
        const std::string path = dir.path("hostile.webp");
        write_file(path, test.bytes);
        auto read = read_image(path);
        ASSERT_FALSE(read.ok()) << test.label;
        // The whole message is compared, path prefix included, so a change of wording in the
        // reader has to be made here too.
        EXPECT_EQ(read.error().message, path + ": " + test.message) << test.label;
    }
}

// fxhost on a WebP writes what it writes from a PNG of the same pixels,
// byte for byte, from a file or a pipe; a WebP result holds the PNG
// result's pixels (lossless unless --quality).
TEST(FormatsWebp, FxhostRunsAWebpAsItRunsTheSamePng)
{
    TempDirectory dir;
    const std::string options = " --rect 3,2,60,44 -q";
    // Expects a zero status and nothing on the error stream. A failure is recorded but does not
    // stop the test, so the later checks still run.
    const auto run = [&](const std::string &arguments) {
        const fxtest::FxhostRun result = fxtest::run_fxhost(arguments);
        EXPECT_EQ(result.status, 0) << arguments << "\n" << result.err;
        EXPECT_EQ(result.err, "") << arguments;
    };
    for (const bool has_alpha : {false, true}) {
        const std::string label = has_alpha ? "RGBA" : "RGB";
        const Image image = make_image(PixelType::Rgb, 64, 48, has_alpha);
        ASSERT_FALSE(write_image(dir.path("in.png"), image));
        ASSERT_FALSE(write_image(dir.path("in.webp"), image));
        run("apply " + dir.path("in.png") + " " + dir.path("from_png.png") + options);
        run("apply " + dir.path("in.webp") + " " + dir.path("from_webp.png") + options);
        // Goes through the shell because it needs a pipe. The status of a pipeline is that of its
        // last command, so 0 here speaks for fxhost and not for cat.
        EXPECT_EQ(
            std::system(("cat " + dir.path("in.webp") + " | " FXHOST_PATH " apply - " + dir.path("piped.png") + options)
                            .c_str()),
            0)
            << label;
        run("apply " + dir.path("in.webp") + " " + dir.path("out.webp") + options);
        run("apply " + dir.path("in.webp") + " " + dir.path("lossy.webp") + options + " --quality 80");
        const std::vector<uint8_t> expected = read_file(dir.path("from_png.png"));
        // Without this, empty outputs would compare equal to each other and the checks below would
        // pass on nothing.
        ASSERT_FALSE(expected.empty()) << label;
        EXPECT_EQ(read_file(dir.path("from_webp.png")), expected) << label;
        EXPECT_EQ(read_file(dir.path("piped.png")), expected) << label;

        auto from_png = read_image(dir.path("from_png.png"));
        auto out = read_image(dir.path("out.webp"));
        ASSERT_TRUE(from_png.ok() && out.ok()) << label;
        // The two files are in different formats, so their decoded pixels are compared instead of
        // their bytes.
        EXPECT_EQ(out.value().rows, from_png.value().rows) << label;
        EXPECT_EQ(out.value().alpha, from_png.value().alpha) << label;
        EXPECT_EQ(first_chunk(dir.path("out.webp")), "VP8L") << label;
        // For the lossy result only the kind of file is checked, since its pixels may differ from
        // the PNG's.
        EXPECT_EQ(first_chunk(dir.path("lossy.webp")), has_alpha ? "VP8X" : "VP8 ") << label;
    }
}

} // namespace
} // namespace host::formats::testing
