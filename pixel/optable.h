// optable.h: the pixel-type operation table alpfnFxPixelOps: 8 operations by
// 5 pixel types, row-major, entry 5 x row + type. Code that handles pixels
// takes its routine from here and never branches on the pixel type itself.
//
//     auto *copy = fx::pixel_op<fx::FxCopyRowFn>(fx::FXOP_COPYROW, pixel_type);
//     copy(source, 0, destination, first, count, step);
#pragma once

#include <cstdint>

#include "fxinterface.h"

namespace fx {

enum FxOperation : int {
    FXOP_COPYROW = 0,
    FXOP_COPYROWMASK = 1,
    FXOP_FROMCOLOR = 2,
    FXOP_TOCOLOR = 3,
    FXOP_FILLCOLOR = 4,
    FXOP_UNPACKROW = 5,
    FXOP_PACKROW = 6,
    FXOP_FILLVALUE = 7,
};
inline constexpr int kPixelOpRows = 8;
inline constexpr int kPixelTypes = 5;

// The routine types of the rows. Colours (_FXCOLOR) and pixel values are
// reached through far pointers; counts are pixels.
using FxCopyRowFn = void(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step);
using FxCopyRowMaskFn = void(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                             FarPtr mask);
using FxFromColorFn = uint32_t(FarPtr frame, FarPtr color);
using FxToColorFn = void(FarPtr frame, FarPtr value, FarPtr color);
using FxFillColorFn = void(FarPtr frame, FarPtr color, FarPtr destination, int16_t count);
using FxUnpackRowFn = void(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
using FxPackRowFn = void(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
using FxFillValueFn = void(uint32_t value, FarPtr destination, int16_t count);

// One entry: a routine of its row's type, stored untyped.
using FxRoutine = void (*)();

extern const FxRoutine alpfnFxPixelOps[kPixelOpRows * kPixelTypes];

// The routine of `row` for pixel type `type`, as its row's function type.
template <class Fn> inline Fn *pixel_op(int row, int16_t type)
{
    return reinterpret_cast<Fn *>(alpfnFxPixelOps[kPixelTypes * row + type]);
}

template <class Fn> inline FxRoutine as_routine(Fn *fn) { return reinterpret_cast<FxRoutine>(fn); }

} // namespace fx
