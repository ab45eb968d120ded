// palette.cpp: the nearest-colour search of a host palette (_FXPALETTE)
// with its one-entry cache inside the record, and the two routines of the
// operation table that use a frame's palette: FXOP_TOCOLOR and
// FXOP_FILLCOLOR for indexed (type 2) frames.
//
// The record is the host's; the search writes only its two cache fields. A
// palette is read only when its header and all nColors entries lie inside
// its block; otherwise it counts as no palette.
#include <cstring>

#include "fxrecords.hpp"
#include "pixel.h"
#include "pixel_internal.h"

namespace fx {
namespace pixel {
namespace {

namespace pal = fxrec::palette;

// A palette record resolved whole: header and entries.
struct PaletteRecord {
    uint8_t *bytes = nullptr; // null: no usable palette
    int16_t count = 0;        // nColors as stored, possibly 0 or less
};

PaletteRecord resolve_palette(FarPtr palette)
{
    const uint8_t *header = win16::resolve(palette, pal::header_size);
    if (header == nullptr)
        return {};
    const int16_t count = win16::load(header, pal::nColors);
    const uint32_t entry_bytes = count > 0 ? uint32_t{FXCOLOR_SIZE} * fx16::widen_u(fx16::as_u16(count)) : 0;
    uint8_t *bytes = win16::resolve(palette, pal::header_size + entry_bytes);
    if (bytes == nullptr)
        return {};
    return {bytes, count};
}

const uint8_t *entry_at(const PaletteRecord &record, uint16_t index)
{
    return record.bytes + pal::aEntries + uint32_t{FXCOLOR_SIZE} * index;
}

// The frame's lpPalette, or null when the frame itself does not resolve.
FarPtr frame_palette(FarPtr frame)
{
    constexpr auto field = fxrec::frame::lpPalette;
    const uint8_t *record = win16::resolve(frame, field.offset + field.width);
    return record == nullptr ? FarPtr{} : win16::load(record, field);
}

int32_t squared_difference(uint8_t a, uint8_t b)
{
    const int32_t d = int32_t{a} - int32_t{b};
    return d * d;
}

} // namespace

// The entry of index bits 0-15 of the value, copied as it is. With no
// palette, or an index not below nColors, there is no entry to read: the
// colour written is black.
void to_color_indexed(FarPtr frame, FarPtr value, FarPtr color)
{
    uint32_t v = 0;
    if (!load_value(value, v))
        return;
    const uint16_t index = fx16::lo_word(v);
    Color out = {0, 0, 0};
    const PaletteRecord record = resolve_palette(frame_palette(frame));
    if (record.bytes != nullptr && int32_t{index} < record.count) {
        const uint8_t *entry = entry_at(record, index);
        out = {entry[0], entry[1], entry[2]};
    }
    store_color(color, out);
}

// The nearest index is looked up once, before the count is looked at, so a
// fill of no pixels still refreshes the palette's cache.
void fill_color_indexed(FarPtr frame, FarPtr color, FarPtr destination, int16_t count)
{
    if (resolve_color(color) == nullptr)
        return;
    const uint8_t index = FXPALETTE_NEAREST(frame_palette(frame), color);
    if (resolve_run(destination, count, kByteBytes) == nullptr)
        return;
    FXMEMFILL(destination, fx16::as_u16(count), index);
}

} // namespace pixel

uint8_t FXPALETTE_NEAREST(FarPtr palette, FarPtr color)
{
    const pixel::PaletteRecord record = pixel::resolve_palette(palette);
    const uint8_t *c = pixel::resolve_color(color);
    if (record.bytes == nullptr || c == nullptr)
        return 0;
    // Taken apart first: the colour may lie inside the record it updates.
    const pixel::Color wanted = {c[0], c[1], c[2]};
    uint8_t *r = record.bytes;

    // The cached answer, when it still names an entry.
    const int16_t last = win16::load(r, pixel::pal::nLastIndex);
    if (last >= 0 && last < record.count && std::memcmp(r + pixel::pal::clrLast, wanted.data(), wanted.size()) == 0)
        return fx16::lo_byte(fx16::as_u16(last));

    // One pass over every entry; only a strictly smaller distance replaces
    // the best so far, so the lowest index among the nearest wins.
    int32_t best = INT32_MAX;
    uint8_t result = 0;
    for (int16_t i = 0; i < record.count; ++i) {
        const uint8_t *e = pixel::entry_at(record, fx16::as_u16(i));
        const int32_t d = pixel::squared_difference(wanted[0], e[0]) + pixel::squared_difference(wanted[1], e[1]) +
                          pixel::squared_difference(wanted[2], e[2]);
        if (d < best) {
            best = d;
            result = fx16::lo_byte(fx16::as_u16(i));
        }
    }

    // With no entries the answer is 0; since nLastIndex is then never below
    // nColors, that cached answer is never served.
    std::memcpy(r + pixel::pal::clrLast, wanted.data(), wanted.size());
    win16::store(r, pixel::pal::nLastIndex, int16_t{result});
    return result;
}

} // namespace fx
