// fxhost apply against hostile inputs and surroundings, as separate
// processes: metadata without end, headers that size huge allocations,
// signals while a header is read or standard input spooled, a full
// temporary folder; and the C example's header parsing.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "formats_test_support.h"
#include "signal_when_caught.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

// The fxhost under test: the one built with the tests, or FXHOST_UNDER_TEST
// (to show that a test fails on an older build).
std::string fxhost_path()
{
    const char *other = std::getenv("FXHOST_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : FXHOST_PATH;
}

struct ProcessRun {
    int status = -1; // exit code, or 128 + signal
    std::string err;
    long peak_kib = 0; // the process's peak resident memory, from wait4
    double seconds = 0;
};

struct Settings {
    std::string input = "/dev/null";           // standard input, when no feeder is given
    std::function<void(int)> feed = nullptr;   // else: writes standard input into this pipe, in a child
    std::string output = "/dev/null";          // standard output
    std::vector<std::string> environment = {}; // NAME=VALUE added
    int signal = 0;                            // sent after signal_after_ms
    int signal_after_ms = 0;
    int again_after_ms = -1;  // >= 0: the signal is sent a second time, this long after the first
    long file_size_limit = 0; // > 0: RLIMIT_FSIZE, as `ulimit -f`
};

ProcessRun run_process(const std::vector<std::string> &args, const Settings &settings, const std::string &err_path)
{
    int feed_pipe[2] = {-1, -1};
    pid_t feeder = -1;
    if (settings.feed) {
        if (::pipe(feed_pipe) != 0)
            return {};
        feeder = ::fork();
        if (feeder == 0) {
            ::close(feed_pipe[0]);
            std::signal(SIGPIPE, SIG_DFL);
            settings.feed(feed_pipe[1]);
            ::_exit(0);
        }
        ::close(feed_pipe[1]);
    }
    std::vector<std::string> all = {fxhost_path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = settings.feed ? feed_pipe[0] : ::open(settings.input.c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::dup2(::open(settings.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::signal(SIGPIPE, SIG_DFL);
        if (settings.file_size_limit > 0) {
            const rlimit limit = {static_cast<rlim_t>(settings.file_size_limit),
                                  static_cast<rlim_t>(settings.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        for (const std::string &variable : settings.environment)
            ::putenv(const_cast<char *>(variable.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (settings.feed)
        ::close(feed_pipe[0]);
    if (settings.signal != 0) {
        fxtest::signal_when_caught(pid, settings.signal, settings.signal_after_ms);
        if (settings.again_after_ms >= 0) {
            ::usleep(static_cast<useconds_t>(settings.again_after_ms) * 1000);
            ::kill(pid, settings.signal);
        }
    }
    // A run that ignores the signal is ended after a while, so that the
    // test fails rather than hangs.
    int status = 0;
    rusage usage = {};
    for (int waited_ms = 0; ::wait4(pid, &status, WNOHANG, &usage) == 0; waited_ms += 10) {
        if (waited_ms == 20000)
            ::kill(pid, SIGKILL);
        ::usleep(10000);
    }
    ProcessRun result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_kib = usage.ru_maxrss;
    if (feeder > 0) {
        ::kill(feeder, SIGKILL);
        ::waitpid(feeder, nullptr, 0);
    }
    const std::vector<uint8_t> err = read_file(err_path);
    result.err.assign(err.begin(), err.end());
    std::filesystem::remove(err_path);
    return result;
}

// Writes `head`, then `unit` again and again until the reader goes.
std::function<void(int)> endless(std::string head, std::string unit)
{
    return [head, unit](int fd) {
        std::string block;
        while (block.size() < 65536)
            block += unit;
        if (::write(fd, head.data(), head.size()) < 0)
            return;
        while (::write(fd, block.data(), block.size()) > 0) {
        }
    };
}

// A PNG chunk with its length and CRC.
std::string png_chunk(const std::string &type, const std::string &data)
{
    std::string chunk;
    for (int shift : {24, 16, 8, 0})
        chunk.push_back(static_cast<char>(data.size() >> shift & 0xFF));
    chunk += type + data;
    const std::string covered = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(covered.data()), static_cast<uInt>(covered.size()));
    for (int shift : {24, 16, 8, 0})
        chunk.push_back(static_cast<char>(crc >> shift & 0xFF));
    return chunk;
}

class FxhostHostile : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return m_dir.path(name); }
    ProcessRun fxhost(const std::vector<std::string> &args, const Settings &settings = {})
    {
        return run_process(args, settings, path("stderr.txt"));
    }
    std::vector<std::string> names(const std::string &dir) const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        return found;
    }
    TempDirectory m_dir;
};

// 10 MB of empty comment lines, and many comments with text: memory stays
// small, empty comments are not carried, and what is dropped past the
// bounds is noted once.
TEST_F(FxhostHostile, CommentsWithoutEndAreBounded)
{
    std::string empty_lines = "P5\n";
    for (int i = 0; i < 5'000'000; ++i)
        empty_lines += "#\n";
    empty_lines += "4 4\n255\n" + std::string(16, '\x40');
    write_file(path("empty.pgm"), empty_lines);
    ProcessRun result = fxhost({"apply", path("empty.pgm"), path("out.png"), "-q"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_LT(result.peak_kib, 100 * 1024) << "peak memory, KiB";
    EXPECT_LT(std::filesystem::file_size(path("out.png")), 4096u) << "empty texts were written";

    std::string many = "P5\n";
    for (int i = 0; i < 5000; ++i)
        many += "# comment " + std::to_string(i) + "\n";
    many += "4 4\n255\n" + std::string(16, '\x40');
    write_file(path("many.pgm"), many);
    result = fxhost({"apply", path("many.pgm"), path("out.pgm"), "-q"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "fxhost: note: " + path("many.pgm") +
                              ": 904 comments or texts dropped: at most 4096 of them, 4 MiB in all, are kept\n");
    Result<Image> written = read_image(path("out.pgm"));
    ASSERT_TRUE(written.ok()) << written.error().message;
    ASSERT_EQ(written->info.metadata.texts.size(), 4096u);
    EXPECT_EQ(written->info.metadata.texts.back().value, "comment 4095");
}

// A 28-byte plain PBM declaring half a billion pixels a row is refused
// from its header, before anything is allocated for its rows.
TEST_F(FxhostHostile, HugeHeadersAreRefusedBeforeAllocating)
{
    const struct {
        std::string name, bytes, message;
    } cases[] = {
        {"wide.pbm", "P1\n530573888 1\n0 1 0 1 0 1 0",
         "the image has 530573888 x 1 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {"tall.pgm", "P2\n1 530573888\n255\n0 1 0 1 0",
         "the image has 1 x 530573888 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {"line.ppm", "P3\n20000 1\n255\n0 1 0 1 0",
         "the image has a line of 20000 RGB pixels, 60000 bytes, more than the interface's 32767 bytes per line; with "
         "--size AxR the effect runs on a working rectangle within them"},
    };
    for (const auto &c : cases) {
        write_file(path(c.name), c.bytes);
        const ProcessRun result = fxhost({"apply", path(c.name), path("out.ppm")});
        EXPECT_EQ(result.status, 2) << c.name << ": " << result.err;
        EXPECT_EQ(result.err, "fxhost: " + path(c.name) + ": " + c.message + "\n");
        EXPECT_LT(result.peak_kib, 100 * 1024) << c.name << ": peak memory, KiB";
    }
    // A PNG text chunk whose length says 973 MB, in a file of a few bytes:
    // libpng is not let take that much.
    const std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", std::string("\0\0\0\4\0\0\0\4\x08\0\0\0\0", 13)) +
                            std::string("\x3a\x00\x00\x0c", 4) + "tEXtComment" + std::string(40, '\0');
    write_file(path("text.png"), png);
    const ProcessRun result = fxhost({"apply", path("text.png"), path("out.png")});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err.rfind("fxhost: " + path("text.png") + ": ", 0), 0u) << result.err;
    EXPECT_LT(result.peak_kib, 100 * 1024) << "text.png: peak memory, KiB";
}

// Headers and spooled inputs without end, from a pipe: SIGTERM ends the run
// at once with exit 130, leaving no file behind, and memory stays small.
TEST_F(FxhostHostile, SignalsStopEndlessHeadersAndSpooling)
{
    const std::string png_head =
        "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", std::string("\0\0\0\4\0\0\0\4\x08\0\0\0\0", 13));
    const struct {
        const char *label;
        std::function<void(int)> feed;
    } cases[] = {
        {"PNM spaces", endless("P5\n", " ")},
        {"PNM comments", endless("P5\n", "# a comment\n")},
        {"PNM digits", endless("P5\n1", "0")},
        {"plain PGM samples", endless("P2\n4 4\n255\n", " ")},
        {"PAM comments", endless("P7\n", "# a comment\n")},
        {"JPEG COM segments", endless("\xFF\xD8", std::string("\xFF\xFE\0\x06text", 8))},
        {"PNG text chunks", endless(png_head, png_chunk("tEXt", std::string("Comment\0text", 12)))},
        {"TIFF from /dev/zero", endless(std::string("II*\0\x08\0\0\0", 8), std::string(4096, '\0'))},
        {"nothing", [](int) { ::pause(); }},
    };
    std::filesystem::create_directory(path("tmp"));
    std::filesystem::create_directory(path("out"));
    for (const auto &c : cases) {
        Settings settings;
        settings.feed = c.feed;
        settings.environment = {"TMPDIR=" + path("tmp")};
        settings.signal = SIGTERM;
        settings.signal_after_ms = 300;
        const ProcessRun result = fxhost({"apply", "-", path("out/result.pgm")}, settings);
        EXPECT_EQ(result.status, 130) << c.label << ": " << result.err;
        EXPECT_EQ(result.err, "fxhost: interrupted; no output written\n") << c.label;
        EXPECT_LT(result.seconds, 3.0) << c.label;
        EXPECT_LT(result.peak_kib, 100 * 1024) << c.label << ": peak memory, KiB";
        EXPECT_TRUE(names(path("out")).empty()) << c.label;
        EXPECT_TRUE(names(path("tmp")).empty()) << c.label;
    }
}

// A second signal ends the run at once; the temporary output and the swap
// files go all the same.
TEST_F(FxhostHostile, SecondSignalEndsAtOnceAndLeavesNothing)
{
    const Image image = make_image(PixelType::Rgb, 3000, 3000);
    ASSERT_FALSE(write_image(path("big.ppm"), image));
    std::filesystem::create_directory(path("swap"));
    std::filesystem::create_directory(path("out"));
    for (int again_ms : {0, 1, 5}) {
        Settings settings;
        settings.signal = SIGINT;
        settings.signal_after_ms = 400;
        settings.again_after_ms = again_ms;
        const ProcessRun result =
            fxhost({"apply", path("big.ppm"), path("out/big.ppm"), "-q", "--lines", "2", "--swap-dir", path("swap")},
                   settings);
        EXPECT_EQ(result.status, 130) << again_ms << ": " << result.err;
        EXPECT_EQ(result.err, "fxhost: interrupted; no output written\n") << again_ms;
        EXPECT_TRUE(names(path("swap")).empty()) << again_ms << ": swap files left";
        EXPECT_TRUE(names(path("out")).empty()) << again_ms << ": a temporary output left";
    }
}

// A temporary folder that cannot take the spooled standard input or output
// (a file-size limit stands in for a full disk): the same message naming
// the folder and TMPDIR, and the same exit status, either way.
TEST_F(FxhostHostile, FullTemporaryFolderIsOneFailure)
{
    std::filesystem::create_directory(path("tmp"));
    const Image image = make_image(PixelType::Rgb, 200, 200);
    ASSERT_FALSE(write_image(path("in.tif"), image));
    ASSERT_FALSE(write_image(path("in.ppm"), image));
    const std::string reason = ": cannot spool to a temporary file in " + path("tmp") +
                               " (TMPDIR chooses the folder): write error: File too large\n";
    Settings settings;
    settings.environment = {"TMPDIR=" + path("tmp")};
    settings.file_size_limit = 64 * 1024;
    settings.input = path("in.tif");
    settings.feed = [&](int fd) {
        const std::vector<uint8_t> bytes = read_file(path("in.tif"));
        [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    };
    const ProcessRun from_stdin = fxhost({"apply", "-", path("out.ppm"), "-q"}, settings);
    EXPECT_EQ(from_stdin.status, 1) << from_stdin.err;
    EXPECT_EQ(from_stdin.err, "fxhost: standard input" + reason);
    settings.feed = nullptr;
    const ProcessRun to_stdout = fxhost({"apply", path("in.ppm"), "ppm:-", "-q"}, settings);
    EXPECT_EQ(to_stdout.status, 1) << to_stdout.err;
    EXPECT_EQ(to_stdout.err, "fxhost: standard output" + reason);
    EXPECT_TRUE(names(path("tmp")).empty());
    EXPECT_FALSE(std::filesystem::exists(path("out.ppm")));
}

// The C example reads its header with checked conversions: a malformed or
// out-of-range header is reported, never taken as some other number.
TEST_F(FxhostHostile, ExampleHostReportsBadHeaders)
{
    const struct {
        std::string bytes, message;
    } cases[] = {
        {"P6\n2147483648 1\n255\n", "the width is not 1 to 10922"},
        {"P6\n99999999999999999999999 1\n255\n", "the width is not 1 to 10922"},
        {"P6\n4 x\n255\n", "malformed header (no height)"},
        {"P6\n4 -1\n255\n", "malformed header (no height)"},
        {"P6\n4 1\n65535\n", "the maxval is not 1 to 255"},
        {"P6\n4", "malformed header (no width)"},
    };
    for (const auto &c : cases) {
        write_file(path("bad.ppm"), c.bytes);
        const std::string command = std::string(MINIMAL_HOST_PATH) + " " + PLUGIN_PATH + " " + path("bad.ppm") + " " +
                                    path("out.ppm") + " 2>" + path("err.txt");
        const int status = std::system(command.c_str());
        const std::vector<uint8_t> err = read_file(path("err.txt"));
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.bytes;
        EXPECT_EQ(std::string(err.begin(), err.end()), "minimal_host: " + path("bad.ppm") + ": " + c.message + "\n");
    }
}

} // namespace
