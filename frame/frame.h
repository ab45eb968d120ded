// frame.h: frame access: the line lookup of a host frame (_FXFRAME), paging
// of lines to and from its swap file, bilevel line expansion, and the scaled
// row copies with their dispatch through the operation table.
//
// Frames are host records reached by far pointer; every routine takes the
// frame as a far pointer and the interface's 16-bit widths. Addresses handed
// out stay valid until the next lookup on the same frame.
#pragma once

#include <cstdint>

#include "fxinterface.h"

namespace fx {

// Line lookup.
FarPtr FXFRAME_PIXELPTR(FarPtr frame, int16_t x, int16_t y, int16_t write, int16_t count);
FarPtr FXFRAME_LOADLINE(FarPtr frame, int16_t x, int16_t y, int16_t write);
int16_t FXFRAME_CLIPSPAN(FarPtr frame, int16_t y, int16_t *left, int16_t *right);

// Byte routines.
void FXMEMFILL(FarPtr destination, uint16_t count, uint16_t value);
void FXMEMCOPY(FarPtr source, FarPtr destination, uint16_t count);

// Paging.
int16_t FXFRAME_EVICT(FarPtr frame, int32_t budget);
int16_t FXFRAME_PUSHFREE(FarPtr frame, FarPtr buffer);
FarPtr FXFRAME_POPFREE(FarPtr frame);
int32_t FXSWAP_SEEK(uint16_t hFile, int32_t offset, int16_t origin);
int32_t FXSWAP_READ(uint16_t hFile, FarPtr buffer, int32_t count);
int32_t FXSWAP_WRITE(uint16_t hFile, FarPtr buffer, int32_t count);

// Bilevel lines.
void FXBITS_EXPAND(FarPtr source, FarPtr destination, int16_t count);
void FXBITS_PACK(FarPtr source, FarPtr destination, int16_t count);

// Scaled row copies (rows 0 and 1 of alpfnFxPixelOps) and their dispatch.
void FXCOPYROW_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROW_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROW_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
void FXCOPYROWMASK_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                     FarPtr mask);
void FXCOPYROWMASK_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask);
void FXCOPYROWMASK_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask);
void FXFRAME_COPYROW(FarPtr frame, FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count,
                     int32_t step);

} // namespace fx
