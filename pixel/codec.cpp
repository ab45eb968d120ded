// codec.cpp: the pixel codec of an effect's row buffer: a pixel of the row
// buffer's format (one, two, three or four bytes, chosen by nBytesPerPixel)
// to a colour and back, and the table of 5-bit channel values of the
// two-byte format. A transform decodes every source pixel it fetches and
// encodes every destination pixel, the background colour included.
#include "pixel.h"

namespace fx {

// 8 v for v = 0..30 and 255 for 31, so that every v survives a shift right
// by 3 and full intensity stays full.
const uint8_t abExpand5[32] = {
    0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120,
    128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 255,
};

FxColor FXDECODEPIXEL(const uint8_t *pixel, int16_t nBytesPerPixel)
{
    return pixel::decode_pixel(pixel, nBytesPerPixel);
}

void FXENCODEPIXEL(FxColor color, uint8_t *pixel, int16_t nBytesPerPixel)
{
    pixel::encode_pixel(color, pixel, nBytesPerPixel);
}

} // namespace fx
