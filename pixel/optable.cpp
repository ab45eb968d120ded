// optable.cpp: the operation table. Rows 0 and 1 are the row copies of frame
// access; rows 2 to 7 are placeholders until the pixel-type operations land.
#include "optable.h"

#include "frame.h"

namespace fx {
namespace {

uint32_t from_color_stub(FarPtr, FarPtr) { return 0; }
void to_color_stub(FarPtr, FarPtr, FarPtr) {}
void fill_color_stub(FarPtr, FarPtr, FarPtr, int16_t) {}
void row_stub(FarPtr, FarPtr, FarPtr, int16_t) {}
void fill_value_stub(uint32_t, FarPtr, int16_t) {}

#define FX_ROW(a, b, c, d, e) as_routine(a), as_routine(b), as_routine(c), as_routine(d), as_routine(e)

} // namespace

const FxRoutine alpfnFxPixelOps[kPixelOpRows * kPixelTypes] = {
    FX_ROW(&FXCOPYROW_8, &FXCOPYROW_8, &FXCOPYROW_8, &FXCOPYROW_24, &FXCOPYROW_32),
    FX_ROW(&FXCOPYROWMASK_8, &FXCOPYROWMASK_8, &FXCOPYROWMASK_8, &FXCOPYROWMASK_24, &FXCOPYROWMASK_32),
    FX_ROW(&from_color_stub, &from_color_stub, &from_color_stub, &from_color_stub, &from_color_stub),
    FX_ROW(&to_color_stub, &to_color_stub, &to_color_stub, &to_color_stub, &to_color_stub),
    FX_ROW(&fill_color_stub, &fill_color_stub, &fill_color_stub, &fill_color_stub, &fill_color_stub),
    FX_ROW(&row_stub, &row_stub, &row_stub, &row_stub, &row_stub),
    FX_ROW(&row_stub, &row_stub, &row_stub, &row_stub, &row_stub),
    FX_ROW(&fill_value_stub, &fill_value_stub, &fill_value_stub, &fill_value_stub, &fill_value_stub),
};

} // namespace fx
