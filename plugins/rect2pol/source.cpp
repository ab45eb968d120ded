// source.cpp: the source lookups the reader makes in full, and the check
// after each that tells whether the line's repeats would change nothing
// (source.h says why that is exact).
#include "source.h"

#include "frame.h"

namespace fx::rect2pol {

namespace rec = fxrec::frame;

namespace {

// Native bytes of `length` bytes at `p` inside p's own 64 KiB segment: a
// lookup's byte column wraps within it, so nothing past it is contiguous.
const uint8_t *resolve_in_segment(FarPtr p, uint32_t length)
{
    if (uint32_t{p.offset()} + length > 0x10000)
        return nullptr;
    return win16::resolve(p, length);
}

} // namespace

SourceReader::SourceReader(FarPtr frame, uint16_t decode_bytes) : m_frame(frame), m_decode_bytes(decode_bytes)
{
    m_record = win16::resolve(frame, rec::size);
    if (m_record == nullptr)
        return;
    m_pixel_type = win16::load(m_record, rec::nPixelType);
    m_width = win16::load(m_record, rec::nWidth);
    m_height = win16::load(m_record, rec::nHeight);
    m_bytes_per_line = win16::load(m_record, rec::nBytesPerLine);
    m_bilevel = m_pixel_type == FXPIXEL_BILEVEL;
    if (m_height <= 0 || m_bytes_per_line <= 0)
        return;
    const uint32_t lines = fx16::widen_u(fx16::as_u16(m_height));
    m_buffers = win16::resolve(win16::load(m_record, rec::lpLineBuffers), fxrec::line_buffer::size * lines);
    const uint8_t *links =
        win16::resolve(win16::load(m_record, rec::lpLineLinks), uint32_t{fxrec::line_link::size} * (lines + 1));
    if (m_buffers == nullptr || links == nullptr)
        return;
    m_head = links + fxrec::line_link::size * lines;
    m_tables = true;
}

const uint8_t *SourceReader::lookup(int16_t x, int16_t y)
{
    const FarPtr address = FXFRAME_PIXELPTR(m_frame, x, y, 0, 0);
    m_line = kNoLine;
    const uint8_t *bytes = win16::resolve(address, m_decode_bytes);
    if (!m_tables || y < 0 || y >= m_height || address.is_null())
        return bytes;
    // The line must now be resident and the most recently used, and the
    // address the one such a line gives; never the dummy line.
    const FarPtr buffer = win16::load(m_buffers + fxrec::line_buffer::size * y, fxrec::line_buffer::lpBuffer);
    if (buffer.is_null() || win16::load(m_head, fxrec::line_link::nOlder) != y ||
        buffer == win16::load(m_record, rec::lpDummyLine))
        return bytes;
    if (!m_bilevel) {
        const uint8_t *line = resolve_in_segment(buffer, fx16::widen_u(fx16::as_u16(m_bytes_per_line)));
        if (line != nullptr && address == buffer + byte_column(x)) {
            m_line = y;
            m_line_bytes = line;
        }
        return bytes;
    }
    // Bilevel, read one byte per pixel: the lookup expanded the line from
    // byte x / 8 and holds no span; the same byte's pixels are then at the
    // start of lpExpandLine.
    if (m_decode_bytes != 1)
        return bytes;
    const FarPtr expand = win16::load(m_record, rec::lpExpandLine);
    if (x < 0 || x >= m_width || win16::load(m_record, rec::nPendingLine) >= 0 || address != expand + (x & 7))
        return bytes;
    const uint8_t *expanded = resolve_in_segment(expand, 8);
    if (expanded != nullptr) {
        m_line = y;
        m_byte = x >> 3;
        m_expand_bytes = expanded;
    }
    return bytes;
}

} // namespace fx::rect2pol
