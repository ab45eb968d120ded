// geometry.cpp: the effect rectangle and background colour of the command
// line (geometry.h).
#include "geometry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace host {
namespace {

// Turns the text of command-line options into rectangles and colours. Numbers go through
// parse_int, which checks the whole text and a range before any narrowing cast, and comma lists
// are first cut by split. Rectangles come out as left, top, right, bottom, either given directly
// or worked out from a size and offsets or from a centre and radius. Helpers report bad input as
// an empty optional, and the option-level functions turn that into a usage error that quotes the
// text. Backgrounds are tried as a precise colour first, then as a name or six hex digits.
Error usage(const std::string &text) { return Error(text, kExitUsage); }

// "WxH+X+Y": a positive size, then two signed offsets.
std::optional<Rectangle> parse_geometry(const std::string &text)
{
    const size_t by = text.find('x');
    if (by == std::string::npos)
        return std::nullopt;
    const size_t x_sign = text.find_first_of("+-", by + 1);
    if (x_sign == std::string::npos)
        return std::nullopt;
    // In "100x50+-5+10" the '-' after the first '+' belongs to the X offset, so the search for the
    // Y sign has to start beyond both characters; otherwise that '-' would be taken as the start
    // of Y.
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
    // Right and bottom are inclusive, hence the - 1: "100x50+-5+10" gives -5, 10, 94, 59. The
    // ranges above keep the sums within int32_t.
    return Rectangle{static_cast<int32_t>(*x), static_cast<int32_t>(*y), static_cast<int32_t>(*x + *width - 1),
                     static_cast<int32_t>(*y + *height - 1)};
}

struct NamedColour {
    const char *name;
    uint8_t r, g, b;
};

// Names must be lower case, because parse_colour lowers the input before comparing.
constexpr NamedColour kNamedColours[] = {
    {"black", 0x00, 0x00, 0x00},  {"silver", 0xC0, 0xC0, 0xC0},  {"gray", 0x80, 0x80, 0x80},
    {"white", 0xFF, 0xFF, 0xFF},  {"maroon", 0x80, 0x00, 0x00},  {"red", 0xFF, 0x00, 0x00},
    {"purple", 0x80, 0x00, 0x80}, {"fuchsia", 0xFF, 0x00, 0xFF}, {"green", 0x00, 0x80, 0x00},
    {"lime", 0x00, 0xFF, 0x00},   {"olive", 0x80, 0x80, 0x00},   {"yellow", 0xFF, 0xFF, 0x00},
    {"navy", 0x00, 0x00, 0x80},   {"blue", 0x00, 0x00, 0xFF},    {"teal", 0x00, 0x80, 0x80},
    {"aqua", 0x00, 0xFF, 0xFF},
};

} // namespace

// Accepts decimal digits with an optional leading '-', and nothing else: empty text, a '+', spaces
// or trailing characters give nullopt. Both bounds are inclusive.
std::optional<int64_t> parse_int(const std::string &text, int64_t low, int64_t high)
{
    // A lone "-" keeps at at 0, so the loop meets the '-' and refuses it as a non-digit.
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    // Eighteen digits always fit in int64_t, so the loop below can't overflow. Leading zeros count
    // towards the limit.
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

// Keeps empty pieces, so "1,,2" gives three parts and "1,2," ends with an empty one. Empty text
// gives one empty part, never an empty vector. Callers rely on this to refuse stray commas, by the
// count or by parse_int.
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

// The number of comma-separated parts picks the form: one means WxH+X+Y, four means corners. Any
// other count, or a part that fails to parse, falls through to the shared error at the end.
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
            // A failed corner stores 0 only to keep the cast valid; ok is then false, so the array
            // is not used.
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
    // These stay empty when the count of parts is wrong, so one test covers both a bad count and a
    // bad number.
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
        // A single radius serves both axes.
        rx = ry = parse_int(radii[0], 0, 32767);
    } else if (radii.size() == 2) {
        rx = parse_int(radii[0], 0, 32767);
        ry = parse_int(radii[1], 0, 32767);
    }
    if (!rx || !ry)
        return usage("--radius takes R or RX,RY, each 0..32767, not '" + radius + "'");
    // The centre lies between equal arms: centre 100,50 with radius 10,5 gives 90, 45, 110, 55.
    // Radius 0 puts all edges on the centre.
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
    // Checking length and digits here means std::stoul below can't throw or stop early on a bad
    // character.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return usage("--background takes #RRGGBB, RRGGBB, #RRRRGGGGBBBB, three decimals 0..1 (0.5,0.5,0.5) or a "
                     "colour name (black, silver, gray, white, maroon, red, purple, fuchsia, green, lime, olive, "
                     "yellow, navy, blue, teal, aqua), not '" +
                     text + "'");
    Colour colour;
    // Each pair of digits is one channel: "#FF8000" gives 255, 128, 0.
    for (int c = 0; c < 3; ++c)
        colour.bytes[c] = static_cast<uint8_t>(std::stoul(hex.substr(2 * static_cast<size_t>(c), 2), nullptr, 16));
    return colour;
}

// The precise parser goes first; text it declines goes to parse_colour, whose error is passed on
// unchanged. Byte colours are converted so that callers get one type whichever form was typed.
Result<hostkit::PreciseColour> parse_background(const std::string &text)
{
    hostkit::PreciseColour precise;
    if (hostkit::parse_precise_colour(text, precise))
        return precise;
    Result<Colour> colour = parse_colour(text);
    if (!colour)
        return colour.error();
    return hostkit::PreciseColour::from_bytes(colour.value());
}

} // namespace host
