// effect_stubs.cpp: placeholders until the codec and row output land.
#include "effect.h"

namespace fx {

const uint8_t abExpand5[32] = {};
FxColor FXDECODEPIXEL(const uint8_t *, int16_t) { return FxColor{}; }
void FXENCODEPIXEL(FxColor, uint8_t *, int16_t) {}
int16_t FXFRAME_WRITEROW(FarPtr, int16_t, int16_t, int16_t, FarPtr, int16_t) { return 0; }
int32_t FXRATIO16(int32_t, int32_t) { return 0; }
int16_t FXREPORTPROGRESS(FarPtr, int16_t, int16_t, int16_t) { return 1; }

} // namespace fx
