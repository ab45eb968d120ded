// effect_stubs.cpp: placeholders until the codec and row output land.
#include "effect.h"

namespace fx {

const uint8_t abExpand5[32] = {};
FxColor FXDECODEPIXEL(const uint8_t *, int16_t) { return FxColor{}; }
void FXENCODEPIXEL(FxColor, uint8_t *, int16_t) {}
int16_t FXREPORTPROGRESS(FarPtr, int16_t, int16_t, int16_t) { return 1; }

} // namespace fx
