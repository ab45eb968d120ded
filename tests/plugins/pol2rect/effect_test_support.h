// Helpers for the effect's tests: an effect record (_FXPARMS) in platform
// memory, a recording progress callback, frames from the host's frame store
// whose pixels say where they come from, and a snapshot of a frame's tables
// for comparing two runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "frame_state.h"
#include "fxrecords.hpp"
#include "hostkit/framestore.h"
#include "plugin_fixture.h"
#include "win16_testing.h"

namespace effecttest {

using fxtest::Block;
using hostkit::Frame;
using hostkit::FrameLayout;
using win16::FarPtr;
using Bytes = std::vector<uint8_t>;

using ApplyFn = int16_t(FarPtr);
using ProgressFn = int16_t(int16_t, int16_t, int16_t);

// Bytes of one pixel of each pixel type in a row buffer.
inline int16_t bytes_per_pixel_of(int16_t pixel_type)
{
    return pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
}

// ---- The effect record ----------------------------------------------------

// An _FXPARMS in platform memory. Bytes the plug-in must not care about are
// poisoned; every pointer starts null.
class ParmsRecord {
public:
    ParmsRecord() : m_block(fxrec::parms::size, 0xA5)
    {
        set(fxrec::parms::lpfnProgress, FarPtr{});
        set(fxrec::parms::lpProgressRange, FarPtr{});
        set(fxrec::parms::lpSource, FarPtr{});
        set(fxrec::parms::lpDest, FarPtr{});
        set(fxrec::parms::lpRowBuffer, FarPtr{});
        set(fxrec::parms::lpScratch, FarPtr{});
        set_background(0xFF, 0xFF, 0xFF);
    }
    FarPtr far() const { return m_block.far(); }
    uint8_t *bytes() const { return m_block.bytes_ptr(); }

    template <class T, uint16_t O> void set(win16::Field<T, O> field, T value) { win16::store(bytes(), field, value); }
    template <class T, uint16_t O> T get(win16::Field<T, O> field) const { return win16::load(bytes(), field); }

    void set_rect(int16_t left, int16_t top, int16_t right, int16_t bottom)
    {
        set(fxrec::parms::nLeft, left);
        set(fxrec::parms::nTop, top);
        set(fxrec::parms::nRight, right);
        set(fxrec::parms::nBottom, bottom);
    }
    void set_background(uint8_t c0, uint8_t c1, uint8_t c2)
    {
        bytes()[fxrec::parms::clrBackground + 0] = c0;
        bytes()[fxrec::parms::clrBackground + 1] = c1;
        bytes()[fxrec::parms::clrBackground + 2] = c2;
    }
    void set_frames(FarPtr source, FarPtr dest)
    {
        set(fxrec::parms::lpSource, source);
        set(fxrec::parms::lpDest, dest);
    }
    void set_progress(FARPROC proc) { set(fxrec::parms::lpfnProgress, FarPtr{proc}); }

private:
    Block m_block;
};

// A _FXPROGRESSRANGE in platform memory.
class ProgressRange {
public:
    ProgressRange(int16_t start, int16_t end, int16_t scale) : m_block(fxrec::progress_range::size)
    {
        win16::store(m_block.bytes_ptr(), fxrec::progress_range::nStart, start);
        win16::store(m_block.bytes_ptr(), fxrec::progress_range::nEnd, end);
        win16::store(m_block.bytes_ptr(), fxrec::progress_range::nScale, scale);
    }
    FarPtr far() const { return m_block.far(); }

private:
    Block m_block;
};

// ---- The progress callback ------------------------------------------------

struct ProgressCall {
    int16_t position, scale, flag;
    friend bool operator==(const ProgressCall &, const ProgressCall &) = default;
};

inline std::string str(const std::vector<ProgressCall> &calls)
{
    std::ostringstream out;
    for (const ProgressCall &c : calls)
        out << " (" << c.position << "," << c.scale << "," << c.flag << ")";
    return out.str();
}

// A host progress callback that records its calls. One log is current at a
// time (the callback gets no context); `stop_at` is the index of the first
// call that asks to stop, and `on_call` runs inside every call.
class ProgressLog {
public:
    ProgressLog() : m_proc(win16::make_proc<ProgressFn>(&callback)) { s_current = this; }
    ~ProgressLog()
    {
        if (s_current == this)
            s_current = nullptr;
        Win16FreeProc(m_proc);
    }
    ProgressLog(const ProgressLog &) = delete;
    ProgressLog &operator=(const ProgressLog &) = delete;

    FARPROC proc() const { return m_proc; }
    void make_current() { s_current = this; }

    std::vector<ProgressCall> calls;
    int stop_at = -1;
    std::function<void(int call)> on_call;

private:
    static int16_t callback(int16_t position, int16_t scale, int16_t flag)
    {
        ProgressLog *log = s_current;
        if (log == nullptr)
            return 0;
        const int index = static_cast<int>(log->calls.size());
        log->calls.push_back({position, scale, flag});
        if (log->on_call)
            log->on_call(index);
        return index == log->stop_at ? 1 : 0;
    }

    static inline ProgressLog *s_current = nullptr;
    FARPROC m_proc;
};

// ---- Frames -----------------------------------------------------------------

// A frame whose pixel (x, y) holds pixel(x, y) (bytes_per_pixel_of bytes;
// for bilevel frames the low bit of the first byte is the pixel's bit).
inline std::unique_ptr<Frame> make_frame(const FrameLayout &layout, const std::function<Bytes(int16_t, int16_t)> &pixel)
{
    auto made = Frame::create(layout, [&](int16_t y, uint8_t *line) {
        if (layout.pixel_type == FXPIXEL_BILEVEL)
            std::fill(line, line + (layout.width + 7) / 8, uint8_t{0});
        for (int16_t x = 0; x < layout.width; ++x) {
            const Bytes v = pixel(x, y);
            if (layout.pixel_type == FXPIXEL_BILEVEL) {
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                line[x >> 3] = static_cast<uint8_t>((v[0] & 1) ? (line[x >> 3] | mask) : (line[x >> 3] & ~mask));
            } else {
                for (size_t b = 0; b < v.size(); ++b)
                    line[x * v.size() + b] = v[b];
            }
        }
        return true;
    });
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(made).value() : nullptr;
}

// An RGB pixel that names its own coordinates (x, y < 4096).
inline Bytes point_pixel(int16_t x, int16_t y)
{
    return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>((x >> 8) | ((y & 15) << 4)),
            static_cast<uint8_t>(y >> 4)};
}
struct Point {
    int x, y;
    friend bool operator==(const Point &, const Point &) = default;
};
inline Point point_of(const uint8_t *p) { return {p[0] | ((p[1] & 15) << 8), (p[1] >> 4) | (p[2] << 4)}; }
inline std::string str(const Point &p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// ---- The placement of source points, as a plain model ----------------------

// The steps that place source point (x, y) of column i in a row, in their
// stated widths, with tables of their own.
class LiteralGeometry {
public:
    LiteralGeometry()
    {
        for (int k = 0; k < 720; ++k) {
            double a = k * 6.283185308;
            a = a * 0.001388888888888889;
            m_sine[k] = static_cast<int32_t>(std::sin(a) * 1000.0);
            m_cosine[k] = static_cast<int32_t>(std::cos(a) * 1000.0);
        }
    }

    Point point(int16_t left, int16_t top, int16_t right, int16_t bottom, int32_t i, int32_t row) const
    {
        const int16_t W = static_cast<int16_t>(right - left + 1);
        const int16_t H = static_cast<int16_t>(bottom - top + 1);
        const int16_t cx = static_cast<int16_t>(left + W / 2);
        const int16_t cy = static_cast<int16_t>(top + H / 2);
        const int32_t r = static_cast<int16_t>(row - top) / 2;
        const int32_t k = (720 * i) / W;
        const int16_t u = static_cast<int16_t>((m_cosine[k] * r) / 1000);
        const int16_t x = static_cast<int16_t>(cx + static_cast<int16_t>((int32_t{u} * int32_t{W}) / H));
        const int16_t y = static_cast<int16_t>(cy + static_cast<int16_t>((m_sine[k] * r) / 1000));
        return {x, y};
    }

private:
    int32_t m_sine[720];
    int32_t m_cosine[720];
};

// ---- Frame tables, for comparing two runs (frame_state.h) -----------------

using fxtest::difference;
using fxtest::FrameState;
using fxtest::snapshot;

} // namespace effecttest
