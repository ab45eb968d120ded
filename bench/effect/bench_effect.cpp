// Benchmarks of the polar-to-rectangular transform as a host sees it: the
// plug-in is loaded and _FXAPPLYEFFECT found by name, and each iteration
// runs the effect over a whole frame from the frame store. Rates are source
// frame pixels per second ("pixels"). Cases: a 4096 x 4096 three-byte frame
// with every line resident; a 1024 x 1024 one with 64 line buffers per
// frame, so that lines page through the swap files; and 4096 x 4096 bilevel
// and indexed frames, resident.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "effect_bench_support.h"

namespace {

using bench::FrameLayout;

void run_effect(benchmark::State &state, int16_t pixel_type, int16_t side, int32_t line_buffers)
{
    bench::Plugin plugin;
    if (plugin.apply() == nullptr) {
        state.SkipWithError("the plug-in or _FXAPPLYEFFECT could not be loaded");
        return;
    }
    FrameLayout layout;
    layout.pixel_type = pixel_type;
    layout.width = side;
    layout.height = side;
    layout.line_buffers = line_buffers;
    if (pixel_type == FXPIXEL_INDEXED)
        for (int i = 0; i < 256; ++i)
            layout.palette.insert(layout.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    std::string error;
    auto source = bench::busy_frame(layout, error);
    auto dest = source ? bench::busy_frame(layout, error) : nullptr;
    if (!source || !dest) {
        state.SkipWithError(("frames: " + error).c_str());
        return;
    }
    bench::EffectRecord record(*source, *dest);

    for (auto _ : state) {
        if (plugin.apply()(record.far()) != 1) {
            state.SkipWithError("the effect failed");
            break;
        }
    }
    const double pixels = static_cast<double>(side) * side;
    state.counters["pixels"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    uint32_t in = 0, out = 0;
    source->paging_statistics(in, out);
    state.counters["src_lines_in"] = benchmark::Counter(static_cast<double>(in), benchmark::Counter::kAvgIterations);
}

void BM_Rgb4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_RGB, 4096, 0); }
void BM_Rgb1024Paged64(benchmark::State &state) { run_effect(state, FXPIXEL_RGB, 1024, 64); }
void BM_Bilevel4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_BILEVEL, 4096, 0); }
void BM_Indexed4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_INDEXED, 4096, 0); }

BENCHMARK(BM_Rgb4096Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb1024Paged64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilevel4096Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indexed4096Resident)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
