// The installed tree as its users meet it: what `cmake --install` put under
// the prefix, the installed fxhost finding its plug-in by name, a host built
// from the installed example on the installed headers and library alone, the
// manual page, the README's cookbook commands, and copies of fxhost outside
// any tree saying where they looked. Every program runs as its own process,
// with LD_LIBRARY_PATH and FX_PLUGIN_PATH set only where a case sets them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder macros are joined with the path operator, which keeps only the right side when that
// side is absolute. "/opt/x" / "lib" gives /opt/x/lib, but "/opt/x" / "/usr/lib" gives /usr/lib,
// outside the prefix.
const fs::path kPrefix = FX_PREFIX;
const fs::path kBin = kPrefix / FX_BINDIR;
const fs::path kLib = kPrefix / FX_LIBDIR;
const fs::path kPlugins = kPrefix / FX_PLUGINDIR;
const fs::path kInclude = kPrefix / FX_INCLUDEDIR;
const fs::path kMan = kPrefix / FX_MANDIR;
const fs::path kDoc = kPrefix / FX_DOCDIR;
const fs::path kSource = FX_SOURCE_DIR;
// The installed copies of the sample and its expected result, which the
// README's example runs on.
const fs::path kSample = kDoc / "samples/polar.ppm";
// Byte-for-byte reference for each run that turns the sample back with pol2rect, whether by fxhost
// or by the example host.
const fs::path kExpected = kDoc / "samples/rectangular.ppm";

// Splits the comma-separated build setting. "a,b" gives two names, a trailing comma adds none, and
// two commas in a row would give an empty name.
std::vector<std::string> installed_plugins()
{
    std::vector<std::string> names;
    std::stringstream list(FX_PLUGINS);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

// A file that cannot be opened gives an empty string instead of an error, so an output that was
// never written shows up as a difference from an expected picture that has content.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// program reads it.
void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// `text` as one shell word.
std::string quoted(const std::string &text)
{
    std::string word = "'";
    // Inside single quotes the shell treats nothing as special except the closing quote. Each
    // quote in the text therefore closes the word, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'. Empty text becomes '', which still counts as a word.
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

struct ProgramRun {
    int status = -1; // exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// One program run: started in `cwd`, with the two search variables unset
// unless given, and `env` ("NAME=value") added.
struct Command {
    fs::path program;
    std::vector<std::string> arguments;
    fs::path cwd;
    // For both search variables, nullopt leaves the variable unset, while an empty string sets it
    // to nothing. Tests depend on the difference.
    std::optional<std::string> library_path;
    std::optional<std::string> plugin_path;
    std::vector<std::string> env;
};

// Builds one shell line, runs it through popen and gathers the exit code and both output streams.
// All the words that come from the command are quoted, so paths and arguments reach the program
// unchanged. A program given without a slash, such as ldd, is looked up on PATH by env.
ProgramRun run(const Command &command)
{
    // The name differs between test processes but is the same for each run within one, so runs
    // must follow one another and never overlap.
    const fs::path err_path = fs::temp_directory_path() / ("fx-install-err-" + std::to_string(::getpid()));
    // Removing both variables first keeps the developer's own environment out of the result. If cd
    // fails, the && stops the line, the program never starts and the status is the shell's failure
    // code.
    std::string line = "cd " + quoted(command.cwd.string()) + " && env -u LD_LIBRARY_PATH -u FX_PLUGIN_PATH";
    if (command.library_path)
        line += " LD_LIBRARY_PATH=" + quoted(*command.library_path);
    if (command.plugin_path)
        line += " FX_PLUGIN_PATH=" + quoted(*command.plugin_path);
    // env takes NAME=value words up to the first word without an equals sign, which it runs. The
    // settings must therefore come before the program.
    for (const std::string &setting : command.env)
        line += " " + quoted(setting);
    line += " " + quoted(command.program.string());
    for (const std::string &argument : command.arguments)
        line += " " + quoted(argument);
    // popen hands back only standard output. Sending errors to a file keeps the two streams apart,
    // and the program cannot block on a second pipe that nobody reads.
    line += " 2>" + quoted(err_path.string());
    ProgramRun result;
    FILE *pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    // Reads until end of file, so the program can write more than a pipe holds, and appends by
    // length, so zero bytes in the output survive.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.out.append(buffer, n);
    // pclose waits for the shell to finish. The error file is complete only after this, so it must
    // not be read earlier.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file(err_path);
    fs::remove(err_path);
    return result;
}

// Each test works in a fresh folder of its own, removed when it passed.
class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the suite and the test, for example
        // Installed.FxhostAppliesThePluginByNameOrPath, so tests do not share files.
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_work = fs::path(FX_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        // A failed test leaves its folder behind for inspection. Clearing it here keeps old
        // outputs from passing as results of this run.
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so an empty prefix gives
        // this one message and not a series of failures further on.
        ASSERT_TRUE(fs::is_regular_file(kBin / "fxhost")) << "nothing installed under " << kPrefix;
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(m_work);
    }

    // A folder under the work folder, made with its parents.
    fs::path folder(const std::string &name) const
    {
        fs::create_directories(m_work / name);
        return m_work / name;
    }
    // A copy of the installed fxhost at `place`.
    fs::path copy_fxhost(const fs::path &place) const
    {
        // copy_file throws when the target exists, so each place can be used only once within a
        // test.
        fs::create_directories(place.parent_path());
        fs::copy_file(kBin / "fxhost", place);
        // Replaces the copied mode with read, write and execute for the owner alone, whatever mode
        // the installed file has.
        fs::permissions(place, fs::perms::owner_all);
        return place;
    }
    // `fxhost apply` on the sample into `output`, by `program`.
    ProgramRun apply(const fs::path &program, const fs::path &output, std::vector<std::string> options,
                     std::optional<std::string> plugin_path = std::nullopt,
                     std::optional<std::string> library_path = std::nullopt, fs::path cwd = {}) const
    {
        // The common arguments come first and the case's options last. An empty cwd means the work
        // folder, and both search variables stay unset unless the caller passes them.
        std::vector<std::string> arguments = {"apply", kSample.string(), output.string(), "-q"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run({program, arguments, cwd.empty() ? m_work : cwd, library_path, plugin_path, {}});
    }

    // Set by SetUp before each test body. The helpers and the relative file names in commands
    // depend on it.
    fs::path m_work;
};

TEST_F(Installed, TreeHoldsWhatUsersAndHostWritersNeedAndNoBuildTools)
{
    std::vector<fs::path> required = {kBin / "fxhost",
                                      kLib / "libwin16.so",
                                      kInclude / "win16.h",
                                      kInclude / "win16_user.h",
                                      kInclude / "fxrecords.h",
                                      kInclude / "fxfacts.h",
                                      kMan / "man1/fxhost.1",
                                      kDoc / "README.md",
                                      kDoc / "examples/minimal_host.c",
                                      kSample,
                                      kExpected};
    // The list follows the source tree, so a new page or picture under docs becomes required
    // without an edit here. docs/images/a.png must appear as docs/images/a.png below the installed
    // documentation folder; files with other extensions are not asked for.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kSource / "docs")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".md" || extension == ".png")
            required.push_back(kDoc / "docs" / fs::relative(entry.path(), kSource / "docs"));
    }
    for (const fs::path &path : required)
        EXPECT_TRUE(fs::is_regular_file(path)) << path << " is not installed";
    EXPECT_NE(fs::status(kBin / "fxhost").permissions() & fs::perms::owner_exec, fs::perms::none);

    // lib/fx holds exactly the effects the build made.
    std::set<std::string> expected_plugins;
    for (const std::string &name : installed_plugins())
        expected_plugins.insert(name + ".so");
    std::set<std::string> plugins;
    for (const fs::directory_entry &entry : fs::directory_iterator(kPlugins))
        plugins.insert(entry.path().filename().string());
    // Comparing whole sets catches both an effect that was not installed and a stray file or
    // folder beside the effects.
    EXPECT_EQ(plugins, expected_plugins);

    // Nothing of the build's own: tests, benchmarks, tools, static libraries,
    // the tests' fault-injection header.
    const std::set<std::string> tools = {"fxrc", "draw_mapping", "minimal_host", "win16_testing.h"};
    // Walks the whole prefix, so the prefix must hold this installation alone. The tool names
    // match exactly: a program called minimal_host is refused, while the example source
    // minimal_host.c passes.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kPrefix)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(tools.contains(name) || name.starts_with("test_") || name.starts_with("bench_") ||
                     entry.path().extension() == ".a")
            << entry.path() << " should not be installed";
    }
}

TEST_F(Installed, FxhostAndPluginsFindLibwin16ThroughRunPathsOfTheirOwn)
{
    std::vector<fs::path> binaries = {kBin / "fxhost"};
    for (const std::string &name : installed_plugins())
        binaries.push_back(kPlugins / (name + ".so"));
    // ldd prints "libwin16.so => PATH (ADDRESS)" for a library it found, and the group captures
    // PATH. An unresolved one reads "=> not found" with no bracket after it, so the search fails
    // and the assertion prints ldd's text.
    const std::regex resolved(R"(libwin16\.so => (\S+) \()");
    for (const fs::path &binary : binaries) {
        // No library path is passed, so run() clears LD_LIBRARY_PATH and the loader has to find
        // the library without its help.
        const ProgramRun ldd = run({"ldd", {binary.string()}, m_work, {}, {}, {}});
        std::smatch match;
        ASSERT_TRUE(std::regex_search(ldd.out, match, resolved)) << binary << ":\n" << ldd.out << ldd.err;
        // Both sides are made canonical because a run path may contain ".." steps or links that
        // spell the same file differently.
        EXPECT_EQ(fs::canonical(match[1].str()), fs::canonical(kLib / "libwin16.so")) << binary;
    }
    for (const std::string &name : installed_plugins()) {
        const ProgramRun info =
            run({kBin / "fxhost", {"info", (kPlugins / (name + ".so")).string()}, m_work, {}, {}, {}});
        EXPECT_EQ(info.status, 0) << name << ": " << info.err;
        EXPECT_EQ(info.err, "") << name;
    }
}

TEST_F(Installed, FxhostAppliesThePluginByNameOrPath)
{
    struct Case {
        std::vector<std::string> options;
        const char *label;
    };
    const Case cases[] = {
        {{}, "no --plugin: the default effect"},
        {{"--plugin", "pol2rect"}, "the effect's file name"},
        {{"--plugin", "pol2rect.so"}, "the file name with its extension"},
        {{"--plugin", (kPlugins / "pol2rect.so").string()}, "a path"},
    };
    int index = 0;
    for (const Case &c : cases) {
        // Each case writes its own file, so an output left by an earlier case cannot satisfy a
        // later one.
        const fs::path output = m_work / ("out-" + std::to_string(index++) + ".ppm");
        const ProgramRun result = apply(kBin / "fxhost", output, c.options);
        EXPECT_EQ(result.status, 0) << c.label << ": " << result.err;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pictures into the
        // log.
        EXPECT_TRUE(read_file(output) == read_file(kExpected)) << c.label << ": differs from " << kExpected;
    }
}

// What is installed carries nothing of the tests: the platform library
// exports none of its test interface, and no FXHOST_TEST_ variable (the
// faults the test builds took: a smaller address space, a swap disk that
// fills up) changes what an installed fxhost does or prints.
TEST_F(Installed, ShipsNoTestInterfaceAndIgnoresTestVariables)
{
    // Every copy installed: the one in lib/, and the GIMP bridge's beside it
    // when the bridge is built.
    std::vector<fs::path> libraries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kPrefix))
        if (entry.path().filename() == "libwin16.so")
            libraries.push_back(entry.path());
    ASSERT_FALSE(libraries.empty());
    for (const fs::path &library : libraries) {
        const ProgramRun symbols = run({"nm", {"-D", library.string()}, m_work, {}, {}, {}});
        ASSERT_EQ(symbols.status, 0) << library << ": " << symbols.err;
        // Shows that nm really listed the exports. Without this check, an empty listing would also
        // satisfy the next line, which looks for the absence of a name.
        EXPECT_NE(symbols.out.find(" GlobalAlloc"), std::string::npos) << library << ": nm shows the platform's calls";
        EXPECT_EQ(symbols.out.find("Win16Test"), std::string::npos) << library << ":\n" << symbols.out;
    }

    const fs::path plain = m_work / "plain.ppm";
    const ProgramRun expected =
        run({kBin / "fxhost", {"apply", kSample.string(), plain.string(), "--lines", "4"}, m_work, {}, {}, {}});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::vector<std::vector<std::string>> settings = {
        {"FXHOST_TEST_SWAP_WRITE_LIMIT=0"},
        {"FXHOST_TEST_SELECTOR_BUDGET=40"},
        {"FXHOST_TEST_SWAP_WRITE_LIMIT=0", "FXHOST_TEST_SELECTOR_BUDGET=1", "FXHOST_TEST_ANYTHING=1"},
    };
    for (const std::vector<std::string> &env : settings) {
        const fs::path output = m_work / "with-variables.ppm";
        const ProgramRun result = run(
            {kBin / "fxhost", {"apply", kSample.string(), output.string(), "-q", "--lines", "4"}, m_work, {}, {}, env});
        EXPECT_EQ(result.status, 0) << env[0] << ": " << result.err;
        EXPECT_EQ(result.err, "") << env[0];
        EXPECT_TRUE(read_file(output) == read_file(plain)) << env[0];
    }
}

TEST_F(Installed, MinimalHostBuildsOnTheInstalledHeadersAndLibraryAlone)
{
    // The compiler and its flags stay unquoted so that the shell can split them into words, which
    // is why these commands go through sh -c. Paths are quoted here, and run() then quotes the
    // whole command once more as a single argument.
    const std::string compiler = std::string(FX_C_COMPILER) + " " + FX_HOST_CFLAGS + " -I" + quoted(kInclude.string());
    // Each installed header compiles on its own in strict C11.
    for (const char *header : {"win16.h", "win16_user.h", "fxrecords.h", "fxfacts.h"}) {
        const fs::path source = m_work / (std::string(header) + ".c");
        write_file(source, std::string("#include \"") + header + "\"\nint main(void) { return 0; }\n");
        const ProgramRun cc =
            run({"sh", {"-c", compiler + " -c " + quoted(source.string()) + " -o /dev/null"}, m_work, {}, {}, {}});
        EXPECT_EQ(cc.status, 0) << header << ":\n" << cc.err;
        // A warning leaves the exit code at 0, so silence on standard error has to be checked
        // separately.
        EXPECT_EQ(cc.err, "") << header << ": the compiler warned";
    }
    // The installed example builds and runs against the installed library
    // and plug-in, and matches the expected sample result.
    const fs::path host = m_work / "minimal_host";
    // -L serves the linker only. The -rpath entry records the library folder in the program, which
    // needs it to start because run() clears LD_LIBRARY_PATH.
    const std::string link = compiler + " " + quoted((kDoc / "examples/minimal_host.c").string()) + " -o " +
                             quoted(host.string()) + " -L" + quoted(kLib.string()) + " -Wl,-rpath," +
                             quoted(kLib.string()) + " -lwin16";
    const ProgramRun cc = run({"sh", {"-c", link}, m_work, {}, {}, {}});
    // Fatal, because the rest of the test runs the program built here.
    ASSERT_EQ(cc.status, 0) << cc.err;
    EXPECT_EQ(cc.err, "") << "the compiler warned on minimal_host.c";
    const fs::path output = m_work / "minimal.ppm";
    const ProgramRun result =
        run({host, {(kPlugins / "pol2rect.so").string(), kSample.string(), output.string()}, m_work, {}, {}, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(output) == read_file(kExpected)) << "minimal_host's result differs from " << kExpected;
}

// The manual page as `man` shows it, at `width` columns.
ProgramRun render_man_page(const fs::path &cwd, int width)
{
    // -l formats the given file instead of searching for a page, and --warnings=w makes the
    // formatter report problems on standard error. An empty MAN_KEEP_FORMATTING overrides any
    // exported value, so the text arrives without formatting characters and plain searches work.
    return run({FX_MAN,
                {"--warnings=w", "-l", (kMan / "man1/fxhost.1").string()},
                cwd,
                {},
                {},
                {"LC_ALL=C", "MANWIDTH=" + std::to_string(width), "MAN_KEEP_FORMATTING="}});
}

TEST_F(Installed, ManPageRendersWithoutWarningsWhereManLooks)
{
    ASSERT_STRNE(FX_MAN, "") << "man is not installed (Debian package man-db)";
    for (int width : {80, 60}) {
        const ProgramRun page = render_man_page(m_work, width);
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_EQ(page.err, "") << "at " << width << " columns";
        // The search does not cross line breaks, so this phrase has to stay on one line at 60
        // columns as well as at 80.
        EXPECT_NE(page.out.find("load image-effect plug-ins and apply"), std::string::npos) << page.out;
    }
    // -M limits the search to the installed manual folder and -w prints the path found instead of
    // the page. This checks that the folder layout is one man can search by name.
    const ProgramRun where = run({FX_MAN, {"-M", kMan.string(), "-w", "fxhost"}, m_work, {}, {}, {"LC_ALL=C"}});
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_EQ(where.out, (kMan / "man1/fxhost.1").string() + "\n");
}

TEST_F(Installed, ManPageNamesEveryCommandAndOptionOfTheHelpTexts)
{
    ASSERT_STRNE(FX_MAN, "") << "man is not installed (Debian package man-db)";
    // At 1000 columns, lines are long enough that wrapping does not split an option or a command
    // from its name.
    const std::string page = render_man_page(m_work, 1000).out;
    std::string help;
    std::set<std::string> words;
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"apply", "--help"}, {"dialog", "--help"}, {"info", "--help"}};
    for (const std::vector<std::string> &ask : asks) {
        const ProgramRun answer = run({kBin / "fxhost", ask, m_work, {}, {}, {}});
        EXPECT_EQ(answer.status, 0) << ask[0];
        help += answer.out;
    }
    // Options wherever they stand; commands as the first word of the command list.
    const std::regex option(R"((^|[\s\[|(])(--?[a-z][a-z0-9-]*))");
    // An option counts only at the start or after a space, a bracket or a bar, so the hyphen in
    // "plug-in" is not taken for one. "[--plugin NAME|-q]" gives --plugin and -q; group 2 leaves
    // out the character before.
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
        words.insert((*it)[2].str());
    // Exactly two spaces must precede the word: "\n  apply " adds "fxhost apply", while deeper
    // indented lines and lines that begin with an option do not match.
    const std::regex command(R"(\n  ([a-z]+) )");
    for (std::sregex_iterator it(help.begin(), help.end(), command), end; it != end; ++it)
        words.insert("fxhost " + (*it)[1].str());
    // Guards the loop below, which would check nothing and pass if the help texts were empty or
    // changed their layout.
    ASSERT_TRUE(words.contains("--plugin") && words.contains("fxhost apply")) << "help texts not read:\n" << help;
    for (const std::string &word : words) {
        // The borders demand a whole word, so --lines on the page does not vouch for an option
        // --line. The collected words hold only lowercase letters, digits, hyphens and a space, so
        // they need no escaping in the pattern.
        const std::regex whole("(^|[^a-z0-9-])" + word + "($|[^a-z0-9-])");
        EXPECT_TRUE(std::regex_search(page, whole)) << "the manual page does not mention " << word;
    }
}

TEST_F(Installed, CopiedFxhostSaysWhereItLooked)
{
    const fs::path alone = copy_fxhost(folder("elsewhere/alone") / "fxhost").parent_path();
    const fs::path empty1 = folder("empty1");
    const fs::path empty2 = folder("empty2");
    struct Case {
        std::optional<std::string> plugin_path;
        std::vector<std::string> options;
        std::vector<fs::path> folders; // named in this order
        const char *also;
        const char *label;
    };
    // The second folder searched is ../lib/fx seen from the program's own folder: elsewhere/alone
    // leads to elsewhere/lib/fx. It is never created, yet the message must still name it.
    const fs::path own_plugins = m_work / "elsewhere/lib/fx";
    const Case cases[] = {
        {std::nullopt, {}, {alone, own_plugins}, "FX_PLUGIN_PATH is not set", "default plug-in, variable unset"},
        {empty1.string() + "::" + empty2.string() + "/",
         {"--plugin", "pol2rect"},
         {alone, own_plugins, empty1, empty2},
         "FX_PLUGIN_PATH's",
         "by name, two folders and an empty entry"},
        {"",
         {"--plugin", "pol2rect.so"},
         {alone, own_plugins},
         "FX_PLUGIN_PATH names no other folder",
         "empty variable"},
    };
    for (const Case &c : cases) {
        const fs::path output = m_work / "out.ppm";
        // The library folder is passed so that the copy can start wherever its own run path leads,
        // and the failure under test is the plug-in search.
        const ProgramRun result = apply(alone / "fxhost", output, c.options, c.plugin_path, kLib.string());
        EXPECT_EQ(result.status, 2) << c.label << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("fxhost: cannot find the plug-in pol2rect.so: looked in "))
            << c.label << ": " << result.err;
        // One newline in all means the whole explanation stays on a single line, however many
        // folders it names.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.label << ": " << result.err;
        EXPECT_NE(result.err.find(c.also), std::string::npos) << c.label << ": " << result.err;
        size_t at = 0;
        for (const fs::path &place : c.folders) {
            // Each search starts where the previous folder was found, which checks the order. All
            // but the last folder must be followed by a comma and a space; the last is matched
            // bare, so "empty2/" from the variable's trailing slash also passes.
            const size_t found = result.err.find(place.string() + (&place == &c.folders.back() ? "" : ", "), at);
            EXPECT_NE(found, std::string::npos) << c.label << ": " << place << " not named in order: " << result.err;
            // After a miss the position stays put, so the remaining folders are still checked and
            // reported.
            at = found == std::string::npos ? at : found;
        }
        EXPECT_FALSE(fs::exists(output)) << c.label;
    }
}

TEST_F(Installed, FirstFolderHoldingThePluginWins)
{
    // A plug-in file in a folder: the installed one, one that cannot load, or none.
    enum class Holds { Nothing, Plugin, Junk };
    // Creates the folder even for Nothing, so the search meets an existing folder without the
    // plug-in, not an absent one.
    auto place = [](const fs::path &folder, Holds holds) {
        fs::create_directories(folder);
        if (holds == Holds::Plugin)
            fs::copy_file(kPlugins / "pol2rect.so", folder / "pol2rect.so");
        else if (holds == Holds::Junk)
            write_file(folder / "pol2rect.so", "not a plug-in\n");
    };
    struct Case {
        Holds beside;                   // tree/bin, beside fxhost
        Holds installed;                // tree/lib/fx
        std::vector<Holds> search_path; // FX_PLUGIN_PATH's folders, in order
        int status;
        const char *loaded; // the failing file named, for status 2
        const char *label;
    };
    // Junk files act as decoys: if fxhost picked one, it would fail with status 2, so status 0
    // proves that the good file came first. In the failing cases a good copy waits further along,
    // and status 2 proves that fxhost did not move on to it.
    const Case cases[] = {
        {Holds::Plugin, Holds::Junk, {Holds::Junk}, 0, "", "beside fxhost before lib/fx and the variable"},
        {Holds::Nothing, Holds::Plugin, {Holds::Junk}, 0, "", "lib/fx before the variable"},
        {Holds::Junk, Holds::Plugin, {}, 2, "bin/pol2rect.so", "the first file found is loaded even if it cannot be"},
        {Holds::Nothing, Holds::Nothing, {Holds::Nothing, Holds::Plugin}, 0, "", "the variable's folders in turn"},
        {Holds::Nothing, Holds::Nothing, {Holds::Junk, Holds::Plugin}, 2, "path0/pol2rect.so", "the variable's first"},
    };
    int index = 0;
    for (const Case &c : cases) {
        const fs::path tree = folder("tree" + std::to_string(index++));
        const fs::path fxhost = copy_fxhost(tree / "bin/fxhost");
        place(tree / "bin", c.beside);
        place(tree / "lib/fx", c.installed);
        std::string search_path;
        // Joins the folders with colons: the last case gives tree4/path0:tree4/path1. With no
        // folders the string stays empty, and the variable is then set but empty, not unset.
        for (size_t i = 0; i < c.search_path.size(); ++i) {
            place(tree / ("path" + std::to_string(i)), c.search_path[i]);
            search_path += (i ? ":" : "") + (tree / ("path" + std::to_string(i))).string();
        }
        const fs::path output = tree / "out.ppm";
        const ProgramRun result = apply(fxhost, output, {"--plugin", "pol2rect"}, search_path, kLib.string());
        EXPECT_EQ(result.status, c.status) << c.label << ": " << result.err;
        if (c.status == 0) {
            EXPECT_TRUE(read_file(output) == read_file(kExpected)) << c.label;
        } else {
            // The full path in the message shows which of the candidate files was tried.
            EXPECT_NE(result.err.find((tree / c.loaded).string()), std::string::npos) << c.label << ": " << result.err;
            EXPECT_FALSE(fs::exists(output)) << c.label;
        }
    }
}

TEST_F(Installed, NameIsNotLoadedFromTheCurrentFolder)
{
    const fs::path fxhost = copy_fxhost(folder("alone") / "fxhost");
    const fs::path here = folder("here");
    fs::copy_file(kPlugins / "pol2rect.so", here / "pol2rect.so");
    const fs::path output = m_work / "out.ppm";

    // The program's folder and the current folder differ here, and only the current one holds the
    // plug-in. Finding it by bare name would mean that the current folder was searched.
    const ProgramRun by_name = apply(fxhost, output, {"--plugin", "pol2rect"}, std::nullopt, kLib.string(), here);
    EXPECT_EQ(by_name.status, 2) << by_name.err;
    EXPECT_NE(by_name.err.find("; ./pol2rect.so loads the one in the current folder"), std::string::npos)
        << by_name.err;
    EXPECT_FALSE(fs::exists(output));

    // Follows the hint from the message above: with "./" in front, the word is a path and is taken
    // relative to the current folder.
    const ProgramRun by_path = apply(fxhost, output, {"--plugin", "./pol2rect.so"}, std::nullopt, kLib.string(), here);
    EXPECT_EQ(by_path.status, 0) << by_path.err;
    EXPECT_TRUE(read_file(output) == read_file(kExpected));
}

// The README's cookbook as a user copies it: each recipe's fxhost command,
// word for word as docs/images/make_cookbook.sh runs it to make the
// pictures, runs with the installed fxhost and writes an image of the size
// it asks. The photos are stood in for by pictures of their sizes and
// formats, made from the installed sample.
TEST_F(Installed, ReadmeCookbookCommandsRunAsWritten)
{
    const std::string readme = read_file(kDoc / "README.md");
    // The newlines around the heading make it match as a whole line, not as a mention inside a
    // sentence. The section ends where the Video heading begins, so both headings must stay in the
    // README in this order.
    const size_t begin = readme.find("\n## Cookbook\n");
    const size_t end = readme.find("\n### Video", begin);
    ASSERT_NE(begin, std::string::npos) << "the installed README has no cookbook";
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> commands;
    std::istringstream section(readme.substr(begin, end - begin));
    // Recipes are the lines indented by four spaces. Each command must fit on one line, since a
    // continuation line would not be collected.
    for (std::string line; std::getline(section, line);)
        if (line.starts_with("    fxhost apply "))
            commands.push_back(line.substr(4));
    ASSERT_GE(commands.size(), 4U) << "recipes not found";
    // The script is read from the source tree, while the README comes from the installed tree, so
    // an outdated installed copy shows up as a mismatch.
    const std::string script = read_file(kSource / "docs/images/make_cookbook.sh");

    const struct {
        const char *name, *size;
    } photos[] = {{"retina.jpg", "1411x1411"}, {"chelsea.png", "451x300"}, {"rocket.jpg", "640x427"}};
    for (const auto &photo : photos) {
        // The names are relative and the run starts in the work folder, where the recipes below
        // also run and look for these names.
        const ProgramRun made =
            run({kBin / "fxhost",
                 {"apply", "--plugin", "rect2pol", kSample.string(), photo.name, "--size", photo.size, "-q"},
                 m_work,
                 {},
                 {},
                 {}});
        ASSERT_EQ(made.status, 0) << photo.name << ": " << made.err;
    }
    // The width and height in a PNG's header.
    const auto png_size = [](const std::string &png) {
        // Reads four bytes, highest first: 00 00 01 C3 is 256 + 195 = 451. The inner cast stops a
        // signed char from going negative, and the outer one widens the value before the shift by
        // 24.
        const auto be32 = [&](size_t at) {
            return std::to_string((static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
                                  static_cast<uint8_t>(png[at + 3]));
        };
        // In a PNG file the width starts at byte 16 and the height at byte 20, so 24 bytes must be
        // present before either is read. A missing output reads as empty and gives "not a PNG".
        // The result has the form 451x300, the same as the --size argument it is compared with.
        return png.size() < 24 || png.compare(1, 3, "PNG") != 0 ? std::string("not a PNG") : be32(16) + "x" + be32(20);
    };
    for (const std::string &command : commands) {
        // The newlines demand a complete, unindented line of the script, so a longer command that
        // merely contains this one does not count.
        EXPECT_NE(script.find("\n" + command + "\n"), std::string::npos)
            << "make_cookbook.sh does not make its picture with: " << command;
        // Splits at spaces only, without shell rules, so a recipe that needs quotes would reach
        // fxhost differently from how a user's shell passes it.
        std::vector<std::string> words;
        std::istringstream split(command);
        for (std::string word; split >> word;)
            words.push_back(word);
        const auto size = std::find(words.begin(), words.end(), "--size");
        ASSERT_TRUE(size != words.end() && size + 1 != words.end()) << command;
        const std::string asked = *(size + 1);
        // INPUT is the first image file named, OUTPUT the word after it.
        const auto input = std::find_if(words.begin(), words.end(), [](const std::string &word) {
            return word.ends_with(".jpg") || word.ends_with(".png");
        });
        // A recipe must therefore name no other .jpg or .png file before its input, or the wrong
        // word would be taken as the output.
        ASSERT_TRUE(input != words.end() && input + 1 != words.end()) << command;
        const fs::path output = m_work / *(input + 1);

        // The first word, "fxhost", is replaced by the installed program's path, and the other
        // words are passed on unchanged.
        const ProgramRun result =
            run({kBin / "fxhost", std::vector<std::string>(words.begin() + 1, words.end()), m_work, {}, {}, {}});
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(png_size(read_file(output)), asked) << command;
    }
}

} // namespace
