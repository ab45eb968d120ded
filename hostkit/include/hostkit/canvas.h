// canvas.h: where an effect runs. A front end gives an effect rectangle in
// image coordinates and a background colour; the rectangle may reach past
// the image as long as it overlaps it. The plug-in must never be asked for a
// pixel outside its frames, so the frames cover the union of the image and
// the rectangle (the canvas): what lies outside the image is filled with the
// background colour (and, in an alpha plane, with 0, transparent), the
// effect runs on the rectangle moved into the canvas's coordinates, and the
// image's area, or when cropping the rectangle's, is taken back. The effect
// depends only on where the rectangle lies within the frames, so moving both
// is exact.
//
//     Result<Canvas> canvas = hostkit::place({700, -50, 899, 149}, 800, 600, Crop::No);
//     // canvas->width 900, height 650, image_x 0, image_y 50, effect 700,0,899,199
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/result.h"

namespace hostkit {

// An effect rectangle in inclusive frame coordinates, as the effect-run
// record takes it (nLeft, nTop, nRight, nBottom). Held in 32 bits so that a
// rectangle a user gives can be checked before it is narrowed to the
// record's 16-bit fields.
struct Rectangle {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int64_t width() const { return int64_t{right} - left + 1; }
    int64_t height() const { return int64_t{bottom} - top + 1; }
    bool empty() const { return left > right || top > bottom; }
    // Wholly inside a width x height image.
    bool inside(int32_t image_width, int32_t image_height) const
    {
        return left >= 0 && top >= 0 && right < image_width && bottom < image_height;
    }
    // "L,T,R,B".
    std::string text() const
    {
        return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
               std::to_string(bottom);
    }
};

// The background colour as colour bytes 0, 1, 2 (clrBackground).
struct Colour {
    uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
};

enum class Crop { No, Yes };

// The frames' extent and what lies where in it, in frame coordinates.
struct Canvas {
    int32_t width = 0, height = 0;    // the union of the image and the rectangle
    int32_t image_x = 0, image_y = 0; // the image's top-left corner
    int32_t image_width = 0, image_height = 0;
    Rectangle effect; // the rectangle the plug-in is given
    Rectangle output; // what is taken back: the image, or with Crop::Yes the rectangle
    // True when the frames are the image itself (the rectangle inside it).
    bool is_image() const { return width == image_width && height == image_height; }
};

// Takes the rectangle in image coordinates and the image's size; returns
// the canvas, or a usage error when the rectangle is empty or does not
// overlap the image (the message gives the valid range). The caller checks
// the canvas's size against the interface's limits.
Result<Canvas> place(const Rectangle &rect, int32_t image_width, int32_t image_height, Crop crop);

// The interface's sizes (fxfacts.h) as sizes: bytes of one stored line of
// `width` pixels of `pixel_type` (FXPIXEL_*; bilevel packed 8 to a byte),
// and of one pixel.
size_t line_bytes(int16_t pixel_type, int64_t width);
size_t pixel_bytes(int16_t pixel_type);

// The stored pixel a frame of `pixel_type` holds for the background outside
// the image, as the interface encodes it (fx_background_pixel): the bytes
// the effect's own encoder makes of the colour, a bilevel bit from the
// lightness, for an indexed frame the nearest entry of `palette` (3 bytes
// an entry).
std::vector<uint8_t> background_pixel(int16_t pixel_type, const std::vector<uint8_t> &palette,
                                      const Colour &background);

// Rows of the canvas in the frames' stored-line layouts.
class CanvasRows {
public:
    // `palette` is the image's (indexed only, 3 bytes an entry);
    // `alpha_plane` makes the rows those of the alpha plane (grey, filled
    // with 0).
    CanvasRows(const Canvas &canvas, int16_t pixel_type, const std::vector<uint8_t> &palette, const Colour &background,
               bool alpha_plane);
    // A canvas row that lies wholly outside the image.
    const uint8_t *fill_row() const { return m_fill.data(); }
    // One stored pixel of the fill: the background's (or 0 in an alpha
    // plane); for bilevel rows a byte, 0xFF when light.
    std::vector<uint8_t> fill_pixel() const;
    // The canvas row holding image row `image_row` (the image's width in
    // its layout); valid until the next call.
    const uint8_t *place(const uint8_t *image_row);
    // Where place() puts an image row in the canvas row (the image's width
    // from its column), for a row decoded there: place() then copies
    // nothing. Null for bilevel rows, whose image may start inside a byte.
    uint8_t *image_area();
    // Takes `count` pixels from column `x` of a canvas row into `out`
    // (line_bytes(type, count) bytes).
    void take(const uint8_t *canvas_row, int32_t x, int32_t count, uint8_t *out) const;

private:
    int16_t m_type;
    int32_t m_image_x;
    int32_t m_image_width;
    std::vector<uint8_t> m_fill;
    std::vector<uint8_t> m_row;
};

} // namespace hostkit
