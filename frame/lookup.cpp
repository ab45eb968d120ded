// lookup.cpp: the line lookup of a frame: the address of a pixel, making a
// line resident (taking a free buffer, evicting a batch when none is left,
// reading the line back from the swap file or filling a line never stored),
// the recency list kept on every hit, and run clipping.
//
// A lookup of the most recently used line costs a record resolve, two table
// reads and a compare; everything else happens only on a relink or a miss.
#include <cstring>

#include "frame_internal.h"

namespace fx {
namespace frame {

namespace {

// The line cannot be provided: one beep, and the dummy line itself.
FarPtr cannot_provide(const uint8_t *record)
{
    MessageBeep(0);
    return win16::load(record, rec::lpDummyLine);
}

// A miss: line y takes a free buffer (a batch of lines is evicted when none
// is left) and is read back from its record or filled. Kept apart from the
// lookup so that hits stay small.
[[gnu::noinline]] FarPtr page_in(uint8_t *record, int16_t y, int16_t column, uint8_t *offsets, uint8_t *buffers,
                                 LinkTable &links)
{
    const int16_t height = win16::load(record, rec::nHeight);
    if (offsets == nullptr)
        offsets = resolve_line_table(win16::load(record, rec::lpLineOffsets), height);
    if (offsets == nullptr)
        return cannot_provide(record);
    const int16_t bytes_per_line = win16::load(record, rec::nBytesPerLine);
    FarPtr buffer = pop_free(record);
    if (buffer.is_null()) {
        const int32_t budget = fx16::mul_16x16(kEvictBatchLines, bytes_per_line);
        if (evict(record, budget) == 0)
            return cannot_provide(record);
        buffer = pop_free(record);
        if (buffer.is_null())
            return cannot_provide(record);
    }
    // A buffer that is not there is dropped rather than handed out.
    if (resolve_in_segment(buffer, fx16::widen_u(fx16::as_u16(bytes_per_line))) == nullptr)
        return cannot_provide(record);

    set_line_buffer(buffers, y, buffer);
    links.relink_newest(y);

    const uint32_t offset = line_offset(offsets, y) & kOffsetMask;
    if (offset != 0) {
        if (!read_record(win16::load(record, rec::hSwapFile), offset, buffer, bytes_per_line)) {
            // The buffer holds no valid copy of the line: it goes back to the
            // free stack and the line stays stored, its record (and its write
            // mark, if set) untouched, so no eviction can write the unread
            // buffer over the record.
            links.unlink(y);
            set_line_buffer(buffers, y, FarPtr{});
            (void)push_free(record, buffer);
            return cannot_provide(record);
        }
    } else {
        const uint16_t fill = win16::load(record, rec::wFillValue);
        // A fill value of 1 leaves the reused buffer as it was.
        if (fill != 1)
            FXMEMFILL(buffer, fx16::as_u16(bytes_per_line), fill);
    }
    return buffer + column;
}

} // namespace

FarPtr load_line(uint8_t *record, int16_t x, int16_t y, int16_t write)
{
    const int16_t height = win16::load(record, rec::nHeight);
    if (y < 0 || y >= height)
        return win16::load(record, rec::lpDummyLine);
    const int16_t column = byte_column(win16::load(record, rec::nPixelType), x);

    // The mark comes first and stays even if the lookup then fails. A read
    // hit never needs the offset table.
    uint8_t *offsets = nullptr;
    if (write != 0) {
        offsets = resolve_line_table(win16::load(record, rec::lpLineOffsets), height);
        if (offsets != nullptr)
            set_line_offset(offsets, y, line_offset(offsets, y) | kModified);
    }

    uint8_t *buffers = resolve_line_table(win16::load(record, rec::lpLineBuffers), height);
    LinkTable links = LinkTable::of(record, height);
    if (buffers == nullptr || !links.valid())
        return cannot_provide(record);

    FarPtr buffer = line_buffer(buffers, y);
    if (!buffer.is_null()) {
        links.make_newest(y);
        return buffer + column;
    }

    return page_in(record, y, column, offsets, buffers, links);
}

} // namespace frame

using namespace frame;

FarPtr FXFRAME_PIXELPTR(FarPtr frame, int16_t x, int16_t y, int16_t write, int16_t count)
{
    uint8_t *record = resolve_record(frame);
    if (record == nullptr)
        return FarPtr{};
    if (win16::load(record, rec::nPixelType) != FXPIXEL_BILEVEL)
        return load_line(record, x, y, write);
    return bilevel_pixel_ptr(record, x, y, write, count);
}

FarPtr FXFRAME_LOADLINE(FarPtr frame, int16_t x, int16_t y, int16_t write)
{
    uint8_t *record = resolve_record(frame);
    if (record == nullptr)
        return FarPtr{};
    return load_line(record, x, y, write);
}

int16_t FXFRAME_CLIPSPAN(FarPtr frame, int16_t y, int16_t *left, int16_t *right)
{
    const uint8_t *record = resolve_record(frame);
    // A frame that is not there holds no pixel of the run.
    if (record == nullptr || left == nullptr || right == nullptr)
        return 1;
    const int16_t width = win16::load(record, rec::nWidth);
    const int16_t height = win16::load(record, rec::nHeight);
    if (y < 0 || y >= height || *right < 0 || *left >= width)
        return 1;
    if (*left < 0)
        *left = 0;
    if (*right >= width)
        *right = fx16::sub16(width, 1);
    return 0;
}

} // namespace fx
