// Tests of fxhost's option tables: every row is described by the manual
// page and by the command's --help, and a command line is read by the rows
// alone (--name VALUE, --name=VALUE, -jN, unknown options refused).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "options.h"

namespace {

using host::OptionKind;
using host::OptionRow;

// A path that cannot be opened gives an empty string and no failure here. man_tags then finds no
// tags in it, so the tests fail later, on their lookups.
std::string read_text(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What `fxhost ARGUMENTS` writes to standard output.
std::string fxhost_out(const std::string &arguments)
{
    std::string out;
    // The arguments go to the shell as they stand, so quoting is up to the caller. Only standard
    // output comes through the pipe; what fxhost writes to stderr is not in the result.
    FILE *pipe = ::popen((std::string(FXHOST_PATH) + " " + arguments).c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
    // failed run is recorded and whatever output there was is still returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments;
    return out;
}

// A roff line as it reads: a font macro's arguments joined (with blanks for
// .B and .I, without for the alternating ones), font escapes dropped,
// "\-" a minus.
std::string unformat(const std::string &line)
{
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        const size_t blank = line.find(' ');
        // The macro's name without its dot: in ".BI x" the blank is at 3, so two characters from
        // index 1 give "BI". A macro with no blank has no arguments, the loop below starts at the
        // end of the line, and the text comes out empty.
        const std::string macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        // Told by length alone: a name of two letters, such as BR or BI, joins its arguments
        // directly, one of a single letter puts a blank between them.
        const bool alternating = macro.size() == 2;
        std::vector<std::string> arguments;
        bool quoted = false;
        std::string argument;
        // Tells an empty quoted argument from no argument. A quote sets it even when nothing
        // stands inside, so "" counts as an argument, while several blanks in a row add none.
        bool started = false;
        for (size_t i = blank == std::string::npos ? line.size() : blank + 1; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                started = true;
            } else if (c == ' ' && !quoted) {
                if (started)
                    arguments.push_back(argument);
                argument.clear();
                started = false;
            } else {
                argument += c;
                started = true;
            }
        }
        if (started)
            arguments.push_back(argument);
        text.clear();
        for (size_t i = 0; i < arguments.size(); ++i)
            text += (i > 0 && !alternating ? " " : "") + arguments[i];
    }
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'f') {
            // Lands on the font's letter, and the loop's own ++i steps past it. This fits
            // one-letter font names only.
            i += 2; // \fB, \fI, \fR, \fP
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            // Other escapes pass through unchanged, so a tag that uses one has to match with its
            // backslash.
            plain += text[i];
        }
    }
    return plain;
}

// The tags (.TP and .TQ headings) of a section of the manual page, read as text.
std::vector<std::string> man_tags(const std::string &page, const std::string &section)
{
    std::vector<std::string> tags;
    std::istringstream lines(page);
    bool inside = false;
    bool tag_next = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            // The whole line has to match, so asking for "OPTIONS" does not also pick up "OPTIONS
            // OF APPLY". Any other section heading ends the section.
            inside = line == ".SH " + section;
            continue;
        }
        if (!inside)
            continue;
        // Tested before the flag is set from the current line, so the tag is the line after .TP or
        // .TQ and not the macro itself. The flag then drops again, which keeps the description
        // below the tag out of the list.
        if (tag_next)
            tags.push_back(unformat(line));
        tag_next = line == ".TP" || line == ".TQ";
    }
    return tags;
}

// The manual's tags a help entry must have: one per alternative of its
// value ("--rect L,T,R,B" and "--rect WxH+X+Y"), the rows joined to it
// following ("--centre X,Y --radius R|RX,RY").
std::vector<std::vector<std::string>> expected_tags(const std::vector<OptionRow> &rows)
{
    std::vector<std::vector<std::string>> entries;
    // The loop has no step of its own: the inner loop moves i past the row that opens the entry
    // and past the rows with empty help joined to it.
    for (size_t i = 0; i < rows.size();) {
        // A copy, since its value is overwritten below with one alternative at a time to get a
        // heading for each.
        OptionRow first = rows[i];
        std::string joined;
        for (++i; i < rows.size() && rows[i].help.empty(); ++i)
            joined.append(" ").append(host::option_heading(rows[i]));
        std::vector<std::string> tags;
        std::string values = first.value;
        // A do loop, so that a row without a value still gives one tag. With "L,T,R,B | WxH+X+Y"
        // the bar is found at 7: the first pass takes "L,T,R,B" and keeps the text from 10 on, the
        // second takes "WxH+X+Y" and ends the loop. Values of joined rows are not split.
        do {
            const size_t bar = values.find(" | ");
            first.value = values.substr(0, bar);
            tags.push_back(host::option_heading(first) + joined);
            values = bar == std::string::npos ? "" : values.substr(bar + 3);
        } while (!values.empty());
        entries.push_back(tags);
    }
    return entries;
}

// Compares both ways: a row without a tag fails, and so does a tag left behind by an option that
// no longer exists. The order of the tags is not checked.
TEST(FxhostOptions, EveryRowOfApplyIsInTheManualPageAndNothingElse)
{
    host::Options options;
    const std::vector<OptionRow> rows = host::apply_option_rows(options);
    const std::vector<std::string> tags = man_tags(read_text(FXHOST_MAN_PAGE), "OPTIONS OF APPLY");
    std::set<std::string> described;
    for (const std::vector<std::string> &entry : expected_tags(rows))
        for (const std::string &tag : entry) {
            EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << "not in the manual page: " << tag;
            described.insert(tag);
        }
    for (const std::string &tag : tags)
        EXPECT_TRUE(described.contains(tag)) << "in the manual page but not an option: " << tag;
}

// map's own rows are in its section; the rows it shares with apply in
// apply's, and --help in the general options.
TEST(FxhostOptions, EveryRowOfMapIsInTheManualPage)
{
    host::MapOptions map;
    const std::string page = read_text(FXHOST_MAN_PAGE);
    const std::vector<std::string> own = man_tags(page, "OPTIONS OF MAP");
    std::vector<std::string> known = man_tags(page, "OPTIONS OF APPLY");
    known.insert(known.end(), own.begin(), own.end());
    for (const std::string &tag : man_tags(page, "OPTIONS"))
        known.push_back(tag);
    std::set<std::string> described;
    for (const std::vector<std::string> &entry : expected_tags(host::map_option_rows(map)))
        for (const std::string &tag : entry) {
            EXPECT_NE(std::find(known.begin(), known.end(), tag), known.end()) << "not in the manual page: " << tag;
            described.insert(tag);
        }
    // Only map's own section is checked in this direction. Going through all known tags would
    // demand that map take every option of apply.
    for (const std::string &tag : own)
        EXPECT_TRUE(described.contains(tag)) << "in the manual page but not an option of map: " << tag;
}

// The dialog command has no option section of its own: its options stand in the synopsis that is
// its tag under COMMANDS, so each heading is looked for inside that one line. Help is looked up in
// the general options, and the end-of-options row is not checked.
TEST(FxhostOptions, EveryRowOfDialogIsInTheManualPage)
{
    host::DialogPictureRequest picture;
    const std::string page = read_text(FXHOST_MAN_PAGE);
    const std::vector<std::string> commands = man_tags(page, "COMMANDS");
    const std::vector<std::string> general = man_tags(page, "OPTIONS");
    const auto dialog = std::find_if(commands.begin(), commands.end(),
                                     [](const std::string &tag) { return tag.rfind("dialog ", 0) == 0; });
    ASSERT_NE(dialog, commands.end());
    for (const OptionRow &row : host::dialog_option_rows(picture)) {
        if (row.kind == OptionKind::Help) {
            EXPECT_NE(std::find(general.begin(), general.end(), host::option_heading(row)), general.end());
        } else if (row.kind != OptionKind::EndOfOptions) {
            EXPECT_NE(dialog->find(host::option_heading(row)), std::string::npos)
                << host::option_heading(row) << " not in: " << *dialog;
        }
    }
}

// Each row's heading at the start of a line (or after the heading it is
// joined to), then its help lines, in the table's order.
void expect_help_shows(const std::string &help, const std::vector<OptionRow> &rows, const std::string &label)
{
    size_t from = help.find("\noptions:\n");
    // ASSERT leaves only this function, so the caller goes on to the next command's help.
    ASSERT_NE(from, std::string::npos) << label << ":\n" << help;
    for (size_t i = 0; i < rows.size();) {
        // The newline and two blanks tie the heading to the start of an indented line; a mention
        // of the option within a help text does not count.
        std::vector<std::string> pieces = {"\n  " + host::option_heading(rows[i])};
        // Has to come before the loop below, whose first step moves i off this row.
        std::istringstream lines(rows[i].help);
        for (++i; i < rows.size() && rows[i].help.empty(); ++i)
            pieces.push_back(std::string(" ").append(host::option_heading(rows[i])));
        for (std::string line; std::getline(lines, line);)
            pieces.push_back(line + "\n");
        for (const std::string &piece : pieces) {
            const size_t at = help.find(piece, from);
            EXPECT_NE(at, std::string::npos) << label << ": missing, or out of order: " << piece << "\nin:\n" << help;
            // Moves to the start of the piece and not past it, because neighbours can share a
            // newline: a help line ends with the one that the next heading begins with. A missing
            // piece leaves the position alone, so the later ones are still looked for.
            if (at != std::string::npos)
                from = at;
        }
    }
}

TEST(FxhostOptions, EveryRowIsInItsCommandsHelp)
{
    host::Options options;
    host::DialogPictureRequest picture;
    host::MapOptions map;
    const struct {
        std::string command;
        std::vector<OptionRow> rows;
    } commands[] = {
        {"apply", host::apply_option_rows(options)},   {"map", host::map_option_rows(map)},
        {"dialog", host::dialog_option_rows(picture)}, {"info", host::plain_option_rows("PLUGIN")},
        {"help", host::plain_option_rows("COMMAND")},
    };
    for (const auto &command : commands) {
        // Both ways of asking, "apply --help" and "help apply", have to show the same table.
        expect_help_shows(fxhost_out(command.command + " --help"), command.rows, command.command + " --help");
        expect_help_shows(fxhost_out("help " + command.command), command.rows, "help " + command.command);
    }
}

// Runs apply's parser on `args`.
host::Result<host::Options> parse(std::vector<std::string> args, bool &help)
{
    // The pointers lead into the strings of args, taken by value so that they are writable and
    // live through the call. There is no program name in front and no null pointer at the end; the
    // count alone marks the end.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    return host::parse_options(static_cast<int>(argv.size()), argv.data(), help);
}

TEST(FxhostOptions, ValuesFollowTheNameOrAnEqualsSignAndShortNamesTakeThemAttached)
{
    struct Case {
        std::vector<std::string> args;
        std::string error; // "" = parsed
    };
    const Case cases[] = {
        {{"in", "out.png", "--rect=1,2,30,40", "--lines=64", "-q"}, ""},
        {{"in", "out.png", "--rect", "1,2,30,40", "--lines", "64", "--quiet"}, ""},
        {{"in", "--out-dir", "d", "-j4"}, ""},
        {{"in", "--out-dir=d", "--jobs=4"}, ""},
        {{"in", "--out-dir", "d", "-j", "4"}, ""},
        {{"in", "out", "--format=png", "--quality=80"}, ""},
        {{"in", "out.png", "--background=", "-q"}, "--background takes #RRGGBB"},
        {{"in", "out.png", "--quiet=yes"}, "--quiet takes no value (try fxhost apply --help)"},
        {{"in", "out.png", "--=x"}, "-- takes no value"},
        {{"in", "--out-dir", "d", "-j0"}, "-j takes a number of worker processes from 1 to 1024, not '0'"},
        {{"in", "--out-dir", "d", "--jobs=x"}, "--jobs takes a number of worker processes from 1 to 1024, not 'x'"},
        {{"in", "out.png", "--rects=1,2,3,4"}, "unknown option '--rects'; did you mean --rect?"},
        {{"in", "out.png", "--swap=/tmp"}, "unknown option '--swap'"},
        {{"in", "out.png", "-r", "1,2,3,4"}, "unknown option '-r' (try fxhost apply --help)"},
        {{"in", "out.png", "--force-it"}, "unknown option '--force-it'"},
    };
    for (const Case &c : cases) {
        bool help = false;
        const host::Result<host::Options> options = parse(c.args, help);
        // The last argument, which is not always the one refused: in the "--background=" case it
        // is "-q".
        const std::string label = c.args.back();
        EXPECT_FALSE(help) << label;
        if (c.error.empty()) {
            EXPECT_TRUE(options.ok()) << label << ": " << options.error().message;
        } else {
            ASSERT_FALSE(options.ok()) << label;
            // The expected text need only be the start of the message, so a case can leave out a
            // hint that follows.
            EXPECT_EQ(options.error().message.rfind(c.error, 0), 0u) << label << ": " << options.error().message;
            EXPECT_EQ(options.error().exit_code, host::kExitUsage) << label;
        }
    }
    // The table above checks only what is accepted or refused; from here on the values read are
    // checked too, such as both digits of "-j12".
    bool help = false;
    host::Result<host::Options> both = parse({"in", "out.jpg", "--rect=1,2,30,40", "--quality=80"}, help);
    ASSERT_TRUE(both.ok()) << both.error().message;
    EXPECT_EQ(both->rect->text(), "1,2,30,40");
    EXPECT_EQ(both->quality, 80);
    host::Result<host::Options> jobs = parse({"a", "b", "--out-dir", "d", "-j12"}, help);
    ASSERT_TRUE(jobs.ok()) << jobs.error().message;
    EXPECT_EQ(jobs->jobs, 12);
    EXPECT_EQ(jobs->inputs, (std::vector<std::string>{"a", "b"}));
}

// With -h present, the unknown option before it is not reported and the parse succeeds. After "--"
// the same kind of word is a plain argument, here the third where two are allowed.
TEST(FxhostOptions, HelpWinsBeforeTheEndOfOptionsOnly)
{
    bool help = false;
    EXPECT_TRUE(parse({"--bogus", "-h"}, help).ok());
    EXPECT_TRUE(help);
    // The first parse left it true; cleared so that the check below shows what the second one
    // does.
    help = false;
    const host::Result<host::Options> after_end = parse({"in", "--", "out", "--help"}, help);
    EXPECT_FALSE(help);
    ASSERT_FALSE(after_end.ok());
    EXPECT_NE(after_end.error().message.find("'--help' is one argument too many"), std::string::npos)
        << after_end.error().message;
}

} // namespace
