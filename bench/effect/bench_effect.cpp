// Benchmarks of the polar-to-rectangular transform as a host sees it: the
// plug-in is loaded and _FXAPPLYEFFECT found by name, and each iteration
// runs the effect over a whole frame from the frame store. Rates are source
// frame pixels per second ("pixels"). Cases: a 4096 x 4096 three-byte frame
// with every line resident; a 1024 x 1024 one with 64 line buffers per
// frame, so that lines page through the swap files; and 4096 x 4096 bilevel
// and indexed frames, resident.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framestore.h"
#include "fxrecords.hpp"

namespace {

using host::framestore::Frame;
using host::framestore::FrameLayout;
using win16::FarPtr;

using ApplyFn = int16_t(FarPtr);
using ProgressFn = int16_t(int16_t, int16_t, int16_t);

int16_t keep_going(int16_t, int16_t, int16_t) { return 0; }

// A locked block of platform memory for the length of one benchmark.
using Block = win16::LockedBlock;

// The loaded plug-in and its effect entry point.
class Plugin {
public:
    Plugin() : m_instance(LoadLibrary(FX_PLUGIN_PATH))
    {
        if (m_instance >= 32)
            m_apply = win16::proc_target<ApplyFn>(GetProcAddress(m_instance, "_FXAPPLYEFFECT"));
    }
    ~Plugin()
    {
        if (m_instance >= 32)
            FreeLibrary(m_instance);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    ApplyFn *apply() const { return m_apply; }

private:
    HINSTANCE m_instance;
    ApplyFn *m_apply = nullptr;
};

// A frame whose lines hold a busy pattern, so that no two neighbouring
// source points read alike.
host::Result<std::unique_ptr<Frame>> make_frame(const FrameLayout &layout)
{
    return Frame::create(layout, [&layout](int16_t y, uint8_t *line) {
        const int bytes = layout.pixel_type == FXPIXEL_BILEVEL ? (layout.width + 7) / 8
                          : layout.pixel_type == FXPIXEL_RGB   ? 3 * layout.width
                          : layout.pixel_type == FXPIXEL_CMYK  ? 4 * layout.width
                                                               : layout.width;
        for (int i = 0; i < bytes; ++i)
            line[i] = static_cast<uint8_t>((i * 37) ^ (y * 11));
        return true;
    });
}

void run_effect(benchmark::State &state, int16_t pixel_type, int16_t side, int32_t line_buffers)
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
    auto made_source = make_frame(layout);
    auto made_dest = make_frame(layout);
    if (!made_source || !made_dest) {
        state.SkipWithError(("frames: " + (made_source ? made_dest : made_source).error().message).c_str());
        return;
    }
    std::unique_ptr<Frame> source = std::move(made_source).value();
    std::unique_ptr<Frame> dest = std::move(made_dest).value();
    const int16_t bytes_per_pixel = pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
    Block row(static_cast<DWORD>(side) * static_cast<DWORD>(bytes_per_pixel));
    Block parms(fxrec::parms::size);
    const FARPROC progress = win16::make_proc<ProgressFn>(&keep_going);
    uint8_t *p = parms.bytes();
    win16::store(p, fxrec::parms::lpfnProgress, FarPtr{progress});
    win16::store(p, fxrec::parms::lpSource, source->far());
    win16::store(p, fxrec::parms::lpDest, dest->far());
    win16::store(p, fxrec::parms::lpRowBuffer, row.far());
    win16::store(p, fxrec::parms::nBytesPerPixel, bytes_per_pixel);
    win16::store(p, fxrec::parms::nLeft, int16_t{0});
    win16::store(p, fxrec::parms::nTop, int16_t{0});
    win16::store(p, fxrec::parms::nRight, static_cast<int16_t>(side - 1));
    win16::store(p, fxrec::parms::nBottom, static_cast<int16_t>(side - 1));

    for (auto _ : state) {
        if (plugin.apply()(parms.far()) != 1) {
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
    Win16FreeProc(progress);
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
