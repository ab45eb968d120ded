// shaping.h: the strip's shaping options as the GIMP bridge keeps them: the
// values its procedure parameters, its dialog's controls and Filters >
// Repeat share, turned into the host library's request by the host
// library's own option parser.
//
//     fxgimp::ShapeSettings settings;
//     settings.size = "720x256";
//     settings.start = 270;
//     hostkit::Result<hostkit::ShapeRequest> request = settings.request();
//     std::string kept = settings.text(); // for gimp_set_data, read back by from_text()
#pragma once

#include <string>

#include "hostkit/shape.h"

namespace fxgimp {

struct ShapeSettings {
    std::string size{};   // "AxR", or "" for the exact effect's size
    std::string filter{}; // "nearest", "linear", "cubic", "lanczos", or "" (cubic with a size)
    double start = 0;     // degrees clockwise from 3 o'clock; 0 leaves the effect's start
    bool anticlockwise = false;
    bool rim_first = false;
    int inner = 0; // distances start here (pixels of the vertical radius)

    // The request, through hostkit's parser: a usage error names the option.
    hostkit::Result<hostkit::ShapeRequest> request() const;
    // One option a line, "--name value", as kept for Repeat.
    std::string text() const;
    // The settings text() wrote; anything it does not know is left out.
    static ShapeSettings from_text(const std::string &text);
    bool operator==(const ShapeSettings &) const = default;
};

} // namespace fxgimp
