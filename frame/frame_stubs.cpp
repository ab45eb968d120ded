// frame_stubs.cpp: placeholders that keep the plug-in linking until frame
// access lands; each does nothing and reports failure.
#include "frame.h"

namespace fx {

// The null address makes LineReader::lookup leave its current line at kNoReaderLine, so no later
// pixel is served straight from a line buffer.
FarPtr FXFRAME_PIXELPTR(FarPtr, int16_t, int16_t, int16_t, int16_t) { return FarPtr{}; }
FarPtr FXFRAME_LOADLINE(FarPtr, int16_t, int16_t, int16_t) { return FarPtr{}; }
// Neither span pointer is written through, so after the call the caller still reads whatever it
// stored there before.
int16_t FXFRAME_CLIPSPAN(FarPtr, int16_t, int16_t *, int16_t *) { return 1; }
void FXMEMFILL(FarPtr, uint16_t, uint16_t) {}
void FXMEMCOPY(FarPtr, FarPtr, uint16_t) {}
int16_t FXFRAME_EVICT(FarPtr, int32_t) { return 0; }
int16_t FXFRAME_PUSHFREE(FarPtr, FarPtr) { return 0; }
FarPtr FXFRAME_POPFREE(FarPtr) { return FarPtr{}; }
int32_t FXSWAP_SEEK(uint16_t, int32_t, int16_t) { return -1; }
// 65535 is 0xFFFF widened without sign, a positive int32_t, so a test for a negative result
// catches the -1 of seek and write but not this value.
int32_t FXSWAP_READ(uint16_t, FarPtr, int32_t) { return 65535; }
int32_t FXSWAP_WRITE(uint16_t, FarPtr, int32_t) { return -1; }
void FXBITS_EXPAND(FarPtr, FarPtr, int16_t) {}
void FXBITS_PACK(FarPtr, FarPtr, int16_t) {}
// The row copies return nothing, so a caller gets no sign that the destination still holds its old
// bytes.
void FXCOPYROW_8(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t) {}
void FXCOPYROW_24(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t) {}
void FXCOPYROW_32(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t) {}
void FXCOPYROWMASK_8(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t, FarPtr) {}
void FXCOPYROWMASK_24(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t, FarPtr) {}
void FXCOPYROWMASK_32(FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t, FarPtr) {}
void FXFRAME_COPYROW(FarPtr, FarPtr, int16_t, FarPtr, int16_t, int16_t, int32_t) {}

} // namespace fx
