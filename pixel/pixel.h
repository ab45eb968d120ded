// pixel.h: pixels and bytes, the framework layer below frame access: the
// byte routines FXMEMFILL and FXMEMCOPY, the scaled row copies of rows 0 and
// 1 of the operation table, the lightness of a colour, the conversion of a
// colour to the four-byte ink form of FXPIXEL_CMYK pixels and back, the
// nearest-colour search of a palette, and the effect-side pixel codec of the
// row buffer's formats (one, two, three or four bytes a pixel). The eight
// operations per pixel type are reached only through the table
// alpfnFxPixelOps (optable.h), which this header brings in.
//
//     uint8_t index = fx::FXPALETTE_NEAREST(palette, color);   // updates the cache
//     auto *fill = fx::pixel_op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, pixel_type);
//     fill(frame, color, destination, count);
//
// Colours (_FXCOLOR, 3 bytes) and palettes (_FXPALETTE) are reached through
// far pointers. A pointer that does not resolve to the bytes a routine
// needs makes it write nothing; nothing is reported.
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "fxfacts.h"
#include "fxinterface.h"
#include "optable.h"

namespace fx {

// ---- Byte routines ------------------------------------------------------

// Fills `count` bytes at `destination` with the low byte of `value`. Nothing
// is written when the bytes do not lie inside the destination's segment.
void FXMEMFILL(FarPtr destination, uint16_t count, uint16_t value);
// Copies `count` bytes front to back (an overlapping destination sees bytes
// already copied). Nothing is copied when either range leaves its segment.
void FXMEMCOPY(FarPtr source, FarPtr destination, uint16_t count);

// ---- Scaled row copies (rows 0 and 1 of alpfnFxPixelOps) -----------------

void FXCOPYROW_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROW_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROW_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROWMASK_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                     FarPtr mask);
void FXCOPYROWMASK_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask);
void FXCOPYROWMASK_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask);

// ---- Colours and palettes -------------------------------------------------

// The lightness of the colour at `color`: the mean of its largest and
// smallest byte, rounded down (0 to 255). 0 when `color` does not resolve.
uint8_t FXCOLOR_LIGHTNESS(FarPtr color);

// Writes the four-byte ink form of a colour to `out`: ink i = 255 - colour
// byte i, then a black byte of 0.
void FXCOLOR_TOCMYK(uint8_t c0, uint8_t c1, uint8_t c2, FarPtr out);

// Writes the colour of the four-byte ink form (i0, i1, i2, k) to the
// _FXCOLOR at `out`: byte i = x - floor(x * k / 256) with x = 255 - ink i.
void FXCOLOR_FROMCMYK(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t k, FarPtr out);

// The index of the entry of the _FXPALETTE at `palette` nearest to the
// colour at `color` (squared distance, lowest index on a tie). A repeated
// lookup of the last colour is answered from the record's one-entry cache
// (clrLast, nLastIndex) without reading the entries; every search rewrites
// the cache. 0 with nothing written when there is no palette; 0 with the
// cache set to (colour, 0) when the palette has no entries.
uint8_t FXPALETTE_NEAREST(FarPtr palette, FarPtr color);

// ---- The pixel codec of an effect's row buffer ------------------------------

// A colour: colour bytes 0, 1, 2 in the byte order of a three-byte pixel.
struct FxColor {
    uint8_t c[3];
    friend bool operator==(const FxColor &, const FxColor &) = default;
};

// The 8-bit value of each 5-bit channel of a two-byte pixel.
extern const uint8_t abExpand5[32];

// Pixel bytes of width nBytesPerPixel (two for any value other than 1, 3
// and 4) to a colour, and back.
FxColor FXDECODEPIXEL(const uint8_t *pixel, int16_t nBytesPerPixel);
void FXENCODEPIXEL(FxColor color, uint8_t *pixel, int16_t nBytesPerPixel);

namespace pixel {

// The codec on native bytes, inline so that an effect's inner loops compile
// it in place; FXDECODEPIXEL and FXENCODEPIXEL are these same functions.

// Bytes one pixel occupies in the format chosen by nBytesPerPixel: 1, 3 and
// 4 stand for themselves, every other value for the two-byte format.
constexpr uint16_t pixel_bytes(int16_t bytes_per_pixel) { return fx16::wrap_u16(FX_ENCODED_BYTES(bytes_per_pixel)); }

// One colour byte of a four-byte pixel: the complement c of the ink, less
// the share of the black amount k, (c k) >> 8. The product is at most 65025.
constexpr uint8_t ink_channel(uint8_t ink, uint8_t k)
{
    const uint32_t c = 255u - ink;
    return k == 0 ? fx16::lo_byte(c) : fx16::lo_byte(c - ((c * k) >> 8));
}

inline FxColor decode_pixel(const uint8_t *p, int16_t bytes_per_pixel)
{
    switch (bytes_per_pixel) {
    case 4: return FxColor{{ink_channel(p[0], p[3]), ink_channel(p[1], p[3]), ink_channel(p[2], p[3])}};
    case 3: return FxColor{{p[0], p[1], p[2]}};
    case 1: return FxColor{{p[0], p[0], p[0]}};
    default: {
        const uint32_t w = win16::load_le16(p);
        return FxColor{{abExpand5[w & 31], abExpand5[(w >> 5) & 31], abExpand5[(w >> 10) & 31]}};
    }
    }
}

// The encoding is the interface's own (fxfacts.h), which hosts use for the
// background they fill around an image.
inline void encode_pixel(const FxColor &c, uint8_t *p, int16_t bytes_per_pixel)
{
    fx_encode_colour(c.c, bytes_per_pixel, p);
}

} // namespace pixel

} // namespace fx
