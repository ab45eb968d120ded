// Helpers for the frame-access tests: a fixture that clears faults and beeps
// and checks that nothing is left allocated or open, frames from the host's
// frame store with a recognisable pattern, and a probe that reads a frame's
// tables through the shared record layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame.h"
#include "frame_checks.h"
#include "fxrecords.hpp"
#include "hostkit/framestore.h"
#include "plugin_fixture.h"

namespace frametest {

using hostkit::Frame;
using hostkit::FrameLayout;
using win16::FarPtr;
using Bytes = std::vector<uint8_t>;
namespace rec = fxrec::frame;

// The byte of a test image at byte i of line y: distinct per line and column.
inline uint8_t pattern_byte(int y, int i) { return static_cast<uint8_t>(y * 7 + i * 13 + 1); }

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win16TestClearFaults();
        Win16TestResetBeepCount();
        m_before = fxtest::PlatformCounts{};
    }
    void TearDown() override
    {
        Win16TestClearFaults();
        for (const std::unique_ptr<Frame> &frame : m_frames)
            expect_consistent(*frame, "at the end of the test");
        m_frames.clear();
        fxtest::expect_same_counts(m_before, fxtest::PlatformCounts{});
    }

    // A frame owned by the test whose bytes follow pattern_byte.
    Frame &make(FrameLayout layout)
    {
        const int16_t bytes = line_bytes(layout);
        auto made = Frame::create(layout, [bytes](int16_t y, uint8_t *line) {
            for (int i = 0; i < bytes; ++i)
                line[i] = pattern_byte(y, i);
            return true;
        });
        EXPECT_TRUE(made) << made.error().message;
        if (!made)
            throw std::runtime_error(made.error().message);
        m_frames.push_back(std::move(made).value());
        return *m_frames.back();
    }

    static int16_t line_bytes(const FrameLayout &layout)
    {
        switch (layout.pixel_type) {
        case FXPIXEL_BILEVEL: return static_cast<int16_t>((layout.width + 7) / 8);
        case FXPIXEL_RGB: return static_cast<int16_t>(3 * layout.width);
        case FXPIXEL_CMYK: return static_cast<int16_t>(4 * layout.width);
        default: return layout.width;
        }
    }

    // The pattern image of a frame, all rows concatenated.
    static Bytes pattern_image(const Frame &frame)
    {
        Bytes all;
        for (int y = 0; y < frame.height(); ++y)
            for (int i = 0; i < frame.bytes_per_line(); ++i)
                all.push_back(pattern_byte(y, i));
        return all;
    }

    static void expect_consistent(const Frame &frame, const std::string &label = "")
    {
        const std::optional<std::string> breach = frame_checks::check_invariants(frame);
        EXPECT_FALSE(breach.has_value()) << label << (label.empty() ? "" : ": ") << breach.value_or("");
    }

    std::vector<std::unique_ptr<Frame>> m_frames;

private:
    fxtest::PlatformCounts m_before;
};

// Reads (and for setting up cases, writes) a frame's tables the way the
// plug-in sees them.
// A new descriptor reading the frame's swap file, found among the process's
// open files by the name it was made with (unlinked since), or -1.
inline int swap_descriptor(const hostkit::Frame &frame)
{
    const std::string name = frame.swap_directory() + "/lines.swap (deleted)";
    std::error_code code;
    for (std::filesystem::directory_iterator it("/proc/self/fd", code), end; !code && it != end; it.increment(code)) {
        std::error_code link_code;
        if (std::filesystem::read_symlink(it->path(), link_code).string() == name && !link_code)
            return ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    }
    return -1;
}

class Probe {
public:
    explicit Probe(const Frame &frame) : m_frame(frame) {}

    uint8_t *record() const { return m_frame.record(); }
    int16_t height() const { return m_frame.height(); }
    FarPtr far() const { return m_frame.far(); }

    int16_t newer(int i) const { return win16::load(link(i), fxrec::line_link::nNewer); }
    int16_t older(int i) const { return win16::load(link(i), fxrec::line_link::nOlder); }
    void set_link(int i, int16_t n, int16_t o) const
    {
        win16::store(link(i), fxrec::line_link::nNewer, n);
        win16::store(link(i), fxrec::line_link::nOlder, o);
    }

    FarPtr buffer(int y) const { return win16::load(entry(rec::lpLineBuffers, y), fxrec::line_buffer::lpBuffer); }
    void set_buffer(int y, FarPtr p) const
    {
        win16::store(entry(rec::lpLineBuffers, y), fxrec::line_buffer::lpBuffer, p);
    }
    uint32_t offset(int y) const { return win16::load(entry(rec::lpLineOffsets, y), fxrec::line_offset::dwOffset); }
    void set_offset(int y, uint32_t v) const
    {
        win16::store(entry(rec::lpLineOffsets, y), fxrec::line_offset::dwOffset, v);
    }

    // Native bytes of line y's buffer (it must be resident).
    uint8_t *line(int y) const { return win16::resolve(buffer(y), static_cast<uint32_t>(m_frame.bytes_per_line())); }

    // The recency list, most recently used first.
    std::vector<int> recency() const
    {
        std::vector<int> order;
        for (int y = older(height()); y != height() && order.size() <= static_cast<size_t>(height()); y = older(y))
            order.push_back(y);
        return order;
    }
    // Lines with a buffer.
    std::vector<int> resident() const
    {
        std::vector<int> lines;
        for (int y = 0; y < height(); ++y)
            if (!buffer(y).is_null())
                lines.push_back(y);
        return lines;
    }

    // The free stack, top first.
    std::vector<FarPtr> free_stack() const
    {
        std::vector<FarPtr> slots;
        const FarPtr top = win16::load(record(), rec::lpFreeTop);
        const uint16_t end = win16::load(record(), rec::lpFreeEnd).offset();
        for (FarPtr at = top; at.offset() < end; at = at + 4)
            slots.push_back(win16::load(win16::resolve(at, 4), fxrec::free_slot::lpBuffer));
        return slots;
    }

    FarPtr dummy() const { return win16::load(record(), rec::lpDummyLine); }
    FarPtr expand() const { return win16::load(record(), rec::lpExpandLine); }
    HFILE file() const { return m_frame.swap_file(); }

    // Bytes of the swap file at `offset`, read by the operating system
    // (empty where the file ends).
    Bytes file_bytes(uint32_t offset, uint32_t count) const
    {
        Bytes bytes(count);
        const int fd = swap_descriptor(m_frame);
        const ssize_t got = fd < 0 ? 0 : ::pread(fd, bytes.data(), count, offset);
        if (fd >= 0)
            ::close(fd);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

private:
    uint8_t *link(int i) const
    {
        const FarPtr table = win16::load(record(), rec::lpLineLinks);
        return win16::resolve(table, 4u * (static_cast<uint32_t>(height()) + 1)) + 4 * i;
    }
    template <class F> uint8_t *entry(F field, int y) const
    {
        return win16::resolve(win16::load(record(), field), 4u * static_cast<uint32_t>(height())) + 4 * y;
    }

    const Frame &m_frame;
};

// Looks the lines up in turn (read access), as the effect does.
inline void touch(const Frame &frame, std::initializer_list<int> lines, int16_t write = 0)
{
    for (int y : lines)
        fx::FXFRAME_LOADLINE(frame.far(), 0, static_cast<int16_t>(y), write);
}

// Bytes at a far address, for comparing what a lookup hands out.
inline Bytes bytes_at(FarPtr p, uint32_t count)
{
    const uint8_t *native = win16::resolve(p, count);
    return native ? Bytes(native, native + count) : Bytes{};
}

inline Bytes pattern_line(int y, int bytes)
{
    Bytes line;
    for (int i = 0; i < bytes; ++i)
        line.push_back(pattern_byte(y, i));
    return line;
}

} // namespace frametest
