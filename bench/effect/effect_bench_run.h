// effect_bench_run.h: one Google Benchmark case of an effect as a host sees
// it: the plug-in at FX_PLUGIN_PATH loaded, two frames of a chosen type and
// size from the frame store, and the effect run over the whole frame in
// every iteration. Rates are frame pixels per second ("pixels").
//
//     void BM_Rgb4096Resident(benchmark::State &state) { bench::run_effect(state, FXPIXEL_RGB, 4096, 0); }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "effect_bench_support.h"

namespace bench {

// line_buffers: 0 keeps every line resident.
inline void run_effect(benchmark::State &state, int16_t pixel_type, int16_t side, int32_t line_buffers)
{
    Plugin plugin;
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
    auto source = busy_frame(layout, error);
    auto dest = source ? busy_frame(layout, error) : nullptr;
    if (!source || !dest) {
        state.SkipWithError(("frames: " + error).c_str());
        return;
    }
    EffectRecord record(*source, *dest);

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

} // namespace bench
