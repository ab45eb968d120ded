// effect_floor.h: the gather floor of an effect: the same pixels copied
// into the same destination frame from an index table instead of the
// effect's own arithmetic. The table is made by the effect itself: it runs
// once on a source whose every pixel holds its own coordinates (12 bits of
// x and 12 of y, so sides up to 4096) and twice more with two backgrounds,
// so that a destination pixel differing between those runs is background.
// Each iteration then does what the effect cannot avoid: for every row, the
// source pixel bytes of each index gathered into the row buffer from the
// resident source lines, and the row copied into its destination line.
//
//     void BM_Rgb4096Floor(benchmark::State &state) { bench::run_floor(state, 4096); }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effect_bench_support.h"

namespace bench {

// Native addresses of a resident frame's lines; empty if any is not resident.
inline std::vector<uint8_t *> resident_lines(const Frame &frame)
{
    std::vector<uint8_t *> lines;
    const uint8_t *table = win16::resolve(win16::load(frame.record(), fxrec::frame::lpLineBuffers),
                                          uint32_t{fxrec::line_buffer::size} * static_cast<uint32_t>(frame.height()));
    if (table == nullptr)
        return {};
    for (int32_t y = 0; y < frame.height(); ++y) {
        uint8_t *line = win16::resolve(win16::load(table + fxrec::line_buffer::size * y, fxrec::line_buffer::lpBuffer),
                                       static_cast<uint32_t>(frame.bytes_per_line()));
        if (line == nullptr)
            return {};
        lines.push_back(line);
    }
    return lines;
}

// Entry of the index table: (y << 16) | x of the source pixel, or kBackground.
inline constexpr uint32_t kBackground = 0xFFFFFFFFu;

// The effect's source point of every destination pixel of a side x side RGB
// frame, row by row; empty with `error` set on failure.
inline std::vector<uint32_t> index_table(const Plugin &plugin, int16_t side, std::string &error)
{
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = side;
    layout.height = side;
    hostkit::Result<std::unique_ptr<Frame>> coded = Frame::create(layout, [side](int16_t y, uint8_t *line) {
        for (int32_t x = 0; x < side; ++x) {
            const uint32_t code = static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 12);
            line[3 * x] = static_cast<uint8_t>(code);
            line[3 * x + 1] = static_cast<uint8_t>(code >> 8);
            line[3 * x + 2] = static_cast<uint8_t>(code >> 16);
        }
        return true;
    });
    if (!coded) {
        error = coded.error().message;
        return {};
    }
    std::vector<uint8_t> results[2];
    for (int run = 0; run < 2; ++run) {
        auto dest = busy_frame(layout, error);
        if (!dest)
            return {};
        EffectRecord record(*coded.value(), *dest);
        uint8_t *parms = win16::resolve(record.far(), fxrec::parms::size);
        for (int j = 0; j < 3; ++j)
            parms[fxrec::parms::clrBackground + j] = run == 0 ? 0x00 : 0xFF;
        if (plugin.apply()(record.far()) != 1) {
            error = "the effect failed";
            return {};
        }
        const size_t bytes = static_cast<size_t>(dest->bytes_per_line());
        if (!dest->read_rows([&results, run, bytes](int16_t, const uint8_t *line) {
                     results[run].insert(results[run].end(), line, line + bytes);
                     return true;
                 })
                 .ok()) {
            error = "the result could not be read back";
            return {};
        }
    }
    std::vector<uint32_t> table(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (size_t i = 0; i < table.size(); ++i) {
        const uint8_t *a = &results[0][3 * i];
        if (std::memcmp(a, &results[1][3 * i], 3) != 0) {
            table[i] = kBackground;
            continue;
        }
        const uint32_t code = a[0] | (uint32_t{a[1]} << 8) | (uint32_t{a[2]} << 16);
        table[i] = ((code >> 12) << 16) | (code & 0xFFF);
    }
    return table;
}

// The gather floor of the plug-in's transform on a side x side RGB frame
// with every line resident; rates as run_effect's.
inline void run_floor(benchmark::State &state, int16_t side)
{
    Plugin plugin;
    if (plugin.apply() == nullptr) {
        state.SkipWithError("the plug-in or _FXAPPLYEFFECT could not be loaded");
        return;
    }
    std::string error;
    const std::vector<uint32_t> table = index_table(plugin, side, error);
    FrameLayout layout;
    layout.pixel_type = FXPIXEL_RGB;
    layout.width = side;
    layout.height = side;
    auto source = table.empty() ? nullptr : busy_frame(layout, error);
    auto dest = source ? busy_frame(layout, error) : nullptr;
    if (!source || !dest) {
        state.SkipWithError(("index table or frames: " + error).c_str());
        return;
    }
    const std::vector<uint8_t *> from = resident_lines(*source);
    const std::vector<uint8_t *> to = resident_lines(*dest);
    if (from.empty() || to.empty()) {
        state.SkipWithError("frames not resident");
        return;
    }
    std::vector<uint8_t> row(static_cast<size_t>(side) * 3);
    // How far ahead the gather prefetches; the table has that many entries
    // more, all background.
    constexpr size_t kAhead = 16;
    std::vector<uint32_t> padded = table;
    padded.resize(table.size() + kAhead, kBackground);
    const uint8_t background[3] = {0, 0, 0};
    for (auto _ : state) {
        const uint32_t *entry = padded.data();
        for (int32_t y = 0; y < side; ++y) {
            uint8_t *out = row.data();
            for (int32_t x = 0; x < side; ++x, ++entry, out += 3) {
                // The point a few ahead is asked for early, as a kernel may.
                if (const uint32_t ahead = entry[kAhead]; ahead != kBackground)
                    __builtin_prefetch(from[ahead >> 16] + 3 * (ahead & 0xFFFF));
                const uint32_t e = *entry;
                const uint8_t *pixel = e == kBackground ? background : from[e >> 16] + 3 * (e & 0xFFFF);
                std::memcpy(out, pixel, 3);
            }
            std::memcpy(to[static_cast<size_t>(y)], row.data(), row.size());
        }
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(side) * side;
    state.counters["pixels"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace bench
