// source.cpp: the lookups of the transform's sources that are not served
// from the most recently used line: real lookups, the check that a lookup
// has left its line resident and most recently used, and the writing out of
// bilevel expansions (source.h explains why each step is exact).
#include "source.h"

#include <array>
#include <cstring>

#include "arith16.hpp"

namespace fx::effect {

namespace rec = fxrec::frame;

namespace {

// Bytes of the 64 KiB segment of `p` from its offset on: the lookups' byte
// columns and the bit routines never reach past it.
constexpr uint32_t kSegmentBytes = 0x10000;

// Native bytes of `length` bytes at `p` that lie inside p's own segment.
uint8_t *resolve_in_segment(FarPtr p, uint32_t length)
{
    if (uint32_t{p.offset()} + length > kSegmentBytes)
        return nullptr;
    return win16::resolve(p, length);
}

// The eight expanded bytes of each packed byte, most significant bit first.
using EightBytes = std::array<uint8_t, 8>;
constexpr std::array<EightBytes, 256> make_expansions()
{
    std::array<EightBytes, 256> table{};
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t bit = 0; bit < 8; ++bit)
            table[v][bit] = ((v >> (7 - bit)) & 1) != 0 ? 0xFF : 0x00;
    return table;
}
constexpr std::array<EightBytes, 256> kExpansions = make_expansions();
static_assert(kExpansions[0x80][0] == 0xFF && kExpansions[0x80][1] == 0 && kExpansions[0x01][7] == 0xFF);

constexpr uint8_t kLevels[2] = {0x00, 0xFF};

} // namespace

// ---- Frame tables -----------------------------------------------------------

bool FrameTables::open(FarPtr frame)
{
    m_frame = frame;
    m_record = win16::resolve(frame, rec::size);
    if (m_record == nullptr)
        return false;
    m_pixel_type = win16::load(m_record, rec::nPixelType);
    m_width = win16::load(m_record, rec::nWidth);
    m_height = win16::load(m_record, rec::nHeight);
    m_bytes_per_line = win16::load(m_record, rec::nBytesPerLine);
    m_dummy = win16::load(m_record, rec::lpDummyLine);
    if (m_height <= 0 || m_bytes_per_line <= 0)
        return false;
    const uint32_t lines = fx16::widen_u(fx16::as_u16(m_height));
    m_buffers = win16::resolve(win16::load(m_record, rec::lpLineBuffers), fxrec::line_buffer::size * lines);
    const uint8_t *links =
        win16::resolve(win16::load(m_record, rec::lpLineLinks), uint32_t{fxrec::line_link::size} * (lines + 1));
    if (m_buffers == nullptr || links == nullptr)
        return false;
    m_head = links + fxrec::line_link::size * lines;
    return true;
}

const uint8_t *FrameTables::line_bytes(FarPtr buffer) const
{
    return resolve_in_segment(buffer, fx16::widen_u(fx16::as_u16(m_bytes_per_line)));
}

// ---- Frames of one byte per pixel or more ---------------------------------

bool LineSource::open(FarPtr frame, uint16_t decode_bytes)
{
    m_decode_bytes = decode_bytes;
    m_line = kNoLine;
    return FrameTables::open(frame) && m_pixel_type != FXPIXEL_BILEVEL;
}

const uint8_t *LineSource::lookup(int16_t x, int16_t y)
{
    const FarPtr address = FXFRAME_PIXELPTR(m_frame, x, y, 0, 0);
    m_line = kNoLine;
    // The line's later pixels may be served from its buffer only when this
    // lookup handed out buffer + byte column and left the line the most
    // recently used: then the next lookup of the line changes nothing and
    // returns buffer + its byte column. The dummy line is never served so.
    if (y >= 0 && y < m_height && !address.is_null() && address != m_dummy) {
        const FarPtr buffer = FrameTables::buffer(y);
        if (!buffer.is_null() && newest() == y && address == buffer + byte_column(x)) {
            if (const uint8_t *bytes = line_bytes(buffer)) {
                m_line = y;
                m_line_far = buffer;
                m_line_bytes = bytes;
            }
        }
    }
    return win16::resolve(address, m_decode_bytes);
}

// ---- Bilevel frames -----------------------------------------------------------

bool BilevelSource::open(FarPtr frame, int16_t bytes_per_pixel, Stack &stack)
{
    m_stack = &stack;
    stack.count = 0;
    m_line = kNoLine;
    if (bytes_per_pixel != 1 || !FrameTables::open(frame) || m_pixel_type != FXPIXEL_BILEVEL)
        return false;
    // A lookup at x expands the pixels from byte x / 8 to the end of the
    // line: 8 x (packed bytes - x / 8) of them, up to 32768.
    if (m_width <= 0)
        return false;
    m_line_packed_bytes = fx16::wrap_s16(((m_width - 1) >> 3) + 1);
    if (m_bytes_per_line < m_line_packed_bytes)
        return false;
    m_expand = win16::load(m_record, rec::lpExpandLine);
    m_expand_bytes = resolve_in_segment(m_expand, 8u * fx16::as_u16(m_line_packed_bytes));
    if (m_expand_bytes == nullptr)
        return false;
    m_pending = win16::load(m_record, rec::nPendingLine) >= 0;
    return true;
}

const uint8_t *BilevelSource::level(uint8_t bits, int16_t x) { return &kLevels[(bits >> (7 - (x & 7))) & 1]; }

const uint8_t *BilevelSource::lookup(int16_t x, int16_t y)
{
    // A pending span is packed back (or served) by the lookup itself; a
    // negative x is the frame code's to judge.
    if (m_pending || x < 0 || y < 0 || y >= m_height)
        return lookup_whole(x, y);
    const FarPtr buffer = FrameTables::buffer(y);
    const uint8_t *bytes = buffer.is_null() ? nullptr : line_bytes(buffer);
    // A line not resident is paged in, which may evict lines the stack
    // still refers to.
    if (bytes == nullptr)
        return lookup_whole(x, y);

    // A resident line: the lookup relinks it as the most recently used (or
    // finds it so), with no other effect on the frame.
    const int16_t byte = fx16::wrap_s16(x >> 3);
    const int16_t packed = fx16::sub16(m_line_packed_bytes, byte);
    const FarPtr line = FXFRAME_LOADLINE(m_frame, byte, y, 0);
    if (line != buffer + byte || newest() != y) {
        // Not what a resident line gives (the dummy line, when the frame's
        // tables fail the lookup): expand from it as the lookup does.
        m_line = kNoLine;
        write_expansions();
        if (const uint8_t *bits = resolve_in_segment(line, fx16::as_u16(packed)))
            expand_now(bits, packed);
        return win16::resolve(m_expand + (x & 7), 1);
    }
    m_line = y;
    m_line_bytes = bytes;
    push(bytes + byte, packed);
    return level(bytes[byte], x);
}

const uint8_t *BilevelSource::lookup_whole(int16_t x, int16_t y)
{
    write_expansions();
    m_line = kNoLine;
    const FarPtr address = FXFRAME_PIXELPTR(m_frame, x, y, 0, 0);
    m_pending = win16::load(m_record, rec::nPendingLine) >= 0;
    return win16::resolve(address, 1);
}

void BilevelSource::expand_now(const uint8_t *bits, int16_t bytes)
{
    for (int32_t q = 0; q < bytes; ++q)
        std::memcpy(m_expand_bytes + 8 * q, kExpansions[bits[q]].data(), 8);
}

void BilevelSource::write_expansions()
{
    Stack &s = *m_stack;
    // The newest expansion shows over its whole length; each older one
    // beyond the end of the one pushed after it.
    int32_t covered = 0;
    for (int i = s.count - 1; i >= 0; --i) {
        const Expansion &e = s.entries[i];
        for (int32_t q = covered; q < e.bytes; ++q) {
            std::memcpy(m_expand_bytes + 8 * q, kExpansions[e.bits[q]].data(), 8);
        }
        covered = e.bytes;
    }
    s.count = 0;
}

} // namespace fx::effect
