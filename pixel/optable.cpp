// optable.cpp: the operation table alpfnFxPixelOps, constant data complete
// at load: 8 rows of 5 routines, row-major, entry 5 x row + pixel type.
// Rows 0 and 1 are the scaled row copies; rows 2 to 7 are the colour
// conversions, fills, unpacks and packs. Types 0
// and 1 share every routine; type 2 shares them too except in rows 3 and 4,
// which read its palette.
#include "optable.h"

#include "pixel.h"
#include "pixel_internal.h"

namespace fx {
namespace {

using namespace pixel;

// Entries are address constants cast in place, so that the table is
// initialised statically and lies in read-only data, with no start-up code.
#define FX_ENTRY(fn) reinterpret_cast<FxRoutine>(fn)
#define FX_ROW(a, b, c, d, e) FX_ENTRY(a), FX_ENTRY(b), FX_ENTRY(c), FX_ENTRY(d), FX_ENTRY(e)

} // namespace

// Columns: FXPIXEL_BILEVEL, FXPIXEL_GREY, FXPIXEL_INDEXED, FXPIXEL_RGB, FXPIXEL_CMYK.
const FxRoutine alpfnFxPixelOps[kPixelOpRows * kPixelTypes] = {
    // FXOP_COPYROW
    FX_ROW(&FXCOPYROW_8, &FXCOPYROW_8, &FXCOPYROW_8, &FXCOPYROW_24, &FXCOPYROW_32),
    // FXOP_COPYROWMASK
    FX_ROW(&FXCOPYROWMASK_8, &FXCOPYROWMASK_8, &FXCOPYROWMASK_8, &FXCOPYROWMASK_24, &FXCOPYROWMASK_32),
    // FXOP_FROMCOLOR: an indexed frame gets the lightness, not a palette index.
    FX_ROW(&from_color_grey, &from_color_grey, &from_color_grey, &from_color_rgb, &from_color_cmyk),
    // FXOP_TOCOLOR
    FX_ROW(&to_color_grey, &to_color_grey, &to_color_indexed, &to_color_rgb, &to_color_cmyk),
    // FXOP_FILLCOLOR
    FX_ROW(&fill_color_grey, &fill_color_grey, &fill_color_indexed, &fill_color_rgb, &fill_color_cmyk),
    // FXOP_UNPACKROW
    FX_ROW(&unpack_row_grey, &unpack_row_grey, &unpack_row_grey, &unpack_row_rgb, &unpack_row_cmyk),
    // FXOP_PACKROW
    FX_ROW(&pack_row_grey, &pack_row_grey, &pack_row_grey, &pack_row_rgb, &pack_row_cmyk),
    // FXOP_FILLVALUE
    FX_ROW(&fill_value_grey, &fill_value_grey, &fill_value_grey, &fill_value_rgb, &fill_value_cmyk),
};

#undef FX_ROW
#undef FX_ENTRY

} // namespace fx
