// End-to-end tests of fxhost apply on pipes and batches: the built fxhost
// runs as a separate process, alone or in a pipeline with netpbm and
// ImageMagick programs, and its results are compared with the bundled
// sample's expected result, which samples/make_sample.py works out from the
// effect's integer steps independently of the plug-in.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "formats_test_support.h"
#include "signal_when_caught.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

std::string fxhost_path()
{
    const char *other = std::getenv("FXHOST_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : FXHOST_PATH;
}

const std::string kPolar = std::string(SAMPLES_DIR) + "/polar.ppm";
const std::string kRectangular = std::string(SAMPLES_DIR) + "/rectangular.ppm";

bool have_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A pipeline of programs, as a shell runs `A < in | B | C > out`: "fxhost"
// as a program name is the fxhost under test, whose stderr is kept; the
// others' stderr goes to /dev/null.
struct PipelineRun {
    std::vector<int> status; // per program: exit code, or 128 + signal
    std::string err;         // fxhost's stderr
};

struct Pipeline {
    std::vector<std::vector<std::string>> programs;
    std::string in = "/dev/null";
    std::string out = "/dev/null";
    std::vector<std::string> environment = {}; // NAME=VALUE added to fxhost's
    int signal = 0;                            // sent to fxhost after signal_after_ms
    int signal_after_ms = 0;
};

PipelineRun run(const Pipeline &pipeline, const std::string &err_path)
{
    std::vector<pid_t> pids;
    int previous = ::open(pipeline.in.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t fxhost_pid = -1;
    for (size_t p = 0; p < pipeline.programs.size(); ++p) {
        const bool last = p + 1 == pipeline.programs.size();
        int pipe_fds[2] = {-1, -1};
        if (!last && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe";
        const int out =
            last ? ::open(pipeline.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : pipe_fds[1];
        std::vector<std::string> args = pipeline.programs[p];
        const bool is_fxhost = args[0] == "fxhost";
        if (is_fxhost)
            args[0] = fxhost_path();
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(previous, 0);
            ::dup2(out, 1);
            const int err = is_fxhost ? ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                      : ::open("/dev/null", O_WRONLY);
            ::dup2(err, 2);
            std::signal(SIGPIPE, SIG_DFL);
            if (is_fxhost)
                for (const std::string &variable : pipeline.environment)
                    ::putenv(const_cast<char *>(variable.c_str()));
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (is_fxhost)
            fxhost_pid = pid;
        pids.push_back(pid);
        ::close(previous);
        ::close(out);
        previous = pipe_fds[0];
    }
    if (pipeline.signal != 0) {
        fxtest::signal_when_caught(fxhost_pid, pipeline.signal, pipeline.signal_after_ms);
    }
    PipelineRun result;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    const std::vector<uint8_t> err = read_file(err_path);
    result.err.assign(err.begin(), err.end());
    std::filesystem::remove(err_path);
    return result;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FxhostPipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(path("tmp"));
        Result<Image> sample = read_image(kRectangular);
        ASSERT_TRUE(sample.ok());
        m_expected = sample.value();
    }
    std::string path(const std::string &name) const { return m_dir.path(name); }
    PipelineRun run(Pipeline pipeline)
    {
        // fxhost's temporary files go to a folder of the test's own, which
        // must be empty afterwards.
        pipeline.environment.push_back("TMPDIR=" + path("tmp"));
        PipelineRun result = ::run(pipeline, path("fxhost.err"));
        EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "temporary files left behind";
        return result;
    }
    // The image at `file` has the expected result's pixels.
    void expect_expected_pixels(const std::string &file, const std::string &label)
    {
        Result<Image> got = read_image(file);
        ASSERT_TRUE(got.ok()) << label << ": " << got.error().message;
        EXPECT_EQ(got->info.type, m_expected.info.type) << label;
        EXPECT_TRUE(got->rows == m_expected.rows) << label << ": pixels differ from the expected result";
    }

    TempDirectory m_dir;
    Image m_expected;
};

// Standard input and output both ways: a file or a pipe on stdin, PPM, PNG
// or a TIFF (read with seeks, so spooled), out to stdout in the format a
// prefix or --format names, or to a file named by a prefix. Stdout holds the
// image alone; the summary goes to stderr.
TEST_F(FxhostPipes, StandardInputAndOutput)
{
    Result<Image> polar = read_image(kPolar);
    ASSERT_TRUE(polar.ok());
    ASSERT_FALSE(write_image(path("polar.tif"), polar.value()));
    ASSERT_FALSE(write_image(path("polar.png"), polar.value()));
    const std::vector<std::string> cat = {"cat"};
    struct Case {
        std::string label;
        std::vector<std::vector<std::string>> programs;
        std::string in;
        std::string written; // the file fxhost writes, or "" for stdout
    };
    const Case cases[] = {
        {"file on stdin, --format ppm", {{"fxhost", "apply", "-", "-", "--format", "ppm"}}, kPolar, ""},
        {"PPM through a pipe, ppm:-", {cat, {"fxhost", "apply", "-", "ppm:-"}}, kPolar, ""},
        {"TIFF through a pipe", {cat, {"fxhost", "apply", "-", "-", "--format", "ppm"}}, path("polar.tif"), ""},
        {"PNG through a pipe, png:-", {cat, {"fxhost", "apply", "-", "png:-"}}, path("polar.png"), ""},
        {"TIFF file on stdin, tif:-", {{"fxhost", "apply", "-", "tif:-"}}, path("polar.tif"), ""},
        {"prefix on a file name",
         {{"fxhost", "apply", kPolar, "ppm:" + path("out.dat")}},
         "/dev/null",
         path("out.dat")},
        {"--format for a file name",
         {{"fxhost", "apply", kPolar, path("out.x"), "--format", "PNG"}},
         "/dev/null",
         path("out.x")},
    };
    for (const Case &c : cases) {
        const std::string out = path("stdout");
        PipelineRun result = run({.programs = c.programs, .in = c.in, .out = out});
        ASSERT_EQ(result.status.back(), 0) << c.label << ": " << result.err;
        const std::string written = c.written.empty() ? out : c.written;
        expect_expected_pixels(written, c.label);
        if (c.programs.back().back() == "ppm") { // PPM with no metadata to carry: the expected file itself
            EXPECT_TRUE(read_file(out) == read_file(kRectangular)) << c.label;
        }
        if (!c.written.empty()) {
            EXPECT_TRUE(read_file(out).empty()) << c.label << ": something written to stdout";
        }
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << c.label << ": " << result.err;
        EXPECT_EQ(lines[0].rfind(c.written.empty() ? "fxhost: wrote standard output: 256 x 256 RGB"
                                                   : "fxhost: wrote " + c.written + ": 256 x 256 RGB",
                                 0),
                  0u)
            << c.label << ": " << lines[0];
        std::filesystem::remove(c.written);
    }
}

// The programs a user pipes fxhost between: netpbm's pngtopnm in front, and
// ImageMagick's convert on both sides.
TEST_F(FxhostPipes, BetweenNetpbmAndImageMagick)
{
    if (!have_program("pngtopnm") || !have_program("convert"))
        GTEST_SKIP() << "netpbm or imagemagick is not installed";
    Result<Image> polar = read_image(kPolar);
    ASSERT_TRUE(polar.ok());
    ASSERT_FALSE(write_image(path("polar.png"), polar.value()));
    const std::string out = path("out.ppm");
    PipelineRun netpbm =
        run({.programs = {{"pngtopnm"}, {"fxhost", "apply", "-q", "-", "ppm:-"}}, .in = path("polar.png"), .out = out});
    EXPECT_EQ(netpbm.status, (std::vector<int>{0, 0})) << netpbm.err;
    EXPECT_EQ(netpbm.err, "");
    expect_expected_pixels(out, "pngtopnm | fxhost");

    PipelineRun magick = run({.programs = {{"convert", kPolar, "ppm:-"},
                                           {"fxhost", "apply", "-q", "-", "png:-"},
                                           {"convert", "png:-", "-depth", "8", "ppm:-"}},
                              .out = out});
    EXPECT_EQ(magick.status, (std::vector<int>{0, 0, 0})) << magick.err;
    EXPECT_EQ(magick.err, "");
    expect_expected_pixels(out, "convert | fxhost | convert");
}

// A reader that closes its end early makes the copy to stdout fail: exit 1
// and one line, not a death by SIGPIPE. A run that fails writes nothing to
// stdout.
TEST_F(FxhostPipes, BrokenPipeAndFailuresOnStandardOutput)
{
    const std::string out = path("stdout");
    // 192 KiB of output: more than a pipe holds, so the write meets the
    // closed end.
    PipelineRun closed =
        run({.programs = {{"fxhost", "apply", "-q", kPolar, "ppm:-"}, {"head", "-c", "1"}}, .out = out});
    EXPECT_EQ(closed.status[0], 1) << closed.err;
    EXPECT_EQ(closed.err, "fxhost: standard output: write error: the reader closed the pipe\n");

    write_file(path("junk"), std::string("not an image at all"));
    struct Case {
        std::vector<std::string> args;
        std::string in;
        std::string err;
    };
    const Case cases[] = {
        {{"apply", kPolar, "-"},
         "/dev/null",
         "fxhost: writing to standard output needs a format: --format EXT or a prefix such as ppm:-\n"},
        {{"apply", "-", "ppm:-"},
         path("junk"),
         "fxhost: standard input: unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)\n"},
        {{"apply", kPolar, "-", "--format", "../ppm"},
         "/dev/null",
         "fxhost: --format takes an output extension such as ppm, png, tif or jpg, not '../ppm'\n"},
        {{"apply", kPolar, "ppm:-", "--plugin", "/nonexistent/x.so"},
         "/dev/null",
         "fxhost: cannot load plug-in: /nonexistent/x.so: no such file\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> program = c.args;
        program.insert(program.begin(), "fxhost");
        PipelineRun result = run({.programs = {program}, .in = c.in, .out = out});
        EXPECT_EQ(result.status[0], 2) << c.args.back() << ": " << result.err;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.err) << c.args.back();
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(read_file(out).empty()) << c.args.back() << ": something written to stdout";
    }
}

class FxhostBatch : public FxhostPipes {
protected:
    void SetUp() override
    {
        FxhostPipes::SetUp();
        std::filesystem::create_directory(path("in"));
        std::filesystem::create_directory(path("out"));
    }
    PipelineRun batch(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"fxhost", "apply"});
        return run({.programs = {args}});
    }
};

// One bad file among good ones: each failure is one line naming its input
// once, the good outputs are written and right, the summary counts both,
// and the exit status is the worst.
TEST_F(FxhostBatch, BadFilesAmongGoodOnesFailAlone)
{
    Result<Image> polar = read_image(kPolar);
    ASSERT_TRUE(polar.ok());
    std::filesystem::create_directory(path("in/sub"));
    const std::string a = path("in/a.ppm"), b = path("in/sub/b.tif"), c = path("in/c.png");
    const std::string junk = path("in/junk.ppm"), cut = path("in/cut.ppm");
    std::filesystem::copy_file(kPolar, a);
    ASSERT_FALSE(write_image(b, polar.value()));
    ASSERT_FALSE(write_image(c, polar.value()));
    write_file(junk, std::string("junk"));
    std::vector<uint8_t> half = read_file(kPolar);
    half.resize(half.size() / 2);
    write_file(cut, half);

    PipelineRun result = batch({a, junk, b, cut, c, "--out-dir", path("out"), "--format", "ppm", "-j", "3"});
    EXPECT_EQ(result.status[0], 2) << result.err;
    EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"a.ppm", "b.ppm", "c.ppm"}));
    for (const std::string name : {"a.ppm", "b.ppm", "c.ppm"})
        expect_expected_pixels(path("out/" + name), name);
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    std::vector<std::string> failures = {lines[0], lines[1]};
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures[0].rfind("fxhost: " + cut + ": ", 0), 0u) << failures[0];
    EXPECT_EQ(failures[1], "fxhost: " + junk + ": unknown image format (not PNM, PAM, PNG, TIFF, JPEG, GIF or WebP)");
    EXPECT_EQ(failures[0].find(cut, cut.size() + 8), std::string::npos) << "named twice: " << failures[0];
    EXPECT_EQ(lines[2], "fxhost: 5 files: 3 written, 2 failed");

    // A failure whose message does not name the input still names it; all
    // good: exit 0 and only the summary.
    PipelineRun unloaded = batch({a, c, "--out-dir", path("out"), "--plugin", "/nonexistent/x.so", "-j", "1"});
    EXPECT_EQ(unloaded.status[0], 2);
    EXPECT_EQ(lines_of(unloaded.err),
              (std::vector<std::string>{"fxhost: " + a + ": cannot load plug-in: /nonexistent/x.so: no such file",
                                        "fxhost: " + c + ": cannot load plug-in: /nonexistent/x.so: no such file",
                                        "fxhost: 2 files: 0 written, 2 failed"}));
    PipelineRun good = batch({a, c, "--out-dir", path("out")});
    EXPECT_EQ(good.status[0], 0) << good.err;
    EXPECT_EQ(good.err, "fxhost: 2 files: 2 written, 0 failed\n");
    expect_expected_pixels(path("out/c.png"), "c.png kept its format");
}

// How many workers run at once changes nothing in what is written.
TEST_F(FxhostBatch, OneWorkerOrThreeGiveTheSameOutputs)
{
    std::vector<std::string> inputs;
    const PixelType types[] = {PixelType::Rgb, PixelType::Grey, PixelType::Indexed, PixelType::Bilevel,
                               PixelType::Rgb, PixelType::Cmyk, PixelType::Grey};
    for (size_t i = 0; i < std::size(types); ++i) {
        inputs.push_back(path("in/image" + std::to_string(i) + (types[i] == PixelType::Cmyk ? ".tif" : ".png")));
        ASSERT_FALSE(write_image(inputs.back(),
                                 make_image(types[i], 40 + 7 * static_cast<int>(i), 30 + 5 * static_cast<int>(i))));
    }
    inputs.push_back(kPolar);
    std::map<int, std::map<std::string, std::vector<uint8_t>>> outputs;
    for (int jobs : {1, 3}) {
        const std::string dir = path("out" + std::to_string(jobs));
        std::filesystem::create_directory(dir);
        std::vector<std::string> args = inputs;
        // The values written apart, then attached: -j3, --name=VALUE.
        if (jobs == 1)
            args.insert(args.end(), {"--out-dir", dir, "-j", "1", "-q", "--lines", "5"});
        else
            args.insert(args.end(), {"--out-dir=" + dir, "-j" + std::to_string(jobs), "-q", "--lines=5"});
        PipelineRun result = batch(args);
        EXPECT_EQ(result.status[0], 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const std::string &name : names_in(dir))
            outputs[jobs][name] = read_file(dir + "/" + name);
        EXPECT_EQ(outputs[jobs].size(), inputs.size()) << jobs;
    }
    EXPECT_TRUE(outputs[1] == outputs[3]);
    EXPECT_TRUE(outputs[3]["polar.ppm"] == read_file(kRectangular));
}

// What cannot work is refused before any input is read: two inputs with one
// output name, standard input among several, no output directory, -j
// without --out-dir.
TEST_F(FxhostBatch, RefusedBeforeStarting)
{
    std::filesystem::create_directory(path("in/sub"));
    for (const std::string name : {"in/a.ppm", "in/sub/a.ppm", "in/a.png"})
        std::filesystem::copy_file(kPolar, path(name));
    const std::string out = path("out");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{path("in/a.ppm"), path("in/sub/a.ppm"), "--out-dir", out},
         path("in/a.ppm") + " and " + path("in/sub/a.ppm") + " would both be written to " + out +
             "/a.ppm; nothing was written"},
        {{path("in/a.png"), path("in/a.ppm"), "--out-dir", out, "--format", "tif"},
         path("in/a.png") + " and " + path("in/a.ppm") + " would both be written to " + out +
             "/a.tif; nothing was written"},
        {{path("in/a.ppm"), path("in/a.ppm"), "--out-dir", out},
         path("in/a.ppm") + " and " + path("in/a.ppm") + " would both be written to " + out +
             "/a.ppm; nothing was written"},
        {{path("in/a.ppm"), "-", "--out-dir", out},
         "standard input cannot be one of the inputs of --out-dir; give a file name"},
        {{path("in/a.ppm"), "--out-dir", path("nowhere")}, path("nowhere") + ": output directory does not exist"},
        {{path("in/a.ppm"), path("in/a.png"), path("x.ppm")},
         "several inputs need --out-dir DIR; after one INPUT and one OUTPUT, '" + path("x.ppm") +
             "' is one argument too many (try fxhost apply --help)"},
        {{path("in/a.ppm"), "--out-dir", out, "-j", "0"},
         "-j takes a number of worker processes from 1 to 1024, not '0'"},
    };
    for (const Case &c : cases) {
        PipelineRun result = batch(c.args);
        EXPECT_EQ(result.status[0], 2) << c.err;
        EXPECT_EQ(result.err, "fxhost: " + c.err + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.err;
        EXPECT_FALSE(std::filesystem::exists(path("x.ppm"))) << c.err;
    }
}

// An interrupt stops every worker; each removes its unfinished output and
// swap files, and no new one starts. Each run must outlast the signal: a
// 3500 x 3500 image through two line buffers takes seconds.
TEST_F(FxhostBatch, InterruptStopsEveryWorkerAndLeavesNoPartialOutput)
{
    const Image big = make_image(PixelType::Rgb, 3500, 3500);
    std::vector<std::string> args;
    for (int i = 0; i < 4; ++i) {
        args.push_back(path("in/big" + std::to_string(i) + ".ppm"));
        ASSERT_FALSE(write_image(args.back(), big));
    }
    std::filesystem::create_directory(path("swap"));
    args.insert(args.begin(), {"fxhost", "apply"});
    args.insert(args.end(), {"--out-dir", path("out"), "-j", "2", "--lines", "2", "--swap-dir", path("swap")});
    PipelineRun result = run({.programs = {args}, .signal = SIGINT, .signal_after_ms = 600});
    EXPECT_EQ(result.status[0], 130) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(path("out"))) << "partial outputs left behind";
    EXPECT_TRUE(std::filesystem::is_empty(path("swap"))) << "swap files left behind";
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "fxhost: 4 files: 0 written, 2 failed, 2 not started") << result.err;
}

} // namespace
