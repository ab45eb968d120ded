// shaping.cpp: the bridge's shaping settings, parsed by the host library.
#include "shaping.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fxgimp {

namespace {

// Six significant digits without trailing zeros: 270 gives "270" and 359.99 stays whole, but
// 12.34567 becomes "12.3457".
std::string decimal_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

// Feeds each option that differs from its default to the host's parser, as if typed on a command
// line. The first one refused ends the work with its error.
hostkit::Result<hostkit::ShapeRequest> ShapeSettings::request() const
{
    hostkit::ShapeRequest request;
    // Captures the request by reference, so that successive options add up in one request.
    const auto take = [&request](const char *name, const std::string &value) {
        return hostkit::parse_shape_option(name, value, request);
    };
    if (!size.empty())
        if (hostkit::Result<void> taken = take("--size", size); !taken)
            return taken.error();
    if (!filter.empty())
        if (hostkit::Result<void> taken = take("--filter", filter); !taken)
            return taken.error();
    if (start != 0)
        if (hostkit::Result<void> taken = take("--start", decimal_text(start)); !taken)
            return taken.error();
    if (anticlockwise)
        if (hostkit::Result<void> taken = take("--anticlockwise", ""); !taken)
            return taken.error();
    if (rim_first)
        if (hostkit::Result<void> taken = take("--rim-first", ""); !taken)
            return taken.error();
    if (inner != 0)
        if (hostkit::Result<void> taken = take("--inner", std::to_string(inner)); !taken)
            return taken.error();
    return request;
}

// Uses the same tests as request(), so defaults leave no line: size 720x256 with start 270 gives
// "--size 720x256" and "--start 270", and untouched settings give an empty text.
std::string ShapeSettings::text() const
{
    std::string text;
    if (!size.empty())
        text += "--size " + size + "\n";
    if (!filter.empty())
        text += "--filter " + filter + "\n";
    if (start != 0)
        text += "--start " + decimal_text(start) + "\n";
    if (anticlockwise)
        text += "--anticlockwise\n";
    if (rim_first)
        text += "--rim-first\n";
    if (inner != 0)
        text += "--inner " + std::to_string(inner) + "\n";
    return text;
}

// Starts from the defaults, so an option without a line keeps its default; of repeated lines the
// last wins.
ShapeSettings ShapeSettings::from_text(const std::string &text)
{
    ShapeSettings settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        // A flag has no space, and npos + 1 wraps to 0, which would make the whole line its value.
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (name == "--size")
            settings.size = value;
        else if (name == "--filter")
            settings.filter = value;
        else if (name == "--start")
            settings.start = std::strtod(value.c_str(), nullptr);
        else if (name == "--anticlockwise")
            settings.anticlockwise = true;
        else if (name == "--rim-first")
            settings.rim_first = true;
        else if (name == "--inner")
            settings.inner = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    }
    return settings;
}

} // namespace fxgimp
