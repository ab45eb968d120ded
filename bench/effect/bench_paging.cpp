// bench_paging.cpp: the two eviction choices of a frame (bEvictOldest: the
// least recently used line first, or spare the 12 most recently used) on
// the effect's own access pattern, over a range of line buffer counts, for
// the source and the destination frame separately and for both paged at
// once as `fxhost apply --lines N` pages them. Each case runs
// _FXAPPLYEFFECT through the loaded plug-in on fresh frames of a
// SIDE x SIDE RGB image and prints the best time of REPEATS runs (the
// effect alone, frames built beforehand) and the lines paged in and out.
//
//     bench_paging [SIDE [REPEATS]]     (default 1024 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "effect_bench_support.h"

namespace {

using bench::Frame;
using bench::FrameLayout;

enum class Evict { Oldest, Spare12 };

struct FrameChoice {
    int32_t lines = 0; // 0 = every line resident
    Evict evict = Evict::Oldest;
};

struct Measurement {
    bool ok = false;
    double seconds = 0;
    uint32_t source_in = 0, source_out = 0, dest_in = 0, dest_out = 0;
};

FrameLayout layout_of(int16_t side, const FrameChoice &choice)
{
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = side;
    layout.height = side;
    layout.line_buffers = choice.lines;
    layout.evict_oldest = choice.evict == Evict::Oldest;
    return layout;
}

// The best of `repeats` runs, each on new frames; the paging counts are
// the same in every run.
Measurement measure(const bench::Plugin &plugin, int16_t side, int repeats, const FrameChoice &source_choice,
                    const FrameChoice &dest_choice)
{
    Measurement best;
    for (int run = 0; run < repeats; ++run) {
        std::string error;
        auto source = bench::busy_frame(layout_of(side, source_choice), error);
        auto dest = source ? bench::busy_frame(layout_of(side, dest_choice), error) : nullptr;
        if (!source || !dest) {
            std::fprintf(stderr, "bench_paging: frames: %s\n", error.c_str());
            return {};
        }
        bench::EffectRecord record(*source, *dest);
        const auto started = std::chrono::steady_clock::now();
        const int16_t result = plugin.apply()(record.far());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result != 1) {
            std::fprintf(stderr, "bench_paging: the effect failed\n");
            return {};
        }
        if (!best.ok || seconds < best.seconds) {
            best.ok = true;
            best.seconds = seconds;
            source->paging_statistics(best.source_in, best.source_out);
            dest->paging_statistics(best.dest_in, best.dest_out);
        }
    }
    return best;
}

// Which choice did better: the same paging is a tie whatever the clock
// says; otherwise within 5% counts as a tie, the machine's noise is of that
// order.
const char *better(double oldest_seconds, uint32_t oldest_in, uint32_t oldest_out, double spare_seconds,
                   uint32_t spare_in, uint32_t spare_out)
{
    if (oldest_in == spare_in && oldest_out == spare_out)
        return "same paging";
    if (oldest_seconds < 0.95 * spare_seconds)
        return "oldest";
    if (spare_seconds < 0.95 * oldest_seconds)
        return "spare12";
    return "either";
}

constexpr int32_t kLineCounts[] = {16, 24, 32, 64, 128, 256, 512, 768};

} // namespace

int main(int argc, char **argv)
{
    const int side_arg = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (side_arg < 32 || side_arg > 4096) {
        std::fprintf(stderr, "usage: bench_paging [SIDE (32..4096) [REPEATS]]\n");
        return 2;
    }
    const auto side = static_cast<int16_t>(side_arg);
    bench::Plugin plugin;
    if (plugin.apply() == nullptr) {
        std::fprintf(stderr, "bench_paging: the plug-in or _FXAPPLYEFFECT could not be loaded\n");
        return 1;
    }
    std::printf("Eviction choices on the effect's access pattern: %d x %d RGB, best of %d runs of the effect\n", side,
                side, repeats);

    for (int paged = 0; paged < 2; ++paged) {
        const bool source_paged = paged == 0;
        std::printf("\n%s paged, %s resident\n", source_paged ? "source" : "destination",
                    source_paged ? "destination" : "source");
        std::printf("  lines | oldest: seconds  in       out    | spare12: seconds  in       out    | better\n");
        for (int32_t lines : kLineCounts) {
            if (lines >= side)
                continue;
            Measurement m[2];
            for (int e = 0; e < 2; ++e) {
                const FrameChoice paged_choice{lines, e == 0 ? Evict::Oldest : Evict::Spare12};
                m[e] = source_paged ? measure(plugin, side, repeats, paged_choice, {})
                                    : measure(plugin, side, repeats, {}, paged_choice);
                if (!m[e].ok)
                    return 1;
            }
            auto in = [&](const Measurement &x) { return source_paged ? x.source_in : x.dest_in; };
            auto out = [&](const Measurement &x) { return source_paged ? x.source_out : x.dest_out; };
            std::printf("  %5d |         %7.3f  %-8u %-6u |          %7.3f  %-8u %-6u | %s\n", lines, m[0].seconds,
                        in(m[0]), out(m[0]), m[1].seconds, in(m[1]), out(m[1]),
                        better(m[0].seconds, in(m[0]), out(m[0]), m[1].seconds, in(m[1]), out(m[1])));
        }
    }

    std::printf("\nboth paged with the same line count (fxhost apply --lines N), seconds\n");
    std::printf("  lines | %-7s %8s %8s %8s %8s\n", "source", "oldest", "oldest", "spare12", "spare12");
    std::printf("        | %-7s %8s %8s %8s %8s\n", "dest", "oldest", "spare12", "oldest", "spare12");
    for (int32_t lines : kLineCounts) {
        if (lines >= side)
            continue;
        std::printf("  %5d | %-7s", lines, "");
        for (Evict source_evict : {Evict::Oldest, Evict::Spare12})
            for (Evict dest_evict : {Evict::Oldest, Evict::Spare12}) {
                const Measurement m = measure(plugin, side, repeats, {lines, source_evict}, {lines, dest_evict});
                if (!m.ok)
                    return 1;
                std::printf(" %8.3f", m.seconds);
            }
        std::printf("\n");
    }
    return 0;
}
