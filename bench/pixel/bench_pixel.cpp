// Benchmarks of the pixel-type operations: the nearest-colour search over a
// full 256-entry palette, missed and answered from its cache, and the
// FXOP_FILLCOLOR and FXOP_FILLVALUE fills of each pixel type over runs of
// 4096 pixels, every routine reached through the operation table.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fxrecords.hpp"
#include "optable.h"
#include "pixel.h"

namespace {

using win16::FarPtr;

constexpr int16_t kRunPixels = 4096;
constexpr uint32_t kPixelBytes[] = {1, 1, 1, 3, 4};

// A locked block of platform memory for the length of one benchmark.
using Block = win16::LockedBlock;

// A palette of 256 distinct entries, no answer cached.
void make_palette(const Block &palette)
{
    uint8_t *p = palette.bytes();
    win16::store(p, fxrec::palette::nColors, int16_t{256});
    win16::store(p, fxrec::palette::nLastIndex, int16_t{-1});
    for (int i = 0; i < 256; ++i) {
        uint8_t *entry = p + fxrec::palette::aEntries + 3 * i;
        entry[0] = static_cast<uint8_t>(i);
        entry[1] = static_cast<uint8_t>(255 - i);
        entry[2] = static_cast<uint8_t>(i * 7);
    }
}

void set_color(const Block &color, uint8_t c0, uint8_t c1, uint8_t c2)
{
    uint8_t *p = color.bytes();
    p[0] = c0;
    p[1] = c1;
    p[2] = c2;
}

// Two colours looked up in turn: every lookup misses the one-entry cache
// and searches all 256 entries.
void BM_PaletteNearestMiss(benchmark::State &state)
{
    Block palette(fxrec::palette::header_size + 3 * 256);
    make_palette(palette);
    Block first(3), second(3);
    set_color(first, 12, 200, 99);
    set_color(second, 240, 3, 17);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx::FXPALETTE_NEAREST(palette.far(), first.far()));
        benchmark::DoNotOptimize(fx::FXPALETTE_NEAREST(palette.far(), second.far()));
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_PaletteNearestMiss);

// One colour again and again: answered from the cache.
void BM_PaletteNearestHit(benchmark::State &state)
{
    Block palette(fxrec::palette::header_size + 3 * 256);
    make_palette(palette);
    Block color(3);
    set_color(color, 12, 200, 99);
    fx::FXPALETTE_NEAREST(palette.far(), color.far());
    for (auto _ : state)
        benchmark::DoNotOptimize(fx::FXPALETTE_NEAREST(palette.far(), color.far()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaletteNearestHit);

// FXOP_FILLCOLOR of a 4096-pixel run; the argument is the pixel type. The
// indexed fill looks its colour up in a 256-entry palette (a cache hit
// after the first call).
void BM_FillColor(benchmark::State &state)
{
    const auto type = static_cast<int16_t>(state.range(0));
    Block palette(fxrec::palette::header_size + 3 * 256);
    make_palette(palette);
    Block frame(fxrec::frame::size);
    win16::store(frame.bytes(), fxrec::frame::nPixelType, type);
    win16::store(frame.bytes(), fxrec::frame::lpPalette, palette.far());
    Block color(3);
    set_color(color, 12, 200, 99);
    Block run(kRunPixels * kPixelBytes[type]);
    auto *fill = fx::pixel_op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, type);
    for (auto _ : state) {
        fill(frame.far(), color.far(), run.far(), kRunPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRunPixels);
    state.SetBytesProcessed(state.iterations() * kRunPixels * kPixelBytes[type]);
}
BENCHMARK(BM_FillColor)->DenseRange(FXPIXEL_BILEVEL, FXPIXEL_CMYK)->ArgName("type");

// FXOP_FILLVALUE of a 4096-pixel run; the argument is the pixel type.
void BM_FillValue(benchmark::State &state)
{
    const auto type = static_cast<int16_t>(state.range(0));
    Block run(kRunPixels * kPixelBytes[type]);
    auto *fill = fx::pixel_op<fx::FxFillValueFn>(fx::FXOP_FILLVALUE, type);
    for (auto _ : state) {
        fill(0x04030201, run.far(), kRunPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRunPixels);
    state.SetBytesProcessed(state.iterations() * kRunPixels * kPixelBytes[type]);
}
BENCHMARK(BM_FillValue)->DenseRange(FXPIXEL_BILEVEL, FXPIXEL_CMYK)->ArgName("type");

} // namespace

BENCHMARK_MAIN();
