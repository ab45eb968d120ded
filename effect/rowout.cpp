// rowout.cpp: placeholder row output until frame access lands.
#include "effect.h"

namespace fx {

int16_t FXFRAME_WRITEROW(FarPtr, int16_t, int16_t, int16_t, FarPtr, int16_t) { return 0; }
int32_t FXRATIO16(int32_t, int32_t) { return 0; }

} // namespace fx
