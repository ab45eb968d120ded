// Helpers for the pixel-type operation tests: a fixture that checks nothing
// is left allocated or open, colours and values in platform memory, runs of
// bytes with poisoned canaries on both sides, and host frames with their
// palettes from the frame store.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "fxrecords.hpp"
#include "hostkit/framestore.h"
#include "optable.h"
#include "pixel.h"
#include "plugin_fixture.h"

namespace pixeltest {

using fxtest::Block;
using win16::FarPtr;
using Color = std::array<uint8_t, 3>;
using Bytes = std::vector<uint8_t>;

inline constexpr int16_t kAllTypes[] = {FXPIXEL_BILEVEL, FXPIXEL_GREY, FXPIXEL_INDEXED, FXPIXEL_RGB, FXPIXEL_CMYK};
// Bytes of one pixel of each type, as the operations see it.
inline constexpr uint32_t kPixelBytes[] = {1, 1, 1, 3, 4};

inline std::string hex(const Bytes &bytes)
{
    std::ostringstream out;
    out << std::hex;
    for (uint8_t b : bytes)
        out << ' ' << int{b};
    return out.str();
}

inline std::string str(const Color &c) { return hex(Bytes(c.begin(), c.end())); }

// Every test ends with the platform holding what it held at the start.
class PixelTest : public ::testing::Test {
protected:
    void SetUp() override { m_before = fxtest::PlatformCounts{}; }
    void TearDown() override { fxtest::expect_same_counts(m_before, fxtest::PlatformCounts{}); }

private:
    fxtest::PlatformCounts m_before;
};

// A run of bytes in platform memory with canary bytes on both sides; the
// whole block starts poisoned.
class GuardedRun {
public:
    static constexpr uint32_t kGuardBytes = 8;
    static constexpr uint8_t kPoison = 0xCC;

    explicit GuardedRun(uint32_t bytes) : m_block(bytes + 2 * kGuardBytes, kPoison), m_bytes(bytes) {}

    FarPtr far() const { return m_block.far() + kGuardBytes; }
    uint8_t *data() const { return m_block.bytes_ptr() + kGuardBytes; }
    uint32_t size() const { return m_bytes; }

    Bytes contents() const { return Bytes(data(), data() + m_bytes); }
    void set(const Bytes &bytes) const
    {
        for (uint32_t i = 0; i < m_bytes && i < bytes.size(); ++i)
            data()[i] = bytes[i];
    }
    void poison() const
    {
        for (uint32_t i = 0; i < m_block.size(); ++i)
            m_block[i] = kPoison;
    }
    bool untouched() const { return contents() == Bytes(m_bytes, kPoison) && canaries_intact(); }
    bool canaries_intact() const
    {
        for (uint32_t i = 0; i < kGuardBytes; ++i)
            if (m_block[i] != kPoison || m_block[kGuardBytes + m_bytes + i] != kPoison)
                return false;
        return true;
    }

    // Pixel values, 4 bytes apart, little-endian.
    uint32_t value(uint32_t i) const { return win16::load_le32(data() + 4 * i); }
    void set_values(const std::vector<uint32_t> &values) const
    {
        for (uint32_t i = 0; i < values.size() && 4 * i + 4 <= m_bytes; ++i)
            win16::store_le32(data() + 4 * i, values[i]);
    }

private:
    Block m_block;
    uint32_t m_bytes;
};

// A colour (_FXCOLOR) in platform memory, canaries around it.
class FarColor {
public:
    explicit FarColor(Color c = {0, 0, 0}) : m_run(3) { set(c); }
    FarPtr far() const { return m_run.far(); }
    Color get() const { return {m_run.data()[0], m_run.data()[1], m_run.data()[2]}; }
    void set(Color c) const { m_run.set(Bytes(c.begin(), c.end())); }
    void poison() const { m_run.poison(); }
    bool untouched() const { return m_run.untouched(); }
    bool canaries_intact() const { return m_run.canaries_intact(); }

private:
    GuardedRun m_run;
};

// One pixel value in platform memory.
class FarValue {
public:
    explicit FarValue(uint32_t v) : m_block(4) { win16::store_le32(m_block.bytes_ptr(), v); }
    FarPtr far() const { return m_block.far(); }

private:
    Block m_block;
};

// A view of a frame's palette record (_FXPALETTE) of `entries` entries, as
// the frame store starts it: no cached answer.
class TestPalette {
public:
    TestPalette(FarPtr far, uint32_t entries) : m_far(far), m_bytes(fxrec::palette::header_size + 3 * entries) {}
    FarPtr far() const { return m_far; }
    uint8_t *record() const { return win16::resolve(m_far, m_bytes); }

    int16_t count() const { return win16::load(record(), fxrec::palette::nColors); }
    void set_count(int16_t n) const { win16::store(record(), fxrec::palette::nColors, n); }
    int16_t last_index() const { return win16::load(record(), fxrec::palette::nLastIndex); }
    void set_last_index(int16_t i) const { win16::store(record(), fxrec::palette::nLastIndex, i); }
    Color last_color() const
    {
        const uint8_t *c = record() + fxrec::palette::clrLast;
        return {c[0], c[1], c[2]};
    }
    void set_entry(size_t i, Color c) const
    {
        for (size_t b = 0; b < 3; ++b)
            record()[fxrec::palette::aEntries + 3 * i + b] = c[b];
    }
    Bytes bytes() const { return Bytes(record(), record() + m_bytes); }

private:
    FarPtr m_far;
    uint32_t m_bytes;
};

// A host frame from the frame store, of one pixel type and a few lines, with
// a palette when given one. The operations read only the type (through the
// table lookup) and the palette pointer; the lines serve the tests that
// write into a frame line.
class TestFrame {
public:
    static constexpr int16_t kWidth = 16;
    static constexpr int16_t kHeight = 3;

    explicit TestFrame(int16_t pixel_type, std::optional<std::vector<Color>> palette = std::nullopt)
    {
        hostkit::FrameLayout layout;
        layout.pixel_type = pixel_type;
        layout.width = kWidth;
        layout.height = kHeight;
        if (palette)
            for (const Color &c : *palette)
                layout.palette.insert(layout.palette.end(), c.begin(), c.end());
        auto made = hostkit::Frame::create_filled(layout, 0);
        if (!made) {
            ADD_FAILURE() << "frame store: " << made.error().message;
            return;
        }
        m_frame = std::move(made).value();
        if (palette && !palette->empty())
            m_palette.emplace(m_frame->palette(), static_cast<uint32_t>(palette->size()));
    }
    FarPtr far() const { return m_frame ? m_frame->far() : FarPtr{}; }
    hostkit::Frame &store() const { return *m_frame; }
    int16_t pixel_type() const { return win16::load(m_frame->record(), fxrec::frame::nPixelType); }
    void set_pixel_type(int16_t type) const { win16::store(m_frame->record(), fxrec::frame::nPixelType, type); }
    // The palette record; the frame must have one.
    const TestPalette &palette() const { return *m_palette; }

private:
    std::unique_ptr<hostkit::Frame> m_frame;
    std::optional<TestPalette> m_palette;
};

// The routines of the table for the frame's type.
template <class Fn> Fn *op(int row, const TestFrame &frame) { return fx::pixel_op<Fn>(row, frame.pixel_type()); }

} // namespace pixeltest
