// blend.cpp: a model effect for the tests of fxhost map, built on the
// framework like any effect: each pixel of the rectangle becomes the mean
// of itself and its right-hand neighbour, byte by byte. Its results hold
// values no source pixel holds, so it has no index map.
#include <cstring>

#include "blend.h"
#include "fxrecords.hpp"

namespace fx {

int16_t FXAPPLYEFFECT(FarPtr parms)
{
    const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 0;
    const frame::EffectRect g = frame::EffectRect::of(record);
    if (g.top > g.bottom)
        return 1;
    if (!g.extent_fits())
        return 0;
    const size_t bytes = pixel::pixel_bytes(g.bytes_per_pixel);
    const bool done = frame::run_effect_rows(parms, g, [&](auto &reader, int32_t row, uint8_t *buffer) {
        const int16_t y = fx16::wrap_s16(row);
        for (int32_t i = 0; i < g.width; ++i) {
            const int16_t x = fx16::wrap_s16(g.left + i);
            uint8_t here[4] = {};
            if (const uint8_t *pixel = reader.fetch(x, y))
                std::memcpy(here, pixel, bytes);
            const uint8_t *right = reader.fetch(i + 1 < g.width ? fx16::wrap_s16(x + 1) : x, y);
            for (size_t b = 0; b < bytes; ++b)
                buffer[size_t(i) * bytes + b] = uint8_t((here[b] + (right != nullptr ? right[b] : here[b])) / 2);
        }
        reader.finish_row();
    });
    return done ? 1 : 0;
}

} // namespace fx
