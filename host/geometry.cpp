// geometry.cpp: the effect rectangle and background colour of the command
// line, and the canvas the frames are built over (geometry.h).
#include "geometry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace host {
namespace {

Error usage(const std::string &text) { return Error(text, kExitUsage); }

std::string range(int64_t low, int64_t high) { return std::to_string(low) + ".." + std::to_string(high); }

// "WxH+X+Y": a positive size, then two signed offsets.
std::optional<Rectangle> parse_geometry(const std::string &text)
{
    const size_t by = text.find('x');
    if (by == std::string::npos)
        return std::nullopt;
    const size_t x_sign = text.find_first_of("+-", by + 1);
    if (x_sign == std::string::npos)
        return std::nullopt;
    const size_t y_sign = text.find_first_of("+-", x_sign + (text.compare(x_sign, 2, "+-") == 0 ? 2 : 1));
    if (y_sign == std::string::npos)
        return std::nullopt;
    const std::optional<int64_t> width = parse_int(text.substr(0, by), 1, 65535);
    const std::optional<int64_t> height = parse_int(text.substr(by + 1, x_sign - by - 1), 1, 65535);
    // A '+' starts an offset; its digits follow plainly (as parse_int takes
    // them), and "+-5" is read as -5 like "-5".
    const auto offset = [&text](size_t sign, size_t end) -> std::optional<int64_t> {
        std::string digits = text.substr(sign + 1, end == std::string::npos ? std::string::npos : end - sign - 1);
        if (text[sign] == '-')
            digits = "-" + digits;
        return parse_int(digits, -65535, 65535);
    };
    const std::optional<int64_t> x = offset(x_sign, y_sign), y = offset(y_sign, std::string::npos);
    if (!width || !height || !x || !y)
        return std::nullopt;
    return Rectangle{static_cast<int32_t>(*x), static_cast<int32_t>(*y), static_cast<int32_t>(*x + *width - 1),
                     static_cast<int32_t>(*y + *height - 1)};
}

struct NamedColour {
    const char *name;
    uint8_t r, g, b;
};

constexpr NamedColour kNamedColours[] = {
    {"black", 0x00, 0x00, 0x00},  {"silver", 0xC0, 0xC0, 0xC0},  {"gray", 0x80, 0x80, 0x80},
    {"white", 0xFF, 0xFF, 0xFF},  {"maroon", 0x80, 0x00, 0x00},  {"red", 0xFF, 0x00, 0x00},
    {"purple", 0x80, 0x00, 0x80}, {"fuchsia", 0xFF, 0x00, 0xFF}, {"green", 0x00, 0x80, 0x00},
    {"lime", 0x00, 0xFF, 0x00},   {"olive", 0x80, 0x80, 0x00},   {"yellow", 0xFF, 0xFF, 0x00},
    {"navy", 0x00, 0x00, 0x80},   {"blue", 0x00, 0x00, 0xFF},    {"teal", 0x00, 0x80, 0x80},
    {"aqua", 0x00, 0xFF, 0xFF},
};

// Copies `count` packed bits from bit `from` of `source` to bit `to` of
// `destination`, most significant bit first.
void copy_bits(const uint8_t *source, int32_t from, uint8_t *destination, int32_t to, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = from + i, d = to + i;
        const bool set = (source[s / 8] >> (7 - s % 8)) & 1;
        const auto mask = static_cast<uint8_t>(0x80 >> (d % 8));
        destination[d / 8] = static_cast<uint8_t>(set ? destination[d / 8] | mask : destination[d / 8] & ~mask);
    }
}

size_t pixel_bytes(formats::PixelType type)
{
    return type == formats::PixelType::Rgb ? 3 : type == formats::PixelType::Cmyk ? 4 : 1;
}

} // namespace

std::optional<int64_t> parse_int(const std::string &text, int64_t low, int64_t high)
{
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 18)
        return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    if (text[0] == '-')
        value = -value;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

Result<Rectangle> parse_rectangle(const std::string &text)
{
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() == 1) {
        if (std::optional<Rectangle> geometry = parse_geometry(text))
            return *geometry;
    } else if (parts.size() == 4) {
        int32_t corners[4] = {};
        bool ok = true;
        for (size_t p = 0; ok && p < 4; ++p) {
            const std::optional<int64_t> corner = parse_int(parts[p], INT32_MIN, INT32_MAX);
            ok = corner.has_value();
            corners[p] = static_cast<int32_t>(corner.value_or(0));
        }
        if (ok)
            return Rectangle{corners[0], corners[1], corners[2], corners[3]};
    }
    return usage("--rect takes four integers L,T,R,B or a size and corner WxH+X+Y, not '" + text + "'");
}

Result<Rectangle> rectangle_from_centre(const std::string &centre, const std::string &radius)
{
    const std::vector<std::string> at = split(centre, ',');
    std::optional<int64_t> x, y;
    if (at.size() == 2) {
        x = parse_int(at[0], -65535, 65535);
        y = parse_int(at[1], -65535, 65535);
    }
    if (!x || !y)
        return usage("--centre takes two integers X,Y, not '" + centre + "'");
    const std::vector<std::string> radii = split(radius, ',');
    std::optional<int64_t> rx, ry;
    if (radii.size() == 1) {
        rx = ry = parse_int(radii[0], 0, 32767);
    } else if (radii.size() == 2) {
        rx = parse_int(radii[0], 0, 32767);
        ry = parse_int(radii[1], 0, 32767);
    }
    if (!rx || !ry)
        return usage("--radius takes R or RX,RY, each 0..32767, not '" + radius + "'");
    return Rectangle{static_cast<int32_t>(*x - *rx), static_cast<int32_t>(*y - *ry), static_cast<int32_t>(*x + *rx),
                     static_cast<int32_t>(*y + *ry)};
}

Result<Colour> parse_colour(const std::string &text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const NamedColour &named : kNamedColours)
        if (lower == named.name)
            return Colour{{named.r, named.g, named.b}};
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return usage("--background takes #RRGGBB, RRGGBB or a colour name (black, silver, gray, white, maroon, red, "
                     "purple, fuchsia, green, lime, olive, yellow, navy, blue, teal, aqua), not '" +
                     text + "'");
    Colour colour;
    for (int c = 0; c < 3; ++c)
        colour.bytes[c] = static_cast<uint8_t>(std::stoul(hex.substr(2 * static_cast<size_t>(c), 2), nullptr, 16));
    return colour;
}

Result<Canvas> place(const Rectangle &rect, int32_t image_width, int32_t image_height, Crop crop)
{
    if (rect.left > rect.right)
        return usage("the rectangle " + rect.text() + " is empty: R must be at least L (" + std::to_string(rect.left) +
                     ")");
    if (rect.top > rect.bottom)
        return usage("the rectangle " + rect.text() + " is empty: B must be at least T (" + std::to_string(rect.top) +
                     ")");
    const std::string image = std::to_string(image_width) + " x " + std::to_string(image_height) + " image";
    if (rect.right < 0 || rect.left >= image_width)
        return usage("the rectangle " + rect.text() + " does not overlap the " + image + ": its x runs " +
                     range(rect.left, rect.right) + ", and some x must be 0.." + std::to_string(image_width - 1));
    if (rect.bottom < 0 || rect.top >= image_height)
        return usage("the rectangle " + rect.text() + " does not overlap the " + image + ": its y runs " +
                     range(rect.top, rect.bottom) + ", and some y must be 0.." + std::to_string(image_height - 1));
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
    canvas.effect = Rectangle{static_cast<int32_t>(rect.left - left), static_cast<int32_t>(rect.top - top),
                              static_cast<int32_t>(rect.right - left), static_cast<int32_t>(rect.bottom - top)};
    canvas.output = crop == Crop::Yes ? canvas.effect
                                      : Rectangle{canvas.image_x, canvas.image_y, canvas.image_x + image_width - 1,
                                                  canvas.image_y + image_height - 1};
    return canvas;
}

std::vector<uint8_t> background_pixel(formats::PixelType type, const std::vector<formats::PaletteEntry> &palette,
                                      const Colour &background)
{
    const uint8_t *c = background.bytes;
    const auto lightness = [c] {
        const int high = std::max({c[0], c[1], c[2]}), low = std::min({c[0], c[1], c[2]});
        return static_cast<uint8_t>((high + low) / 2);
    };
    switch (type) {
    case formats::PixelType::Rgb: return {c[0], c[1], c[2]};
    case formats::PixelType::Cmyk:
        return {static_cast<uint8_t>(255 - c[0]), static_cast<uint8_t>(255 - c[1]), static_cast<uint8_t>(255 - c[2]),
                0};
    case formats::PixelType::Indexed: {
        uint8_t best = 0;
        int64_t best_distance = INT64_MAX;
        for (size_t i = 0; i < palette.size(); ++i) {
            const int dr = palette[i].r - c[0], dg = palette[i].g - c[1], db = palette[i].b - c[2];
            const int64_t distance = int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db;
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<uint8_t>(i);
            }
        }
        return {best};
    }
    case formats::PixelType::Bilevel: return {static_cast<uint8_t>(lightness() >= 0x80 ? 1 : 0)};
    case formats::PixelType::Grey: return {lightness()};
    }
    return {0};
}

CanvasRows::CanvasRows(const Canvas &canvas, formats::PixelType type, const std::vector<formats::PaletteEntry> &palette,
                       const Colour &background, bool alpha_plane)
    : m_type(alpha_plane ? formats::PixelType::Grey : type), m_image_x(canvas.image_x),
      m_image_width(canvas.image_width)
{
    m_fill.assign(formats::row_bytes(m_type, canvas.width), 0);
    if (alpha_plane) {
        // Outside the image there is nothing to see: transparent.
    } else if (m_type == formats::PixelType::Bilevel) {
        if (background_pixel(m_type, palette, background)[0] != 0) {
            std::fill(m_fill.begin(), m_fill.end(), uint8_t{0xFF});
            if (canvas.width % 8 != 0) // pad bits read as 0
                m_fill.back() = static_cast<uint8_t>(0xFF << (8 - canvas.width % 8));
        }
    } else {
        const std::vector<uint8_t> pixel = background_pixel(m_type, palette, background);
        for (size_t at = 0; at < m_fill.size(); at += pixel.size())
            std::memcpy(&m_fill[at], pixel.data(), pixel.size());
    }
    m_row = m_fill;
}

const uint8_t *CanvasRows::place(const uint8_t *image_row)
{
    if (m_type == formats::PixelType::Bilevel) {
        copy_bits(image_row, 0, m_row.data(), m_image_x, m_image_width);
    } else {
        const size_t bytes = pixel_bytes(m_type);
        std::memcpy(m_row.data() + static_cast<size_t>(m_image_x) * bytes, image_row,
                    static_cast<size_t>(m_image_width) * bytes);
    }
    return m_row.data();
}

void CanvasRows::take(const uint8_t *canvas_row, int32_t x, int32_t count, uint8_t *out) const
{
    if (m_type == formats::PixelType::Bilevel) {
        std::memset(out, 0, formats::row_bytes(m_type, count));
        copy_bits(canvas_row, x, out, 0, count);
    } else {
        const size_t bytes = pixel_bytes(m_type);
        std::memcpy(out, canvas_row + static_cast<size_t>(x) * bytes, static_cast<size_t>(count) * bytes);
    }
}

} // namespace host
