// options.cpp: parses the options of `fxhost apply` and holds its help text.
#include "options.h"

#include <algorithm>
#include <iterator>

#include "line_plan.h"

namespace host {

const char kApplyHelp[] =
    "usage: fxhost apply INPUT OUTPUT [options]\n"
    "       fxhost apply INPUT... --out-dir DIR [--format EXT] [-j N] [options]\n"
    "\n"
    "Applies the plug-in's effect to the rectangle of INPUT and writes OUTPUT, or to each\n"
    "INPUT and writes DIR/ with the INPUT's file name. An INPUT of - reads standard input; an\n"
    "OUTPUT of - writes standard output, in the format of --format or of a prefix: png:-,\n"
    "ppm:-. A prefix also picks the format of an ordinary OUTPUT (ppm:out.dat).\n"
    "\n"
    "options:\n"
    "  --plugin NAME|PATH    the effect's plug-in (default: pol2rect); a NAME is looked for\n"
    "                        beside fxhost, then in ../lib/fx from there, then in the folders\n"
    "                        of FX_PLUGIN_PATH; a PATH (holding a '/') is loaded as it is\n"
    "  --rect L,T,R,B | WxH+X+Y\n"
    "                        effect rectangle, inclusive image coordinates, or its size and top-left\n"
    "                        corner (default: the whole image); it may reach past the image but must\n"
    "                        overlap it: what lies outside is filled with the background colour\n"
    "  --centre X,Y --radius R|RX,RY\n"
    "                        the rectangle as a centre and radii: (X-RX, Y-RY, X+RX, Y+RY)\n"
    "  --crop                write only the rectangle (the unwrapped strip), not the image\n"
    "  --background COLOUR   #RRGGBB, RRGGBB (colour bytes 0,1,2) or a basic colour name: black,\n"
    "                        silver, gray, white, maroon, red, purple, fuchsia, green, lime, olive,\n"
    "                        yellow, navy, blue, teal, aqua (default white); outside the image an\n"
    "                        alpha plane is 0, transparent\n"
    "  --lines N             line buffers per frame (default: one per line, everything resident);\n"
    "                        a small N pages lines through the swap file; N above the\n"
    "                        image's height keeps everything resident\n"
    "  --memory SIZE         a budget for the frames' memory (64M, 2G; K, M, G are KiB, MiB, GiB),\n"
    "                        instead of --lines: the destination is paged first, then the source;\n"
    "                        a note gives the lines chosen\n"
    "  --evict oldest|spare12\n"
    "                        which lines paging gives up first: (default) the least recently\n"
    "                        used, or those after the 12 most recently used\n"
    "  --swap-dir DIR        directory for the frames' swap files (default: the system temp dir);\n"
    "                        they are removed afterwards\n"
    "  --format EXT          the output format, an extension such as ppm, png, tif or jpg: for\n"
    "                        OUTPUT -, or with --out-dir in place of each INPUT's extension\n"
    "  --out-dir DIR         several inputs: write each result to DIR under its INPUT's name;\n"
    "                        two INPUTs that would give the same name are refused\n"
    "  -j, --jobs N          with --out-dir, run N inputs at once in worker processes\n"
    "                        (default: the number of processors)\n"
    "  --quality N           JPEG output quality, 1 to 100 (default 92)\n"
    "  -q, --quiet           no progress bar and no summary line\n"
    "  --                    end of options: what follows is INPUT and OUTPUT\n"
    "\n"
    "The input format is recognised from the file's content: PBM, PGM, PPM (binary or plain, any\n"
    "maxval), PAM, PNG, TIFF or JPEG; the output format from OUTPUT's extension: .pbm .pgm .ppm\n"
    ".pnm (binary, maxval 255), .pam, .png, .tif/.tiff, .jpg/.jpeg.\n"
    "The effect runs on the input's pixel type: bilevel, grey, indexed (same palette), RGB or\n"
    "CMYK; an alpha plane goes through the same transform, and a PNG's palette transparency or\n"
    "colour key stays with the pixels. Orientation, resolution, ICC profile and comments are\n"
    "kept where both formats hold them.\n"
    "\n"
    "Conversions, each with a note: 16-bit samples and any maxval other than 255 are rescaled\n"
    "to 8 bits (v x 255 / maxval, rounded) on reading. On writing, a pixel type the output\n"
    "cannot hold is widened (bilevel to grey or RGB, grey or indexed to RGB), transparency it\n"
    "cannot hold becomes an alpha plane, and alpha it cannot hold (.jpg, .pbm/.pgm/.ppm) is\n"
    "composited over the --background colour. RGB to grey or bilevel and CMYK to RGB are\n"
    "refused, naming the formats that hold the image. The plug-in's pixels are never changed.\n"
    "\n"
    "Memory: the platform's address space holds about 512 MiB. When the two frames do not\n"
    "fit, the source stays in memory and the destination is paged; when even that does not\n"
    "fit, both are paged (a note says so). --lines bounds the frames' memory for every\n"
    "format but progressive JPEG, whose coefficients libjpeg holds whole while decoding.\n"
    "\n"
    "Exit status: 0 success; 1 the run failed: the effect, a line that could not be paged\n"
    "(beep), no room in the swap directory or the address space; 2 bad usage, input,\n"
    "rectangle, size or output; 130 interrupted (SIGINT, SIGTERM, SIGHUP). On any failure\n"
    "OUTPUT is not created and an existing OUTPUT is left as it was; standard output gets\n"
    "nothing. With --out-dir, each failing INPUT is reported on its own line, the others go\n"
    "on, a summary line counts them, and the exit status is the highest of any INPUT.\n";

namespace {

Result<void> parse_option(const std::string &name, const std::string &value, Options &options)
{
    if (name == "--plugin") {
        options.plugin = value;
    } else if (name == "--swap-dir") {
        options.swap_dir = value;
    } else if (name == "--out-dir") {
        options.out_dir = value;
    } else if (name == "--format") {
        Result<std::string> format = parse_format(value);
        if (!format)
            return format.error();
        options.format = format.value();
    } else if (name == "-j" || name == "--jobs") {
        const std::optional<int64_t> jobs = parse_int(value, 1, 1024);
        if (!jobs)
            return usage(name + " takes a number of worker processes from 1 to 1024, not '" + value + "'");
        options.jobs = static_cast<int>(*jobs);
    } else if (name == "--lines") {
        const std::optional<int64_t> lines = parse_int(value, 1, 32767);
        if (!lines)
            return usage("--lines takes a number of line buffers from 1 to 32767, not '" + value + "'");
        options.lines = static_cast<int32_t>(*lines);
    } else if (name == "--quality") {
        const std::optional<int64_t> quality = parse_int(value, 1, 100);
        if (!quality)
            return usage("--quality takes a JPEG quality from 1 to 100, not '" + value + "'");
        options.quality = static_cast<int>(*quality);
    } else if (name == "--memory") {
        const std::optional<uint64_t> bytes = parse_memory_size(value);
        if (!bytes)
            return usage("--memory takes a size such as 64M or 2G (K, M, G: KiB, MiB, GiB), not '" + value + "'");
        options.memory_bytes = *bytes;
        options.memory_text = value;
    } else if (name == "--evict") {
        if (value != "oldest" && value != "spare12")
            return usage("--evict takes 'oldest' or 'spare12', not '" + value + "'");
        options.evict_oldest = value == "oldest";
    } else if (name == "--background") {
        Result<Colour> colour = parse_colour(value);
        if (!colour)
            return colour.error();
        options.background = colour.value();
    } else if (name == "--centre") {
        options.centre = value;
    } else if (name == "--radius") {
        options.radius = value;
    } else { // --rect
        Result<Rectangle> rect = parse_rectangle(value);
        if (!rect)
            return rect.error();
        options.rect = rect.value();
    }
    return {};
}

// Edits (insertions, deletions, substitutions) between two words.
size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown option", with the option meant when one is a slip away: at most
// two edits (a letter off, "-rect", "--center"), or the start of a longer
// word ("--rectangle").
Error unknown_option(const std::string &arg, const std::vector<std::string> &known)
{
    std::string best;
    size_t best_distance = 3;
    for (const std::string &option : known) {
        const size_t distance = arg.size() > option.size() + 1 && arg.compare(0, option.size(), option) == 0
                                    ? 2
                                    : edit_distance(arg, option);
        if (distance < best_distance && distance < option.size() / 2) {
            best = option;
            best_distance = distance;
        }
    }
    if (!best.empty())
        return usage("unknown option '" + arg + "'; did you mean " + best + "? (try fxhost apply --help)");
    return usage("unknown option '" + arg + "' (try fxhost apply --help)");
}

} // namespace

Error usage(const std::string &text) { return Error(text, kExitUsage); }

Result<Options> parse_options(int argc, char **argv)
{
    static const char *const kWithValue[] = {"--plugin", "--rect",   "--centre",   "--radius", "--background",
                                             "--lines",  "--memory", "--swap-dir", "--evict",  "--out-dir",
                                             "--format", "-j",       "--jobs",     "--quality"};
    Options options;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--crop") {
            options.crop = Crop::Yes;
        } else if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue)) {
            if (i + 1 >= argc)
                return usage(arg + " needs a value");
            if (Result<void> parsed = parse_option(arg, argv[++i], options); !parsed)
                return parsed.error();
        } else {
            std::vector<std::string> known(std::begin(kWithValue), std::end(kWithValue));
            known.insert(known.end(), {"--quiet", "--crop", "--help"});
            return unknown_option(arg, known);
        }
    }
    if (options.lines != 0 && options.memory_bytes != 0)
        return usage("--lines and --memory both choose the line buffers: give one of them");
    if (!options.centre.empty() || !options.radius.empty()) {
        if (options.centre.empty() || options.radius.empty())
            return usage("--centre and --radius go together: give both");
        if (options.rect)
            return usage("give the rectangle either with --rect or with --centre and --radius, not both");
        Result<Rectangle> rect = rectangle_from_centre(options.centre, options.radius);
        if (!rect)
            return rect.error();
        options.rect = rect.value();
    }
    if (!options.out_dir.empty()) {
        if (positional.empty())
            return usage("missing INPUT... before --out-dir DIR (try fxhost apply --help)");
        options.inputs = positional;
        return options;
    }
    if (options.jobs != 0)
        return usage("-j runs several inputs at once: it needs --out-dir DIR");
    if (positional.empty())
        return usage("missing INPUT and OUTPUT (try fxhost apply --help)");
    if (positional.size() == 1)
        return usage("missing OUTPUT after " + positional[0] + " (try fxhost apply --help)");
    if (positional.size() > 2)
        return usage("several inputs need --out-dir DIR; after one INPUT and one OUTPUT, '" + positional[2] +
                     "' is one argument too many (try fxhost apply --help)");
    options.input = positional[0];
    options.output = positional[1];
    Result<OutputTarget> target = parse_output(options.output, options.format);
    if (!target)
        return target.error();
    options.target = std::move(target).value();
    return options;
}

} // namespace host
