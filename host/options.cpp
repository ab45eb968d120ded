// options.cpp: the option tables of fxhost's commands, the one parser that
// reads a command line by a table, and the help texts made from them.
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

#include "hostkit/line_plan.h"

namespace host {
namespace {

// Head of the text apply_help returns. It ends with an empty line because apply_help puts
// "options:" straight after it.
const char kApplyIntro[] = "usage: fxhost apply INPUT OUTPUT [options]\n"
                           "       fxhost apply INPUT... --out-dir DIR [--format EXT] [-j N] [options]\n"
                           "\n"
                           "Applies the plug-in's effect to the rectangle of INPUT and writes OUTPUT, or to each\n"
                           "INPUT and writes DIR/ with the INPUT's file name. An INPUT of - reads standard input; an\n"
                           "OUTPUT of - writes standard output, in the format of --format or of a prefix: png:-,\n"
                           "ppm:-. A prefix also picks the format of an ordinary OUTPUT (ppm:out.dat).\n"
                           "\n";

// Tail of the same text. Each option entry ends with its own newline, so the newline this starts
// with leaves a blank line after the last option. Its facts are written out by hand: nothing
// derives the formats or exit codes from the code, so a change there needs a change here.
const char kApplyNotes[] =
    "\n"
    "The input format is recognised from the file's content: PBM, PGM, PPM (binary or plain, any\n"
    "maxval), PAM, PNG, TIFF, JPEG, GIF or WebP (of an animation, the first frame only, with a\n"
    "note); the output format from OUTPUT's extension: .pbm .pgm .ppm .pnm (binary, maxval\n"
    "255), .pam, .png, .tif/.tiff, .jpg/.jpeg, .gif, .webp.\n"
    "The effect runs on the input's pixel type: bilevel, grey, indexed (same palette), RGB or\n"
    "CMYK; an alpha plane goes through the same transform, and a PNG's palette transparency or\n"
    "colour key stays with the pixels. Resolution, ICC profile and comments are kept where\n"
    "both formats hold them. An image whose orientation tag (Exif, TIFF) says viewers show it\n"
    "turned or mirrored is turned so first, with a note, and written upright (the resolution's\n"
    "x and y exchanged with its sides); --no-orient keeps the stored pixels and the tag.\n"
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
    "format but progressive JPEG, whose coefficients libjpeg holds whole while decoding, and\n"
    "WebP, which libwebp decodes and encodes whole; an image turned for its orientation is\n"
    "held whole while it is turned.\n"
    "\n"
    "Exit status: 0 success; 1 the run failed: the effect, a line that could not be paged\n"
    "(beep), no room in the swap directory or the address space; 2 bad usage, input,\n"
    "rectangle, size or output; 130 interrupted (SIGINT, SIGTERM, SIGHUP). On any failure\n"
    "OUTPUT is not created and an existing OUTPUT is left as it was; standard output gets\n"
    "nothing. With --out-dir, each failing INPUT is reported on its own line, the others go\n"
    "on, a summary line counts them, and the exit status is the highest of any INPUT.\n"
    "\n"
    "Streams: a PNM or PAM INPUT holding several images one after another (what ffmpeg's\n"
    "image2pipe sends), a TIFF of several pages and an animated GIF or WebP (each frame\n"
    "composed onto the whole canvas) run every image, in order; each may have its own size.\n"
    "OUTPUT gets as many images: PNM and PAM one after another, TIFF as pages, GIF and WebP\n"
    "as an animation, each frame's delay and the loop count kept; with --out-dir,\n"
    "DIR/NAME-000001.EXT and on, numbered from 1. A format holding one image\n"
    "is refused for them (--page N picks one). An image that fails stops the stream and the\n"
    "message names its number: OUTPUT is then not created, but on standard output the images\n"
    "before it, already written, stay. Bytes after the end of an image that are no image are\n"
    "refused, naming the byte where the image ended.\n";

// Help entries: the heading at the left, the text from this column on.
constexpr size_t kHelpColumn = 24;

// Edits (insertions, deletions, substitutions) between two words.
size_t edit_distance(const std::string &a, const std::string &b)
{
    // One row of the usual distance table is enough. At the start of round i, row[j] is the
    // distance from the first i - 1 letters of a to the first j letters of b; at its end, the same
    // for i letters. Before the first round a's part is empty, so row[j] is j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left of the cell being filled. It has to be saved because
        // row[0], and then each row[j], is overwritten in place.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are: drop a letter of a (the old row[j]), add one of b (row[j -
            // 1], already new), or pair the two letters, which is free when they are equal.
            // "-rect" against "--rect" comes to 1, "--center" against "--centre" to 2.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // With an empty a the rounds are skipped and this is b's length; with an empty b only row[0]
    // exists and it ends as a's length.
    return row[b.size()];
}

// "unknown option", with the option meant when one is a slip away: at most
// two edits (a letter off, "-rect", "--center"), or the start of a longer
// word ("--rectangle").
Error unknown_option(const std::string &arg, const std::vector<OptionRow> &rows, const std::string &command)
{
    std::string best;
    // One more than the largest distance accepted, so the first candidate has to come within two
    // edits. The comparison below is strict, so of two equally near options the earlier row wins.
    size_t best_distance = 3;
    for (const OptionRow &row : rows)
        for (const std::string &option : {row.long_name, row.short_name}) {
            // Rows without a short or a long name hold an empty string there, which is no option
            // to suggest.
            if (option.empty())
                continue;
            // An argument that goes on for two or more letters past an option counts as distance
            // 2, however long the rest: "--rectangle" is five edits from "--rect" but starts with
            // it. A single extra letter is left to edit_distance, which gives it the better score
            // of 1.
            const size_t distance = arg.size() > option.size() + 1 && arg.compare(0, option.size(), option) == 0
                                        ? 2
                                        : edit_distance(arg, option);
            // The second test asks more of short options. "--rect" has 6 characters, so 2 edits
            // pass (2 < 3); "--png" has 5, so only 1 does (5 / 2 is 2). For a two-character option
            // such as "-j" or "--" the limit is below 1, which keeps "--", the start of every long
            // option, from being suggested for all of them.
            if (distance < best_distance && distance < option.size() / 2) {
                best = option;
                best_distance = distance;
            }
        }
    const std::string try_help = "(try fxhost " + command + " --help)";
    if (!best.empty())
        return usage("unknown option '" + arg + "'; did you mean " + best + "? " + try_help);
    return usage("unknown option '" + arg + "' " + try_help);
}

// A lone "-" stands for a standard stream, and an empty argument is kept as an operand rather than
// dropped. Only arguments in option position are tested here; a value following its option is
// taken without this test, so --centre -5,3 works.
bool is_operand(const std::string &arg) { return arg == "-" || arg.empty() || arg[0] != '-'; }

// The row an option argument names, and the value written into the same
// argument (--name=VALUE, -jN), if any.
struct Match {
    // Points into the vector passed to match, so that vector must outlive the Match and stay
    // unchanged. Null when no row fits.
    const OptionRow *row = nullptr;
    std::string name; // as written, without the value
    // Empty optional and empty string differ: --png= has a value, the empty one, while --png has
    // none and takes the next argument.
    std::optional<std::string> value;
};

// Expects an argument that is_operand turned down, so arg is never empty. That matters in the
// first loop, where an empty name would equal the missing short or long name of some row.
Match match(const std::vector<OptionRow> &rows, const std::string &arg)
{
    Match found;
    const size_t equals = arg.find('=');
    // Only a "--" argument is cut at its first '='; later ones belong to the value, so --png=a=b
    // gives the value "a=b". With a single dash the '=' stays in the name, and -j=4 ends up below
    // as -j with the value "=4".
    found.name = arg.compare(0, 2, "--") == 0 && equals != std::string::npos ? arg.substr(0, equals) : arg;
    if (found.name.size() != arg.size())
        found.value = arg.substr(equals + 1);
    for (const OptionRow &row : rows)
        if (found.name == row.long_name || found.name == row.short_name) {
            found.row = &row;
            return found;
        }
    // A short name with its value attached: -j4.
    if (arg.compare(0, 2, "--") != 0 && arg.size() > 2)
        for (const OptionRow &row : rows)
            if (row.kind == OptionKind::Value && !row.short_name.empty() && arg.compare(0, 2, row.short_name) == 0) {
                // Only rows that take a value get here, so flags cannot be bundled: -qh matches
                // nothing and is reported as unknown. Exact names were tried first, so a row named
                // by the whole argument wins over this split.
                found = {&row, row.short_name, arg.substr(2)};
                return found;
            }
    // No row, but the name is set, so the caller can quote the option without its value.
    return found;
}

// A help entry's text: its lines, each after the heading's column.
void append_entry(std::string &text, const std::string &heading, const std::string &help)
{
    // A heading of up to 20 characters leaves at least two spaces before column 24 and shares the
    // line with its text. "-j, --jobs N" has 12, so 24 - 2 - 12 = 10 spaces follow. A longer
    // heading gets a line to itself; the test also keeps the unsigned subtraction from wrapping
    // below zero.
    text += "  " + heading;
    if (2 + heading.size() + 2 <= kHelpColumn)
        text.append(kHelpColumn - 2 - heading.size(), ' ');
    else
        text += "\n" + std::string(kHelpColumn, ' ');
    // Each newline inside the help is followed by the indent, so table texts carry no indentation
    // of their own and should not end in a newline, which would leave a line of blanks.
    for (const char c : help) {
        text += c;
        if (c == '\n')
            text.append(kHelpColumn, ' ');
    }
    text += '\n';
}

} // namespace

// Builds the error for a command line that cannot be used, giving the refusals made in this file
// the same exit code.
Error usage(const std::string &text) { return Error(text, kExitUsage); }

// Gives "-j, --jobs N" for a row with both names and a value, "--crop" for a flag with a long name
// only. The comma appears only between two names.
std::string option_heading(const OptionRow &row)
{
    std::string heading = row.short_name;
    if (!row.short_name.empty() && !row.long_name.empty())
        heading += ", ";
    heading += row.long_name;
    if (row.kind == OptionKind::Value) {
        heading += ' ';
        heading += row.value;
    }
    return heading;
}

// A row with an empty help text has no entry of its own: its heading joins that of the row before.
// So --centre and --radius appear as "--centre X,Y --radius R|RX,RY" over one text, and such a row
// must stay directly behind its partner in the table.
std::string options_help(const std::vector<OptionRow> &rows)
{
    std::string text;
    for (size_t i = 0; i < rows.size();) {
        std::string heading = option_heading(rows[i]);
        // Taken before the inner loop moves i on, since the text belongs to the first row of the
        // group. The inner loop advances i at least once, which is what ends the outer loop.
        const std::string &help = rows[i].help;
        // Appended piece by piece: g++ 12 at -O3 misreads `" " + string` here
        // as an overlapping copy (-Wrestrict).
        for (++i; i < rows.size() && rows[i].help.empty(); ++i) {
            heading += ' ';
            heading += option_heading(rows[i]);
        }
        append_entry(text, heading, help);
    }
    return text;
}

// Expects argv to begin at the first argument after the command's name, as both passes start at
// index 0. The options themselves are stored by the rows' parse functions, called in command-line
// order; the returned CommandLine holds only the operands and the help mark. On an error, options
// parsed before it have already been stored.
Result<CommandLine> parse_command_line(const std::vector<OptionRow> &rows, const std::string &command, int argc,
                                       char **argv)
{
    CommandLine line;
    // --help anywhere before -- wins over whatever else is wrong.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_operand(arg))
            continue;
        // This pass does not know which arguments are values of the option before them, so in
        // --png --help the second word still asks for help. Written as --png=--help it does not,
        // because match cuts the name off first.
        const Match found = match(rows, arg);
        if (found.row != nullptr && found.row->kind == OptionKind::EndOfOptions)
            break;
        // --help=x does not count here; the second pass refuses it as an option that takes no
        // value. Returning from this scan means no parse function has run, so the caller's fields
        // are untouched.
        if (found.row != nullptr && found.row->kind == OptionKind::Help && !found.value) {
            line.help = true;
            return line;
        }
    }
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended || is_operand(arg)) {
            line.operands.push_back(arg);
            continue;
        }
        const Match found = match(rows, arg);
        // The name without its value is passed on, so that the text after '=' does not add to the
        // edit distance: --rct=0,0,9,9 is compared as "--rct".
        if (found.row == nullptr)
            return unknown_option(found.name, rows, command);
        // Catches --crop=yes, and also --=x, which match reads as "--" with a value.
        if (found.value && found.row->kind != OptionKind::Value)
            return usage(found.name + " takes no value (try fxhost " + command + " --help)");
        switch (found.row->kind) {
        case OptionKind::EndOfOptions: options_ended = true; break;
        // Reached when the scan stopped at a "--" that this pass takes as a value: in --png --
        // --help, "--" is the file name and --help is then met here, after --png has been stored.
        case OptionKind::Help: // found by the scan above
            line.help = true;
            return line;
        case OptionKind::Flag:
            // A flag's function gets the name too, since the shape rows share one function body
            // that tells them apart by it.
            if (Result<void> parsed = found.row->parse(found.name, ""); !parsed)
                return parsed.error();
            break;
        case OptionKind::Value:
            // Must come before argv[++i] below, which would otherwise read past the last argument.
            // A value attached to the option needs no next argument.
            if (!found.value && i + 1 >= argc)
                return usage(found.name + " needs a value");
            // The next argument is taken whatever it looks like, even if it starts with '-', and
            // ++i keeps the loop from reading it again as an option or operand.
            if (Result<void> parsed = found.row->parse(found.name, found.value ? *found.value : argv[++i]); !parsed)
                return parsed.error();
            break;
        }
    }
    // How many operands a command needs is left to the caller; here any number passes, none
    // included.
    return line;
}

// For commands with no options of their own. Both rows have a null parse function:
// parse_command_line handles these two kinds itself and calls parse only for Flag and Value rows,
// which must therefore always have one.
std::vector<OptionRow> plain_option_rows(const std::string &operand)
{
    return {
        {"-h", "--help", OptionKind::Help, "", "describe the command and exit", nullptr},
        {"", "--", OptionKind::EndOfOptions, "", "end of options: what follows is " + operand, nullptr},
    };
}

// The functions in the rows hold a reference to picture and write into it during parsing, so
// picture must live as long as the rows are used.
std::vector<OptionRow> dialog_option_rows(DialogPictureRequest &picture)
{
    return {
        {"", "--png", OptionKind::Value, "FILE",
         "also draw the dialog as laid out, with the cursor over the effect button",
         [&picture](const std::string &, const std::string &value) -> Result<void> {
             picture.png_path = value;
             return {};
         }},
        {"", "--press", OptionKind::Flag, "", "with --png, draw the information box the button opens over it",
         [&picture](const std::string &, const std::string &) -> Result<void> {
             picture.with_box = true;
             return {};
         }},
        {"-h", "--help", OptionKind::Help, "", "describe the command and exit", nullptr},
        {"", "--", OptionKind::EndOfOptions, "", "end of options: what follows is PLUGIN", nullptr},
    };
}

// The rows write straight into options through references, so the object must stay alive and in
// place while they are used for parsing. The order of the rows is the order of the help text.
std::vector<OptionRow> apply_option_rows(Options &options)
{
    // A row whose value is taken as it is.
    const auto text = [](std::string &field) {
        // The reference captured is to the member of Options passed in, not to the helper's
        // parameter, so it still holds after the helper has returned.
        return [&field](const std::string &, const std::string &value) -> Result<void> {
            field = value;
            return {};
        };
    };
    // A row whose value is a number from low to high.
    const auto number = [](auto &field, int64_t low, int64_t high, std::string what) {
        // The bounds and the wording are copied into the function, as the helper's own parameters
        // are gone by the time an option is parsed. A refusal reads, for example, "--quality takes
        // a JPEG quality from 1 to 100, not '0'".
        return [&field, low, high, what](const std::string &name, const std::string &value) -> Result<void> {
            const std::optional<int64_t> parsed = parse_int(value, low, high);
            if (!parsed)
                return usage(name + " takes " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not '" + value + "'");
            // The largest bound any row passes is 1 << 30, which fits an int, so a number within
            // the bounds survives the cast. A row with a wider range would need another field
            // type.
            field = static_cast<int>(*parsed);
            return {};
        };
    };
    // The value to store is a parameter because flags differ in what they set: Crop::Yes for
    // --crop, false for --no-orient, true for --quiet and --force.
    const auto flag = [](auto &field, auto set) {
        return [&field, set](const std::string &, const std::string &) -> Result<void> {
            field = set;
            return {};
        };
    };
    std::vector<OptionRow> rows = {
        {"", "--plugin", OptionKind::Value, "NAME|PATH",
         "the effect's plug-in (default: pol2rect); a NAME is looked for\n"
         "beside fxhost, then in ../lib/fx from there, then in the folders\n"
         "of FX_PLUGIN_PATH; a PATH (holding a '/') is loaded as it is",
         text(options.plugin)},
        {"", "--rect", OptionKind::Value, "L,T,R,B | WxH+X+Y",
         "effect rectangle, inclusive image coordinates, or its size and top-left\n"
         "corner (default: the whole image); it may reach past the image but must\n"
         "overlap it: what lies outside is filled with the background colour",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             Result<Rectangle> rect = parse_rectangle(value);
             if (!rect)
                 return rect.error();
             options.rect = rect.value();
             return {};
         }},
        {"", "--centre", OptionKind::Value, "X,Y", "the rectangle as a centre and radii: (X-RX, Y-RY, X+RX, Y+RY)",
         text(options.centre)},
        {"", "--radius", OptionKind::Value, "R|RX,RY", "", text(options.radius)},
        {"", "--crop", OptionKind::Flag, "", "write only the rectangle (the unwrapped strip), not the image",
         flag(options.crop, Crop::Yes)},
        {"", "--no-orient", OptionKind::Flag, "",
         "run an input as stored when its orientation tag (Exif in JPEG, PNG or\n"
         "WebP; TIFF's own) says viewers turn it, and keep the tag; by default\n"
         "it is first turned as viewers show it, so --rect and --centre are\n"
         "where the picture is seen, and written upright",
         flag(options.orient, false)},
        {"", "--background", OptionKind::Value, "COLOUR",
         "#RRGGBB, RRGGBB (colour bytes 0,1,2) or a basic colour name: black,\n"
         "silver, gray, white, maroon, red, purple, fuchsia, green, lime, olive,\n"
         "yellow, navy, blue, teal, aqua (default white); for 16-bit images\n"
         "#RRRRGGGGBBBB too (an 8-bit colour is widened, v x 257), for float\n"
         "images decimals 0..1 (0.5,0.5,0.5); outside the image an alpha plane\n"
         "is 0, transparent",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             Result<hostkit::PreciseColour> colour = parse_background(value);
             if (!colour)
                 return colour.error();
             // Both fields come from the same parsed colour, so the precise and the byte form
             // agree; code that changes one has to change the other.
             options.precise_background = colour.value();
             options.background = colour->bytes;
             return {};
         }},
    };
    // The strip's moves, as every front end describes them.
    for (const hostkit::ShapeOption &shape : hostkit::shape_options())
        rows.push_back({"", shape.name, *shape.value == '\0' ? OptionKind::Flag : OptionKind::Value, shape.value,
                        shape.help, [&options](const std::string &name, const std::string &value) -> Result<void> {
                            // One function serves every shape option: the name it is given says
                            // which was typed, and value is empty for those whose row is a Flag
                            // because the shape has no value text.
                            return hostkit::parse_shape_option(name, value, options.shape);
                        }});
    // A second list, so that the shape rows come between --background and --lines in the help.
    std::vector<OptionRow> rest = {
        {"", "--lines", OptionKind::Value, "N",
         "line buffers per frame (default: one per line, everything resident);\n"
         "a small N pages lines through the swap file; N above the\n"
         "image's height keeps everything resident",
         number(options.lines, 1, 32767, "a number of line buffers")},
        {"", "--memory", OptionKind::Value, "SIZE",
         "a budget for the frames' memory (64M, 2G; K, M, G are KiB, MiB, GiB),\n"
         "instead of --lines: the destination is paged first, then the source;\n"
         "a note gives the lines chosen",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             const std::optional<uint64_t> bytes = hostkit::parse_memory_size(value);
             if (!bytes)
                 return usage("--memory takes a size such as 64M or 2G (K, M, G: KiB, MiB, GiB), not '" + value + "'");
             // parse_options reads a memory_bytes of 0 as "--memory not given". The text is kept
             // beside the number as the user typed it.
             options.memory_bytes = *bytes;
             options.memory_text = value;
             return {};
         }},
        {"", "--evict", OptionKind::Value, "oldest|spare12",
         "which lines paging gives up first: (default) the least recently\n"
         "used, or those after the 12 most recently used",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             if (value != "oldest" && value != "spare12")
                 return usage("--evict takes 'oldest' or 'spare12', not '" + value + "'");
             options.evict_oldest = value == "oldest";
             return {};
         }},
        {"", "--swap-dir", OptionKind::Value, "DIR",
         "directory for the frames' swap files (default: the system temp dir);\n"
         "they are removed afterwards",
         text(options.swap_dir)},
        {"", "--format", OptionKind::Value, "EXT",
         "the output format, an extension such as ppm, png, tif or jpg: for\n"
         "OUTPUT -, or with --out-dir in place of each INPUT's extension",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             Result<std::string> format = parse_format(value);
             if (!format)
                 return format.error();
             options.format = format.value();
             return {};
         }},
        {"", "--out-dir", OptionKind::Value, "DIR",
         "several inputs: write each result to DIR under its INPUT's name;\n"
         "two INPUTs that would give the same name are refused",
         text(options.out_dir)},
        {"", "--files-from", OptionKind::Value, "FILE",
         "with --out-dir, read more INPUTs from FILE, one path a line\n"
         "(- for standard input)",
         text(options.files_from)},
        {"", "--shard", OptionKind::Value, "I/N",
         "with --out-dir, run only the I-th of N interleaved parts of the\n"
         "INPUTs (inputs I, I+N, I+2N, ... counted from 1), for job arrays",
         [&options](const std::string &, const std::string &value) -> Result<void> {
             const std::vector<std::string> parts = split(value, '/');
             // N is read first because it is the upper bound for I: 3/8 passes, 5/4 does not.
             // Without exactly two parts, or with a bad N, count is empty and so is index, which
             // is why testing index alone is enough before both are used.
             const std::optional<int64_t> count = parts.size() == 2 ? parse_int(parts[1], 1, 1000000) : std::nullopt;
             const std::optional<int64_t> index = count ? parse_int(parts[0], 1, *count) : std::optional<int64_t>{};
             if (!index)
                 return usage("--shard takes I/N with 1 <= I <= N, not '" + value + "'");
             options.shard_index = static_cast<int>(*index);
             // At least 1 when the option was given, so parse_options can take 0 to mean that it
             // was not.
             options.shard_count = static_cast<int>(*count);
             return {};
         }},
        {"-j", "--jobs", OptionKind::Value, "N",
         "with --out-dir, run N inputs at once in worker processes\n"
         "(default: the number of processors); on an INPUT holding several\n"
         "images, run N of its images at once (default 1), written in order",
         number(options.jobs, 1, 1024, "a number of worker processes")},
        {"", "--page", OptionKind::Value, "N",
         "of an INPUT holding several images (a TIFF's pages, a PNM stream),\n"
         "run image N only (1 is the first)",
         number(options.page, 1, 1 << 30, "an image number")},
        {"", "--quality", OptionKind::Value, "N",
         "JPEG output quality, 1 to 100 (default 92); WebP output is\n"
         "lossless unless given, then lossy at this quality",
         number(options.quality, 1, 100, "a JPEG quality")},
        {"", "--depth", OptionKind::Value, "8",
         "reduce 16-bit and float samples to 8 bits as they are read (by\n"
         "default they are kept, and reduced only for an output that holds 8 bits)",
         [&options](const std::string &name, const std::string &value) -> Result<void> {
             if (value != "8")
                 return usage(name + " takes 8, not '" + value + "'");
             options.depth = 8;
             return {};
         }},
        {"-q", "--quiet", OptionKind::Flag, "", "no progress bar and no summary line", flag(options.quiet, true)},
        {"", "--force", OptionKind::Flag, "", "write an image to standard output even when it is a terminal",
         flag(options.force, true)},
        {"-h", "--help", OptionKind::Help, "", "describe the command and exit", nullptr},
        {"", "--", OptionKind::EndOfOptions, "", "end of options: what follows is INPUT and OUTPUT", nullptr},
    };
    std::move(rest.begin(), rest.end(), std::back_inserter(rows));
    return rows;
}

// Takes over a few of apply's rows, which go on writing into map.geometry after the move; map must
// outlive the returned rows. --centre and --radius have to be picked together, or the one without
// a help text would join the wrong entry.
std::vector<OptionRow> map_option_rows(MapOptions &map)
{
    std::vector<OptionRow> rows = {
        {"", "--image", OptionKind::Value, "WxH", "the size of the image apply would be given (required)",
         [&map](const std::string &name, const std::string &value) -> Result<void> {
             const std::vector<std::string> sides = split(value, 'x');
             // The interface's limits are checked with the canvas, worded as apply words them.
             const std::optional<int64_t> width = sides.size() == 2 ? parse_int(sides[0], 1, INT32_MAX) : std::nullopt;
             // Without exactly two sides both numbers stay empty, so "1920" and "1x2x3" get the
             // same message as a side that is no number. The upper bound of INT32_MAX is what lets
             // the casts below keep the value.
             const std::optional<int64_t> height = sides.size() == 2 ? parse_int(sides[1], 1, INT32_MAX) : std::nullopt;
             if (!width || !height)
                 return usage(name + " takes the image's size as WxH (1920x1080), not '" + value + "'");
             map.width = static_cast<int32_t>(*width);
             map.height = static_cast<int32_t>(*height);
             return {};
         }},
    };
    // apply's own rows, so that each option reads and is described alike.
    for (OptionRow &row : apply_option_rows(map.geometry))
        if (row.long_name == "--plugin" || row.long_name == "--rect" || row.long_name == "--centre" ||
            row.long_name == "--radius" || row.long_name == "--crop" || row.long_name == "--quiet" ||
            row.long_name == "--help")
            rows.push_back(std::move(row));
    // apply's own "--" row is left out above because its help speaks of INPUT and OUTPUT.
    rows.push_back({"", "--", OptionKind::EndOfOptions, "", "end of options: what follows is OUT...", nullptr});
    return rows;
}

std::string apply_help()
{
    // The rows need fields to refer to, but only their names and texts are read here, so nothing
    // is ever stored in this object.
    Options unused;
    return kApplyIntro + std::string("options:\n") + options_help(apply_option_rows(unused)) + kApplyNotes;
}

// Turns the texts of --centre and --radius into options.circle when the shape is sized, otherwise
// into options.rect, the field --rect fills. It has to run after the whole command line is read,
// as --rect or a shape option may come after --centre.
Result<void> take_centre(Options &options)
{
    // An empty text means "not given", so --centre= with nothing behind it counts the same as
    // leaving the option out.
    if (options.centre.empty() && options.radius.empty())
        return {};
    if (options.centre.empty() || options.radius.empty())
        return usage("--centre and --radius go together: give both");
    if (options.rect)
        return usage("give the rectangle either with --rect or with --centre and --radius, not both");
    if (options.shape.sized()) {
        // A shaped run resamples the circle, so it may lie between pixels.
        const auto decimals = [](const std::string &text, size_t count_low, size_t count_high) {
            std::vector<double> values;
            for (const std::string &part : split(text, ',')) {
                char *end = nullptr;
                // strtod takes more than is wanted here: "inf", "nan", hexadecimal, exponents and
                // leading blanks. The finite test and the list of allowed characters turn those
                // down, *end catches a rest such as in "1.2.3", and an empty part needs its own
                // test because strtod would give 0 for it with *end at the terminator.
                const double value = std::strtod(part.c_str(), &end);
                if (part.empty() || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 65535 ||
                    part.find_first_not_of("+-.0123456789") != std::string::npos)
                    return std::vector<double>{};
                values.push_back(value);
            }
            // An empty vector is the one sign of failure. It cannot be mistaken for a result,
            // since both calls ask for at least one number.
            return values.size() >= count_low && values.size() <= count_high ? values : std::vector<double>{};
        };
        const std::vector<double> at = decimals(options.centre, 2, 2);
        if (at.empty())
            return usage("--centre takes two numbers X,Y (decimals with --size), not '" + options.centre + "'");
        const std::vector<double> radii = decimals(options.radius, 1, 2);
        if (radii.empty() || radii.front() <= 0 || radii.back() <= 0)
            return usage("--radius takes R or RX,RY, each above 0 (decimals with --size), not '" + options.radius +
                         "'");
        // With a single radius front() and back() are the same element, so "40" gives 40 both ways
        // and "40,30" gives 40 across and 30 down. The centre may be negative; the radii were
        // checked to be above 0.
        options.circle = hostkit::Circle{at[0], at[1], radii.front(), radii.back()};
        return {};
    }
    Result<Rectangle> rect = rectangle_from_centre(options.centre, options.radius);
    if (!rect)
        return rect.error();
    options.rect = rect.value();
    return {};
}

// Reads the command line through the rows, then checks what a single row cannot see: options that
// exclude or need each other, and the number of operands. help is set only once the line has
// parsed; when it is true, the returned options are not meant for a run.
Result<Options> parse_options(int argc, char **argv, bool &help)
{
    Options options;
    // Bound to the local object above, so the rows are of no use after the return and must not be
    // handed out.
    const std::vector<OptionRow> rows = apply_option_rows(options);
    Result<CommandLine> line = parse_command_line(rows, "apply", argc, argv);
    if (!line)
        return line.error();
    help = line->help;
    if (help)
        return options;
    const std::vector<std::string> &positional = line->operands;
    // 0 means "not given" for both fields. The test waits until the line is parsed so that the
    // order of the two options does not matter.
    if (options.lines != 0 && options.memory_bytes != 0)
        return usage("--lines and --memory both choose the line buffers: give one of them");
    // Comes after the parse, when options.shape is complete, because that decides how the centre
    // and radius are read.
    if (Result<void> centre = take_centre(options); !centre)
        return centre.error();
    if (Result<void> moves = hostkit::check_moves(options.shape, options.crop); !moves)
        return moves.error();
    // If both options are given without --out-dir, the message names --files-from.
    if (options.out_dir.empty() && (!options.files_from.empty() || options.shard_count != 0))
        return usage(std::string(options.files_from.empty() ? "--shard" : "--files-from") +
                     " chooses the inputs of a batch: it needs --out-dir DIR");
    // With --out-dir every operand is an input, and none is needed if --files-from names a list.
    // This branch returns early, so input, output and target stay unset and the terminal test
    // below is not made; callers have to tell the two modes apart by out_dir.
    if (!options.out_dir.empty()) {
        if (positional.empty() && options.files_from.empty())
            return usage("missing INPUT... before --out-dir DIR (try fxhost apply --help)");
        options.inputs = positional;
        return options;
    }
    if (positional.empty())
        return usage("missing INPUT and OUTPUT (try fxhost apply --help)");
    if (positional.size() == 1)
        return usage("missing OUTPUT after " + positional[0] + " (try fxhost apply --help)");
    // Names the first operand too many: for "a.png b.png c.png" that is c.png.
    if (positional.size() > 2)
        return usage("several inputs need --out-dir DIR; after one INPUT and one OUTPUT, '" + positional[2] +
                     "' is one argument too many (try fxhost apply --help)");
    options.input = positional[0];
    options.output = positional[1];
    // Gets the --format text along with the operand, as an OUTPUT of - has no extension to tell
    // the format by.
    Result<OutputTarget> target = parse_output(options.output, options.format);
    if (!target)
        return target.error();
    options.target = std::move(target).value();
    // An image's bytes are no use on a terminal and can leave it in a mess.
    if (options.target.to_stdout() && !options.force && ::isatty(STDOUT_FILENO))
        return usage("standard output is a terminal: no image written to it (redirect it to a file or a "
                     "program, or give --force)");
    return options;
}

} // namespace host
