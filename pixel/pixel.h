// pixel.h: the pixel-type operations' own routines: the lightness of a
// colour, the conversion of a colour to the four-byte ink form of
// FXPIXEL_CMYK pixels and back, and the nearest-colour search of a palette.
// The eight operations per pixel type are reached only through the table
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

#include "fxinterface.h"
#include "optable.h"

namespace fx {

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

} // namespace fx
