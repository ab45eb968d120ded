// main.cpp: fxhost, a host that loads plug-ins of this interface and drives
// them as an image editor would.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.h"
#include "hostkit/plugin.h"
#include "options.h"
#include "report.h"

namespace {

using host::Result;

const char kUsage[] = "usage: fxhost COMMAND ...\n"
                      "\n"
                      "commands:\n"
                      "  apply INPUT OUTPUT [options]\n"
                      "                 apply the plug-in's effect to an image file and write the result\n"
                      "  map --image WxH [options] OUT...\n"
                      "                 write which source pixel each pixel of apply's result copies, as\n"
                      "                 ffmpeg's remap maps (two .pgm) or a NumPy array (.npy)\n"
                      "  dialog PLUGIN [--png FILE [--press]]\n"
                      "                 open a plug-in's parameters dialog, show it, press its button, close it\n"
                      "  info PLUGIN    load a plug-in, list its exports and its answers to the queries 0 to 3\n"
                      "  help [COMMAND] describe fxhost, or a command\n"
                      "\n"
                      "A PLUGIN is an effect's file name (pol2rect), looked for beside fxhost, in ../lib/fx\n"
                      "from there and in FX_PLUGIN_PATH's folders, or a path holding a '/'.\n"
                      "fxhost COMMAND --help (or fxhost help COMMAND) describes a command;\n"
                      "fxhost --version prints the version.\n";

// The plug-in a command names, found by name or taken as a path; the
// command runs on the file found, or fxhost says where it looked.
template <class Command> int with_plugin(const char *argument, Command command)
{
    // The command's return value becomes the exit status, and the command is not called when the
    // lookup fails.
    host::Result<std::string> path = hostkit::find_plugin(argument);
    return path ? command(path.value()) : host::report(path.error());
}

// Declared ahead because run_help and run_command call each other.
int run_command(int argc, char **argv);

// These usage texts end in a newline, which print_help turns into a blank line before the
// description and which the error messages rely on to end their line.
const char kHelpUsage[] = "usage: fxhost help [COMMAND]\n";
const char kInfoUsage[] = "usage: fxhost info PLUGIN\n";
const char kDialogUsage[] = "usage: fxhost dialog PLUGIN [--png FILE [--press]]\n";

// A command's help: its usage, what it does, and its options from its table.
void print_help(const char *usage, const char *description, const std::vector<host::OptionRow> &rows)
{
    std::printf("%s\n%s\n\noptions:\n%s", usage, description, host::options_help(rows).c_str());
}

// `fxhost help [COMMAND]`: the same text as `fxhost [COMMAND] --help`.
int run_help(int argc, char **argv)
{
    // Skips the program name and the command word. run_command has already checked that argc is at
    // least 2 before coming here.
    Result<host::CommandLine> line =
        host::parse_command_line(host::plain_option_rows("COMMAND"), "help", argc - 2, argv + 2);
    if (!line)
        return host::report(line.error());
    if (line->help) {
        print_help(kHelpUsage, "Describes fxhost, or COMMAND as fxhost COMMAND --help does.",
                   host::plain_option_rows("COMMAND"));
        return host::kExitSuccess;
    }
    // Plain "fxhost help" prints the same general text as "fxhost --help".
    if (line->operands.empty()) {
        std::fputs(kUsage, stdout);
        return host::kExitSuccess;
    }
    if (line->operands.size() != 1)
        return host::report(host::Error("usage: fxhost help [COMMAND]"));
    const std::string command = line->operands[0];
    // This list has to be kept in step with the commands run_command dispatches: a command added
    // there but not here would run, yet "fxhost help" would call it unknown. Checking before the
    // second dispatch also keeps an operand such as "--version" from being taken as an option
    // there.
    if (command != "apply" && command != "map" && command != "dialog" && command != "info" && command != "help")
        return host::report(host::Error("unknown command '" + command + "' (try fxhost --help)"));
    // An array and not a literal, because argv's elements are pointers to writable characters.
    char help_option[] = "--help";
    // "fxhost help info" becomes {"fxhost", "info", "--help"}, with the closing null argv normally
    // has, so the command prints its own help. The operand's characters belong to line, which
    // outlives the call. "fxhost help help" goes round once more and stops at the line->help
    // branch above.
    char *again[] = {argv[0], line->operands[0].data(), help_option, nullptr};
    return run_command(3, again);
}

int run_command(int argc, char **argv)
{
    // Has to come before argv[1] is read below.
    if (argc < 2) {
        std::fputs("fxhost: missing COMMAND (try fxhost --help)\n", stderr);
        return host::kExitUsage;
    }
    // These options are recognised here as the first argument only; after a command word they are
    // left to that command's parser.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return host::kExitSuccess;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        // The two literals are joined at compile time, so FXHOST_VERSION has to be defined as a
        // string literal.
        std::puts("fxhost " FXHOST_VERSION);
        return host::kExitSuccess;
    }
    const std::string command = argv[1];
    if (command == "apply")
        return host::run_apply(argc - 2, argv + 2);
    if (command == "map")
        return host::run_map(argc - 2, argv + 2);
    if (command == "dialog") {
        // The option rows are built on picture and parsing fills it in through them, so it must be
        // declared first and stay alive until run_dialog has used it.
        host::DialogPictureRequest picture;
        const std::vector<host::OptionRow> rows = host::dialog_option_rows(picture);
        Result<host::CommandLine> line = host::parse_command_line(rows, "dialog", argc - 2, argv + 2);
        if (!line)
            return host::report(line.error());
        // Tested before the operands are counted, so that "fxhost dialog --help" works without a
        // PLUGIN.
        if (line->help) {
            print_help(kDialogUsage,
                       "Opens PLUGIN's parameters dialog in a host window, prints its controls, their colours and\n"
                       "the cursor over them, presses each control, prints the information box, and closes it.",
                       rows);
            return host::kExitSuccess;
        }
        // Exactly one PLUGIN is accepted, and a request for the box is refused when there is no
        // PNG file to put it in.
        if (line->operands.size() != 1 || (picture.with_box && picture.png_path.empty())) {
            std::fprintf(stderr, "fxhost: %s", kDialogUsage);
            return host::kExitUsage;
        }
        // Capturing picture by reference is sound because with_plugin calls the lambda before it
        // returns.
        return with_plugin(line->operands[0].c_str(),
                           [&](const std::string &path) { return host::run_dialog(path, picture); });
    }
    if (command == "info") {
        Result<host::CommandLine> line =
            host::parse_command_line(host::plain_option_rows("PLUGIN"), "info", argc - 2, argv + 2);
        if (!line)
            return host::report(line.error());
        if (line->help) {
            print_help(kInfoUsage,
                       "Loads PLUGIN and describes it: the effect's name, module and file, each export with its "
                       "ordinal as a C declaration, and its answers to FXQUERY 0 to 3.",
                       host::plain_option_rows("PLUGIN"));
            return host::kExitSuccess;
        }
        if (line->operands.size() != 1) {
            std::fprintf(stderr, "fxhost: %s", kInfoUsage);
            return host::kExitUsage;
        }
        // run_info already takes just the path found, so it is passed directly, without a lambda.
        return with_plugin(line->operands[0].c_str(), host::run_info);
    }
    if (command == "help")
        return run_help(argc, argv);
    // Names are compared exactly, so "Info" or an unrecognised leading option such as "--quiet"
    // ends here too.
    return host::report(host::Error("unknown command '" + command + "' (try fxhost --help)"));
}

} // namespace

// Memory that cannot be had, whatever asked for it, ends the command as a
// failed run; the objects unwound on the way remove its temporary files.
int main(int argc, char **argv)
{
    // When the handler runs, run_command's locals have been destroyed and their memory released,
    // which leaves room for building the message. Exceptions of other types are not caught here.
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc &) {
        return host::report(host::run_failure("out of memory"));
    }
}
