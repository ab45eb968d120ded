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
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // A header claiming half a billion pixels a row: refused before any row.
    const std::string huge = dir.path("huge.pbm");
    host::formats::testing::write_file(huge, std::string("P1\n530573888 1\n0 1 0"));
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"apply " + huge + " " + out + " --size 10x10",
         "the image has 530573888 x 1 pixels, more than a shaped run takes (at most 65535 pixels a side)"},
        {"apply " + in + " " + out + " --size 10", "--size takes the strip's columns and rows as AxR"},
        {"apply " + in + " " + out + " --size 90x20 --filter box", "--filter takes nearest, linear, cubic or lanczos"},
        {"apply " + in + " " + out + " --size 90x20 --centre 20.5,15 --radius 0", "--radius takes R or RX,RY"},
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

// The wrapping effect reads the distances below the inner radius as the
// background, at the image's precision in every byte plane: the disc's
// centre of a 16-bit image is the 16-bit background.
TEST(FxhostShape, TheInnerRowsOfAWideStripAreTheWideBackground)
{
    TempDirectory dir;
    const std::string in = dir.path("in16.png"), out = dir.path("out16.png");
    ASSERT_EQ(std::system(("convert -size 60x40 gradient:#123456789abc-#fedcba987654 -depth 16 PNG48:" + in).c_str()),
              0);
    const fxtest::FxhostRun run =
        fxtest::run_fxhost("apply -q --plugin rect2pol " + in + " " + out + " --crop --inner 3 --background 102030");
    ASSERT_EQ(run.status, 0) << run.err;
    auto image = read_image(out, false);
    ASSERT_TRUE(image.ok()) << image.error().message;
    ASSERT_EQ(image->info.sample, host::formats::SampleFormat::U16);
    ASSERT_EQ(image->info.height, 46); // the strip and the 6 rows below the inner radius
    uint16_t centre[3];
    std::memcpy(centre, &image->rows[23][30 * 6], sizeof centre);
    EXPECT_EQ(centre[0], 0x1010);
    EXPECT_EQ(centre[1], 0x2020);
    EXPECT_EQ(centre[2], 0x3030);
}

} // namespace

namespace {

// A picture of its own polar coordinates about (c, c): red and green the
// cosine and sine of the direction, blue the distance (255 at radius r).
Image polar_field(int32_t side, double c, double r)
{
    Image image = make_image(PixelType::Rgb, side, side);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const double angle = std::atan2(y - c, x - c);
            const double distance = std::hypot(x - c, y - c) / r;
            uint8_t *pixel = &image.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 3];
            pixel[0] = static_cast<uint8_t>(std::lround(128 + 127 * std::cos(angle)));
            pixel[1] = static_cast<uint8_t>(std::lround(128 + 127 * std::sin(angle)));
            pixel[2] = static_cast<uint8_t>(std::lround(std::min(distance, 1.0) * 255));
        }
    return image;
}

double psnr(const Image &a, const Image &b)
{
    double sum = 0;
    size_t count = 0;
    for (size_t y = 0; y < a.rows.size(); ++y)
        for (size_t i = 0; i < a.rows[y].size(); ++i) {
            const double d = static_cast<double>(a.rows[y][i]) - b.rows[y][i];
            sum += d * d;
            ++count;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

} // namespace

// A shaped strip of a picture of its own polar coordinates: column a holds
// direction start +- 360 a / A, row j the distances from inner + j h on
// (h = (radius - inner) / R), whatever the size (a whole number of the
// effect's directions per column or not), the moves, the filter and a
// centre between pixels.
TEST(FxhostShape, ASizedStripHoldsTheDirectionsAndDistancesOfItsCells)
{
    TempDirectory dir;
    const struct {
        std::string options;
        double centre;
        double start;
        int sense;
        bool rim_first;
        double inner;
    } cases[] = {
        {"--size 90x32", 128, 0, 1, false, 0},
        {"--size 90x32 --start 45.5 --anticlockwise --filter nearest", 128, 45.5, -1, false, 0},
        {"--size 120x24 --rim-first --inner 20 --filter lanczos", 128, 0, 1, true, 20},
        {"--size 1000x40 --start -30 --filter linear", 128, -30, 1, false, 0},
        {"--size 64x16", 128.5, 0, 1, false, 0},
    };
    for (const auto &c : cases) {
        const std::string in = dir.path("field.ppm");
        ASSERT_FALSE(write_image(in, polar_field(258, c.centre, 120)));
        const std::string out = dir.path("strip.ppm");
        char circle[64];
        std::snprintf(circle, sizeof circle, " --centre %g,%g --radius 120 ", c.centre, c.centre);
        const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q " + in + " " + out + circle + c.options);
        ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
        const Image strip = read(out);
        const int32_t columns = strip.info.width, rows = strip.info.height;
        const double row_height = (1 - c.inner / 120) / rows;
        double angle_error = 0, distance_error = 0, worst_distance = 0;
        size_t angles = 0;
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t a = 0; a < columns; ++a) {
                const uint8_t *pixel = &strip.rows[static_cast<size_t>(j)][static_cast<size_t>(a) * 3];
                const int32_t from_centre = c.rim_first ? rows - 1 - j : j;
                const double distance = c.inner / 120 + (from_centre + 0.5) * row_height;
                const double error = pixel[2] / 255.0 - distance;
                distance_error += error;
                worst_distance = std::max(worst_distance, std::fabs(error));
                if (from_centre >= rows / 2) { // directions are clear away from the centre
                    const double got = std::atan2(pixel[1] - 128.0, pixel[0] - 128.0) * 180 / M_PI;
                    const double want = c.start + c.sense * 360.0 * a / columns;
                    angle_error += std::fabs(std::remainder(got - want, 360.0));
                    ++angles;
                }
            }
        const double column_width = 360.0 / columns;
        // The picture's 8-bit cosines and sines hold directions to about 0.3 degrees.
        EXPECT_LT(angle_error / static_cast<double>(angles), 0.25 * column_width + 0.3) << c.options;
        EXPECT_LT(std::fabs(distance_error / (rows * columns)), 0.5 * row_height) << c.options;
        EXPECT_LT(worst_distance, 1.0 * row_height) << c.options;
    }
}

// --size on every pixel type: bilevel is resampled as grey and indexed as
// RGB (each with a note), alpha beside the colours; a paged run gives the
// resident run's bytes.
TEST(FxhostShape, ASizedRunTakesEveryPixelTypeAndPagingChangesNoByte)
{
    TempDirectory dir;
    const struct {
        Kind kind;
        PixelType result;
        std::string note;
    } cases[] = {
        {kKinds[0], PixelType::Grey, "bilevel pixels are resampled as grey"},
        {kKinds[1], PixelType::Grey, ""},
        {kKinds[2], PixelType::Rgb, "indexed pixels are resampled as RGB"},
        {kKinds[3], PixelType::Rgb, ""},
        {kKinds[4], PixelType::Cmyk, ""},
        {kKinds[5], PixelType::Rgb, ""},
    };
    for (const auto &c : cases) {
        const std::string in = dir.path("in" + c.kind.extension);
        ASSERT_FALSE(write_image(in, make_image(c.kind.type, 97, 83, c.kind.alpha)));
        const std::string extension = c.result == PixelType::Rgb && !c.kind.alpha && c.kind.type == PixelType::Indexed
                                          ? ".png"
                                      : c.kind.type == PixelType::Bilevel ? ".pgm"
                                                                          : c.kind.extension;
        const std::string resident = dir.path("resident" + extension), paged = dir.path("paged" + extension);
        const std::string options = " --rect 61x53+9+11 --size 45x20 ";
        const fxtest::FxhostRun run = fxtest::run_fxhost("apply -q " + in + " " + resident + options);
        ASSERT_EQ(run.status, 0) << c.kind.extension << ": " << run.err;
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        const fxtest::FxhostRun paged_run = fxtest::run_fxhost("apply -q " + in + " " + paged + options + "--lines 5");
        ASSERT_EQ(paged_run.status, 0) << c.kind.extension << ": " << paged_run.err;
        const Image got = read(resident);
        EXPECT_EQ(got.info.type, c.result) << c.kind.extension;
        EXPECT_EQ(got.info.width, 45);
        EXPECT_EQ(got.info.height, 20);
        EXPECT_EQ(got.info.has_alpha, c.kind.alpha) << c.kind.extension;
        expect_same_pixels(read(paged), got, c.kind.extension + " paged");
    }
}

// A 16-bit image runs sized at 16 bits, without a note; with --depth 8 it
// is reduced as it is read, with the note, and gives the strip its 8-bit
// reduction gives.
TEST(FxhostShape, ASizedRunOfA16BitImageKeeps16BitsAndDepth8ResamplesItsReduction)
{
    TempDirectory dir;
    const std::string in = dir.path("in16.png"), in8 = dir.path("in8.png");
    ASSERT_EQ(std::system(("convert -size 97x83 gradient:#123456789abc-#fedcba987654 -depth 16 PNG48:" + in).c_str()),
              0);
    ASSERT_EQ(fxtest::run_fxhost("apply -q --depth 8 " + in + " " + in8 + " --rect 0,0,0,0").status, 0);
    const std::string options = " --rect 61x53+9+11 --size 45x20 ";
    const fxtest::FxhostRun wide = fxtest::run_fxhost("apply -q " + in + " " + dir.path("wide.png") + options);
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.err, "");
    auto wide_image = read_image(dir.path("wide.png"), false);
    ASSERT_TRUE(wide_image.ok()) << wide_image.error().message;
    EXPECT_EQ(wide_image->info.sample, host::formats::SampleFormat::U16);
    const fxtest::FxhostRun reduced =
        fxtest::run_fxhost("apply -q --depth 8 " + in + " " + dir.path("reduced.ppm") + options);
    ASSERT_EQ(reduced.status, 0) << reduced.err;
    EXPECT_NE(reduced.err.find("16-bit samples reduced to 8 bits"), std::string::npos) << reduced.err;
    ASSERT_EQ(fxtest::run_fxhost("apply -q " + in8 + " " + dir.path("narrow.ppm") + options).status, 0);
    EXPECT_TRUE(host::formats::testing::read_file(dir.path("reduced.ppm")) ==
                host::formats::testing::read_file(dir.path("narrow.ppm")));
}

// A channel past the colours and alpha is resampled as the colours are: an
// extra channel holding the red samples comes out as the result's red.
TEST(FxhostShape, AnExtraChannelIsResampledBesideTheColours)
{
    TempDirectory dir;
    const int32_t width = 60, height = 50;
    std::string file = "P7\nWIDTH 60\nHEIGHT 50\nDEPTH 5\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const auto red = static_cast<char>((x * 7 + y * 3) % 256);
            file += {red, static_cast<char>(y * 5), static_cast<char>(x * 4), static_cast<char>(200 + x % 50), red};
        }
    const std::string in = dir.path("in.pam"), out = dir.path("out.pam");
    host::formats::testing::write_file(in, file);
    const fxtest::FxhostRun run =
        fxtest::run_fxhost("apply -q " + in + " " + out + " --size 90x20 --centre 30,25 --radius 20");
    ASSERT_EQ(run.status, 0) << run.err;
    auto image = read_image(out, false);
    ASSERT_TRUE(image.ok()) << image.error().message;
    ASSERT_EQ(image->info.extra_channels, 1);
    ASSERT_TRUE(image->info.has_alpha);
    size_t differing = 0;
    for (const std::vector<uint8_t> &row : image->rows)
        for (size_t x = 0; x < 90; ++x)
            differing += row[x * 4] != row[x * 4 + 3] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// pol2rect --size then rect2pol --size back to the disc's size comes close
// to the picture within the circle.
TEST(FxhostShape, ASizedRoundTripComesBackClose)
{
    TempDirectory dir;
    const std::string in = dir.path("field.ppm");
    const Image field = polar_field(256, 128, 128);
    ASSERT_FALSE(write_image(in, field));
    const std::string strip = dir.path("strip.ppm"), disc = dir.path("disc.ppm");
    ASSERT_EQ(fxtest::run_fxhost("apply -q " + in + " " + strip + " --size 720x256 --start 10").status, 0);
    const fxtest::FxhostRun back =
        fxtest::run_fxhost("apply -q --plugin rect2pol " + strip + " " + disc + " --size 256x256 --start 10");
    ASSERT_EQ(back.status, 0) << back.err;
    Image got = read(disc);
    Image expected = field;
    // Compared within the circle (less a pixel at its rim).
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            if (std::hypot(x - 128, y - 128) > 126)
                for (size_t i = 0; i < 3; ++i)
                    got.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 3 + i] =
                        expected.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 3 + i];
    EXPECT_GT(psnr(got, expected), 40.0); // 46 dB measured
}

// An image wider than the interface's lines runs with --size (only the
// working rectangle meets the limits); without it the refusal says so.
TEST(FxhostShape, AnImagePastTheLimitsRunsSizedAndItsExactRefusalNamesSize)
{
    TempDirectory dir;
    const std::string in = dir.path("wide.ppm");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 20000, 40)));
    const std::string out = dir.path("out.ppm");
    const fxtest::FxhostRun exact = fxtest::run_fxhost("apply -q " + in + " " + out);
    EXPECT_EQ(exact.status, 2);
    EXPECT_NE(exact.err.find("more than the interface's 32767 bytes per line; with --size AxR the effect runs on a "
                             "working rectangle within them"),
              std::string::npos)
        << exact.err;
    const fxtest::FxhostRun sized = fxtest::run_fxhost("apply -q " + in + " " + out + " --size 360x20");
    ASSERT_EQ(sized.status, 0) << sized.err;
    const Image strip = read(out);
    EXPECT_EQ(strip.info.width, 360);
    EXPECT_EQ(strip.info.height, 20);
}
