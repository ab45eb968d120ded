// blend.h: the model blending effect's own entry point (blend.cpp).
#pragma once

#include <cstdint>

#include "dialog.h"
#include "frame.h"
#include "fxinterface.h"
#include "pixel.h"

namespace fx {

int16_t FXAPPLYEFFECT(FarPtr parms);

} // namespace fx
