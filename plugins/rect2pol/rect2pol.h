// rect2pol.h: the "Rectangular To Polar" effect, the exact inverse of the
// polar-to-rectangular mapping. Its source rectangle holds a rectangular
// picture (column = direction step of a turn, row nTop + 2r = radius r); the
// destination rectangle gets the polar picture, each pixel looked up at the
// step and radius of its own direction and distance from the centre.
#pragma once

#include <cstdint>

#include "fxinterface.h"

namespace fx::rect2pol {

// The effect's FXAPPLYEFFECT: runs the transform over the record's whole
// rectangle. 1 when every row has been written (or there are no rows); 0
// when a fine table cannot be allocated, the rectangle does not fit the
// 16-bit arithmetic, the host asks to stop, the row buffer cannot hold a
// row, or a row cannot be written. Both table blocks are freed before it
// returns; the record and the frames stay the host's.
int16_t apply_effect(FarPtr parms);

} // namespace fx::rect2pol
