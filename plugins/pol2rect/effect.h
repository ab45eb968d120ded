// effect.h: the Polar To Rectangular effect's own entry point, over the
// framework it is built on (interface, pixel, frame and dialog layers, whose
// public headers this brings in).
#pragma once

#include <cstdint>

#include "dialog.h"
#include "frame.h"
#include "fxinterface.h"
#include "pixel.h"

namespace fx {

// The effect's one entry point of its own, ordinal 406: the transform over
// the record's rectangle. The others are the framework's (fxmodule.h).
int16_t FXAPPLYEFFECT(FarPtr parms);

} // namespace fx
