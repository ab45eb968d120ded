// source.h: how the transform looks up its source pixels. By definition
// every destination pixel inside the ellipse makes one lookup
// FXFRAME_PIXELPTR(lpSource, x, y, 0, 0). Consecutive pixels of a row often
// ask for the same source line, and such a repeat usually changes nothing:
//
// - On a frame of one byte per pixel or more, a read lookup of a line that
//   is resident and already the most recently used returns buffer + byte
//   column and leaves every table as it was. After a lookup that returned
//   exactly that, the line's further pixels are read from its buffer until
//   another line is asked for.
// - On a bilevel frame a read lookup with no pending span relinks the line
//   and expands its bits from the pixel's byte to the end of the line into
//   lpExpandLine. A repeat on the same line and the same byte therefore
//   writes the bytes already there: after a lookup that left the line
//   resident and most recently used with no pending span, such repeats are
//   served from lpExpandLine. Every other lookup is made.
//
// Every lookup the reader does not serve itself is made in full, so the
// frame ends each row exactly as one lookup per pixel leaves it. A reader
// lives for one row: the row output in between may change the frame (it
// may be the source itself).
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "fxinterface.h"
#include "fxrecords.hpp"

namespace fx::rect2pol {

class SourceReader {
public:
    // `decode_bytes`: the bytes of one pixel in the run's format; an address
    // that does not hold them counts as no address.
    SourceReader(FarPtr frame, uint16_t decode_bytes);

    // The bytes of source pixel (x, y), or null for no address.
    const uint8_t *fetch(int16_t x, int16_t y)
    {
        if (const uint8_t *served = serve(x, y))
            return served;
        return lookup(x, y);
    }

    // Whether fetch(x, y) would be served without a lookup: then it changes
    // nothing, and a repeat of the point just fetched gives the same bytes.
    bool serves(int16_t x, int16_t y) const { return serve(x, y) != nullptr; }

private:
    // Stands for "no line": outside the 16-bit range, so no point matches.
    static constexpr int32_t kNoLine = INT32_MIN;

    // The byte column of pixel x as the lookup forms it, in 16 bits.
    int32_t byte_column(int16_t x) const
    {
        switch (m_pixel_type) {
        case FXPIXEL_RGB: return fx16::wrap_s16(fx16::mul_16x16(x, 3));
        case FXPIXEL_CMYK: return fx16::wrap_s16(fx16::mul_16x16(x, 4));
        default: return x;
        }
    }
    // The bytes of (x, y) when the last lookup's line serves them, else null.
    const uint8_t *serve(int16_t x, int16_t y) const
    {
        if (y != m_line)
            return nullptr;
        if (!m_bilevel) {
            const int32_t column = byte_column(x);
            if (column >= 0 && column + m_decode_bytes <= m_bytes_per_line)
                return m_line_bytes + column;
        } else if (x >= 0 && x < m_width && (x >> 3) == m_byte) {
            return m_expand_bytes + (x & 7);
        }
        return nullptr;
    }
    // The lookup made in full; notes whether its line's repeats can be served.
    const uint8_t *lookup(int16_t x, int16_t y);

    FarPtr m_frame;
    uint16_t m_decode_bytes;
    bool m_tables = false; // the frame's record and tables resolve
    bool m_bilevel = false;
    int16_t m_pixel_type = 0;
    int16_t m_width = 0;
    int16_t m_height = 0;
    int16_t m_bytes_per_line = 0;
    const uint8_t *m_record = nullptr;
    const uint8_t *m_buffers = nullptr;
    const uint8_t *m_head = nullptr;

    int32_t m_line = kNoLine; // the line whose repeats are served
    const uint8_t *m_line_bytes = nullptr;
    int32_t m_byte = -1; // bilevel: the byte of the last lookup
    const uint8_t *m_expand_bytes = nullptr;
};

} // namespace fx::rect2pol
