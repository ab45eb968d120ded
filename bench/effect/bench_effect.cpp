// Benchmarks of an effect's transform as a host sees it: the plug-in named
// by FX_PLUGIN_PATH (pol2rect for bench_effect, rect2pol for bench_rect2pol)
// is loaded and _FXAPPLYEFFECT found by name, and each iteration runs the
// effect over a whole frame from the frame store. Rates are source frame
// pixels per second ("pixels"). Cases: a 4096 x 4096 three-byte frame
// with every line resident; a 1024 x 1024 one with 64 line buffers per
// frame, so that lines page through the swap files; 4096 x 4096 bilevel
// and indexed frames, resident; and the gather floor of the first case
// (effect_floor.h), which bench/kernel_ratios.sh sets against it.
#include <benchmark/benchmark.h>

#include "effect_bench_run.h"
#include "effect_floor.h"

namespace {

using bench::run_effect;

void BM_Rgb4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_RGB, 4096, 0); }
void BM_Rgb1024Paged64(benchmark::State &state) { run_effect(state, FXPIXEL_RGB, 1024, 64); }
void BM_Bilevel4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_BILEVEL, 4096, 0); }
void BM_Indexed4096Resident(benchmark::State &state) { run_effect(state, FXPIXEL_INDEXED, 4096, 0); }
void BM_Rgb4096Floor(benchmark::State &state) { bench::run_floor(state, 4096); }

BENCHMARK(BM_Rgb4096Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb1024Paged64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilevel4096Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indexed4096Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb4096Floor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
