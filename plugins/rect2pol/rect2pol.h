// rect2pol.h: the "Rectangular To Polar" effect, the exact inverse of the
// polar-to-rectangular mapping: its own entry point over the framework it is
// built on (interface, pixel, frame and dialog layers, whose public headers
// this brings in).
//
// Its source rectangle holds a rectangular picture (column = direction step
// of a turn, row nTop + 2r = radius r); the destination rectangle gets the
// polar picture, each pixel looked up at the step and radius of its own
// direction and distance from the centre.
#pragma once

#include <cstdint>

#include "dialog.h"
#include "frame.h"
#include "fxinterface.h"
#include "pixel.h"

namespace fx {

// The effect's one entry point of its own, ordinal 406: the transform over
// the record's whole rectangle; the others are the framework's
// (fxmodule.h). 1 when every row has been written (or there are no rows); 0
// when a fine table cannot be allocated, the rectangle does not fit the
// 16-bit arithmetic, the host asks to stop, the row buffer cannot hold a
// row, or a row cannot be written. Both table blocks are freed before it
// returns.
int16_t FXAPPLYEFFECT(FarPtr parms);

} // namespace fx
