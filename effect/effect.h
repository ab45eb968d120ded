// effect.h: the polar-to-rectangular effect's own routines besides its
// entry point: the pixel codec, the row output and its 16.16 ratio, and the
// progress report.
#pragma once

#include <cstdint>

#include "fxinterface.h"

namespace fx {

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

// Writes one row into line y of a frame from column x, stretched from
// bufferCount pixels onto count; 1 when handled, 0 when there is no frame or
// no destination address.
int16_t FXFRAME_WRITEROW(FarPtr frame, int16_t x, int16_t y, int16_t count, FarPtr buffer, int16_t bufferCount);
// numerator / denominator in 16.16 fixed point.
int32_t FXRATIO16(int32_t numerator, int32_t denominator);

// Reports progress through the record's callback: rows done against rows
// in all, or mapped into the record's _FXPROGRESSRANGE. The callback's
// answer (nonzero = stop); a record without a callback (null, or not a
// procedure "s(sss)") answers 0.
int16_t FXREPORTPROGRESS(FarPtr parms, int16_t done, int16_t total, int16_t flag);

} // namespace fx
