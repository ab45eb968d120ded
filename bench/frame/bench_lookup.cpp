// bench_lookup.cpp: the cost of one line lookup in the three cases that
// matter to the effect, which looks up a source pixel per destination
// pixel: a hit on the most recently used line, a hit on another resident
// line (the recency list is rewritten), and a miss that pages a line in
// from the swap file (evicting a batch of 12 every 12th miss). Frames come
// from the host's frame store, as in a real run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "frame.h"
#include "hostkit/framestore.h"
#include "win16_testing.h"

namespace {

using hostkit::Frame;
using hostkit::FrameLayout;

std::unique_ptr<Frame> make_frame(const FrameLayout &layout, benchmark::State &state)
{
    auto made = Frame::create_filled(layout, 0x80);
    if (!made) {
        state.SkipWithError(made.error().message.c_str());
        return nullptr;
    }
    return std::move(made).value();
}

// The same line again and again, along its pixels.
void BM_LookupMostRecent(benchmark::State &state)
{
    auto frame = make_frame({.pixel_type = FXPIXEL_RGB, .width = 1024, .height = 1024}, state);
    if (!frame)
        return;
    const win16::FarPtr far = frame->far();
    int16_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx::FXFRAME_PIXELPTR(far, x, 500, 0, 0));
        x = static_cast<int16_t>((x + 1) & 1023);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMostRecent);

// Two resident lines in turn: every lookup unlinks and relinks its line.
void BM_LookupRelink(benchmark::State &state)
{
    auto frame = make_frame({.pixel_type = FXPIXEL_RGB, .width = 1024, .height = 1024}, state);
    if (!frame)
        return;
    const win16::FarPtr far = frame->far();
    int16_t y = 100;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx::FXFRAME_PIXELPTR(far, 17, y, 0, 0));
        y = static_cast<int16_t>(y == 100 ? 900 : 100);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupRelink);

// Lines in order through 16 buffers: every lookup misses and reads its line
// back; with write access every evicted line is written out too.
// Arguments: write access (0/1), eviction choice (0 spare 12, 1 oldest first).
void BM_LookupMissPaging(benchmark::State &state)
{
    const bool write = state.range(0) != 0;
    FrameLayout layout{.pixel_type = FXPIXEL_RGB,
                       .width = 1024,
                       .height = 1024,
                       .line_buffers = 16,
                       .evict_oldest = state.range(1) != 0};
    auto frame = make_frame(layout, state);
    if (!frame)
        return;
    const win16::FarPtr far = frame->far();
    int16_t y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx::FXFRAME_PIXELPTR(far, 17, y, write ? 1 : 0, 0));
        y = static_cast<int16_t>((y + 1) & 1023);
    }
    if (Win16TestBeepCount() != 0)
        state.SkipWithError("paging failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMissPaging)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"write", "oldest"});

// A bilevel read of one pixel at a time along a line: each pixel's byte is
// expanded anew (the line itself is the most recent one).
void BM_LookupBilevelPixel(benchmark::State &state)
{
    auto frame = make_frame({.pixel_type = FXPIXEL_BILEVEL, .width = 1024, .height = 1024}, state);
    if (!frame)
        return;
    const win16::FarPtr far = frame->far();
    int16_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx::FXFRAME_PIXELPTR(far, x, 500, 0, 1));
        x = static_cast<int16_t>((x + 8) & 1023);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupBilevelPixel);

} // namespace

BENCHMARK_MAIN();
