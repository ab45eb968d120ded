// canvas.cpp: the canvas the frames are built over, and its rows
// (canvas.h).
#include "hostkit/canvas.h"

#include <algorithm>
#include <cstring>

#include "fxfacts.h"

namespace hostkit {
namespace {

// Works out a canvas large enough for both an image and an effect rectangle that may reach past
// its edges, and makes and cuts the canvas's pixel rows. place turns the rectangle from image to
// canvas coordinates and says which part is the output. CanvasRows, built from that canvas, keeps
// a background row and a working row; its place method lays an image row into the working row, and
// take cuts a span out of any canvas row. Bilevel rows are packed bits and go through a bitwise
// copy, as the image need not start on a byte boundary.
Error usage(const std::string &text) { return Error(text, kExitUsage); }

std::string range(int64_t low, int64_t high) { return std::to_string(low) + ".." + std::to_string(high); }

// Copies `count` packed bits from bit `from` of `source` to bit `to` of
// `destination`, most significant bit first.
void copy_bits(const uint8_t *source, int32_t from, uint8_t *destination, int32_t to, int32_t count)
{
    // Goes bit by bit, so the two offsets may be aligned differently, and destination bits outside
    // the span keep their values. Bit 10 is in byte 1 under the mask 0x20.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = from + i, d = to + i;
        const bool set = (source[s / 8] >> (7 - s % 8)) & 1;
        const auto mask = static_cast<uint8_t>(0x80 >> (d % 8));
        destination[d / 8] = static_cast<uint8_t>(set ? destination[d / 8] | mask : destination[d / 8] & ~mask);
    }
}

} // namespace

// Bilevel falls under the 1 here, so line_bytes has to test for it before multiplying.
size_t pixel_bytes(int16_t pixel_type) { return pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1; }

size_t line_bytes(int16_t pixel_type, int64_t width)
{
    const auto pixels = static_cast<size_t>(width > 0 ? width : 0);
    // Packed rows round up to whole bytes: 10 bilevel pixels take 2 bytes, 10 RGB pixels 30.
    return pixel_type == FXPIXEL_BILEVEL ? (pixels + 7) / 8 : pixels * pixel_bytes(pixel_type);
}

// Rectangle bounds are inclusive. For an image 100 wide and a rectangle from x -10 to 49, the
// canvas is 110 wide, the image starts at x 10 and the effect runs from 0 to 59.
Result<Canvas> place(const Rectangle &rect, int32_t image_width, int32_t image_height, Crop crop)
{
    if (rect.left > rect.right)
        return usage("the rectangle " + rect.text() + " is empty: R must be at least L (" + std::to_string(rect.left) +
                     ")");
    if (rect.top > rect.bottom)
        return usage("the rectangle " + rect.text() + " is empty: B must be at least T (" + std::to_string(rect.top) +
                     ")");
    const std::string image = std::to_string(image_width) + " x " + std::to_string(image_height) + " image";
    // One shared column is enough; the rectangle may otherwise lie outside the image.
    if (rect.right < 0 || rect.left >= image_width)
        return usage("the rectangle " + rect.text() + " does not overlap the " + image + ": its x runs " +
                     range(rect.left, rect.right) + ", and some x must be 0.." + std::to_string(image_width - 1));
    if (rect.bottom < 0 || rect.top >= image_height)
        return usage("the rectangle " + rect.text() + " does not overlap the " + image + ": its y runs " +
                     range(rect.top, rect.bottom) + ", and some y must be 0.." + std::to_string(image_height - 1));
    // The union of image and rectangle, still in image coordinates. 64 bits keep the differences
    // below from overflowing when corners lie far apart.
    const int64_t left = std::min<int64_t>(0, rect.left), top = std::min<int64_t>(0, rect.top);
    const int64_t right = std::max<int64_t>(image_width - 1, rect.right);
    const int64_t bottom = std::max<int64_t>(image_height - 1, rect.bottom);
    Canvas canvas;
    // The caller refuses sizes over the interface's limits; a span wider
    // than 32 bits can hold (corners near both ends of the range) is kept
    // at the largest, which is refused as well.
    canvas.width = static_cast<int32_t>(std::min<int64_t>(right - left + 1, INT32_MAX));
    canvas.height = static_cast<int32_t>(std::min<int64_t>(bottom - top + 1, INT32_MAX));
    canvas.image_x = static_cast<int32_t>(-left);
    canvas.image_y = static_cast<int32_t>(-top);
    canvas.image_width = image_width;
    canvas.image_height = image_height;
    // Subtracting the canvas's corner turns image coordinates into canvas coordinates.
    canvas.effect = Rectangle{static_cast<int32_t>(rect.left - left), static_cast<int32_t>(rect.top - top),
                              static_cast<int32_t>(rect.right - left), static_cast<int32_t>(rect.bottom - top)};
    // A cropped output is the whole rectangle, background included where it leaves the image;
    // otherwise the output is exactly the image's area.
    canvas.output = crop == Crop::Yes ? canvas.effect
                                      : Rectangle{canvas.image_x, canvas.image_y, canvas.image_x + image_width - 1,
                                                  canvas.image_y + image_height - 1};
    return canvas;
}

std::vector<uint8_t> background_pixel(int16_t type, const std::vector<uint8_t> &palette, const Colour &background)
{
    uint8_t pixel[4] = {};
    const unsigned bytes =
        fx_background_pixel(type, background.bytes, palette.data(), static_cast<int>(palette.size() / 3), pixel);
    // When no pixel could be made, one zero byte is returned, so callers can read the first byte
    // and step by the size without looping forever.
    return bytes == 0 ? std::vector<uint8_t>{0} : std::vector<uint8_t>(pixel, pixel + bytes);
}

// An alpha plane is handled as grey whatever type is passed, and its fill stays 0.
CanvasRows::CanvasRows(const Canvas &canvas, int16_t type, const std::vector<uint8_t> &palette,
                       const Colour &background, bool alpha_plane)
    : m_type(alpha_plane ? FXPIXEL_GREY : type), m_image_x(canvas.image_x), m_image_width(canvas.image_width)
{
    m_fill.assign(line_bytes(m_type, canvas.width), 0);
    if (alpha_plane) {
        // Outside the image there is nothing to see: transparent.
    } else if (m_type == FXPIXEL_BILEVEL) {
        if (background_pixel(m_type, palette, background)[0] != 0) {
            std::fill(m_fill.begin(), m_fill.end(), uint8_t{0xFF});
            // For a width of 10 the last byte becomes 0xC0, its two real pixels set and six pad
            // bits clear.
            if (canvas.width % 8 != 0) // pad bits read as 0
                m_fill.back() = static_cast<uint8_t>(0xFF << (8 - canvas.width % 8));
        }
    } else {
        const std::vector<uint8_t> pixel = background_pixel(m_type, palette, background);
        for (size_t at = 0; at < m_fill.size(); at += pixel.size())
            std::memcpy(&m_fill[at], pixel.data(), pixel.size());
    }
    // The working row starts as background. Only the image's span is overwritten later, so the
    // margins stay right for each row, and m_fill stays whole for rows without image.
    m_row = m_fill;
}

std::vector<uint8_t> CanvasRows::fill_pixel() const
{
    // Gives a bilevel pixel as a full byte, 0xFF or 0, instead of a single bit.
    if (m_type == FXPIXEL_BILEVEL)
        return {static_cast<uint8_t>((m_fill[0] & 0x80) != 0 ? 0xFF : 0)};
    return {m_fill.begin(), m_fill.begin() + static_cast<ptrdiff_t>(pixel_bytes(m_type))};
}

// The returned pointer is to the one working row, so its contents last only until the next call.
const uint8_t *CanvasRows::place(const uint8_t *image_row)
{
    if (m_type == FXPIXEL_BILEVEL) {
        copy_bits(image_row, 0, m_row.data(), m_image_x, m_image_width);
    } else if (image_row != image_area()) {
        // Skipped when the caller has already written the row in place through image_area, as
        // memcpy must not be given overlapping memory.
        std::memcpy(image_area(), image_row, static_cast<size_t>(m_image_width) * pixel_bytes(m_type));
    }
    return m_row.data();
}

uint8_t *CanvasRows::image_area()
{
    // A bilevel image may begin in the middle of a byte, so there is no pointer to offer.
    return m_type == FXPIXEL_BILEVEL ? nullptr : m_row.data() + static_cast<size_t>(m_image_x) * pixel_bytes(m_type);
}

// `x` is a canvas column; the caller must keep x + count within the row.
void CanvasRows::take(const uint8_t *canvas_row, int32_t x, int32_t count, uint8_t *out) const
{
    if (m_type == FXPIXEL_BILEVEL) {
        // Clears the pad bits, which copy_bits leaves alone.
        std::memset(out, 0, line_bytes(m_type, count));
        copy_bits(canvas_row, x, out, 0, count);
    } else {
        const size_t bytes = pixel_bytes(m_type);
        std::memcpy(out, canvas_row + static_cast<size_t>(x) * bytes, static_cast<size_t>(count) * bytes);
    }
}

} // namespace hostkit
