// The effect's pixel codec, its 5-bit channel table, the sine and cosine
// entries of the transform's steps, its exact divisions and its source
// points carried from radius to radius, linked
// statically from pol2rect_effect: worked examples as tables of cases, and the
// small domains tested whole against plain formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "arith16.hpp"

#include "effect_internal.h"

namespace {

using Bytes4 = std::array<uint8_t, 4>;
using Color = std::array<uint8_t, 3>;

Color decode(const Bytes4 &bytes, int16_t bytes_per_pixel)
{
    const fx::FxColor c = fx::FXDECODEPIXEL(bytes.data(), bytes_per_pixel);
    return {c.c[0], c.c[1], c.c[2]};
}

// The bytes FXENCODEPIXEL writes into a poisoned pixel; bytes it must not
// touch stay 0xCC.
Bytes4 encode(const Color &color, int16_t bytes_per_pixel)
{
    Bytes4 out{0xCC, 0xCC, 0xCC, 0xCC};
    fx::FXENCODEPIXEL(fx::FxColor{{color[0], color[1], color[2]}}, out.data(), bytes_per_pixel);
    return out;
}

std::string str(const Bytes4 &b)
{
    return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," + std::to_string(b[3]);
}
std::string str(const Color &c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST(Codec, Expand5Table)
{
    for (int v = 0; v < 32; ++v) {
        EXPECT_EQ(fx::abExpand5[v], v == 31 ? 255 : 8 * v) << "v " << v;
        EXPECT_EQ(fx::abExpand5[v] >> 3, v) << "v " << v;
    }
}

TEST(Codec, DecodeExamples)
{
    struct Case {
        Bytes4 pixel;
        int16_t bytes_per_pixel;
        Color expected;
        const char *label;
    };
    const Case cases[] = {
        {{10, 20, 30, 0}, 4, {245, 235, 225}, "ink without black"},
        {{100, 50, 0, 128}, 4, {78, 103, 128}, "ink with half black"},
        {{0, 0, 0, 255}, 4, {1, 1, 1}, "no ink, full black leaves 1"},
        {{255, 255, 255, 255}, 4, {0, 0, 0}, "full ink, full black"},
        {{7, 8, 9, 0xAA}, 3, {7, 8, 9}, "three bytes as they stand"},
        {{77, 0xAA, 0xAA, 0xAA}, 1, {77, 77, 77}, "one level byte"},
        {{0xFF, 0xFF, 0xAA, 0xAA}, 2, {255, 255, 255}, "0xFFFF, bit 15 ignored"},
        {{0x1F, 0x00, 0xAA, 0xAA}, 2, {255, 0, 0}, "0x001F channel 0"},
        {{0xE0, 0x03, 0xAA, 0xAA}, 2, {0, 255, 0}, "0x03E0 channel 1"},
        {{0x00, 0x7C, 0xAA, 0xAA}, 2, {0, 0, 255}, "0x7C00 channel 2"},
        {{0x21, 0x04, 0xAA, 0xAA}, 2, {8, 8, 8}, "0x0421"},
        {{0x21, 0x04, 0xAA, 0xAA}, 0, {8, 8, 8}, "0 reads as two bytes"},
        {{0x21, 0x04, 0xAA, 0xAA}, 5, {8, 8, 8}, "5 reads as two bytes"},
        {{0x21, 0x04, 0xAA, 0xAA}, -3, {8, 8, 8}, "-3 reads as two bytes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(decode(c.pixel, c.bytes_per_pixel)), str(c.expected)) << c.label;
}

TEST(Codec, EncodeExamples)
{
    struct Case {
        Color color;
        int16_t bytes_per_pixel;
        Bytes4 expected; // 0xCC: left untouched
        const char *label;
    };
    const Case cases[] = {
        {{245, 235, 225}, 4, {10, 20, 30, 0}, "four bytes back"},
        {{78, 103, 128}, 4, {177, 152, 127, 0}, "black folded into the inks"},
        {{1, 1, 1}, 4, {254, 254, 254, 0}, "near black"},
        {{0, 0, 0}, 4, {255, 255, 255, 0}, "black"},
        {{200, 100, 50}, 4, {55, 155, 205, 0}, "(200,100,50) as ink"},
        {{200, 100, 50}, 3, {200, 100, 50, 0xCC}, "(200,100,50) as three bytes"},
        {{200, 100, 50}, 1, {125, 0xCC, 0xCC, 0xCC}, "(200,100,50) level"},
        {{200, 100, 50}, 2, {0x99, 0x19, 0xCC, 0xCC}, "(200,100,50) word 0x1999"},
        {{10, 200, 90}, 1, {105, 0xCC, 0xCC, 0xCC}, "(10,200,90) level"},
        {{255, 255, 0}, 1, {127, 0xCC, 0xCC, 0xCC}, "(255,255,0) level"},
        {{1, 2, 4}, 1, {2, 0xCC, 0xCC, 0xCC}, "(1,2,4) level"},
        {{255, 255, 255}, 2, {0xFF, 0x7F, 0xCC, 0xCC}, "white word 0x7FFF"},
        {{7, 7, 7}, 2, {0x00, 0x00, 0xCC, 0xCC}, "channels below 8"},
        {{200, 100, 50}, 7, {0x99, 0x19, 0xCC, 0xCC}, "7 writes two bytes"},
        {{200, 100, 50}, -1, {0x99, 0x19, 0xCC, 0xCC}, "-1 writes two bytes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(encode(c.color, c.bytes_per_pixel)), str(c.expected)) << c.label;
}

// Round trips over whole small domains: one and two bytes entire, four
// bytes over every ink and black pair of one channel.
TEST(Codec, RoundTrips)
{
    for (int v = 0; v < 256; ++v) {
        const Bytes4 pixel{static_cast<uint8_t>(v), 0, 0, 0};
        EXPECT_EQ(encode(decode(pixel, 1), 1)[0], v) << "level " << v;
    }
    for (uint32_t w = 0; w < 65536; ++w) {
        const Bytes4 pixel{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), 0, 0};
        const Bytes4 out = encode(decode(pixel, 2), 2);
        const uint32_t back = uint32_t{out[0]} | uint32_t{out[1]} << 8;
        ASSERT_EQ(back, w & 0x7FFF) << "word " << w;
    }
    for (int v = 0; v < 256; ++v) {
        const Bytes4 pixel{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2), 0};
        EXPECT_EQ(str(encode(decode(pixel, 3), 3)), str(Bytes4{pixel[0], pixel[1], pixel[2], 0xCC})) << v;
        EXPECT_EQ(str(encode(decode(pixel, 4), 4)), str(pixel)) << "ink without black " << v;
    }
    for (int ink = 0; ink < 256; ++ink) {
        for (int k = 0; k < 256; ++k) {
            const Bytes4 pixel{static_cast<uint8_t>(ink), 0, 255, static_cast<uint8_t>(k)};
            const Color c = decode(pixel, 4);
            const uint32_t x = 255u - static_cast<uint32_t>(ink);
            ASSERT_EQ(c[0], x - x * static_cast<uint32_t>(k) / 256) << "ink " << ink << " black " << k;
            ASSERT_EQ(c[1], 255 - (255 * k) / 256) << "ink 0 black " << k;
            ASSERT_EQ(c[2], 0) << "full ink black " << k;
            const Bytes4 out = encode(c, 4);
            ASSERT_EQ(out[0], 255 - c[0]);
            ASSERT_EQ(out[3], 0);
        }
    }
}

// The one-byte level against its plain formula over a spread of colours.
TEST(Codec, LevelIsMeanOfLargestAndSmallest)
{
    for (int a = 0; a < 256; a += 5)
        for (int b = 0; b < 256; b += 7)
            for (int c = 0; c < 256; c += 11) {
                const int high = std::max({a, b, c});
                const int low = std::min({a, b, c});
                const Color color{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
                ASSERT_EQ(encode(color, 1)[0], (high + low) / 2) << str(color);
            }
}

TEST(Tables, TellingEntries)
{
    struct Case {
        int k;
        int32_t sine;
        int32_t cosine;
    };
    const Case cases[] = {
        {0, 0, 1000},     {1, 8, 999},      {2, 17, 999},      {60, 500, 866},    {90, 707, 707},
        {120, 866, 499},  {144, 951, 309},  {180, 1000, 0},    {240, 866, -500},  {288, 587, -809},
        {300, 499, -866}, {360, 0, -1000},  {420, -500, -866}, {432, -587, -809}, {480, -866, -499},
        {540, -1000, 0},  {576, -951, 309}, {600, -866, 500},  {660, -499, 866},  {719, -8, 999},
    };
    for (const Case &c : cases) {
        const fx::effect::TrigEntry e = fx::effect::trig_entry(c.k);
        EXPECT_EQ(e.sine, c.sine) << "alSine[" << c.k << "]";
        EXPECT_EQ(e.cosine, c.cosine) << "alCosine[" << c.k << "]";
    }
}

// Division by 1000 over every numerator a run can form (|cos r| with
// r <= 16383), whole.
TEST(ExactDivider, ThousandOverItsWholeDomain)
{
    const fx::effect::ExactDivider by_1000(1000);
    for (int32_t n = -16383000; n <= 16383000; ++n)
        if (by_1000.quotient(n) != n / 1000)
            FAIL() << "n " << n << " gave " << by_1000.quotient(n);
}

// Division by every H from 1 to 32767, at the numerators where quotients
// step, up to the largest |u W| a run can form, and at the domain's edge.
TEST(ExactDivider, EveryHeightAtItsSteps)
{
    const int32_t largest = 16383 * 32767;
    for (int32_t d = 1; d <= 32767; ++d) {
        const fx::effect::ExactDivider divider(d);
        const int32_t top_quotient = largest / d;
        for (int32_t q : {0, 1, 2, 3, top_quotient / 3, top_quotient / 2, top_quotient - 1, top_quotient}) {
            for (int32_t delta : {-1, 0, 1, d - 1}) {
                const int64_t wide = int64_t{q} * d + delta;
                if (wide < 0 || wide > largest)
                    continue;
                const int32_t n = static_cast<int32_t>(wide);
                ASSERT_EQ(divider.quotient(n), n / d) << n << " / " << d;
                ASSERT_EQ(divider.quotient(-n), -n / d) << -n << " / " << d;
            }
        }
        ASSERT_EQ(divider.quotient(INT32_MAX), INT32_MAX / d) << d;
        ASSERT_EQ(divider.quotient(-INT32_MAX), -INT32_MAX / d) << d;
    }
}

// The source points carried from radius to radius against the steps as
// written (16-bit reductions, 32-bit products, truncating divisions), for
// all 720 steps at every radius of the rectangle, one radius after another
// as the rows take them, and after jumps that place a radius anew.
TEST(RadiusPoints, EveryStepAtEveryRadiusAsTheLiteralSteps)
{
    fx::effect::TrigTables tables;
    ASSERT_TRUE(tables.allocate() && tables.build());
    std::array<int16_t, fx::effect::kSteps> steps;
    for (int16_t k = 0; k < fx::effect::kSteps; ++k)
        steps[static_cast<size_t>(k)] = k;
    struct Case {
        int16_t width, height, cx, cy;
    };
    const Case cases[] = {
        {1, 1, 0, 0},
        {5, 5, 2, 2},
        {720, 3, 360, 1},
        {1024, 1024, 512, 512},
        {3000, 17, 1500, 8},
        {17, 3000, 8, 1500},
        {1, 32767, 0, 16383},
        {32767, 2, 16383, 1},
        {32767, 32767, 16383, 16383},
        {999, 1001, 32600, -32700},
        {2, 9, -5, 32767},
    };
    auto *points = new fx::effect::RadiusPoints; // about 16 KiB
    for (const Case &c : cases) {
        const std::string label = std::to_string(c.width) + " x " + std::to_string(c.height);
        auto expect_radius = [&](int32_t r) {
            for (int32_t k = 0; k < fx::effect::kSteps; ++k) {
                const int16_t u = fx16::wrap_s16(fx16::div_trunc(fx16::mul_wrap32(tables.cosine(k), r), 1000));
                const int16_t x =
                    fx16::add16(c.cx, fx16::wrap_s16(fx16::div_trunc(fx16::mul_16x16(u, c.width), c.height)));
                const int16_t y =
                    fx16::add16(c.cy, fx16::wrap_s16(fx16::div_trunc(fx16::mul_wrap32(tables.sine(k), r), 1000)));
                if (points->x[k] != x || points->y[k] != y)
                    return ::testing::AssertionFailure()
                           << label << ", radius " << r << ", step " << k << ": got (" << points->x[k] << ", "
                           << points->y[k] << "), expected (" << x << ", " << y << ")";
            }
            return ::testing::AssertionSuccess();
        };
        points->begin(steps.data(), fx::effect::kSteps, tables, c.width, c.height, c.cx, c.cy);
        const int32_t last = (c.height - 1) / 2;
        for (int32_t r = 0; r <= last; ++r) {
            points->place(r);
            ASSERT_TRUE(expect_radius(r));
        }
        // Jumps: backwards to the start, forwards past the next radius, then
        // steps from there.
        for (int32_t r : {0, last / 3, last / 3 + 1, last / 3 + 2, last, last / 2, last / 2 + 1}) {
            points->place(r);
            ASSERT_TRUE(expect_radius(r)) << "after a jump";
        }
    }
    delete points;
}

} // namespace
