// effect_bench_support.h: what the effect benchmarks share: the plug-in
// loaded as a host loads it (LoadLibrary, _FXAPPLYEFFECT found by name),
// frames from the host's frame store filled with a busy pattern, and an
// effect record over a whole frame.
//
//     bench::Plugin plugin;
//     auto source = bench::busy_frame(layout, error), dest = bench::busy_frame(layout, error);
//     bench::EffectRecord record(*source, *dest);
//     plugin.apply()(record.far()); // 1 on success
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fxrecords.hpp"
#include "hostkit/framestore.h"

namespace bench {

using hostkit::Frame;
using hostkit::FrameLayout;
using win16::FarPtr;

using ApplyFn = int16_t(FarPtr);
using ProgressFn = int16_t(int16_t, int16_t, int16_t);

// The loaded plug-in and its effect entry point (null if either is missing).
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

inline int16_t bytes_per_pixel(int16_t pixel_type)
{
    return pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
}

// A frame whose lines hold a busy pattern, so that no two neighbouring
// source points read alike; null with `error` set on failure.
inline std::unique_ptr<Frame> busy_frame(const FrameLayout &layout, std::string &error)
{
    hostkit::Result<std::unique_ptr<Frame>> frame = Frame::create(layout, [&layout](int16_t y, uint8_t *line) {
        const int bytes = layout.pixel_type == FXPIXEL_BILEVEL ? (layout.width + 7) / 8
                                                               : layout.width * bytes_per_pixel(layout.pixel_type);
        for (int i = 0; i < bytes; ++i)
            line[i] = static_cast<uint8_t>((i * 37) ^ (y * 11));
        return true;
    });
    if (!frame) {
        error = frame.error().message;
        return nullptr;
    }
    return std::move(frame).value();
}

// An _FXPARMS over the whole of `source` into `dest` (same size and type),
// with a row buffer and a progress callback that never stops the run.
class EffectRecord {
public:
    EffectRecord(const Frame &source, const Frame &dest)
        : m_row(static_cast<DWORD>(source.width()) * static_cast<DWORD>(bytes_per_pixel(source.pixel_type()))),
          m_parms(fxrec::parms::size), m_progress(win16::make_proc<ProgressFn>(&keep_going))
    {
        uint8_t *p = m_parms.bytes();
        if (p == nullptr)
            return;
        win16::store(p, fxrec::parms::lpfnProgress, FarPtr{m_progress});
        win16::store(p, fxrec::parms::lpSource, source.far());
        win16::store(p, fxrec::parms::lpDest, dest.far());
        win16::store(p, fxrec::parms::lpRowBuffer, m_row.far());
        win16::store(p, fxrec::parms::nBytesPerPixel, bytes_per_pixel(source.pixel_type()));
        win16::store(p, fxrec::parms::nLeft, int16_t{0});
        win16::store(p, fxrec::parms::nTop, int16_t{0});
        win16::store(p, fxrec::parms::nRight, static_cast<int16_t>(source.width() - 1));
        win16::store(p, fxrec::parms::nBottom, static_cast<int16_t>(source.height() - 1));
    }
    ~EffectRecord() { Win16FreeProc(m_progress); }
    EffectRecord(const EffectRecord &) = delete;
    EffectRecord &operator=(const EffectRecord &) = delete;

    FarPtr far() const { return m_parms.far(); }

private:
    static int16_t keep_going(int16_t, int16_t, int16_t) { return 0; }

    win16::LockedBlock m_row;
    win16::LockedBlock m_parms;
    FARPROC m_progress;
};

} // namespace bench
