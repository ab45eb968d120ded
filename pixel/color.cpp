// color.cpp: the lightness of a colour, the conversions between a colour
// and the four-byte ink form, and the routines of rows 2 to 7 of the
// operation table for the grey (0, 1), colour (3) and ink (4) pixel types,
// together with the rows where the indexed type (2) behaves like grey.
//
// Every routine resolves the whole run it touches once, then works on
// native bytes; a run that does not resolve is left alone. One-byte fills go
// through FXMEMFILL, which stores two bytes at a time.
#include <cstring>

#include "pixel.h"
#include "pixel_internal.h"

namespace fx {
namespace pixel {

// ---- Colour rules -------------------------------------------------------

uint8_t lightness(const uint8_t *color) { return fx_colour_lightness(color); }

InkBytes to_cmyk(uint8_t c0, uint8_t c1, uint8_t c2)
{
    return {fx16::lo_byte(255u - c0), fx16::lo_byte(255u - c1), fx16::lo_byte(255u - c2), 0};
}

namespace {

// One colour byte from its ink and the black amount. The divisor is 256, so
// no ink under full black leaves a colour byte of 1.
uint8_t color_byte(uint8_t ink, uint8_t k)
{
    const uint32_t x = 255u - ink;
    return fx16::lo_byte(x - x * k / 256);
}

} // namespace

Color from_cmyk(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t k)
{
    return {color_byte(i0, k), color_byte(i1, k), color_byte(i2, k)};
}

namespace {

uint32_t ink_value(const InkBytes &ink)
{
    return uint32_t{ink[0]} | uint32_t{ink[1]} << 8 | uint32_t{ink[2]} << 16 | uint32_t{ink[3]} << 24;
}

} // namespace

// ---- Row 2, FXOP_FROMCOLOR ----------------------------------------------

uint32_t from_color_grey(FarPtr, FarPtr color)
{
    const uint8_t *c = resolve_color(color);
    return c == nullptr ? 0 : lightness(c);
}

uint32_t from_color_rgb(FarPtr, FarPtr color)
{
    const uint8_t *c = resolve_color(color);
    return c == nullptr ? 0 : uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
}

// Ink byte 0 in bits 0-7 up to black in bits 24-31: the form FXOP_FILLVALUE
// writes back as the same four bytes FXOP_FILLCOLOR writes.
uint32_t from_color_cmyk(FarPtr, FarPtr color)
{
    const uint8_t *c = resolve_color(color);
    return c == nullptr ? 0 : ink_value(to_cmyk(c[0], c[1], c[2]));
}

// ---- Row 3, FXOP_TOCOLOR ------------------------------------------------

void to_color_grey(FarPtr, FarPtr value, FarPtr color)
{
    uint32_t v = 0;
    if (!load_value(value, v))
        return;
    const uint8_t level = fx16::lo_byte(v);
    store_color(color, {level, level, level});
}

void to_color_rgb(FarPtr, FarPtr value, FarPtr color)
{
    uint32_t v = 0;
    if (!load_value(value, v))
        return;
    store_color(color, {fx16::byte_of(v, 0), fx16::byte_of(v, 1), fx16::byte_of(v, 2)});
}

// The value is in the unpacked form: ink 0 in bits 24-31, ink 1 in 16-23,
// ink 2 in 8-15, black in 0-7. The ink bytes go to the conversion as they
// are, as every other reader of four-byte pixels takes them, so that a
// colour filled, unpacked and turned back comes out as itself.
void to_color_cmyk(FarPtr, FarPtr value, FarPtr color)
{
    uint32_t v = 0;
    if (!load_value(value, v))
        return;
    store_color(color, from_cmyk(fx16::byte_of(v, 3), fx16::byte_of(v, 2), fx16::byte_of(v, 1), fx16::byte_of(v, 0)));
}

// ---- Row 4, FXOP_FILLCOLOR ----------------------------------------------

void fill_color_grey(FarPtr, FarPtr color, FarPtr destination, int16_t count)
{
    const uint8_t *c = resolve_color(color);
    if (c == nullptr)
        return;
    const uint8_t level = lightness(c);
    if (resolve_run(destination, count, kByteBytes) == nullptr)
        return;
    FXMEMFILL(destination, fx16::as_u16(count), level);
}

namespace {

// Fills `count` pixels of 3 or 4 bytes at `p`: the pixel is laid out once
// into a pattern of whole pixels, which is then stored a block at a time.
void fill_pixels(uint8_t *p, int16_t count, const uint8_t *pixel, uint32_t pixel_bytes)
{
    constexpr uint32_t kPatternBytes = 48; // whole pixels of 3 bytes and of 4
    uint8_t pattern[kPatternBytes];
    for (uint32_t i = 0; i < kPatternBytes; i += pixel_bytes)
        std::memcpy(pattern + i, pixel, pixel_bytes);
    uint32_t remaining = fx16::widen_u(fx16::as_u16(count)) * pixel_bytes;
    for (; remaining >= kPatternBytes; remaining -= kPatternBytes, p += kPatternBytes)
        std::memcpy(p, pattern, kPatternBytes);
    std::memcpy(p, pattern, remaining); // whole pixels, fewer than a pattern
}

} // namespace

void fill_color_rgb(FarPtr, FarPtr color, FarPtr destination, int16_t count)
{
    const uint8_t *c = resolve_color(color);
    if (c == nullptr)
        return;
    const Color pixel = {c[0], c[1], c[2]};
    if (uint8_t *p = resolve_run(destination, count, kRgbBytes))
        fill_pixels(p, count, pixel.data(), kRgbBytes);
}

void fill_color_cmyk(FarPtr, FarPtr color, FarPtr destination, int16_t count)
{
    const uint8_t *c = resolve_color(color);
    if (c == nullptr)
        return;
    // The colour is converted once, before the count is looked at.
    const InkBytes pixel = to_cmyk(c[0], c[1], c[2]);
    if (uint8_t *p = resolve_run(destination, count, kCmykBytes))
        fill_pixels(p, count, pixel.data(), kCmykBytes);
}

// ---- Row 5, FXOP_UNPACKROW ----------------------------------------------

namespace {

// Both runs of an unpack or pack, or nulls when either does not resolve.
struct Runs {
    const uint8_t *source = nullptr;
    uint8_t *destination = nullptr;
};

Runs resolve_runs(FarPtr source, uint32_t source_bytes, FarPtr destination, uint32_t destination_bytes, int16_t count)
{
    const uint8_t *s = resolve_run(source, count, source_bytes);
    uint8_t *d = resolve_run(destination, count, destination_bytes);
    if (s == nullptr || d == nullptr)
        return {};
    return {s, d};
}

} // namespace

void unpack_row_grey(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kByteBytes, destination, kValueBytes, count);
    if (runs.source == nullptr)
        return;
    for (int16_t i = 0; i < count; ++i)
        win16::store_le32(runs.destination + kValueBytes * fx16::as_u16(i), runs.source[fx16::as_u16(i)]);
}

void unpack_row_rgb(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kRgbBytes, destination, kValueBytes, count);
    if (runs.source == nullptr)
        return;
    const uint8_t *p = runs.source;
    uint8_t *out = runs.destination;
    for (int16_t i = 0; i < count; ++i, p += kRgbBytes, out += kValueBytes)
        win16::store_le32(out, uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
}

// Pixel byte 0 goes on top, black at the bottom.
void unpack_row_cmyk(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kCmykBytes, destination, kValueBytes, count);
    if (runs.source == nullptr)
        return;
    const uint8_t *p = runs.source;
    uint8_t *out = runs.destination;
    for (int16_t i = 0; i < count; ++i, p += kCmykBytes, out += kValueBytes)
        win16::store_le32(out, uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

// ---- Row 6, FXOP_PACKROW ------------------------------------------------

void pack_row_grey(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kValueBytes, destination, kByteBytes, count);
    if (runs.source == nullptr)
        return;
    for (int16_t i = 0; i < count; ++i)
        runs.destination[fx16::as_u16(i)] = runs.source[kValueBytes * fx16::as_u16(i)];
}

// Bits 24-31 of each value are dropped.
void pack_row_rgb(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kValueBytes, destination, kRgbBytes, count);
    if (runs.source == nullptr)
        return;
    const uint8_t *v = runs.source;
    uint8_t *out = runs.destination;
    for (int16_t i = 0; i < count; ++i, v += kValueBytes, out += kRgbBytes) {
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }
}

// Bits 24-31 become pixel byte 0, bits 0-7 the black byte.
void pack_row_cmyk(FarPtr, FarPtr source, FarPtr destination, int16_t count)
{
    const Runs runs = resolve_runs(source, kValueBytes, destination, kCmykBytes, count);
    if (runs.source == nullptr)
        return;
    const uint8_t *v = runs.source;
    uint8_t *out = runs.destination;
    for (int16_t i = 0; i < count; ++i, v += kValueBytes, out += kCmykBytes) {
        const uint32_t value = win16::load_le32(v);
        out[0] = fx16::byte_of(value, 3);
        out[1] = fx16::byte_of(value, 2);
        out[2] = fx16::byte_of(value, 1);
        out[3] = fx16::byte_of(value, 0);
    }
}

// ---- Row 7, FXOP_FILLVALUE ----------------------------------------------

void fill_value_grey(uint32_t value, FarPtr destination, int16_t count)
{
    if (resolve_run(destination, count, kByteBytes) == nullptr)
        return;
    FXMEMFILL(destination, fx16::as_u16(count), fx16::lo_word(value));
}

void fill_value_rgb(uint32_t value, FarPtr destination, int16_t count)
{
    const Color pixel = {fx16::byte_of(value, 0), fx16::byte_of(value, 1), fx16::byte_of(value, 2)};
    if (uint8_t *p = resolve_run(destination, count, kRgbBytes))
        fill_pixels(p, count, pixel.data(), kRgbBytes);
}

// The value's four bytes, bits 0-7 first.
void fill_value_cmyk(uint32_t value, FarPtr destination, int16_t count)
{
    const InkBytes pixel = {fx16::byte_of(value, 0), fx16::byte_of(value, 1), fx16::byte_of(value, 2),
                            fx16::byte_of(value, 3)};
    if (uint8_t *p = resolve_run(destination, count, kCmykBytes))
        fill_pixels(p, count, pixel.data(), kCmykBytes);
}

} // namespace pixel

// ---- The framework's colour routines -------------------------------------

uint8_t FXCOLOR_LIGHTNESS(FarPtr color)
{
    const uint8_t *c = pixel::resolve_color(color);
    return c == nullptr ? 0 : pixel::lightness(c);
}

void FXCOLOR_TOCMYK(uint8_t c0, uint8_t c1, uint8_t c2, FarPtr out)
{
    const pixel::InkBytes ink = pixel::to_cmyk(c0, c1, c2);
    if (uint8_t *p = win16::resolve(out, pixel::kCmykBytes))
        std::memcpy(p, ink.data(), ink.size());
}

void FXCOLOR_FROMCMYK(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t k, FarPtr out)
{
    pixel::store_color(out, pixel::from_cmyk(i0, i1, i2, k));
}

} // namespace fx
