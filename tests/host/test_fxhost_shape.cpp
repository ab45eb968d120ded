// Tests of the strip's exact moves (--start, --anticlockwise, --rim-first,
// --inner), the built fxhost as a separate process: a moved strip is the
// plug-in's plain strip with its columns and rows moved by a small model of
// the move here, on every pixel type; the wrapping effect given the same
// options reads the user's strip as the model moves it back; the two
// effects with the same options make the plain round trip; what cannot be
// moved is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "formats_test_support.h"
#include "fxhost_process.h"

namespace {

using host::formats::PixelType;
using host::formats::testing::Image;
using host::formats::testing::make_image;
using host::formats::testing::read_image;
using host::formats::testing::TempDirectory;
using host::formats::testing::write_image;

// The move a command line asks for, as the model takes it.
struct Move {
    std::string options;
    double start = 0;
    bool anticlockwise = false;
    bool rim_first = false;
    int32_t inner = 0;
};

const Move kMoves[] = {
    {"--start 90", 90},
    {"--start -45 --anticlockwise", -45, true},
    {"--rim-first", 0, false, true},
    {"--inner 7", 0, false, false, 7},
    {"--start 200 --anticlockwise --rim-first --inner 5", 200, true, true, 5},
};

// The model: user column c is the plain strip's column (shift +- c) mod W,
// shift the start in whole columns (rounded); user row u is the plain row
// (u, or counted from the rim) past the 2 x inner rows below the inner
// radius.
int32_t model_column(const Move &move, int32_t c, int32_t width)
{
    double degrees = std::fmod(move.start, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    const auto shift = static_cast<int32_t>(std::lround(degrees * width / 360.0));
    const int32_t i = move.anticlockwise ? shift - c : shift + c;
    return ((i % width) + width) % width;
}

int32_t model_row(const Move &move, int32_t u, int32_t plain_rows)
{
    const int32_t rows = plain_rows - 2 * move.inner;
    return (move.rim_first ? rows - 1 - u : u) + 2 * move.inner;
}

size_t pixel_size(PixelType type) { return type == PixelType::Rgb ? 3 : type == PixelType::Cmyk ? 4 : 1; }

// Copies pixel (sx of `from`) to (dx of `to`) in rows of `type`.
void copy_pixel(PixelType type, const std::vector<uint8_t> &from, int32_t sx, std::vector<uint8_t> &to, int32_t dx)
{
    if (type == PixelType::Bilevel) {
        const bool on = (from[static_cast<size_t>(sx) / 8] >> (7 - sx % 8)) & 1;
        const auto mask = static_cast<uint8_t>(0x80 >> (dx % 8));
        uint8_t &byte = to[static_cast<size_t>(dx) / 8];
        byte = static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
        return;
    }
    const size_t size = pixel_size(type);
    std::copy_n(from.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(sx) * size), size,
                to.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(dx) * size));
}

// The plain strip moved by the model: an image of W x (H - 2 inner).
Image moved(const Image &plain, const Move &move)
{
    Image out = plain;
    const int32_t width = plain.info.width;
    out.info.height = plain.info.height - 2 * move.inner;
    out.rows.resize(static_cast<size_t>(out.info.height));
    out.alpha.resize(plain.info.has_alpha ? out.rows.size() : 0);
    for (int32_t u = 0; u < out.info.height; ++u) {
        const auto from = static_cast<size_t>(model_row(move, u, plain.info.height));
        for (int32_t c = 0; c < width; ++c) {
            copy_pixel(plain.info.type, plain.rows[from], model_column(move, c, width),
                       out.rows[static_cast<size_t>(u)], c);
            if (plain.info.has_alpha)
                out.alpha[static_cast<size_t>(u)][static_cast<size_t>(c)] =
                    plain.alpha[from][static_cast<size_t>(model_column(move, c, width))];
        }
    }
    return out;
}

// The user's strip as the wrapping effect reads it: the model's move undone,
// the 2 x inner rows below the inner radius the background (white, alpha 0).
Image moved_back(const Image &strip, const Move &move)
{
    Image out = strip;
    const int32_t width = strip.info.width;
    out.info.height = strip.info.height + 2 * move.inner;
    const size_t bytes = host::formats::row_bytes(strip.info.type, width);
    out.rows.assign(static_cast<size_t>(out.info.height), std::vector<uint8_t>(bytes, 0xFF));
    if (strip.info.type == PixelType::Bilevel && width % 8 != 0)
        for (auto &row : out.rows)
            row.back() = static_cast<uint8_t>(0xFF00u >> (width % 8));
    out.alpha.assign(strip.info.has_alpha ? out.rows.size() : 0, std::vector<uint8_t>(static_cast<size_t>(width), 0));
    for (int32_t u = 0; u < strip.info.height; ++u) {
        const auto to = static_cast<size_t>(model_row(move, u, out.info.height));
        for (int32_t c = 0; c < width; ++c) {
            copy_pixel(strip.info.type, strip.rows[static_cast<size_t>(u)], c, out.rows[to],
                       model_column(move, c, width));
            if (strip.info.has_alpha)
                out.alpha[to][static_cast<size_t>(model_column(move, c, width))] =
                    strip.alpha[static_cast<size_t>(u)][static_cast<size_t>(c)];
        }
    }
    return out;
}

void expect_same_pixels(const Image &got, const Image &expected, const std::string &label)
{
    ASSERT_EQ(got.info.width, expected.info.width) << label;
    ASSERT_EQ(got.info.height, expected.info.height) << label;
    for (size_t y = 0; y < got.rows.size(); ++y) {
        ASSERT_EQ(got.rows[y], expected.rows[y]) << label << ": row " << y;
        if (expected.info.has_alpha) {
            ASSERT_EQ(got.alpha[y], expected.alpha[y]) << label << ": alpha row " << y;
        }
    }
}

Image read(const std::string &path)
{
    auto image = read_image(path);
    EXPECT_TRUE(image.ok()) << path << ": " << (image.ok() ? "" : image.error().message);
    return image.ok() ? std::move(image).value() : Image{};
}

// Each pixel type, in a format that holds it; the RGB image with alpha is
// also run paged.
struct Kind {
    PixelType type;
    bool alpha;
    std::string extension;
    std::string extra;
};
const Kind kKinds[] = {
    {PixelType::Bilevel, false, ".pbm", ""},     {PixelType::Grey, false, ".pgm", ""},
    {PixelType::Indexed, false, ".png", ""},     {PixelType::Rgb, false, ".ppm", ""},
    {PixelType::Cmyk, false, ".tif", ""},        {PixelType::Rgb, true, ".pam", ""},
    {PixelType::Rgb, true, ".pam", "--lines 3"},
};

// An unwrapped strip moved is the plain strip moved by the model, on a
// rectangle of odd sides inside the image (the starts are not whole columns).
TEST(FxhostShape, EachMoveOfTheUnwrappedStripIsThePlainStripMoved)
{
    TempDirectory dir;
    for (const Kind &kind : kKinds) {
        const std::string in = dir.path("in" + kind.extension);
        ASSERT_FALSE(write_image(in, make_image(kind.type, 97, 83, kind.alpha)));
        const std::string common = " --rect 61x53+9+11 --crop " + kind.extra + " ";
        const std::string plain_path = dir.path("plain" + kind.extension);
        const fxtest::FxhostRun plain = fxtest::run_fxhost("apply -q " + in + " " + plain_path + common);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const Image plain_strip = read(plain_path);
        for (const Move &move : kMoves) {
            const std::string label = kind.extension + " " + kind.extra + " " + move.options;
            const std::string out = dir.path("moved" + kind.extension);
            const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q " + in + " " + out + common + move.options);
            ASSERT_EQ(run.status, 0) << label << ": " << run.err;
            expect_same_pixels(read(out), moved(plain_strip, move), label);
        }
    }
}

// Without --crop the image is written with the rectangle's pixels moved and
// everything outside it as the plain run leaves it.
TEST(FxhostShape, WithoutCropOnlyTheRectangleMoves)
{
    TempDirectory dir;
    const std::string in = dir.path("in.ppm");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 90, 70)));
    const Move move = {"--start 135 --rim-first", 135, false, true};
    ASSERT_EQ(fxtest::run_fxhost("apply -q " + in + " " + dir.path("plain.ppm") + " --rect 40x50+30+10").status, 0);
    const fxtest::FxhostRun run =
        fxtest::run_fxhost("apply -q " + in + " " + dir.path("moved.ppm") + " --rect 40x50+30+10 " + move.options);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image plain = read(dir.path("plain.ppm"));
    Image strip = plain;
    strip.info.width = 40;
    strip.info.height = 50;
    strip.rows.clear();
    for (size_t y = 10; y < 60; ++y)
        strip.rows.emplace_back(plain.rows[y].begin() + 30 * 3, plain.rows[y].begin() + 70 * 3);
    const Image strip_moved = moved(strip, move);
    Image expected = plain;
    for (size_t y = 0; y < 50; ++y)
        std::copy(strip_moved.rows[y].begin(), strip_moved.rows[y].end(), expected.rows[y + 10].begin() + 30 * 3);
    expect_same_pixels(read(dir.path("moved.ppm")), expected, move.options);
}

// The wrapping effect given a move reads the user's strip as the model
// moves it back: its disc is the plain run's on that strip. With --inner
// the disc is 2 x inner rows taller than the strip.
TEST(FxhostShape, TheWrappingEffectReadsTheStripTheMoveDescribes)
{
    TempDirectory dir;
    for (const Kind &kind : {kKinds[0], kKinds[1], kKinds[5], kKinds[6]}) {
        const Image strip = make_image(kind.type, 72, 46, kind.alpha);
        const std::string in = dir.path("strip" + kind.extension);
        ASSERT_FALSE(write_image(in, strip));
        for (const Move &move : kMoves) {
            const std::string label = kind.extension + " " + kind.extra + " " + move.options;
            const std::string back = dir.path("back" + kind.extension);
            ASSERT_FALSE(write_image(back, moved_back(strip, move)));
            const std::string expected = dir.path("expected" + kind.extension);
            const fxtest::FxhostRun plain =
                fxtest::run_fxhost("apply -q --plugin rect2pol --crop " + kind.extra + " " + back + " " + expected);
            ASSERT_EQ(plain.status, 0) << label << ": " << plain.err;
            const std::string out = dir.path("disc" + kind.extension);
            const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q --plugin rect2pol --crop " + kind.extra + " " +
                                                             move.options + " " + in + " " + out);
            ASSERT_EQ(run.status, 0) << label << ": " << run.err;
            expect_same_pixels(read(out), read(expected), label);
        }
    }
}

// pol2rect OPTS then rect2pol OPTS gives the plain round trip's disc.
TEST(FxhostShape, TheSameMovesOnBothEffectsMakeThePlainRoundTrip)
{
    TempDirectory dir;
    const std::string in = dir.path("in.ppm");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 64, 64)));
    const auto round_trip = [&](const std::string &options, const std::string &name) {
        const std::string strip = dir.path(name + "-strip.ppm");
        const std::string disc = dir.path(name + "-disc.ppm");
        EXPECT_EQ(fxtest::run_fxhost("apply -q " + in + " " + strip + " --crop " + options).status, 0) << options;
        EXPECT_EQ(fxtest::run_fxhost("apply -q --plugin rect2pol " + strip + " " + disc + " --crop " + options).status,
                  0)
            << options;
        return read(disc);
    };
    const Image plain = round_trip("", "plain");
    for (const std::string options : {"--start 270", "--start 33.75 --anticlockwise --rim-first"})
        expect_same_pixels(round_trip(options, "moved"), plain, options);
}

// What cannot be moved is refused, with one line naming why.
TEST(FxhostShape, WhatCannotBeMovedIsRefused)
{
    TempDirectory dir;
    const std::string in = dir.path("in.ppm");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 40, 30)));
    const std::string out = dir.path("out.ppm");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"apply " + in + " " + out + " --inner 3", "--inner changes the strip's height: give --crop too"},
        {"apply " + in + " " + out + " --crop --inner 15", "--inner 15 leaves no row of a strip of 30 rows"},
        {"apply " + in + " " + out + " --start north", "--start takes a direction in degrees"},
        {"apply " + in + " " + out + " --inner -2 --crop", "--inner takes a radius in whole pixels"},
        {"apply --plugin " BLEND_MODEL_PATH " " + in + " " + out + " --rim-first",
         "are for the effects that write or read a polar strip"},
        {"map --image 40x30 --anticlockwise " + dir.path("map.npy"),
         "--anticlockwise moves the strip fxhost apply writes; fxhost map gives the plug-in's own map"},
    };
    for (const auto &c : cases) {
        const fxtest::FxhostRun run = fxtest::run_fxhost(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.arguments;
    }
}

// A start that is not a whole number of columns is rounded, and a note says
// to what.
TEST(FxhostShape, AStartBetweenColumnsIsRoundedWithANote)
{
    TempDirectory dir;
    const std::string in = dir.path("in.ppm");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 100, 40)));
    const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q " + in + " " + dir.path("out.ppm") + " --start 10");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "fxhost: note: --start 10 is 2.77778 columns of 100: rounded to 3 columns, 10.8 degrees\n");
    const fxtest::FxhostRun whole = fxtest::run_fxhost("apply -q " + in + " " + dir.path("out.ppm") + " --start 18");
    EXPECT_EQ(whole.err, "");
}

} // namespace
