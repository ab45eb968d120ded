// geometry.h: where fxhost apply runs the effect. The command line gives an
// effect rectangle (as L,T,R,B, as WxH+X+Y, or as a centre and radii) and a
// background colour; the rectangle may reach past the image as long as it
// overlaps it. The plug-in must never be asked for a pixel outside its
// frames, so the frames cover the union of the image and the rectangle (the
// canvas): what lies outside the image is filled with the background colour
// (and, in an alpha plane, with 0, transparent), the effect runs on the
// rectangle moved into the canvas's coordinates, and the image's area, or
// with --crop the rectangle's, is written back. The effect depends only on
// where the rectangle lies within the frames, so moving both is exact.
//
//     Result<Rectangle> rect = parse_rectangle("200x200+700+-50");  // 700,-50,899,149
//     Result<Canvas> canvas = place(rect.value(), 800, 600, Crop::No);
//     // canvas->width 900, height 650, image_x 0, image_y 50, effect 700,0,899,199
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "rectangle.h"
#include "result.h"

namespace host {

// A decimal integer from low to high, written plainly: an optional minus
// sign and digits, nothing else (no blanks, no plus sign).
std::optional<int64_t> parse_int(const std::string &text, int64_t low, int64_t high);
std::vector<std::string> split(const std::string &text, char separator);

// "L,T,R,B" (inclusive corners) or "WxH+X+Y" (size and top-left corner;
// each offset signed with '+' or '-'); a usage error naming both forms.
Result<Rectangle> parse_rectangle(const std::string &text);
// --centre "X,Y" and --radius "R" or "RX,RY": the rectangle
// (X-RX, Y-RY, X+RX, Y+RY).
Result<Rectangle> rectangle_from_centre(const std::string &centre, const std::string &radius);

// The background colour as colour bytes 0, 1, 2: "#RRGGBB", "RRGGBB" or
// one of the 16 basic colour names of the web (black, silver, gray, white,
// maroon, red, purple, fuchsia, green, lime, olive, yellow, navy, blue,
// teal, aqua), in any case.
struct Colour {
    uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
};
Result<Colour> parse_colour(const std::string &text);

enum class Crop { No, Yes };

// The frames' extent and what lies where in it, in frame coordinates.
struct Canvas {
    int32_t width = 0, height = 0;    // the union of the image and the rectangle
    int32_t image_x = 0, image_y = 0; // the image's top-left corner
    int32_t image_width = 0, image_height = 0;
    Rectangle effect; // the rectangle the plug-in is given
    Rectangle output; // what is written: the image, or with Crop::Yes the rectangle
    // True when the frames are the image itself (the rectangle inside it).
    bool is_image() const { return width == image_width && height == image_height; }
};

// Takes the rectangle in image coordinates and the image's size; returns
// the canvas, or a usage error when the rectangle is empty or does not
// overlap the image (the message gives the valid range).
Result<Canvas> place(const Rectangle &rect, int32_t image_width, int32_t image_height, Crop crop);

// Rows of the canvas in the frames' stored-line layouts (formats.h).
class CanvasRows {
public:
    // `palette` is the image's (indexed only); `alpha_plane` makes the rows
    // those of the alpha plane (grey, filled with 0).
    CanvasRows(const Canvas &canvas, formats::PixelType type, const std::vector<formats::PaletteEntry> &palette,
               const Colour &background, bool alpha_plane);
    // A canvas row that lies wholly outside the image.
    const uint8_t *fill_row() const { return m_fill.data(); }
    // The canvas row holding image row `image_row` (the image's width in
    // its layout); valid until the next call.
    const uint8_t *place(const uint8_t *image_row);
    // Takes `count` pixels from column `x` of a canvas row into `out`
    // (row_bytes(type, count) bytes).
    void take(const uint8_t *canvas_row, int32_t x, int32_t count, uint8_t *out) const;

private:
    formats::PixelType m_type;
    int32_t m_image_x;
    int32_t m_image_width;
    std::vector<uint8_t> m_fill;
    std::vector<uint8_t> m_row;
};

// The stored byte a frame of `type` holds for the background outside the
// image: the bytes the effect's own encoder makes of the colour (three
// bytes; four bytes the complements and no black; one byte the lightness,
// taken at 0x80 for a bilevel bit), and for an indexed frame the palette's
// nearest entry (least sum of squared differences, the lowest index of
// equals).
std::vector<uint8_t> background_pixel(formats::PixelType type, const std::vector<formats::PaletteEntry> &palette,
                                      const Colour &background);

} // namespace host
