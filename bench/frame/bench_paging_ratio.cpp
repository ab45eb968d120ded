// bench_paging_ratio.cpp: what paging costs the effects, as a ratio. For
// each effect (pol2rect, rect2pol) and each image side it times
// _FXAPPLYEFFECT through the loaded plug-in on SIDE x SIDE RGB frames from
// the host's frame store, once with every line resident and once with 64
// line buffers per frame (source and destination both paged, as
// `fxhost apply --lines 64` pages them; with the frame store's eviction
// choice, sparing the 12 most recently used lines, unless `--evict oldest`
// asks for fxhost's), and prints both times, the paged
// run's multiple of the resident one and the lines paged in and out. Frames
// are built before the clock starts; each time is the median of the runs
// (the machine may be shared), the ratio that of the medians.
// Where two resident frames do not fit the platform's address space
// (10922 x 10922 RGB), the resident run pages the destination through the
// most line buffers that fit, as fxhost does; the effect writes each of its
// rows once, so that costs little, and the table shows the line count.
//
//     bench_paging_ratio [--lines N] [--repeats R] [--evict oldest|spare12] [SIDE...]
//                        (default 64 lines, spare12, sides 1024 4096 10922)
//
// R runs each (default 5); sides above 2048 run once unless R is given: a
// paged 10922 x 10922 run takes minutes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect_bench_support.h"

namespace {

using bench::Frame;
using bench::FrameLayout;

struct Effect {
    const char *name;
    const char *path;
};

constexpr Effect kEffects[] = {{"pol2rect", FX_POL2RECT_PATH}, {"rect2pol", FX_RECT2POL_PATH}};

// A plug-in loaded as a host loads it, with its effect entry point.
class LoadedEffect {
public:
    explicit LoadedEffect(const char *path) : m_instance(LoadLibrary(path))
    {
        if (m_instance >= 32)
            m_apply = win16::proc_target<bench::ApplyFn>(GetProcAddress(m_instance, "_FXAPPLYEFFECT"));
    }
    ~LoadedEffect()
    {
        if (m_instance >= 32)
            FreeLibrary(m_instance);
    }
    LoadedEffect(const LoadedEffect &) = delete;
    LoadedEffect &operator=(const LoadedEffect &) = delete;
    bench::ApplyFn *apply() const { return m_apply; }

private:
    HINSTANCE m_instance;
    bench::ApplyFn *m_apply = nullptr;
};

struct Measurement {
    bool ok = false;
    double seconds = 0;                   // the median of the runs
    uint32_t lines_in = 0, lines_out = 0; // both frames together
};

// The eviction choice of every frame (--evict).
bool g_evict_oldest = false;

FrameLayout rgb_layout(int16_t side, int32_t lines)
{
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = side;
    layout.height = side;
    layout.line_buffers = lines;
    layout.evict_oldest = g_evict_oldest;
    return layout;
}

// Selectors kept free for everything but the frames' own blocks.
constexpr uint32_t kSelectorReserve = 64;

// Line buffers of the destination beside a resident source: 0 (all) when
// both fit, else the most that fit.
int32_t resident_dest_lines(int16_t side)
{
    const uint32_t free_selectors = Win16FreeSelectors() - kSelectorReserve;
    const uint32_t source = Frame::selectors_needed(rgb_layout(side, 0));
    if (source + Frame::selectors_needed(rgb_layout(side, 0)) <= free_selectors)
        return 0;
    int32_t low = 1, high = side - 1;
    while (low < high) {
        const int32_t middle = low + (high - low + 1) / 2;
        if (source + Frame::selectors_needed(rgb_layout(side, middle)) <= free_selectors)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// The median of `repeats` runs of the effect, each on new frames with
// `source_lines` and `dest_lines` line buffers (0: every line resident).
// Every run pages the same lines, so the counts are any run's.
Measurement measure(const LoadedEffect &effect, int16_t side, int32_t source_lines, int32_t dest_lines, int repeats)
{
    Measurement measured;
    std::vector<double> times;
    for (int run = 0; run < repeats; ++run) {
        std::string error;
        auto source = bench::busy_frame(rgb_layout(side, source_lines), error);
        auto dest = source ? bench::busy_frame(rgb_layout(side, dest_lines), error) : nullptr;
        if (!source || !dest) {
            std::fprintf(stderr, "bench_paging_ratio: frames: %s\n", error.c_str());
            return {};
        }
        bench::EffectRecord record(*source, *dest);
        const auto started = std::chrono::steady_clock::now();
        const int16_t result = effect.apply()(record.far());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result != 1) {
            std::fprintf(stderr, "bench_paging_ratio: the effect failed\n");
            return {};
        }
        times.push_back(seconds);
        uint32_t source_in = 0, source_out = 0, dest_in = 0, dest_out = 0;
        source->paging_statistics(source_in, source_out);
        dest->paging_statistics(dest_in, dest_out);
        measured.lines_in = source_in + dest_in;
        measured.lines_out = source_out + dest_out;
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    measured.ok = !times.empty();
    measured.seconds = times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    return measured;
}

int usage()
{
    std::fprintf(
        stderr, "usage: bench_paging_ratio [--lines N] [--repeats R] [--evict oldest|spare12] [SIDE (64..10922)...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int32_t lines = 64;
    int repeats = 5;
    bool repeats_given = false;
    std::vector<int16_t> sides;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--lines") == 0 && has_value) {
            lines = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--repeats") == 0 && has_value) {
            repeats = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
            repeats_given = true;
        } else if (std::strcmp(argv[i], "--evict") == 0 && has_value) {
            ++i;
            if (std::strcmp(argv[i], "oldest") != 0 && std::strcmp(argv[i], "spare12") != 0)
                return usage();
            g_evict_oldest = std::strcmp(argv[i], "oldest") == 0;
        } else {
            const long side = std::strtol(argv[i], nullptr, 10);
            if (side < 64 || side > 10922)
                return usage();
            sides.push_back(static_cast<int16_t>(side));
        }
    }
    if (lines < 1)
        return usage();
    if (sides.empty())
        sides = {1024, 4096, 10922};

    std::printf("Paged against resident runs of the effect: RGB, %d line buffers per frame (source and destination),\n"
                "eviction %s; median of %d runs (sides above 2048: %d)\n",
                lines, g_evict_oldest ? "least recently used first" : "sparing the 12 most recently used", repeats,
                repeats_given ? repeats : 1);
    // "dest lines": the destination's line buffers in the resident run.
    std::printf("%-9s %6s  %10s  %12s  %10s  %7s  %10s %9s\n", "effect", "side", "resident s", "dest lines", "paged s",
                "ratio", "lines in", "out");
    for (const Effect &e : kEffects) {
        LoadedEffect effect(e.path);
        if (effect.apply() == nullptr) {
            std::fprintf(stderr, "bench_paging_ratio: %s or its _FXAPPLYEFFECT could not be loaded\n", e.path);
            return 1;
        }
        for (int16_t side : sides) {
            const int runs = side > 2048 && !repeats_given ? 1 : repeats;
            const int32_t dest_lines = resident_dest_lines(side);
            const Measurement resident = measure(effect, side, 0, dest_lines, runs);
            const Measurement paged = resident.ok ? measure(effect, side, lines, lines, runs) : Measurement{};
            if (!paged.ok)
                return 1;
            const std::string resident_dest = dest_lines == 0 ? "all" : std::to_string(dest_lines);
            std::printf("%-9s %6d  %10.3f  %12s  %10.3f  %6.1fx  %10u %9u\n", e.name, side, resident.seconds,
                        resident_dest.c_str(), paged.seconds, paged.seconds / resident.seconds, paged.lines_in,
                        paged.lines_out);
            std::fflush(stdout);
        }
    }
    return 0;
}
