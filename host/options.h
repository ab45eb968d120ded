// options.h: the options of `fxhost apply`, their parser and its help text.
// apply.cpp runs the stages on the Options parsed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "output_target.h"
#include "rectangle.h"
#include "result.h"

namespace host {

struct Options {
    std::string input;
    std::string input_name; // for messages: INPUT, or "standard input" for -
    std::string output;
    OutputTarget target;             // OUTPUT as parsed: path or standard output, and format
    std::vector<std::string> inputs; // with --out-dir: every INPUT
    std::string out_dir;
    std::string format;
    int jobs = 0; // 0: the number of processors
    std::string plugin;
    std::string swap_dir;
    std::optional<Rectangle> rect;
    std::string centre, radius; // --centre X,Y --radius R|RX,RY, the other way to give the rectangle
    Crop crop = Crop::No;
    Colour background;
    int32_t lines = 0;
    std::optional<int> quality; // JPEG output; 92 when not given
    uint64_t memory_bytes = 0;  // --memory: the frames' budget (0 = none)
    std::string memory_text;
    bool evict_oldest = true; // the effect reads the source along circles: oldest-first pages least
    bool quiet = false;
};

// `fxhost apply --help`.
extern const char kApplyHelp[];

// A usage error (exit status 2) with the text given.
Error usage(const std::string &text);

// Takes the arguments after the command word; returns the options, or a
// usage error naming what is wrong.
Result<Options> parse_options(int argc, char **argv);

} // namespace host
