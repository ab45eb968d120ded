// Benchmark of the rectangular-to-polar transform: each iteration runs the
// effect over a whole 4096 x 4096 three-byte frame with every line resident.
// The rate is destination pixels per second ("pixels").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framestore.h"
#include "fxrecords.hpp"
#include "rect2pol.h"

namespace {

using host::framestore::Frame;
using host::framestore::FrameLayout;
using win16::FarPtr;

using ProgressFn = int16_t(int16_t, int16_t, int16_t);

// Answers 0 to each progress report, so the callback adds almost no work of its own to the timed
// run.
int16_t keep_going(int16_t, int16_t, int16_t) { return 0; }

// A frame whose lines hold a busy pattern, so that no two neighbouring
// source points read alike.
std::unique_ptr<Frame> make_frame(const FrameLayout &layout, std::string &error)
{
    return Frame::create(
        layout,
        [&layout](int16_t y, uint8_t *line) {
            for (int i = 0; i < 3 * layout.width; ++i)
                line[i] = static_cast<uint8_t>((i * 37) ^ (y * 11));
            return true;
        },
        error);
}

void BM_Rgb4096Resident(benchmark::State &state)
{
    const int16_t side = static_cast<int16_t>(state.range(0));
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = side;
    layout.height = side;
    std::string error;
    auto source = make_frame(layout, error);
    // The second frame is tried only after the first succeeds, so an error text from the source is
    // not overwritten.
    auto dest = source ? make_frame(layout, error) : nullptr;
    if (!source || !dest) {
        state.SkipWithError(("frames: " + error).c_str());
        return;
    }
    win16::LockedBlock row(static_cast<DWORD>(side) * 3);
    win16::LockedBlock parms(fxrec::parms::size);
    const FARPROC progress = win16::make_proc<ProgressFn>(&keep_going);
    uint8_t *p = parms.bytes();
    win16::store(p, fxrec::parms::lpfnProgress, FarPtr{progress});
    win16::store(p, fxrec::parms::lpSource, source->far());
    win16::store(p, fxrec::parms::lpDest, dest->far());
    win16::store(p, fxrec::parms::lpRowBuffer, row.far());
    win16::store(p, fxrec::parms::nBytesPerPixel, int16_t{3});
    win16::store(p, fxrec::parms::nLeft, int16_t{0});
    win16::store(p, fxrec::parms::nTop, int16_t{0});
    // The edges are inclusive: side 4096 runs from 0 to 4095.
    win16::store(p, fxrec::parms::nRight, static_cast<int16_t>(side - 1));
    win16::store(p, fxrec::parms::nBottom, static_cast<int16_t>(side - 1));

    // Frames, row buffer and record are set up once, outside the timing, and shared by all
    // iterations.
    for (auto _ : state) {
        if (fx::rect2pol::apply_effect(parms.far()) != 1) {
            state.SkipWithError("the effect failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Starting from a double keeps the product out of integer arithmetic; one pass at 4096 counts
    // 16,777,216 pixels.
    state.counters["pixels"] = benchmark::Counter(
        static_cast<double>(side) * side * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Freed only after the last run, because the record still holds this pointer. The early return
    // above comes before it is made.
    Win16FreeProc(progress);
}

// Each halving of the side quarters the pixels, so differing rates show a per-pixel cost that
// depends on frame size.
BENCHMARK(BM_Rgb4096Resident)->Arg(4096)->Arg(2048)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
