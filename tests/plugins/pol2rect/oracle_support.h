// oracle_support.h: an effect against a literal model of its steps, for
// every effect's oracle test: one random case (frames, rectangle, paging,
// progress range, stop, background, swap-file fault) built twice, run once
// through the model and once through the loaded plug-in, and everything
// compared: results, beeps, progress calls, both frames' tables (links,
// residency, offset entries with their write marks, free-stack depth,
// pending span, expand line, swap-file records), pixels and invariants.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "effect_test_support.h"

namespace effecttest {

struct FrameSetting {
    int32_t line_buffers = 0; // 0 = all resident
    bool evict_oldest = false;
};

struct Case {
    int16_t pixel_type = FXPIXEL_GREY;
    int16_t width = 1, height = 1;                    // both frames
    int16_t left = 0, top = 0, right = 0, bottom = 0; // the rectangle
    FrameSetting source, dest;
    bool same_frame = false; // lpSource == lpDest
    bool with_range = false;
    int16_t range_start = 0, range_end = 0, range_scale = 0;
    int stop_at = -1;
    uint8_t background[3] = {0, 0, 0};
    enum class Fault { none, short_reads, short_writes } fault = Fault::none;
    DWORD fault_bytes = 0;
    uint32_t content_seed = 0;

    std::string label(int index) const
    {
        std::ostringstream out;
        out << "case " << index << ": type " << pixel_type << " frame " << width << "x" << height << " rect (" << left
            << "," << top << ")-(" << right << "," << bottom << ") buffers " << source.line_buffers << "/"
            << dest.line_buffers << (source.evict_oldest ? " oldest" : " spare12") << (same_frame ? " same frame" : "")
            << (with_range ? " range" : "") << " stop " << stop_at << " fault " << static_cast<int>(fault);
        return out.str();
    }
};

// One side of a comparison: its frames, row buffer, record and callback.
struct Side {
    std::unique_ptr<Frame> source, dest;
    std::unique_ptr<Block> row_buffer;
    std::unique_ptr<ProgressRange> range;
    ParmsRecord parms;
    ProgressLog progress;
    int16_t result = -1;
    DWORD beeps = 0;

    Frame &dest_frame() { return dest ? *dest : *source; }
};

inline void build_side(Side &side, const Case &c)
{
    auto frame_layout = [&](const FrameSetting &s) {
        FrameLayout layout;
        layout.pixel_type = c.pixel_type;
        layout.width = c.width;
        layout.height = c.height;
        layout.line_buffers = s.line_buffers;
        layout.evict_oldest = s.evict_oldest;
        if (c.pixel_type == FXPIXEL_INDEXED)
            layout.palette = {0, 0, 0, 255, 255, 255, 10, 20, 30};
        return layout;
    };
    const int bpp = bytes_per_pixel_of(c.pixel_type);
    auto content = [&](uint32_t salt) {
        return [&c, bpp, salt](int16_t x, int16_t y) {
            // A hash of the pixel's place (one round of a 64-bit mixer).
            uint64_t h = (uint64_t{c.content_seed ^ salt} << 32) ^ (static_cast<uint64_t>(x) << 16) ^
                         static_cast<uint64_t>(static_cast<uint16_t>(y));
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            Bytes v(static_cast<size_t>(bpp));
            for (size_t b = 0; b < v.size(); ++b)
                v[b] = static_cast<uint8_t>(h >> (8 * b));
            return v;
        };
    };
    side.source = make_frame(frame_layout(c.source), content(0x1234));
    if (!c.same_frame)
        side.dest = make_frame(frame_layout(c.dest), content(0xBEEF));
    const int16_t w = static_cast<int16_t>(c.right - c.left + 1);
    side.row_buffer = std::make_unique<Block>(static_cast<DWORD>(std::max(1, w * bpp)), 0x5C);
    side.parms.set_frames(side.source->far(), side.dest_frame().far());
    side.parms.set_rect(c.left, c.top, c.right, c.bottom);
    side.parms.set(fxrec::parms::nBytesPerPixel, static_cast<int16_t>(bpp));
    side.parms.set(fxrec::parms::lpRowBuffer, side.row_buffer->far());
    side.parms.set_background(c.background[0], c.background[1], c.background[2]);
    side.parms.set_progress(side.progress.proc());
    if (c.with_range) {
        side.range = std::make_unique<ProgressRange>(c.range_start, c.range_end, c.range_scale);
        side.parms.set(fxrec::parms::lpProgressRange, side.range->far());
    }
    side.progress.stop_at = c.stop_at;
}

inline void arm_fault(Side &side, const Case &c)
{
    const HFILE file = side.source->swap_file();
    if (c.fault == Case::Fault::short_reads)
        Win16TestSetReadLimit(file, c.fault_bytes);
    else if (c.fault == Case::Fault::short_writes)
        Win16TestSetWriteLimit(file, c.fault_bytes);
}

inline void run_side(Side &side, const Case &c, ApplyFn *apply)
{
    arm_fault(side, c);
    Win16TestResetBeepCount();
    side.progress.make_current();
    side.result = apply(side.parms.far());
    side.beeps = Win16TestBeepCount();
    Win16TestClearFaults();
}

// Runs one case on both sides and compares everything; the result of the
// literal side, or -1 when the frames could not be built.
inline int compare_case(const Case &c, ApplyFn *literal_apply, ApplyFn *apply, const std::string &label)
{
    Side literal, plugin;
    build_side(literal, c);
    build_side(plugin, c);
    if (!literal.source || !plugin.source || (!c.same_frame && (!literal.dest || !plugin.dest))) {
        ADD_FAILURE() << label << ": frames not built";
        return -1;
    }
    run_side(literal, c, literal_apply);
    run_side(plugin, c, apply);

    EXPECT_EQ(plugin.result, literal.result) << label;
    EXPECT_EQ(plugin.beeps, literal.beeps) << label;
    EXPECT_EQ(plugin.progress.calls, literal.progress.calls)
        << label << "\n plug-in:" << str(plugin.progress.calls) << "\n literal:" << str(literal.progress.calls);
    // Tables first: reading a bilevel frame back packs its pending span.
    EXPECT_EQ(difference(snapshot(*plugin.source), snapshot(*literal.source)), "") << label << " (source)";
    if (!c.same_frame) {
        EXPECT_EQ(difference(snapshot(*plugin.dest), snapshot(*literal.dest)), "") << label << " (destination)";
    }
    EXPECT_EQ(frame_checks::read_all(plugin.dest_frame()), frame_checks::read_all(literal.dest_frame()))
        << label << " (destination pixels)";
    if (!c.same_frame) {
        EXPECT_EQ(frame_checks::read_all(*plugin.source), frame_checks::read_all(*literal.source))
            << label << " (source pixels)";
    }
    EXPECT_EQ(frame_checks::check_invariants(plugin.dest_frame()), std::nullopt) << label;
    EXPECT_EQ(frame_checks::check_invariants(*plugin.source), std::nullopt) << label;
    return literal.result;
}

} // namespace effecttest
