// source.h: how the transform looks up its source pixels. By definition a
// row's pixels come from W lookups FXFRAME_PIXELPTR(lpSource, x, y, 0, 0) in
// column order. The sources here hand out the same pixel bytes and leave the
// frame (recency list, buffers, swap file, pending span, lpExpandLine) as
// those lookups would, while making only the lookups that can change
// something:
//
// - A read lookup of a byte-per-pixel or wider frame changes nothing when
//   its line is resident and already the most recently used (the head's
//   nOlder): it returns buffer + byte column. LineSource makes every other
//   lookup, and after one that returned buffer + byte column of a line it
//   has seen become the most recently used, serves that line's later pixels
//   from the buffer until another line is asked for.
// - A read lookup of a bilevel frame with no pending span is a line lookup
//   of the pixel's byte (FXFRAME_LOADLINE) and the expansion of the line from
//   that byte to its end into lpExpandLine. BilevelSource makes the line
//   lookups that can change something (relinks; misses go through
//   FXFRAME_PIXELPTR whole), reads each pixel's bit from the packed line,
//   and keeps the expansions it has not written as a stack of
//   (line bytes, length): a later expansion overwrites the start of the
//   buffer, so only expansions longer than every later one still show, each
//   beyond the next one's end. The stack is written out before anything
//   could change a line it refers to (a miss, a pending span, any lookup it
//   does not model) and at the end of every row, which leaves lpExpandLine
//   byte for byte as the literal lookups would.
// - LookupSource makes every lookup, for frames the other two do not take
//   on (tables that do not resolve, formats that do not match the frame).
//
// A source lives for one row: the frame may change between rows (the row
// output writes the destination, which may be the source itself), so each
// row starts from a real lookup. Addresses handed out are valid until the
// next fetch.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "frame.h"
#include "fxrecords.hpp"

namespace fx::effect {

// Every lookup made.
class LookupSource {
public:
    LookupSource(FarPtr frame, uint16_t decode_bytes) : m_frame(frame), m_decode_bytes(decode_bytes) {}

    // The pixel bytes of (x, y), or null when the lookup yields no address or
    // one that does not hold a whole pixel.
    const uint8_t *fetch(int16_t x, int16_t y)
    {
        return win16::resolve(FXFRAME_PIXELPTR(m_frame, x, y, 0, 0), m_decode_bytes);
    }
    // Whether another lookup of the point just fetched would change nothing
    // and return the same bytes.
    bool repeat_is_idle(int16_t) const { return false; }
    void prefetch(int16_t, int16_t) const {}
    void finish_row() {}

private:
    FarPtr m_frame;
    uint16_t m_decode_bytes;
};

// Stands for "no line" where a line index is remembered: outside the 16-bit
// range, so that no source point (even one above the frame) matches it.
inline constexpr int32_t kNoLine = INT32_MIN;

// The line tables of a source frame as the lookups see them.
class FrameTables {
public:
    // False when the record or its buffer and link tables do not resolve.
    [[nodiscard]] bool open(FarPtr frame);

    int16_t height() const { return m_height; }
    int16_t bytes_per_line() const { return m_bytes_per_line; }
    // The line's buffer, null when it is not resident (y in 0..height-1).
    FarPtr buffer(int16_t y) const
    {
        return win16::load(m_buffers + fxrec::line_buffer::size * y, fxrec::line_buffer::lpBuffer);
    }
    // The most recently used line: the head entry's nOlder.
    int16_t newest() const { return win16::load(m_head, fxrec::line_link::nOlder); }
    // Native bytes of a whole line buffer, or null when it does not lie
    // inside its segment (the lookups' byte columns wrap within it).
    const uint8_t *line_bytes(FarPtr buffer) const;
    // Asks the processor to start loading byte `column` of line y if it is
    // resident; no effect on the frame. The transform calls it a few points
    // ahead, since points on a circle land on lines far apart in memory.
    // Always inlined: the compiler takes a separate function that only
    // prefetches for one without effect and drops its calls.
    [[gnu::always_inline]] void prefetch(int16_t y, int32_t column) const
    {
        if (y < 0 || y >= m_height || column < 0 || column >= m_bytes_per_line)
            return;
        if (const uint8_t *line = win16::resolve(buffer(y), fx16::widen_u(fx16::as_u16(m_bytes_per_line))))
            __builtin_prefetch(line + column);
    }

protected:
    FarPtr m_frame;
    const uint8_t *m_record = nullptr;
    int16_t m_pixel_type = 0;
    int16_t m_width = 0;
    int16_t m_height = 0;
    int16_t m_bytes_per_line = 0;
    FarPtr m_dummy;
    const uint8_t *m_buffers = nullptr;
    const uint8_t *m_head = nullptr;
};

// Frames of one byte per pixel or more.
class LineSource : public FrameTables {
public:
    // False for bilevel frames and frames whose tables do not resolve.
    [[nodiscard]] bool open(FarPtr frame, uint16_t decode_bytes);

    const uint8_t *fetch(int16_t x, int16_t y)
    {
        if (y != m_line)
            return lookup(x, y);
        const int16_t column = byte_column(x);
        if (column >= 0 && int32_t{column} + m_decode_bytes <= m_bytes_per_line)
            return m_line_bytes + column;
        return win16::resolve(m_line_far + column, m_decode_bytes);
    }
    bool repeat_is_idle(int16_t y) const { return y == m_line; }
    [[gnu::always_inline]] void prefetch(int16_t x, int16_t y) const { FrameTables::prefetch(y, byte_column(x)); }
    void finish_row() {}

private:
    // The byte column of pixel x, in 16-bit arithmetic as the lookup forms it.
    int16_t byte_column(int16_t x) const
    {
        switch (m_pixel_type) {
        case FXPIXEL_RGB: return fx16::wrap_s16(fx16::mul_16x16(x, 3));
        case FXPIXEL_CMYK: return fx16::wrap_s16(fx16::mul_16x16(x, 4));
        default: return x;
        }
    }
    const uint8_t *lookup(int16_t x, int16_t y);

    uint16_t m_decode_bytes = 0;
    int32_t m_line = kNoLine; // resident and most recently used since our own lookup
    FarPtr m_line_far;
    const uint8_t *m_line_bytes = nullptr;
};

// Bilevel frames read one byte per pixel.
class BilevelSource : public FrameTables {
public:
    // An expansion not yet written: `bytes` packed bytes from `bits` give
    // lpExpandLine bytes 0 .. 8 bytes - 1.
    struct Expansion {
        const uint8_t *bits;
        int16_t bytes;
    };
    // Expansions still showing, oldest (longest) first. A row pushes at
    // most one per run of columns (a run's repeated lookups replace its own
    // entry), and there are at most 720 runs, so the stack never fills; if
    // it did, writing it out early would still be exact.
    struct Stack {
        static constexpr int kCapacity = 720;
        Expansion entries[kCapacity];
        int count = 0;
    };

    // False unless the frame is bilevel, bytes_per_pixel is 1 and the frame's
    // tables, expand line and line length hold the expansions.
    [[nodiscard]] bool open(FarPtr frame, int16_t bytes_per_pixel, Stack &stack);

    const uint8_t *fetch(int16_t x, int16_t y)
    {
        // No pixels from x to the end of the line: null, and nothing else.
        if (x >= m_width)
            return nullptr;
        if (y != m_line || x < 0)
            return lookup(x, y);
        const int16_t byte = fx16::wrap_s16(x >> 3);
        push(m_line_bytes + byte, fx16::sub16(m_line_packed_bytes, byte));
        return level(m_line_bytes[byte], x);
    }
    bool repeat_is_idle(int16_t y) const { return y == m_line; }
    [[gnu::always_inline]] void prefetch(int16_t x, int16_t y) const { FrameTables::prefetch(y, x >> 3); }
    // Writes the expansions not yet written into lpExpandLine.
    void finish_row() { write_expansions(); }

private:
    static const uint8_t *level(uint8_t bits, int16_t x);
    const uint8_t *lookup(int16_t x, int16_t y);
    // The lookup made whole, after the stack is written out.
    const uint8_t *lookup_whole(int16_t x, int16_t y);
    void push(const uint8_t *bits, int16_t bytes)
    {
        Stack &s = *m_stack;
        while (s.count > 0 && s.entries[s.count - 1].bytes <= bytes)
            --s.count;
        if (s.count == Stack::kCapacity)
            write_expansions();
        s.entries[s.count++] = Expansion{bits, bytes};
    }
    void write_expansions();
    // Expands `bytes` packed bytes into lpExpandLine from its start.
    void expand_now(const uint8_t *bits, int16_t bytes);

    Stack *m_stack = nullptr;
    FarPtr m_expand;
    uint8_t *m_expand_bytes = nullptr;
    int16_t m_line_packed_bytes = 0; // bytes of packed pixels in a line
    bool m_pending = false;          // the frame holds a pending span
    int32_t m_line = kNoLine;        // resident, most recently used, no pending span
    const uint8_t *m_line_bytes = nullptr;
};

} // namespace fx::effect
