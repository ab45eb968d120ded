// frame_internal.h: what the frame-access files share: native views of a
// frame record and of its line tables, the recency-list moves, the free
// stack, eviction, and the swap-file record transfers.
//
// Every public routine resolves the frame record once and hands the native
// record to these helpers. The line tables are tiled blocks whose native
// memory is contiguous, so each is resolved once for its whole length and
// indexed natively. Indices that come from the tables themselves (links)
// are range-checked before use, so a damaged table cannot reach outside
// its block.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "frame.h"
#include "fxrecords.hpp"

namespace fx::frame {

namespace rec = fxrec::frame;

// The write mark and the record offset of an offset-table entry.
inline constexpr uint32_t kModified = FXLINE_MODIFIED;
inline constexpr uint32_t kOffsetMask = FXLINE_OFFSET_MASK;
// The lines one eviction batch asks for.
inline constexpr int16_t kEvictBatchLines = 12;
// Lines the spare-the-recent eviction leaves alone.
inline constexpr int kSparedLines = 12;

// The native record of the frame at `frame`, or null when it does not resolve.
inline uint8_t *resolve_record(FarPtr frame) { return win16::resolve(frame, rec::size); }

// Each packed byte's eight pixels, expanded: byte i is 0xFF when bit 7 - i
// is set. Shared by the bit routines and the bilevel line reader.
struct ExpandedBytes {
    uint8_t pixels[256][8];
    constexpr ExpandedBytes() : pixels()
    {
        for (unsigned value = 0; value < 256; ++value)
            for (unsigned i = 0; i < 8; ++i)
                pixels[value][i] = ((value >> (7u - i)) & 1u) != 0 ? 0xFF : 0x00;
    }
};
inline constexpr ExpandedBytes kExpanded;
static_assert(kExpanded.pixels[0x80][0] == 0xFF && kExpanded.pixels[0x80][1] == 0 && kExpanded.pixels[0x01][7] == 0xFF);

// Native view of one of the frame's per-line tables (buffers or offsets):
// `height` entries of 4 bytes. Null when it does not resolve.
inline uint8_t *resolve_line_table(FarPtr table, int16_t height)
{
    if (height <= 0)
        return nullptr;
    return win16::resolve(table, uint32_t{FXLINEENTRY_SIZE} * fx16::widen_u(fx16::as_u16(height)));
}

// Entry y of the buffer table and of the offset table; y is in 0..height-1.
inline FarPtr line_buffer(const uint8_t *buffers, int16_t y)
{
    return win16::load(buffers + FXLINEENTRY_SIZE * y, fxrec::line_buffer::lpBuffer);
}
inline void set_line_buffer(uint8_t *buffers, int16_t y, FarPtr buffer)
{
    win16::store(buffers + FXLINEENTRY_SIZE * y, fxrec::line_buffer::lpBuffer, buffer);
}
inline uint32_t line_offset(const uint8_t *offsets, int16_t y)
{
    return win16::load(offsets + FXLINEENTRY_SIZE * y, fxrec::line_offset::dwOffset);
}
inline void set_line_offset(uint8_t *offsets, int16_t y, uint32_t entry)
{
    win16::store(offsets + FXLINEENTRY_SIZE * y, fxrec::line_offset::dwOffset, entry);
}

// Line lookup on a resolved record (lookup.cpp).
FarPtr load_line(uint8_t *record, int16_t x, int16_t y, int16_t write);
// The bilevel branch of the pixel lookup, and the bit routines behind
// FXBITS_EXPAND and FXBITS_PACK with unsigned pixel counts (bilevel.cpp).
FarPtr bilevel_pixel_ptr(uint8_t *record, int16_t x, int16_t y, int16_t write, int16_t count);
void expand_bits(FarPtr source, FarPtr destination, uint32_t count);
void pack_bits(FarPtr source, FarPtr destination, uint32_t count);

// Paging on a resolved record (paging.cpp).
int16_t evict(uint8_t *record, int32_t budget);
int16_t push_free(uint8_t *record, FarPtr buffer);
FarPtr pop_free(uint8_t *record);
// Positions the swap file at `offset` and moves one whole line record of
// `bytes_per_line` bytes; false when the seek does not land there or fewer
// bytes move. A failed seek moves nothing.
[[nodiscard]] bool read_record(uint16_t file, uint32_t offset, FarPtr buffer, int16_t bytes_per_line);
[[nodiscard]] bool write_record(uint16_t file, uint32_t offset, FarPtr buffer, int16_t bytes_per_line);

} // namespace fx::frame
