// geometry.h: the effect rectangle and background colour as fxhost apply's
// command line gives them: the rectangle as L,T,R,B, as WxH+X+Y, or as a
// centre and radii, the colour as hex or a name. The canvas they place the
// frames on is the host library's (hostkit/canvas.h).
//
//     Result<Rectangle> rect = parse_rectangle("200x200+700+-50");  // 700,-50,899,149
//     Result<Canvas> canvas = place(rect.value(), 800, 600, Crop::No);
//     // canvas->width 900, height 650, image_x 0, image_y 50, effect 700,0,899,199
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/byte_planes.h"
#include "hostkit/canvas.h"
#include "result.h"

namespace host {

// The canvas is the host library's; the command line gives its rectangle
// and colour.
using hostkit::Canvas;
using hostkit::CanvasRows;
using hostkit::Colour;
using hostkit::Crop;
using hostkit::place;
using hostkit::Rectangle;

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
Result<Colour> parse_colour(const std::string &text);

// Takes a --background value: what parse_colour takes, a 16-bit colour
// (#RRRRGGGGBBBB) or three decimals 0..1 ("0.5,0.5,0.5"); returns the colour
// at every precision, or the usage error naming them.
Result<hostkit::PreciseColour> parse_background(const std::string &text);

} // namespace host
