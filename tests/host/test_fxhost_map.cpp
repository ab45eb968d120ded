// Tests of `fxhost map`, the built fxhost as a separate process: the maps it
// writes, used by other programs as they are meant to be (ffmpeg's remap
// filter on the PGM maps, a NumPy gather on the .npy array), give what
// fxhost apply gives, pixel for pixel; an effect that blends pixels is
// refused; what cannot be a map is refused before any work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats_test_support.h"
#include "fxfacts.h"
#include "fxhost_process.h"
#include "hostkit/canvas.h"

namespace {

using host::formats::PixelType;
using host::formats::testing::Image;
using host::formats::testing::make_image;
using host::formats::testing::read_file;
using host::formats::testing::read_image;
using host::formats::testing::TempDirectory;
using host::formats::testing::write_image;

// Runs a shell command; true when it exited 0.
bool shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string frame_name(const std::string &dir, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "/f%02d.ppm", frame);
    return dir + name;
}

// Ten frames of ffmpeg's test source, through fxhost apply one by one and
// through ffmpeg's remap with the maps fxhost map wrote for the same
// options: the same bytes in every frame. The sizes need the high bytes of
// both coordinates; the cases give background from the canvas (a rectangle
// past the image) and from the effect itself (rect2pol outside its ellipse).
TEST(FxhostMap, RemapWithThePgmMapsEqualsApplyOnTenFrames)
{
    TempDirectory dir;
    const std::string frames = dir.path("frames");
    std::filesystem::create_directory(frames);
    ASSERT_TRUE(shell("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=300x260:rate=10 -frames:v 10 " +
                      frames + "/f%02d.ppm"));
    const struct {
        std::string options;    // for both map and apply
        std::string background; // apply's --background and remap's fill
        std::string label;
    } cases[] = {
        {"", "white", "pol2rect on the whole image"},
        {"--rect 200x180+150+120", "red", "a rectangle past the image"},
        {"--centre 40,50 --radius 90,70 --crop", "#102030", "cropped, past the top left corner"},
        {"--plugin rect2pol --rect 280x200+10+30", "white", "rect2pol: background outside the ellipse"},
    };
    for (const auto &c : cases) {
        const std::string xmap = dir.path("x.pgm"), ymap = dir.path("y.pgm");
        const fxtest::FxhostRun map = fxtest::run_fxhost("map --image 300x260 " + c.options + " " + xmap + " " + ymap);
        ASSERT_EQ(map.status, 0) << c.label << ": " << map.err;
        const std::string applied = dir.path("applied"), remapped = dir.path("remapped");
        std::filesystem::remove_all(applied);
        std::filesystem::remove_all(remapped);
        std::filesystem::create_directory(applied);
        std::filesystem::create_directory(remapped);
        const fxtest::FxhostRun apply = fxtest::run_fxhost("apply -q " + frames + "/f*.ppm --out-dir " + applied + " " +
                                                           c.options + " --background '" + c.background + "'");
        ASSERT_EQ(apply.status, 0) << c.label << ": " << apply.err;
        ASSERT_TRUE(shell("ffmpeg -nostdin -loglevel error -i " + frames + "/f%02d.ppm -i " + xmap + " -i " + ymap +
                          " -lavfi \"remap=fill='" + c.background + "'\" " + remapped + "/f%02d.ppm"))
            << c.label;
        for (int frame = 1; frame <= 10; ++frame) {
            const std::vector<uint8_t> expected = read_file(frame_name(applied, frame));
            ASSERT_FALSE(expected.empty()) << c.label;
            EXPECT_TRUE(expected == read_file(frame_name(remapped, frame))) << c.label << ": frame " << frame;
        }
    }
}

// An image's pixels, one byte per sample and the alpha sample last, as a
// NumPy array's bytes in C order (H x W x samples); bilevel pixels are 0
// or 1.
std::vector<uint8_t> samples(const Image &image)
{
    const int32_t width = image.info.width;
    const size_t channels = image.info.type == PixelType::Bilevel ? 1 : host::formats::row_bytes(image.info.type, 1);
    std::vector<uint8_t> bytes;
    for (size_t y = 0; y < image.rows.size(); ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *row = image.rows[y].data();
            if (image.info.type == PixelType::Bilevel)
                bytes.push_back(static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1));
            else
                bytes.insert(bytes.end(), row + size_t(x) * channels, row + size_t(x + 1) * channels);
            if (image.info.has_alpha)
                bytes.push_back(image.alpha[y][size_t(x)]);
        }
    return bytes;
}

// The background in the image's own samples, as `samples` lays them out:
// the colour as a frame of the image's type stores it, and in an alpha
// plane `alpha`.
std::vector<uint8_t> background_samples(const Image &image, const hostkit::Colour &colour, uint8_t alpha)
{
    std::vector<uint8_t> palette;
    for (const host::formats::PaletteEntry &entry : image.info.palette)
        palette.insert(palette.end(), {entry.r, entry.g, entry.b});
    std::vector<uint8_t> pixel = hostkit::background_pixel(static_cast<int16_t>(image.info.type), palette, colour);
    if (image.info.type == PixelType::Bilevel)
        pixel = {static_cast<uint8_t>(pixel[0] != 0 ? 1 : 0)};
    if (image.info.has_alpha)
        pixel.push_back(alpha);
    return pixel;
}

// Gathers the source's samples through map.npy, the background where the
// map holds -1, and compares with apply's result; says how many pixels
// differ and the first of them.
const char kGather[] = R"(
import sys
import numpy as np
m = np.load(sys.argv[1])
assert m.dtype == np.dtype('<i4') and m.ndim == 3 and m.shape[2] == 2, (m.dtype, m.shape)
h, w = int(sys.argv[2]), int(sys.argv[3])
src = np.fromfile(sys.argv[4], np.uint8).reshape(h, w, -1)
out = np.fromfile(sys.argv[5], np.uint8).reshape(m.shape[0], m.shape[1], -1)
background = np.frombuffer(bytes.fromhex(sys.argv[6]), np.uint8)
xs, ys = m[..., 0], m[..., 1]
outside = xs < 0
assert ((ys < 0) == outside).all(), 'x and y disagree on the background'
got = src[np.where(outside, 0, ys), np.where(outside, 0, xs)]
got[outside] = background
bad = np.argwhere((got != out).any(axis=2))
if len(bad):
    sys.exit('%d pixels differ, the first %s' % (len(bad), bad[:3].tolist()))
assert outside.any() and not outside.all(), 'no background, or nothing else'
)";

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char two[3];
    for (const uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// For every pixel type, with alpha too: the map's gather of the input
// equals apply's output.
TEST(FxhostMap, NumpyGatherThroughTheArrayEqualsApplyOnEveryPixelType)
{
    TempDirectory dir;
    const std::string script = dir.path("gather.py");
    host::formats::testing::write_file(script, std::string(kGather));
    const struct {
        PixelType type;
        bool alpha;
        std::string extension;
    } types[] = {
        {PixelType::Bilevel, false, "pbm"}, {PixelType::Grey, false, "pgm"}, {PixelType::Indexed, false, "png"},
        {PixelType::Rgb, false, "ppm"},     {PixelType::Cmyk, false, "pam"}, {PixelType::Grey, true, "pam"},
        {PixelType::Rgb, true, "pam"},
    };
    // The background comes from the canvas outside the image, or from the
    // effect itself; the two differ in an alpha plane (0 outside the image;
    // the effect writes the colour's grey level there as in any grey frame)
    // and in an indexed frame (the effect writes the colour's grey level, not
    // a palette index), so each setting has one kind.
    const struct {
        std::string options;
        hostkit::Colour background;
        std::string colour;
        bool from_effect;
    } settings[] = {
        {"--rect 200x180+150+120", {{0xFF, 0xFF, 0xFF}}, "white", false},
        {"--plugin rect2pol --rect 300x240+0+10 --crop", {{0x20, 0x90, 0x40}}, "#209040", true},
    };
    const int32_t width = 301, height = 263;
    for (const auto &setting : settings) {
        const std::string npy = dir.path("map.npy");
        const fxtest::FxhostRun map = fxtest::run_fxhost("map -q --image 301x263 " + setting.options + " " + npy);
        ASSERT_EQ(map.status, 0) << setting.options << ": " << map.err;
        for (const auto &t : types) {
            const std::string label = setting.options + ", " + host::formats::describe(t.type) +
                                      (t.alpha ? " with alpha" : "") + " ." + t.extension;
            if (t.type == PixelType::Indexed && setting.from_effect)
                continue;
            Image input = make_image(t.type, width, height, t.alpha);
            // The effect copies a four-byte pixel through its colour form,
            // which folds black into the inks; without black that is the
            // pixel itself.
            if (t.type == PixelType::Cmyk)
                for (std::vector<uint8_t> &row : input.rows)
                    for (size_t x = 3; x < row.size(); x += 4)
                        row[x] = 0;
            const std::string in = dir.path("in." + t.extension), out = dir.path("out." + t.extension);
            ASSERT_FALSE(write_image(in, input).has_value()) << label;
            const fxtest::FxhostRun apply = fxtest::run_fxhost("apply -q " + in + " " + out + " " + setting.options +
                                                               " --background '" + setting.colour + "'");
            ASSERT_EQ(apply.status, 0) << label << ": " << apply.err;
            host::Result<Image> result = read_image(out);
            ASSERT_TRUE(result.ok()) << label << ": " << result.error().message;
            ASSERT_EQ(result->info.type, t.type) << label;
            host::formats::testing::write_file(dir.path("in.raw"), samples(input));
            host::formats::testing::write_file(dir.path("out.raw"), samples(result.value()));
            EXPECT_TRUE(shell(
                "/usr/bin/python3 " + script + " " + npy + " " + std::to_string(height) + " " + std::to_string(width) +
                " " + dir.path("in.raw") + " " + dir.path("out.raw") + " " +
                hex(background_samples(
                    input, setting.background,
                    setting.from_effect ? hostkit::background_pixel(FXPIXEL_GREY, {}, setting.background)[0] : 0))))
                << label;
        }
    }
}

// The model plug-in makes each pixel the mean of two: no map, nothing
// written, an existing output left as it was.
TEST(FxhostMap, AnEffectThatBlendsPixelsIsRefused)
{
    TempDirectory dir;
    const std::string xmap = dir.path("x.pgm"), ymap = dir.path("y.pgm"), npy = dir.path("map.npy");
    host::formats::testing::write_file(npy, std::string("kept"));
    const fxtest::FxhostRun run =
        fxtest::run_fxhost("map --plugin " BLEND_MODEL_PATH " --image 64x48 " + xmap + " " + ymap + " " + npy);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("fxhost: the effect does not only move pixels: result pixel ("), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(xmap));
    EXPECT_FALSE(std::filesystem::exists(ymap));
    EXPECT_EQ(read_file(npy), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    // Nothing else is left beside the outputs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);
}

// What cannot be a map, or cannot be written, is refused with exit status 2
// and one line, before the plug-in runs.
TEST(FxhostMap, UsageIsRefusedWithOneLine)
{
    TempDirectory dir;
    const std::string out = dir.path("map.npy");
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {out, "missing --image WxH"},
        {"--image 64x48", "missing OUT"},
        {"--image 64 " + out, "--image takes the image's size as WxH (1920x1080), not '64'"},
        {"--image 40000x10 " + out, "--image: the image has "},
        {"--image 64x48 " + dir.path("x.pgm"), "the PGM maps come in two files"},
        {"--image 64x48 " + dir.path("map.png"), "must end in .pgm (two: the x map, then the y map) or .npy"},
        {"--image 64x48 " + out + " " + out, "is named twice"},
        {"--image 64x48 --rect 10,10,5,20 " + out, "the rectangle 10,10,5,20 is empty"},
        {"--image 64x48 --rect 100,0,120,10 " + out, "does not overlap the 64 x 48 image"},
        {"--image 64x48 --centre 5,5 " + out, "--centre and --radius go together"},
        {"--image 64x48 " + dir.path("none/map.npy"), "none/map.npy"},
    };
    for (const auto &c : cases) {
        const fxtest::FxhostRun run = fxtest::run_fxhost("map " + c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
