// options.h: fxhost's command-line options, one table per command. A row
// gives an option's names, the kind of value it takes, its parser and its
// help text; parsing (`--name VALUE`, `--name=VALUE`, `-jN`), the options'
// part of `--help` and the "did you mean" of an unknown option all follow
// from the rows.
//
//     Options options;
//     const std::vector<OptionRow> rows = apply_option_rows(options);
//     Result<CommandLine> line = parse_command_line(rows, "apply", argc, argv);
//     // line->help: --help was asked for; line->operands: INPUT and OUTPUT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "geometry.h"
#include "hostkit/shape.h"
#include "hostkit/shaped.h"
#include "output_target.h"
#include "result.h"

namespace host {

enum class OptionKind {
    Flag,         // no value: --crop
    Value,        // one value: --lines N, --lines=N, and for a short name -jN
    Help,         // -h, --help: the command's help instead of a run
    EndOfOptions, // --: what follows are operands, even when they start with '-'
};

struct OptionRow {
    std::string short_name; // "-j", or ""
    std::string long_name;  // "--jobs"
    OptionKind kind = OptionKind::Flag;
    std::string value; // what the help calls the value ("N"; alternatives joined by " | "); Value rows only
    // The help text, lines joined by '\n'; "" puts the row in the help entry
    // of the row before it (--radius with --centre).
    std::string help;
    // Takes the name as written (for messages) and the value ("" for a flag);
    // a usage error refuses the value. Flag and Value rows only.
    std::function<Result<void>(const std::string &name, const std::string &value)> parse;
};

// What a command line holds besides the options the rows' parsers took.
struct CommandLine {
    bool help = false;                 // -h or --help, anywhere before --
    std::vector<std::string> operands; // the arguments that are not options, in order
};

// Takes a command's rows, the command's name (for "try fxhost COMMAND
// --help") and the arguments after the command word; calls each option's
// parser in the order given. Errors (usage): an unknown option (with the
// option meant, when one is a slip away), a missing value, a value given to
// a flag, and whatever a parser refuses.
Result<CommandLine> parse_command_line(const std::vector<OptionRow> &rows, const std::string &command, int argc,
                                       char **argv);

// The rows as the options' part of a help text: one entry per row (or rows
// joined), the names and value at the left, the help text from column 24.
std::string options_help(const std::vector<OptionRow> &rows);

// The heading of a row's help entry: "-j, --jobs N".
std::string option_heading(const OptionRow &row);

// `fxhost apply`'s settings, as its options give them.
struct Options {
    std::string input;
    std::string input_name; // for messages: INPUT, or "standard input" for -
    std::string output;
    OutputTarget target;             // OUTPUT as parsed: path or standard output, and format
    std::vector<std::string> inputs; // with --out-dir: every INPUT
    std::string out_dir;
    std::string files_from; // --files-from: more INPUTs, one a line ("-": standard input)
    int shard_index = 0;    // --shard I/N: the I-th (1..N) of N interleaved parts; 0 = all
    int shard_count = 0;
    std::string format;
    int jobs = 0;          // 0: the number of processors (with --out-dir), else 1
    int page = 0;          // --page: the one image of a stream to run (from 1); 0 = every image
    bool numbered = false; // several images to several files: OUTPUT's name numbered (with --out-dir)
    // A stream worker's images are images image_base + i x image_step of
    // the input, so messages give their numbers there; 0: its own.
    int32_t image_base = 0;
    int32_t image_step = 0;
    std::string plugin;
    std::string swap_dir;
    std::optional<Rectangle> rect;
    std::string centre, radius; // --centre X,Y --radius R|RX,RY, the other way to give the rectangle
    Crop crop = Crop::No;
    Colour background;
    hostkit::ShapeRequest shape;           // --size, --filter, --start, --anticlockwise, --rim-first, --inner
    std::optional<hostkit::Circle> circle; // with --size: --centre and --radius, which may be decimals
    // The background at every precision (16-bit and float images).
    hostkit::PreciseColour precise_background;
    int depth = 0; // --depth 8: wider samples reduced to 8 bits as they are read; 0 = kept
    int32_t lines = 0;
    std::optional<int> quality; // JPEG output; 92 when not given
    uint64_t memory_bytes = 0;  // --memory: the frames' budget (0 = none)
    std::string memory_text;
    bool evict_oldest = true; // the effect reads the source along circles: oldest-first pages least
    bool orient = true;       // an input is turned as its orientation tag shows it (--no-orient: as stored)
    bool quiet = false;
    bool force = false; // write an image to standard output even when it is a terminal
};

// `fxhost map`'s settings: the image's size, and apply's options that
// decide the geometry (the plug-in, the rectangle, --crop, --quiet).
struct MapOptions {
    Options geometry;
    int32_t width = 0, height = 0; // --image WxH; 0 until given
    std::vector<std::string> outputs;
};

// The option tables of the commands; each row's parser writes into the
// settings given, which must outlive the rows.
std::vector<OptionRow> apply_option_rows(Options &options);
// --image, and apply's rows of the options that decide the geometry.
std::vector<OptionRow> map_option_rows(MapOptions &map);
std::vector<OptionRow> dialog_option_rows(DialogPictureRequest &picture);
// info and help: only -h, --help and -- (before `operand`, which the help names).
std::vector<OptionRow> plain_option_rows(const std::string &operand);

// `fxhost apply --help`.
std::string apply_help();

// A usage error (exit status 2) with the text given.
Error usage(const std::string &text);

// Takes the arguments after the command word; returns apply's settings, or
// a usage error naming what is wrong (also an OUTPUT of standard output
// when that is a terminal, unless --force). `help` is set, and nothing
// else checked, when --help is asked for.
Result<Options> parse_options(int argc, char **argv, bool &help);

// The rectangle --centre and --radius give, into `options.rect` (with
// --size, the circle, decimals allowed, into `options.circle`); a usage
// error when only one is given, when --rect is given too, or for a value
// they refuse. Nothing to do without them.
Result<void> take_centre(Options &options);

} // namespace host
