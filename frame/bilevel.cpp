// bilevel.cpp: pixel lookup on bilevel frames. Their lines are stored one
// bit per pixel, most significant bit first; callers only ever see bytes,
// so the bits a lookup needs are expanded into the frame's lpExpandLine
// (0x00 / 0xFF per pixel) and an address in it is handed out. After a write
// lookup the expanded span stays pending and is packed back into its line
// by the next lookup on the frame that needs anything else.
#include <cstring>

#include "frame_internal.h"

namespace fx {
namespace frame {

namespace {

// Bytes holding `pixels` packed pixels.
uint32_t packed_bytes(uint32_t pixels) { return (pixels + 7) / 8; }

} // namespace

// The bit routines proper. Their counts are unsigned: the span of a whole
// line of a frame 32761 to 32767 pixels wide is 32768 pixels, one more than
// a signed 16-bit count holds. Whole bytes go eight pixels at a time; the
// pixels of a last, incomplete byte one by one.
void expand_bits(FarPtr source, FarPtr destination, uint32_t count)
{
    const uint8_t *bits = resolve_in_segment(source, packed_bytes(count));
    uint8_t *bytes = resolve_in_segment(destination, count);
    if (count == 0 || bits == nullptr || bytes == nullptr)
        return;
    const uint32_t whole = count / 8;
    for (uint32_t j = 0; j < whole; ++j)
        std::memcpy(bytes + 8 * j, kExpanded.pixels[bits[j]], 8);
    for (uint32_t i = 8 * whole; i < count; ++i)
        bytes[i] = kExpanded.pixels[bits[whole]][i & 7u];
}

void pack_bits(FarPtr source, FarPtr destination, uint32_t count)
{
    const uint8_t *bytes = resolve_in_segment(source, count);
    uint8_t *bits = resolve_in_segment(destination, packed_bytes(count));
    if (count == 0 || bytes == nullptr || bits == nullptr)
        return;
    // A byte of 0x80 or more is a set bit: its top bit is the pixel. A last,
    // incomplete byte has its remaining low bits clear.
    const uint32_t whole = count / 8;
    for (uint32_t j = 0; j < whole; ++j) {
        const uint8_t *p = bytes + 8 * j;
        bits[j] = fx16::lo_byte((p[0] >> 7) << 7 | (p[1] >> 7) << 6 | (p[2] >> 7) << 5 | (p[3] >> 7) << 4 |
                                (p[4] >> 7) << 3 | (p[5] >> 7) << 2 | (p[6] >> 7) << 1 | (p[7] >> 7));
    }
    if (count % 8 != 0) {
        uint32_t out = 0;
        for (uint32_t i = 8 * whole; i < count; ++i)
            out |= (uint32_t{bytes[i]} >> 7) << (7u - (i & 7u));
        bits[whole] = fx16::lo_byte(out);
    }
}

FarPtr bilevel_pixel_ptr(uint8_t *record, int16_t x, int16_t y, int16_t write, int16_t count)
{
    const int16_t width = win16::load(record, rec::nWidth);
    // The sum is formed in 32 bits, so a long run cannot wrap past the test.
    if (count == 0 || int32_t{x} + count > width)
        count = fx16::sub16(width, x);
    if (count <= 0)
        return FarPtr{};
    const int16_t byte_index = fx16::wrap_s16(x >> 3);
    const int16_t base = fx16::wrap_s16(fx16::mul_16x16(byte_index, 8));
    // The pixels of every byte the run x .. x + count - 1 touches. The
    // record keeps the span as a 16-bit word; 32768 reads back as -32768.
    const uint32_t span_pixels = fx16::as_u32(8 * (((int32_t{x} + count - 1) >> 3) - byte_index + 1));
    const int16_t span = fx16::wrap_s16(fx16::wrap_s32(span_pixels));
    const FarPtr expand = win16::load(record, rec::lpExpandLine);
    const FarPtr at_x = expand + fx16::sub16(x, base);

    const int16_t pending_line = win16::load(record, rec::nPendingLine);
    if (pending_line >= 0) {
        const int16_t pending_byte = win16::load(record, rec::nPendingByte);
        const int16_t pending_span = win16::load(record, rec::nPendingSpan);
        if (pending_line == y && pending_byte == byte_index && pending_span == span)
            return at_x;
        // Pack the held span back into its line (which this marks modified
        // and makes resident again if it was evicted).
        const FarPtr line = load_line(record, pending_byte, pending_line, 1);
        win16::store(record, rec::nPendingLine, int16_t{-1});
        if (line.is_null())
            return FarPtr{};
        pack_bits(expand, line, fx16::widen_u(fx16::as_u16(pending_span)));
    }

    const FarPtr line = load_line(record, byte_index, y, write);
    if (line.is_null())
        return FarPtr{};
    // A span expanded from the dummy line is not held: packing it back later
    // would put the dummy's bits over pixels of the real line.
    const int16_t height = win16::load(record, rec::nHeight);
    if (write != 0 && y >= 0 && y < height && line != win16::load(record, rec::lpDummyLine)) {
        win16::store(record, rec::nPendingLine, y);
        win16::store(record, rec::nPendingByte, byte_index);
        win16::store(record, rec::nPendingSpan, span);
    }
    expand_bits(line, expand, span_pixels);
    return at_x;
}

} // namespace frame

void FXBITS_EXPAND(FarPtr source, FarPtr destination, int16_t count)
{
    if (count > 0)
        frame::expand_bits(source, destination, fx16::widen_u(fx16::as_u16(count)));
}

void FXBITS_PACK(FarPtr source, FarPtr destination, int16_t count)
{
    if (count > 0)
        frame::pack_bits(source, destination, fx16::widen_u(fx16::as_u16(count)));
}

} // namespace fx
