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

#include "framestore.h"
#include "fxrecords.hpp"
#include "plugin_fixture.h"
#include "win16_testing.h"

namespace effecttest {

using fxtest::Block;
using host::framestore::Frame;
using host::framestore::FrameLayout;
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

// ---- Frame tables, for comparing two runs --------------------------------

// What a frame's tables say, buffer addresses aside (two frames have
// different buffers): links, residency, offset entries, free-stack depth,
// the pending span, the expand line, and the swap-file records of every
// stored line.
struct FrameState {
    std::vector<int16_t> links; // nNewer, nOlder per entry, head last
    std::vector<bool> resident;
    std::vector<uint32_t> offsets;
    int free_depth = 0;
    int16_t pending_line = -1, pending_byte = 0, pending_span = 0;
    Bytes expand;
    std::map<uint32_t, Bytes> records; // by file offset

    friend bool operator==(const FrameState &, const FrameState &) = default;
};

inline FrameState snapshot(const Frame &frame)
{
    namespace rec = fxrec::frame;
    FrameState s;
    const uint8_t *record = frame.record();
    const int16_t height = win16::load(record, rec::nHeight);
    const int16_t bytes_per_line = win16::load(record, rec::nBytesPerLine);
    const uint32_t lines = static_cast<uint32_t>(height);
    const uint8_t *links = win16::resolve(win16::load(record, rec::lpLineLinks), 4 * (lines + 1));
    const uint8_t *buffers = win16::resolve(win16::load(record, rec::lpLineBuffers), 4 * lines);
    const uint8_t *offsets = win16::resolve(win16::load(record, rec::lpLineOffsets), 4 * lines);
    for (uint32_t i = 0; i <= lines; ++i) {
        s.links.push_back(win16::load(links + 4 * i, fxrec::line_link::nNewer));
        s.links.push_back(win16::load(links + 4 * i, fxrec::line_link::nOlder));
    }
    Block line(static_cast<DWORD>(bytes_per_line));
    for (uint32_t y = 0; y < lines; ++y) {
        s.resident.push_back(!win16::load(buffers + 4 * y, fxrec::line_buffer::lpBuffer).is_null());
        const uint32_t entry = win16::load(offsets + 4 * y, fxrec::line_offset::dwOffset);
        s.offsets.push_back(entry);
        const uint32_t at = entry & FXLINE_OFFSET_MASK;
        if (at != 0) {
            const HFILE file = static_cast<HFILE>(win16::load(record, rec::hSwapFile));
            _llseek(file, static_cast<LONG>(at), 0);
            const UINT got = _lread(file, line.far().value(), static_cast<UINT>(bytes_per_line));
            s.records[at] = Bytes(line.bytes_ptr(), line.bytes_ptr() + (got == WIN16_LFILE_ERROR ? 0 : got));
        }
    }
    s.free_depth = (win16::load(record, rec::lpFreeEnd).offset() - win16::load(record, rec::lpFreeTop).offset()) / 4;
    s.pending_line = win16::load(record, rec::nPendingLine);
    if (win16::load(record, rec::nPixelType) == FXPIXEL_BILEVEL) {
        if (s.pending_line >= 0) {
            s.pending_byte = win16::load(record, rec::nPendingByte);
            s.pending_span = win16::load(record, rec::nPendingSpan);
        }
        const uint32_t expand_bytes = 8 * ((static_cast<uint32_t>(frame.width()) + 7) / 8);
        const uint8_t *expand = win16::resolve(win16::load(record, rec::lpExpandLine), expand_bytes);
        s.expand = Bytes(expand, expand + expand_bytes);
    }
    return s;
}

// The first difference between two snapshots, or "" when they agree.
inline std::string difference(const FrameState &a, const FrameState &b)
{
    auto first_of = [](const auto &u, const auto &v) {
        for (size_t i = 0; i < u.size() && i < v.size(); ++i)
            if (u[i] != v[i])
                return std::to_string(i) + ": " + std::to_string(u[i]) + " vs " + std::to_string(v[i]);
        return std::string("length ") + std::to_string(u.size()) + " vs " + std::to_string(v.size());
    };
    if (a.links != b.links)
        return "link table, value " + first_of(a.links, b.links);
    if (a.resident != b.resident)
        return "residency, line " + first_of(a.resident, b.resident);
    if (a.offsets != b.offsets)
        return "offset table, line " + first_of(a.offsets, b.offsets);
    if (a.free_depth != b.free_depth)
        return "free stack depth " + std::to_string(a.free_depth) + " vs " + std::to_string(b.free_depth);
    if (a.pending_line != b.pending_line || a.pending_byte != b.pending_byte || a.pending_span != b.pending_span)
        return "pending span " + std::to_string(a.pending_line) + "/" + std::to_string(a.pending_byte) + "/" +
               std::to_string(a.pending_span) + " vs " + std::to_string(b.pending_line) + "/" +
               std::to_string(b.pending_byte) + "/" + std::to_string(b.pending_span);
    if (a.expand != b.expand)
        return "expand line, byte " + first_of(a.expand, b.expand);
    if (a.records != b.records)
        return "swap-file records";
    return "";
}

} // namespace effecttest
