// orientation.h: images shown the way their orientation tag says viewers
// show them. The codecs only report the tag (Metadata::orientation); the
// turn itself is written once here, over whole pixels of any size, and
// applied after decoding by a reader laid over the codec's.
//
//     std::unique_ptr<ImageReader> reader = read_as_shown(std::move(stored), "in.jpg");
//     // reader->info(): the shown size, the tag dropped, a note in conversions
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats.h"

namespace host::formats {

// Takes an orientation 1..8 (Exif and TIFF number them alike: 1 rows top
// to bottom and columns left to right, 2 mirrored, 3 half a turn, 4 flipped,
// 5 to 8 with rows and columns exchanged); returns whether showing it turns
// the picture by a quarter turn, exchanging its width and height.
constexpr bool swaps_sides(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// Takes an orientation 2..8; returns what showing it does to the stored
// pixels, for notes: "turned a quarter turn clockwise". Returns "" for
// any other value.
std::string describe_turn(uint16_t orientation);

// Takes a stored image held whole (pixels of `pixel_bytes` bytes each, one
// after another, rows top to bottom, no padding), its stored width and
// height, an orientation 1..8 and a row `y` of the image as shown; writes
// that row, shown-width pixels, to `row`. The shown width is the stored
// height when swaps_sides(orientation), else the stored width.
void shown_row(const uint8_t *stored, int32_t stored_width, int32_t stored_height, size_t pixel_bytes,
               uint16_t orientation, int32_t y, uint8_t *row);

// Takes a reader and the input's name for messages; returns a reader that
// gives each image of it as shown. An image whose orientation is 2..8 is
// decoded whole on its first row and then given turned: info() has the
// shown size, the resolution's x and y exchanged with the sides, no
// orientation (the output is written upright) and a sentence in
// conversions saying what was turned. Other images pass through as they
// are. An image too large to hold (max_buffered_bytes) fails on its first
// row, naming --no-orient.
std::unique_ptr<ImageReader> read_as_shown(std::unique_ptr<ImageReader> stored, const std::string &name);

} // namespace host::formats
