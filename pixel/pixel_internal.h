// pixel_internal.h: what the pixel-type operation files share: the colour
// rules on native bytes, the run resolver, and the routines of rows 2 to 7
// that optable.cpp gathers into alpfnFxPixelOps.
//
// The routines are named after the pixel type they serve: "grey" serves
// types 0 and 1, and type 2 wherever it behaves like them (rows 2, 5, 6, 7);
// "indexed" is type 2 in rows 3 and 4; "rgb" type 3; "cmyk" type 4.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "arith16.hpp"
#include "fxinterface.h"
#include "fxrecords.h"

namespace fx::pixel {

using Color = std::array<uint8_t, 3>;
using InkBytes = std::array<uint8_t, 4>;

// Pixel sizes as the operations see them; pixel values are 4 bytes apart.
inline constexpr uint32_t kByteBytes = 1;
inline constexpr uint32_t kRgbBytes = 3;
inline constexpr uint32_t kCmykBytes = 4;
inline constexpr uint32_t kValueBytes = 4;

// The colour rules, on bytes already in hand.
uint8_t lightness(const uint8_t *color);
InkBytes to_cmyk(uint8_t c0, uint8_t c1, uint8_t c2);
Color from_cmyk(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t k);

// Native address of a run of `count` items of `item_bytes` each at `p`, or
// null when the count is zero or less or the run does not lie in one block.
inline uint8_t *resolve_run(FarPtr p, int16_t count, uint32_t item_bytes)
{
    if (count <= 0)
        return nullptr;
    return win16::resolve(p, fx16::widen_u(fx16::as_u16(count)) * item_bytes);
}

// The three bytes of the _FXCOLOR at `color`, or null.
inline const uint8_t *resolve_color(FarPtr color) { return win16::resolve(color, FXCOLOR_SIZE); }

// Writes a colour to the _FXCOLOR at `out`, when it resolves.
inline void store_color(FarPtr out, const Color &color)
{
    if (uint8_t *p = win16::resolve(out, FXCOLOR_SIZE))
        std::memcpy(p, color.data(), color.size());
}

// Reads the 32-bit pixel value at `value`; false when it does not resolve.
[[nodiscard]] inline bool load_value(FarPtr value, uint32_t &v)
{
    const uint8_t *p = win16::resolve(value, kValueBytes);
    if (p == nullptr)
        return false;
    v = win16::load_le32(p);
    return true;
}

// Row 2, FXOP_FROMCOLOR.
uint32_t from_color_grey(FarPtr frame, FarPtr color);
uint32_t from_color_rgb(FarPtr frame, FarPtr color);
uint32_t from_color_cmyk(FarPtr frame, FarPtr color);

// Row 3, FXOP_TOCOLOR.
void to_color_grey(FarPtr frame, FarPtr value, FarPtr color);
void to_color_indexed(FarPtr frame, FarPtr value, FarPtr color);
void to_color_rgb(FarPtr frame, FarPtr value, FarPtr color);
void to_color_cmyk(FarPtr frame, FarPtr value, FarPtr color);

// Row 4, FXOP_FILLCOLOR.
void fill_color_grey(FarPtr frame, FarPtr color, FarPtr destination, int16_t count);
void fill_color_indexed(FarPtr frame, FarPtr color, FarPtr destination, int16_t count);
void fill_color_rgb(FarPtr frame, FarPtr color, FarPtr destination, int16_t count);
void fill_color_cmyk(FarPtr frame, FarPtr color, FarPtr destination, int16_t count);

// Row 5, FXOP_UNPACKROW.
void unpack_row_grey(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
void unpack_row_rgb(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
void unpack_row_cmyk(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);

// Row 6, FXOP_PACKROW.
void pack_row_grey(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
void pack_row_rgb(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);
void pack_row_cmyk(FarPtr frame, FarPtr source, FarPtr destination, int16_t count);

// Row 7, FXOP_FILLVALUE.
void fill_value_grey(uint32_t value, FarPtr destination, int16_t count);
void fill_value_rgb(uint32_t value, FarPtr destination, int16_t count);
void fill_value_cmyk(uint32_t value, FarPtr destination, int16_t count);

} // namespace fx::pixel
