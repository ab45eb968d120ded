// The rect2pol plug-in run by the built fxhost as a separate process, as a
// user runs it: `fxhost info`, `fxhost dialog`, and `fxhost apply` against
// the literal model of the transform, and on a palette image.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fxhost_process.h"
#include "rect2pol_model.h"

namespace {

using namespace r2ptest;
using fxtest::expect_in_order;

const char kText[] = "The Rectangular to Polar effect converts a rectangular image to polar coordinates.";

// The plug-in given by its path, and by its file name as fxhost finds it.
const char *const kPluginArguments[] = {R2P_PLUGIN_PATH, "rect2pol"};

TEST(Rect2PolFxhost, InfoNamesTheEffectItsModuleAndItsFile)
{
    for (const char *plugin : kPluginArguments) {
        const fxtest::FxhostRun run = fxtest::run_fxhost(std::string("info ") + plugin);
        EXPECT_EQ(run.status, 0) << plugin << ": " << run.err;
        expect_in_order(run.out, {"  effect  \"Rectangular To Polar\"\n", "  module  FXR2P\n",
                                  "(the module names its file \"rect2pol\")\n", "18 exports",
                                  "   406  int FXAPPLYEFFECT(void far *);\n", "   408  int DLGPROC("});
    }
}

TEST(Rect2PolFxhost, DialogShowsItsButtonAndBox)
{
    for (const char *plugin : kPluginArguments) {
        const fxtest::FxhostRun run = fxtest::run_fxhost(std::string("dialog ") + plugin);
        EXPECT_EQ(run.status, 0) << plugin << ": " << run.err;
        expect_in_order(
            run.out,
            {"  control 30000: class \"button\", at (20, 8), 120 x 23 pixels, style 0x50010000, "
             "visible, text \"Rectangular To Polar\"\n",
             "  mouse over control 30000: cursor 30000 of the plug-in, hot spot (3, 28), 32 x 32\n",
             "    title \"Rectangular To Polar\"\n",
             "    text  \"" + std::string(kText) + "\" (" + std::to_string(std::strlen(kText)) + " characters)\n",
             "closed: the dialog and its controls are gone\n"});
    }
}

// A binary PPM of width x height RGB pixels.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

void write_ppm(const std::string &path, const Image &image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
}

bool read_ppm(const std::string &path, Image &image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image.width >> image.height >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255)
        return false;
    image.rgb.resize(static_cast<size_t>(3 * image.width * image.height));
    in.read(reinterpret_cast<char *>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    return static_cast<bool>(in);
}

// fxhost apply with rect2pol: every pixel of the rectangle as the literal
// steps choose it (its source pixel, or the background outside the
// ellipse), every pixel outside the rectangle as it was; resident and
// paged through few line buffers.
TEST(Rect2PolFxhost, ApplyMatchesTheLiteralModel)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("r2p-apply-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Image in;
    in.width = 97;
    in.height = 64;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 3; ++c)
                in.rgb.push_back(static_cast<uint8_t>((x * 7 + y * 13 + c * 71) ^ (x * y)));
    write_ppm((dir / "in.ppm").string(), in);

    struct Run {
        std::string options;
        int left, top, right, bottom;
        uint8_t background[3];
    };
    const Run runs[] = {
        {"", 0, 0, 96, 63, {0xFF, 0xFF, 0xFF}},
        {"--rect 10,5,70,50 --background 102030", 10, 5, 70, 50, {0x10, 0x20, 0x30}},
        {"--lines 3 --evict spare12", 0, 0, 96, 63, {0xFF, 0xFF, 0xFF}},
    };
    for (const Run &r : runs) {
        const std::string out_path = (dir / "out.ppm").string();
        const fxtest::FxhostRun run = fxtest::run_fxhost("apply --plugin " R2P_PLUGIN_PATH " -q " + r.options + " " +
                                                         (dir / "in.ppm").string() + " " + out_path);
        ASSERT_EQ(run.status, 0) << r.options << ": " << run.err;
        Image out;
        ASSERT_TRUE(read_ppm(out_path, out)) << r.options;
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        int wrong = 0;
        for (int16_t y = 0; y < in.height; ++y) {
            for (int16_t x = 0; x < in.width; ++x) {
                const uint8_t *expected = in.at(x, y);
                if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
                    const Choice c =
                        literal_inverse().choose(static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                                                 static_cast<int16_t>(r.right), static_cast<int16_t>(r.bottom), x, y);
                    expected = c.inside ? in.at(c.x, c.y) : r.background;
                }
                if (std::memcmp(out.at(x, y), expected, 3) != 0 && wrong++ < 3)
                    ADD_FAILURE() << r.options << ": pixel (" << x << "," << y << ")";
            }
        }
        EXPECT_EQ(wrong, 0) << r.options;
    }
    std::filesystem::remove_all(dir);
}

// A strip turned back into a disc: pol2rect on the sample, then rect2pol on
// its result, each found by name, against the literal model applied to the
// same strip. A rectangle past the strip's edges reads the background
// colour there (the frames cover the image and the rectangle together);
// --crop writes the rectangle alone, otherwise the strip's own area comes
// back with the rectangle replaced.
TEST(Rect2PolFxhost, StripBackToDiscMatchesTheLiteralModel)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("r2p-disc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string strip_path = (dir / "strip.ppm").string(), disc_path = (dir / "disc.ppm").string();
    const fxtest::FxhostRun forward =
        fxtest::run_fxhost("apply --plugin pol2rect -q " SAMPLES_DIR "/polar.ppm " + strip_path);
    ASSERT_EQ(forward.status, 0) << forward.err;
    Image strip;
    ASSERT_TRUE(read_ppm(strip_path, strip));

    struct Case {
        std::string options;
        int left, top, right, bottom;
        bool crop;
        uint8_t background[3];
    };
    const int last_x = strip.width - 1, last_y = strip.height - 1;
    const Case cases[] = {
        {"", 0, 0, last_x, last_y, false, {0xFF, 0xFF, 0xFF}},
        {"--centre 200,128 --radius 100 --crop --background navy", 100, 28, 300, 228, true, {0x00, 0x00, 0x80}},
        {"--rect -40,-30,151,129 --background 102030 --lines 3", -40, -30, 151, 129, false, {0x10, 0x20, 0x30}},
        {"--rect 190x150+-20+140 --crop", -20, 140, 169, 289, true, {0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        const fxtest::FxhostRun run =
            fxtest::run_fxhost("apply --plugin rect2pol -q " + c.options + " " + strip_path + " " + disc_path);
        ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
        Image disc;
        ASSERT_TRUE(read_ppm(disc_path, disc)) << c.options;
        const int out_left = c.crop ? c.left : 0, out_top = c.crop ? c.top : 0;
        ASSERT_EQ(disc.width, c.crop ? c.right - c.left + 1 : strip.width) << c.options;
        ASSERT_EQ(disc.height, c.crop ? c.bottom - c.top + 1 : strip.height) << c.options;
        int wrong = 0, outside_strip = 0;
        for (int v = 0; v < disc.height; ++v) {
            for (int u = 0; u < disc.width; ++u) {
                const int x = out_left + u, y = out_top + v; // in the strip's coordinates
                const uint8_t *expected = nullptr;
                if (x >= c.left && x <= c.right && y >= c.top && y <= c.bottom) {
                    const Choice choice = literal_inverse().choose(
                        static_cast<int16_t>(c.left), static_cast<int16_t>(c.top), static_cast<int16_t>(c.right),
                        static_cast<int16_t>(c.bottom), static_cast<int16_t>(x), static_cast<int16_t>(y));
                    const bool in_strip =
                        choice.inside && choice.x >= 0 && choice.x <= last_x && choice.y >= 0 && choice.y <= last_y;
                    outside_strip += choice.inside && !in_strip;
                    expected = in_strip ? strip.at(choice.x, choice.y) : c.background;
                } else {
                    expected = strip.at(x, y);
                }
                if (std::memcmp(disc.at(u, v), expected, 3) != 0 && wrong++ < 3)
                    ADD_FAILURE() << c.options << ": pixel (" << u << "," << v << ")";
            }
        }
        EXPECT_EQ(wrong, 0) << c.options;
        const bool past = c.left < 0 || c.top < 0 || c.right > last_x || c.bottom > last_y;
        EXPECT_EQ(outside_strip > 0, past) << c.options << ": the case reads past the strip only if it reaches past";
    }
    std::filesystem::remove_all(dir);
}

// Writes a palette PNG of 8-bit indices: `palette` of 3-byte entries,
// `rows` of indices; false when it cannot be written.
bool write_palette_png(const std::string &path, const std::vector<uint8_t> &palette,
                       const std::vector<std::vector<uint8_t>> &rows)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_color> entries;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        entries.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    std::vector<png_bytep> row_pointers;
    for (const auto &row : rows)
        row_pointers.push_back(const_cast<png_bytep>(row.data()));
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(rows[0].size()), static_cast<png_uint_32>(rows.size()), 8,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        png_write_info(png, info);
        png_write_image(png, row_pointers.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// The indices of a palette PNG, one byte each; empty when it cannot be read
// or holds no palette image.
std::vector<std::vector<uint8_t>> read_indices(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<uint8_t>> rows;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
            png_set_packing(png); // indices below 8 bits as whole bytes
            png_read_update_info(png, info);
            rows.assign(png_get_image_height(png, info), std::vector<uint8_t>(png_get_rowbytes(png, info)));
            std::vector<png_bytep> row_pointers;
            for (auto &row : rows)
                row_pointers.push_back(row.data());
            png_read_image(png, row_pointers.data());
        }
    } else {
        rows.clear();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return rows;
}

// A 16-entry palette image: the background outside the ellipse is the
// palette's entry nearest to the colour, both when the result stays a
// palette PNG (its index) and when it is written as PPM (that entry's
// colour), for the default white and a chosen colour.
TEST(Rect2PolFxhost, PaletteImageGetsTheNearestEntryAsBackground)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("r2p-palette-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> palette;
    for (int i = 0; i < 16; ++i) // entry 15 the nearest to white, entry 4 to #404850
        palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(i * 16 + 4), uint8_t(i * 16 + 8)});
    std::vector<std::vector<uint8_t>> rows(24, std::vector<uint8_t>(31));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            rows[y][x] = static_cast<uint8_t>((x + 3 * y) % 16);
    const std::string in = (dir / "in.png").string();
    ASSERT_TRUE(write_palette_png(in, palette, rows));

    struct Case {
        const char *option;
        uint8_t index;
    };
    for (const Case &c : {Case{"", 15}, Case{"--background 404850", 4}}) {
        const std::string png_out = (dir / "out.png").string();
        const fxtest::FxhostRun as_png = fxtest::run_fxhost("apply --plugin " R2P_PLUGIN_PATH " -q " +
                                                            std::string(c.option) + " " + in + " " + png_out);
        ASSERT_EQ(as_png.status, 0) << c.option << ": " << as_png.err;
        const auto indices = read_indices(png_out);
        ASSERT_EQ(indices.size(), rows.size()) << c.option;
        const std::string ppm_out = (dir / "out.ppm").string();
        const fxtest::FxhostRun as_ppm = fxtest::run_fxhost("apply --plugin " R2P_PLUGIN_PATH " -q " +
                                                            std::string(c.option) + " " + in + " " + ppm_out);
        ASSERT_EQ(as_ppm.status, 0) << c.option << ": " << as_ppm.err;
        Image colours;
        ASSERT_TRUE(read_ppm(ppm_out, colours)) << c.option;
        // The four corners lie outside the ellipse.
        for (int16_t y : {int16_t{0}, int16_t{23}}) {
            for (int16_t x : {int16_t{0}, int16_t{30}}) {
                EXPECT_EQ(indices[static_cast<size_t>(y)][static_cast<size_t>(x)], c.index)
                    << c.option << " (" << x << "," << y << ")";
                EXPECT_EQ(0, std::memcmp(colours.at(x, y), &palette[3u * c.index], 3))
                    << c.option << " (" << x << "," << y << ")";
            }
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
