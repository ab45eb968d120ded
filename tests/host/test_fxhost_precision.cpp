// Full precision through fxhost as a process: 16-bit and float images, and
// images with extra channels, run as byte planes. Every result sample must
// be the source sample fxhost map says the pixel copies (or the background
// at the image's precision), bit for bit; paged runs give the same file as
// resident ones; an 8-bit output reduces with a note. Shaped runs (--size)
// resample at the image's precision too.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fxhost_process.h"
#include "library_test_support.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

// An image's samples as bit patterns (16-bit words, float bits), per pixel
// in the files' order: the colours, alpha, then the extra channels.
struct Samples {
    int32_t width = 0, height = 0;
    size_t channels = 0;
    // Row by row from the top, the channels of one pixel side by side, width * height * channels
    // values in all. A value narrower than 32 bits sits in the low bits with zeros above it, so
    // two samples can be compared as plain integers whatever their format.
    std::vector<uint32_t> values;
    // The caller keeps x, y and c in range. In an image 37 wide with 5 channels, at(2, 1, 3) is
    // element (1 * 37 + 2) * 5 + 3 = 198. Each factor is widened to size_t first, so the product
    // is not formed in 32-bit signed arithmetic.
    uint32_t &at(int32_t x, int32_t y, size_t c)
    {
        return values[(size_t(y) * size_t(width) + size_t(x)) * channels + c];
    }
    uint32_t at(int32_t x, int32_t y, size_t c) const
    {
        return values[(size_t(y) * size_t(width) + size_t(x)) * channels + c];
    }
};

// Alpha and extra channels are not counted here; callers add or subtract them themselves.
size_t colour_channels(PixelType type) { return type == PixelType::Rgb ? 3 : type == PixelType::Cmyk ? 4 : 1; }

// The samples of an image read as the reader gives them (wide rows, alpha
// in its own row).
Samples samples_of(const Image &image)
{
    const ImageInfo &info = image.info;
    // Bytes of one sample in the reader's rows: 1, 2 or 4. The float case is what remains after
    // the two integer formats.
    const size_t bytes = info.sample == SampleFormat::U8 ? 1 : info.sample == SampleFormat::U16 ? 2 : 4;
    const size_t colours = colour_channels(info.type);
    const auto extras = static_cast<size_t>(info.extra_channels);
    // The channel count includes alpha, though the reader keeps alpha apart from the wide rows.
    // RGB with alpha and one extra gives 3 + 1 + 1 = 5.
    Samples samples{info.width, info.height, colours + (info.has_alpha ? 1 : 0) + extras, {}};
    samples.values.resize(size_t(info.width) * size_t(info.height) * samples.channels);
    const auto value = [bytes](const uint8_t *at) {
        // Zeroed first, because the copy fills only the low 1 or 2 bytes for integer samples and
        // the rest must compare as 0.
        uint32_t v = 0;
        std::memcpy(&v, at, bytes); // little-endian machine: the low bytes
        return v;
    };
    for (int32_t y = 0; y < info.height; ++y)
        for (int32_t x = 0; x < info.width; ++x) {
            // Runs on through the three groups below, which puts the samples in the files' order:
            // colours, then alpha, then extras.
            size_t c = 0;
            // A wide row interleaves colours and extras but no alpha, so the step from pixel to
            // pixel is colours + extras samples. For 16-bit RGB with alpha and one extra that is
            // (3 + 1) * 2 = 8 bytes, although the result has 5 channels.
            const uint8_t *pixel = image.rows[size_t(y)].data() + size_t(x) * (colours + extras) * bytes;
            for (size_t k = 0; k < colours; ++k)
                samples.at(x, y, c++) = value(pixel + k * bytes);
            if (info.has_alpha)
                samples.at(x, y, c++) = value(image.alpha[size_t(y)].data() + size_t(x) * bytes);
            // In the wide row the extras follow the colours directly; only in the result does
            // alpha come between them.
            for (size_t k = 0; k < extras; ++k)
                samples.at(x, y, c++) = value(pixel + (colours + k) * bytes);
        }
    return samples;
}

// A file that can't be read is recorded as a failure and gives an empty Samples of 0 x 0 with no
// channels. The test goes on, so a caller that indexes the result has to compare its size first.
Samples read_samples(const std::string &path)
{
    Result<Image> image = read_image(path, false);
    EXPECT_TRUE(image.ok()) << path << ": " << (image.ok() ? "" : image.error().message);
    return image.ok() ? samples_of(image.value()) : Samples{};
}

// Source samples, every one distinct: words spread over the whole range,
// floats from every part of the line, with NaN (its payload too), both
// infinities, negative zero and the smallest subnormal among them.
Samples gradient(int32_t width, int32_t height, size_t channels, SampleFormat sample, uint32_t maxval)
{
    Samples samples{width, height, channels, {}};
    const size_t count = size_t(width) * size_t(height) * channels;
    for (size_t i = 0; i < count; ++i) {
        if (sample == SampleFormat::F32) {
            // Given as bit patterns, since passing a NaN through float arithmetic could change its
            // payload. They take the first five positions and are therefore in the top row of the
            // image.
            const uint32_t specials[] = {0x7FC00123u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0x00000001u};
            // The multiplier is odd and the modulus a power of two, so no value returns within
            // 0x40000000 samples. The sum stays between 0x3F000000 (0.5) and 0x7EFFFFFF, all
            // finite and positive, and so can't equal one of the specials.
            samples.values.push_back(i < 5 ? specials[i]
                                           : static_cast<uint32_t>(0x3F000000u + i * 2654435761u % 0x40000000u));
        } else {
            // With maxval + 1 a power of two and an odd multiplier, values repeat only after
            // maxval + 1 samples. At 65535 the sequence starts 0, 40503, 15470 and the 37 * 29 * 5
            // = 5365 samples of the largest case all differ; at 1023 it starts 0, 567 and comes
            // round after 1024 samples.
            samples.values.push_back(static_cast<uint32_t>(i * 40503u % (maxval + 1)));
        }
    }
    return samples;
}

// Appends the low 16 bits with the high byte first, the order Netpbm uses for samples of two
// bytes: 0x1234 becomes 12 34.
void put_big_endian(std::string &file, uint32_t value)
{
    file.push_back(static_cast<char>(value >> 8));
    file.push_back(static_cast<char>(value & 0xFF));
}

// The same samples as a file of each kind, written with the image
// libraries directly or byte by byte.
bool write_png(const std::string &path, const Samples &samples, int colour_type, bool interlaced = false)
{
    // Regroups the flat values into one vector for each line, as the PNG helper takes them.
    // Samples are cut to 16 bits, so only integer images belong here, and colour_type must stand
    // for the same number of channels as samples.channels.
    std::vector<std::vector<uint16_t>> rows(size_t(samples.height));
    for (int32_t y = 0; y < samples.height; ++y)
        for (int32_t x = 0; x < samples.width; ++x)
            for (size_t c = 0; c < samples.channels; ++c)
                rows[size_t(y)].push_back(static_cast<uint16_t>(samples.at(x, y, c)));
    return write_16_bit_png(path, samples.width, colour_type, rows, interlaced);
}

// The header decides which Netpbm kind the file is. It must end with its last newline, because the
// samples follow at once, and must name a maxval above 255, because each sample is written as two
// bytes.
void write_netpbm(const std::string &path, const Samples &samples, const std::string &header)
{
    std::string file = header;
    for (uint32_t value : samples.values)
        put_big_endian(file, value);
    write_file(path, file);
}

// Writes 16-bit or float samples with all channels interleaved. Returns false as soon as a tag or
// a line is refused.
bool write_tiff(const std::string &path, const Samples &samples, uint16_t photometric, SampleFormat sample,
                const std::vector<uint16_t> &extra_kinds)
{
    // The handlers belong to the whole process and stay off after this call. Failures show only in
    // the return values checked below.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    const uint16_t bits = sample == SampleFormat::F32 ? 32 : 16;
    // The layout tags have to be in place before the first line is written, since the library
    // works out the length of a line from them. The chain stops at the first tag that is refused.
    bool ok =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(samples.width)) &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(samples.height)) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples.channels)) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sample == SampleFormat::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    // Names the channels past those the photometric kind accounts for, one entry for each. Plain
    // RGB or CMYK has none, and the tag is then left out.
    if (ok && !extra_kinds.empty())
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(extra_kinds.size()), extra_kinds.data());
    // Length in bytes: a float row of 37 pixels with 4 channels takes 37 * 4 * 32 / 8 = 592.
    std::vector<uint8_t> row(size_t(samples.width) * samples.channels * bits / 8);
    for (int32_t y = 0; ok && y < samples.height; ++y) {
        for (size_t i = 0; i < size_t(samples.width) * samples.channels; ++i) {
            const uint32_t value = samples.values[size_t(y) * size_t(samples.width) * samples.channels + i];
            // Copies the low 2 bytes of a 16-bit sample or all 4 of a float, in the machine's own
            // little-endian order. The float is never handled as a number, so a NaN's payload gets
            // into the file unchanged.
            std::memcpy(row.data() + i * bits / 8, &value, bits / 8);
        }
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) >= 0;
    }
    // Reached after a failure too, so the handle is released on every path once the file is open.
    TIFFClose(tiff);
    return ok;
}

// Compares a result with the source gathered through fxhost map's x and y
// maps (65535: the background); says how many samples differ and the first.
void expect_mapped(const Samples &source, const Samples &result, const Samples &x_map, const Samples &y_map,
                   const std::vector<uint32_t> &background, const std::string &label)
{
    // A failed ASSERT leaves only this function, and the calling test carries on. These three
    // checks come before the loops because the loops index all the images by the result's size.
    ASSERT_EQ(result.width, x_map.width) << label;
    ASSERT_EQ(result.height, x_map.height) << label;
    ASSERT_EQ(result.channels, source.channels) << label;
    size_t wrong = 0;
    std::string first;
    for (int32_t y = 0; y < result.height; ++y)
        for (int32_t x = 0; x < result.width; ++x)
            for (size_t c = 0; c < result.channels; ++c) {
                // The maps are grey images, so channel 0 is the whole pixel. Their values are
                // source coordinates as plain numbers.
                const uint32_t mx = x_map.at(x, y, 0), my = y_map.at(x, y, 0);
                // The background is looked up only where the map says 65535. A case whose map
                // never says so can leave its list empty; otherwise the list needs one value for
                // each channel.
                const uint32_t expected = mx == 65535 ? background[c] : source.at(int32_t(mx), int32_t(my), c);
                // The right side runs only on a mismatch, so it counts every wrong sample while
                // the text is made for the first alone. Comparing bits lets a NaN match itself and
                // tells -0 from 0.
                if (result.at(x, y, c) != expected && wrong++ == 0) {
                    char text[160];
                    std::snprintf(text, sizeof text, "(%d, %d) channel %zu: got %08X, expected %08X", x, y, c,
                                  result.at(x, y, c), expected);
                    first = text;
                }
            }
    EXPECT_EQ(wrong, 0u) << label << ": " << first;
}

class FxhostPrecision : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return m_dir.path(name); }
    // A member of the fixture, which gtest builds anew for each test, so names such as in.png
    // don't clash between tests.
    TempDirectory m_dir;
};

// The order matters: both tests below use the value as an index into their extension[] arrays, so
// a new kind needs an entry at the same place in each.
enum class Kind { Png, Pgm, Pam, Tiff, InterlacedPng };

struct PrecisionCase {
    const char *label;
    Kind kind;
    PixelType type;
    SampleFormat sample;
    uint32_t maxval;                  // 16-bit samples
    size_t channels;                  // colours, alpha, extras
    bool alpha;                       // the first channel past the colours is alpha
    const char *plugin;               // "pol2rect" or "rect2pol"
    const char *geometry;             // the rectangle, for apply and map
    const char *colour;               // apply's background option
    // Left empty for the pol2rect cases, where the map is expected to name a source pixel
    // everywhere.
    std::vector<uint32_t> background; // the background's samples, in the files' order
};

// A gradient through both effects, at 16 bits and as floats, with alpha and
// extra channels in each format that holds them; then paged.
TEST_F(FxhostPrecision, EverySampleIsTheOneTheMapNames)
{
    const float quarter = 0.25F, half = 0.5F, three_quarters = 0.75F;
    // Bit patterns of the three decimals, because samples are compared as bits and not as float
    // values.
    uint32_t q = 0, h = 0, t = 0;
    std::memcpy(&q, &quarter, 4);
    std::memcpy(&h, &half, 4);
    std::memcpy(&t, &three_quarters, 4);
    const uint32_t white = 0x3F800000u; // 1.0F
    // Expected backgrounds follow from the colour option. Grey, alpha and extra channels take the
    // mean of the largest and smallest component: (0x9ABC + 0x1234) / 2 = 0x5678. An 8-bit
    // component is widened to the maxval, 0x33 becoming 0x3333 at 65535 and 0xFF becoming 1023 at
    // 1023. CMYK inks are 65535 less the component, 0x1234 giving 0xEDCB, with black 0. Without an
    // option every channel is at its full value, 65535 or 1.0.
    const PrecisionCase cases[] = {
        {"16-bit RGB PNG, pol2rect",
         Kind::Png,
         PixelType::Rgb,
         SampleFormat::U16,
         65535,
         3,
         false,
         "pol2rect",
         "",
         "",
         {}},
        {"16-bit RGBA PNG, rect2pol, a 16-bit background",
         Kind::Png,
         PixelType::Rgb,
         SampleFormat::U16,
         65535,
         4,
         true,
         "rect2pol",
         "",
         "--background '#123456789ABC'",
         {0x1234, 0x5678, 0x9ABC, (0x9ABC + 0x1234) / 2}},
        {"interlaced 16-bit RGBA PNG, decoded pass by pass into the planes, rect2pol",
         Kind::InterlacedPng,
         PixelType::Rgb,
         SampleFormat::U16,
         65535,
         4,
         true,
         "rect2pol",
         "",
         "",
         {65535, 65535, 65535, 65535}},
        {"16-bit grey with alpha PNG, pol2rect on a strip",
         Kind::Png,
         PixelType::Grey,
         SampleFormat::U16,
         65535,
         2,
         true,
         "pol2rect",
         "--rect 3,2,30,25 --crop",
         "",
         {}},
        {"grey of maxval 1023, rect2pol, an 8-bit background widened",
         Kind::Pgm,
         PixelType::Grey,
         SampleFormat::U16,
         1023,
         1,
         false,
         "rect2pol",
         "",
         "--background '#FF0000'",
         {(1023 + 0) / 2}},
        {"grey of maxval 65535, rect2pol, an 8-bit background widened",
         Kind::Pgm,
         PixelType::Grey,
         SampleFormat::U16,
         65535,
         1,
         false,
         "rect2pol",
         "",
         "--background '#336699'",
         {(0x9999 + 0x3333) / 2}},
        {"PAM RGB_ALPHA of 5 channels, rect2pol",
         Kind::Pam,
         PixelType::Rgb,
         SampleFormat::U16,
         65535,
         5,
         true,
         "rect2pol",
         "",
         "--background '#0000FFFF8000'",
         {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x7FFF}},
        {"16-bit TIFF RGB with 2 extra channels, rect2pol",
         Kind::Tiff,
         PixelType::Rgb,
         SampleFormat::U16,
         65535,
         5,
         false,
         "rect2pol",
         "",
         "",
         {65535, 65535, 65535, 65535, 65535}},
        {"16-bit CMYK TIFF, rect2pol, the background as inks",
         Kind::Tiff,
         PixelType::Cmyk,
         SampleFormat::U16,
         65535,
         4,
         false,
         "rect2pol",
         "",
         "--background '#123456789ABC'",
         {0xEDCB, 0xA987, 0x6543, 0}},
        {"float TIFF RGB with alpha, pol2rect",
         Kind::Tiff,
         PixelType::Rgb,
         SampleFormat::F32,
         0,
         4,
         true,
         "pol2rect",
         "",
         "",
         {}},
        {"float TIFF grey, rect2pol, a decimal background",
         Kind::Tiff,
         PixelType::Grey,
         SampleFormat::F32,
         0,
         1,
         false,
         "rect2pol",
         "",
         "--background 0.25,0.5,0.75",
         {h}},
        {"float TIFF RGB with an extra channel, rect2pol, a decimal background",
         Kind::Tiff,
         PixelType::Rgb,
         SampleFormat::F32,
         0,
         4,
         false,
         "rect2pol",
         "",
         "--background 0.25,0.5,0.75",
         {q, h, t, h}},
        {"float TIFF RGB, rect2pol, the default background",
         Kind::Tiff,
         PixelType::Rgb,
         SampleFormat::F32,
         0,
         3,
         false,
         "rect2pol",
         "",
         "",
         {white, white, white}},
    };
    // The same size is spelled out in the PGM and PAM headers and in map's --image option below,
    // so a change here must be made there too. Both sides are far under 65535, the maps' mark for
    // the background.
    const int32_t width = 37, height = 29;
    const char *extension[] = {".png", ".pgm", ".pam", ".tif", ".png"};
    for (const PrecisionCase &c : cases) {
        const std::string ext = extension[static_cast<int>(c.kind)];
        const std::string in = path("in" + ext), out = path("out" + ext), paged = path("paged" + ext);
        const Samples source = gradient(width, height, c.channels, c.sample, c.maxval);
        // What is left after colours and alpha: 5 - 3 - 1 = 1 for the PAM case, 5 - 3 - 0 = 2 for
        // the TIFF with two extras.
        const size_t extras = c.channels - colour_channels(c.type) - (c.alpha ? 1 : 0);
        switch (c.kind) {
        case Kind::Png:
        case Kind::InterlacedPng:
            // The colour type must give the channel count of the case, which is why it is chosen
            // from both the pixel type and alpha.
            ASSERT_TRUE(write_png(in, source,
                                  c.type == PixelType::Rgb
                                      ? (c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB)
                                      : (c.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY),
                                  c.kind == Kind::InterlacedPng))
                << c.label;
            break;
        case Kind::Pgm: write_netpbm(in, source, "P5\n37 29\n" + std::to_string(c.maxval) + "\n"); break;
        case Kind::Pam:
            // The tuple type covers four channels, so with a depth of 5 the last one is read as an
            // extra channel.
            write_netpbm(in, source,
                         "P7\nWIDTH 37\nHEIGHT 29\nDEPTH " + std::to_string(c.channels) + "\nMAXVAL " +
                             std::to_string(c.maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
            break;
        case Kind::Tiff: {
            // One kind for each channel past the colours, alpha first, matching the order of the
            // samples. A CMYK image with 4 channels ends up with an empty list.
            std::vector<uint16_t> kinds;
            if (c.alpha)
                kinds.push_back(EXTRASAMPLE_UNASSALPHA);
            kinds.insert(kinds.end(), extras, uint16_t{EXTRASAMPLE_UNSPECIFIED});
            const uint16_t photometric = c.type == PixelType::Rgb    ? PHOTOMETRIC_RGB
                                         : c.type == PixelType::Cmyk ? PHOTOMETRIC_SEPARATED
                                                                     : PHOTOMETRIC_MINISBLACK;
            ASSERT_TRUE(write_tiff(in, source, photometric, c.sample, kinds)) << c.label;
            break;
        }
        }
        // The reader gives the file's samples as they are.
        const Samples read = read_samples(in);
        // Checked before the effect runs: the result is read with the same reader, so a fault
        // there would otherwise look like one of the effect.
        EXPECT_TRUE(read.values == source.values) << c.label << ": the input as read";

        // Plug-in and rectangle are shared by apply and map, so that both work on the same
        // geometry. The background colour goes to apply alone, as the maps hold positions and no
        // colours.
        const std::string common = std::string(" -q --plugin ") + c.plugin + " " + c.geometry + " ";
        const std::string apply = "apply" + common + c.colour + " ";
        const fxtest::FxhostRun run = fxtest::run_fxhost(apply + in + " " + out);
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.label;
        const std::string x_map = path("x.pgm"), y_map = path("y.pgm");
        // Map is given only the image's size and writes the x and y of the source pixel for every
        // result pixel, which makes it independent of the samples being tested.
        const fxtest::FxhostRun map = fxtest::run_fxhost("map" + common + "--image 37x29 " + x_map + " " + y_map);
        ASSERT_EQ(map.status, 0) << c.label << ": " << map.err;
        const Samples result = read_samples(out);
        expect_mapped(source, result, read_samples(x_map), read_samples(y_map), c.background, c.label);
        // Read a second time for its ImageInfo, since Samples doesn't carry the format, the maxval
        // or the number of extra channels.
        Result<Image> written = read_image(out, false);
        ASSERT_TRUE(written.ok()) << c.label;
        EXPECT_EQ(written.value().info.sample, c.sample) << c.label;
        // A result must keep the input's maxval, 1023 staying 1023 and not being scaled to 65535.
        // The reader reports 1 for float samples, whereas the table has 0 there.
        EXPECT_EQ(written.value().info.maxval, c.sample == SampleFormat::U16 ? c.maxval : 1u) << c.label;
        EXPECT_EQ(written.value().info.extra_channels, int32_t(extras)) << c.label;

        // Paged: every frame with 3 lines in memory, the same file.
        const fxtest::FxhostRun paged_run = fxtest::run_fxhost(apply + "--lines 3 " + in + " " + paged);
        ASSERT_EQ(paged_run.status, 0) << c.label << ": " << paged_run.err;
        // Compares the files byte for byte, not only their pixels.
        EXPECT_TRUE(read_file(paged) == read_file(out)) << c.label << ": paged";
    }
}

// An output that holds 8 bits (JPEG, WebP) reduces 16-bit samples with a note,
// rounding as --depth 8 does on the way in, so both give the same file; one
// that holds 16 but no float (PNG) takes float samples as 16-bit words.
TEST_F(FxhostPrecision, NarrowOutputsReduceWithANote)
{
    const Samples source = gradient(37, 29, 3, SampleFormat::U16, 65535);
    const std::string in = path("in.png");
    ASSERT_TRUE(write_png(in, source, PNG_COLOR_TYPE_RGB));
    struct Case {
        const char *output;
        const char *note;
    };
    // The expected rounding is v / 257 to the nearest: 128 gives 0.498 and so 0, while 129 gives
    // 0.502 and so 1.
    const Case cases[] = {
        {"out.jpg", "16-bit samples reduced to 8 bits, v x 255 / 65535 rounded: .jpg holds 8-bit samples"},
        {"out.webp", "16-bit samples reduced to 8 bits, v x 255 / 65535 rounded: .webp holds 8-bit samples"},
    };
    for (const Case &c : cases) {
        const std::string out = path(c.output), reduced = path(std::string("reduced-") + c.output);
        const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q " + in + " " + out);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        // Reducing on the way out names the output file and the reason; with --depth 8 the note
        // names the input file instead.
        EXPECT_EQ(run.err, "fxhost: note: " + out + ": " + c.note + "\n") << c.output;
        const fxtest::FxhostRun old = fxtest::run_fxhost("apply -q --depth 8 " + in + " " + reduced);
        ASSERT_EQ(old.status, 0) << c.output << ": " << old.err;
        EXPECT_EQ(old.err, "fxhost: note: " + in + ": 16-bit samples reduced to 8 bits, v x 255 / 65535 rounded\n")
            << c.output;
        // One run reduces after the effect and the other before it. The files can only agree if
        // both use the same rounding and the effect moves samples without changing them.
        EXPECT_TRUE(read_file(out) == read_file(reduced)) << c.output;
    }

    // Float to PNG: 0..1 to 0..65535, rounded, clamped (NaN to 0).
    const float values[] = {0.5F, -1.0F, 2.0F, std::nanf(""), 1.0F / 65535, 0.0F};
    // The size has to match the list above: 3 * 2 grey samples for six values.
    Samples floats{3, 2, 1, {}};
    for (float value : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        floats.values.push_back(bits);
    }
    const std::string float_in = path("float.tif"), float_out = path("float.png");
    ASSERT_TRUE(write_tiff(float_in, floats, PHOTOMETRIC_MINISBLACK, SampleFormat::F32, {}));
    const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q --plugin rect2pol " + float_in + " " + float_out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "fxhost: note: " + float_out +
                           ": float samples reduced to 16 bits, 0..1 to 0..65535 rounded (clamped): .png holds no "
                           "float samples\n");
    // The same effect written to a format that keeps floats. It shows which float landed at each
    // position, so the PNG can be checked without knowing how the effect moves pixels.
    const fxtest::FxhostRun same = fxtest::run_fxhost("apply -q --plugin rect2pol " + float_in + " " + path("f.tif"));
    ASSERT_EQ(same.status, 0) << same.err;
    const Samples kept = read_samples(path("f.tif")), words = read_samples(float_out);
    // Has to hold before the loop, which uses one index for both images.
    ASSERT_EQ(words.values.size(), kept.values.size());
    for (size_t i = 0; i < kept.values.size(); ++i) {
        float value = 0;
        std::memcpy(&value, &kept.values[i], 4);
        // Written as a negated comparison because a NaN compares false with everything and so
        // falls into the 0 branch. The product is taken in double, where 0.5 gives exactly
        // 32767.5, and lround takes that half up to 32768.
        const uint32_t expected = !(value > 0) ? 0 : value >= 1 ? 65535 : uint32_t(std::lround(value * 65535.0));
        EXPECT_EQ(words.values[i], expected) << i;
    }
}

// Smooth samples for resampling: each channel a ramp of its own across the
// image (16-bit words on 0..maxval, floats on -0.5..2), so a strip holds
// many distinct levels.
Samples ramps(int32_t width, int32_t height, size_t channels, SampleFormat sample, uint32_t maxval)
{
    Samples samples{width, height, channels, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (size_t c = 0; c < channels; ++c) {
                // Channels go along x, along y and along the diagonal in turn. Dividing by the
                // longer side less one keeps the ramp within 0..1: in a 120 x 100 image x reaches
                // 119 / 119 = 1 and y reaches 99 / 119 = 0.83.
                const double along = (c % 3 == 0   ? x
                                      : c % 3 == 1 ? y
                                                   : (x + y) / 2.0) /
                                     double(std::max(width, height) - 1);
                // The fourth channel runs the other way, from 1 at the left edge to 0 at the
                // right, so it can't be mistaken for the first, which has the same direction.
                const double level = c == 3 ? 1 - along : along;
                if (sample == SampleFormat::F32) {
                    // Level 0 gives -0.5 and level 1 gives 2. Values on both sides of 0..1 would
                    // show it if a shaped run clamped float samples.
                    const auto value = static_cast<float>(-0.5 + 2.5 * level);
                    uint32_t bits = 0;
                    std::memcpy(&bits, &value, 4);
                    samples.values.push_back(bits);
                } else {
                    samples.values.push_back(static_cast<uint32_t>(std::lround(level * maxval)));
                }
            }
    return samples;
}

// Turns a stored bit pattern back into its float; a cast would convert the integer's value
// instead.
float float_of(uint32_t bits)
{
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// --size on 16-bit and float images, with alpha and extra channels: the
// result keeps the samples (many more levels than 8 bits hold), follows
// the 8-bit run of the same picture, stays within the source's range (the
// linear filter), within a file's maxval (the cubic filter's overshoot
// kept within it), 0 in alpha and extra channels outside the image; paged
// runs give the same file.
TEST_F(FxhostPrecision, ShapedRunsResampleAtTheImagesPrecision)
{
    struct ShapedCase {
        const char *label;
        Kind kind;
        PixelType type;
        SampleFormat sample;
        uint32_t maxval;
        size_t channels; // colours, alpha, extras
        bool alpha;
        const char *options;
    };
    const ShapedCase cases[] = {
        {"16-bit RGB PNG, pol2rect", Kind::Png, PixelType::Rgb, SampleFormat::U16, 65535, 3, false,
         "--size 180x60 --centre 60.5,50 --radius 45"},
        {"16-bit RGBA PNG past the image's edge, pol2rect", Kind::Png, PixelType::Rgb, SampleFormat::U16, 65535, 4,
         true, "--size 120x40 --centre 10,50 --radius 30 --filter lanczos"},
        {"16-bit RGB with alpha and an extra channel TIFF, rect2pol", Kind::Tiff, PixelType::Rgb, SampleFormat::U16,
         65535, 5, true, "--plugin rect2pol --size 70x70 --rect 0,0,119,39"},
        {"grey of maxval 1023, pol2rect, cubic", Kind::Pgm, PixelType::Grey, SampleFormat::U16, 1023, 1, false,
         "--size 90x30 --start 30"},
        {"float RGB TIFF, pol2rect, linear", Kind::Tiff, PixelType::Rgb, SampleFormat::F32, 0, 3, false,
         "--size 150x50 --filter linear"},
        {"float RGB with an extra channel TIFF, rect2pol, linear", Kind::Tiff, PixelType::Rgb, SampleFormat::F32, 0, 4,
         false, "--plugin rect2pol --size 60x60 --filter linear"},
    };
    // The PGM header below repeats this size as text, and the centres and rectangles in the
    // options are chosen for it.
    const int32_t width = 120, height = 100;
    const char *extension[] = {".png", ".pgm", ".pam", ".tif", ".png"};
    for (const ShapedCase &c : cases) {
        const std::string ext = extension[static_cast<int>(c.kind)];
        const std::string in = path("in" + ext), out = path("out" + ext), paged = path("paged" + ext);
        Samples source = ramps(width, height, c.channels, c.sample, c.maxval);
        // Squares of 8 x 8 pixels alternate between 0 and 1023: pixel (0, 0) is 0, (8, 0) is 1023
        // and (8, 8) is 0 again. This replaces the ramp completely, as the case has a single
        // channel.
        if (c.maxval == 1023) // a sharp edge, which the cubic filter overshoots
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    source.at(x, y, 0) = (x / 8 + y / 8) % 2 != 0 ? 1023 : 0;
        const size_t extras = c.channels - colour_channels(c.type) - (c.alpha ? 1 : 0);
        switch (c.kind) {
        case Kind::Png:
            ASSERT_TRUE(write_png(in, source, c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB)) << c.label;
            break;
        case Kind::Pgm: write_netpbm(in, source, "P5\n120 100\n" + std::to_string(c.maxval) + "\n"); break;
        // Takes every other kind as an RGB TIFF, which holds for the cases in the table. A grey or
        // PAM case added there would need a branch of its own.
        default: {
            std::vector<uint16_t> kinds;
            if (c.alpha)
                kinds.push_back(EXTRASAMPLE_UNASSALPHA);
            kinds.insert(kinds.end(), extras, uint16_t{EXTRASAMPLE_UNSPECIFIED});
            ASSERT_TRUE(write_tiff(in, source, PHOTOMETRIC_RGB, c.sample, kinds)) << c.label;
            break;
        }
        }
        const std::string apply = std::string("apply -q ") + c.options + " ";
        const fxtest::FxhostRun run = fxtest::run_fxhost(apply + in + " " + out);
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.label;
        Result<Image> written = read_image(out, false);
        ASSERT_TRUE(written.ok()) << c.label;
        // Refers into the image held by written, which therefore has to stay alive and unchanged
        // for the rest of the pass.
        const ImageInfo &info = written.value().info;
        EXPECT_EQ(info.sample, c.sample) << c.label;
        EXPECT_EQ(info.has_alpha, c.alpha) << c.label;
        EXPECT_EQ(info.extra_channels, int32_t(extras)) << c.label;
        // Float cases have 0 in the table, which is not what the reader reports for them, so only
        // integer images are compared.
        if (c.sample == SampleFormat::U16) {
            EXPECT_EQ(info.maxval, c.maxval) << c.label;
        }
        const Samples result = samples_of(written.value());

        // Many levels, within the source's range (a file's maxval) or, for
        // the linear filter, within each channel's range.
        for (size_t ch = 0; ch < c.channels; ++ch) {
            std::vector<uint32_t> levels;
            // Started beyond any sample, so that the first one replaces them.
            double lowest = 1e30, highest = -1e30, source_lowest = 1e30, source_highest = -1e30;
            // Both branches give a double, which holds every float and every 16-bit word exactly.
            const auto value = [&](uint32_t v) { return c.sample == SampleFormat::F32 ? double(float_of(v)) : v; };
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    source_lowest = std::min(source_lowest, value(source.at(x, y, ch)));
                    source_highest = std::max(source_highest, value(source.at(x, y, ch)));
                }
            for (int32_t y = 0; y < result.height; ++y)
                for (int32_t x = 0; x < result.width; ++x) {
                    levels.push_back(result.at(x, y, ch));
                    lowest = std::min(lowest, value(result.at(x, y, ch)));
                    highest = std::max(highest, value(result.at(x, y, ch)));
                }
            // Sorting comes first because unique drops only neighbouring repeats. The distance to
            // its end is then the number of distinct samples.
            std::sort(levels.begin(), levels.end());
            const auto distinct = std::unique(levels.begin(), levels.end()) - levels.begin();
            // More than 256 levels can't come from samples that passed through 8 bits. The 1023
            // case is left out, as its source has just two levels.
            if (c.maxval != 1023) {
                EXPECT_GT(distinct, 256) << c.label << ", channel " << ch;
            }
            if (c.sample == SampleFormat::U16) {
                // This bites at maxval 1023, where the two bytes of a sample could hold more than
                // the file allows. At 65535 it can't fail.
                EXPECT_LE(highest, c.maxval) << c.label << ", channel " << ch;
            }
            // A linear filter averages neighbours and so can't leave the source's range. Both
            // float cases in the table use it; a cubic or lanczos case with floats would not keep
            // to these limits.
            if (c.sample == SampleFormat::F32) {
                // The background (white, 1) where the disc has no strip.
                EXPECT_GE(lowest, std::min(source_lowest, 1.0)) << c.label << ", channel " << ch;
                EXPECT_LE(highest, std::max(source_highest, 1.0)) << c.label << ", channel " << ch;
            }
        }
        // Squares of full value next to squares of 0 make the cubic filter go past 1023, and such
        // results must end at 1023 exactly.
        if (c.maxval == 1023) {
            size_t at_most = 0;
            for (uint32_t v : result.values)
                at_most += v == 1023 ? 1 : 0;
            EXPECT_GT(at_most, 0u) << c.label << ": the overshoot kept at the maxval";
        }
        // Past the image's edge (direction 180 degrees, the rim) the alpha is 0.
        if (c.alpha && c.type == PixelType::Rgb && c.kind == Kind::Png) {
            EXPECT_EQ(result.at(result.width / 2, result.height - 1, 3), 0u) << c.label;
            EXPECT_GT(result.at(0, result.height - 1, 3), 0u) << c.label;
        }

        // Paged: every frame with 5 lines in memory, the same file.
        const fxtest::FxhostRun paged_run = fxtest::run_fxhost(apply + "--lines 5 " + in + " " + paged);
        ASSERT_EQ(paged_run.status, 0) << c.label << ": " << paged_run.err;
        // Resampling needs several source lines for one result pixel, so this also covers lines
        // that have to be paged in again while only 5 are held.
        EXPECT_TRUE(read_file(paged) == read_file(out)) << c.label << ": paged";

        // The 16-bit strip follows the 8-bit run of the same picture.
        if (c.sample == SampleFormat::U16 && c.maxval == 65535) {
            const std::string narrow = path("narrow" + ext);
            // The same options with the input reduced to 8 bits first, so the two runs differ only
            // in the precision they resample at.
            ASSERT_EQ(fxtest::run_fxhost(apply + "--depth 8 " + in + " " + narrow).status, 0) << c.label;
            const Samples bytes = read_samples(narrow);
            ASSERT_EQ(bytes.values.size(), result.values.size()) << c.label;
            uint32_t worst = 0;
            for (size_t i = 0; i < bytes.values.size(); ++i) {
                // Reduces to 8 bits with rounding by adding half the divisor: 32768 gives (8355840
                // + 32767) / 65535 = 128. The largest sum is 16744192, which fits in 32 bits. The
                // result is made signed so that the subtraction below can go negative.
                const auto reduced = static_cast<int32_t>((result.values[i] * 255 + 32767) / 65535);
                worst = std::max(worst, static_cast<uint32_t>(std::abs(reduced - int32_t(bytes.values[i]))));
            }
            // The 8-bit run rounds its samples before resampling and again after it, so exact
            // equality can't be asked for. Two levels are allowed; a wrong position or a swapped
            // channel on these ramps would soon exceed that.
            EXPECT_LE(worst, 2u) << c.label << ": the 8-bit run's strip";
        }
    }
}

} // namespace
