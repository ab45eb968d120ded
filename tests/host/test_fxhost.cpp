// End-to-end tests of `fxhost apply`: the built fxhost runs as a separate
// process on generated image files, and its output is compared with a
// plain reference model of the effect computed here from the input pixels.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats_test_support.h"

extern char **environ;

namespace {

using namespace host::formats;
using namespace host::formats::testing;

struct FxhostRun {
    int status = -1; // exit code, or 128 + signal
    std::string err;
};

// Runs fxhost with `args`; `file_size_limit` > 0 caps the files it may write
// (a full disk), `interrupt_after_ms` > 0 sends SIGINT after that long.
FxhostRun run_fxhost(const std::vector<std::string> &args, long file_size_limit = 0, int interrupt_after_ms = 0)
{
    std::string err_path =
        (std::filesystem::temp_directory_path() / ("fxhost-err-" + std::to_string(::getpid()))).string();
    std::vector<std::string> all = {FXHOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        if (file_size_limit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (interrupt_after_ms > 0) {
        ::usleep(static_cast<useconds_t>(interrupt_after_ms) * 1000);
        ::kill(pid, SIGINT);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    FxhostRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::vector<uint8_t> err = read_file(err_path);
    run.err.assign(err.begin(), err.end());
    std::filesystem::remove(err_path);
    return run;
}

// The effect's arithmetic, written out plainly: which source pixel each
// destination pixel of the rectangle takes.
struct Geometry {
    int32_t sine[720];
    int32_t cosine[720];
    Geometry()
    {
        for (int k = 0; k < 720; ++k) {
            const double a = k * 6.283185308 * (1.0 / 720);
            sine[k] = static_cast<int32_t>(std::sin(a) * 1000.0);
            cosine[k] = static_cast<int32_t>(std::cos(a) * 1000.0);
        }
    }
    // Source point of column i of row `row` in the rectangle.
    void source(int l, int t, int r, int b, int row, int i, int &x, int &y) const
    {
        const int16_t w = static_cast<int16_t>(r - l + 1), h = static_cast<int16_t>(b - t + 1);
        const int16_t cx = static_cast<int16_t>(l + w / 2), cy = static_cast<int16_t>(t + h / 2);
        const int32_t radius = static_cast<int16_t>(row - t) / 2;
        const int32_t k = 720 * i / w;
        const int16_t u = static_cast<int16_t>(cosine[k] * radius / 1000);
        x = static_cast<int16_t>(cx + static_cast<int16_t>(int32_t{u} * w / h));
        y = static_cast<int16_t>(cy + static_cast<int16_t>(sine[k] * radius / 1000));
    }
};

// Pixel access on codec rows, in the frames' stored-line layouts.
std::vector<uint8_t> get_pixel(const Image &image, int x, int y)
{
    const std::vector<uint8_t> &row = image.rows[y];
    switch (image.info.type) {
    case PixelType::Bilevel: return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1 ? 0xFF : 0x00)};
    case PixelType::Rgb: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case PixelType::Cmyk: {
        // Four-byte pixels go through a colour: the black amount is folded
        // into the three inks and written as 0.
        std::vector<uint8_t> out(4, 0);
        for (int c = 0; c < 3; ++c) {
            int v = 255 - row[4 * x + c];
            const int k = row[4 * x + 3];
            if (k != 0)
                v -= (v * k) >> 8;
            out[c] = static_cast<uint8_t>(255 - v);
        }
        return out;
    }
    default: return {row[x]};
    }
}

void put_pixel(Image &image, int x, int y, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> &row = image.rows[y];
    switch (image.info.type) {
    case PixelType::Bilevel: {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
        row[x / 8] = value[0] >= 0x80 ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
        break;
    }
    case PixelType::Rgb:
    case PixelType::Cmyk:
        for (size_t c = 0; c < value.size(); ++c)
            row[value.size() * x + c] = value[c];
        break;
    default: row[x] = value[0];
    }
}

Image expected_result(const Image &input, int l, int t, int r, int b)
{
    static const Geometry geometry;
    Image out = input;
    for (int row = t; row <= b; ++row)
        for (int i = 0; i <= r - l; ++i) {
            int x = 0, y = 0;
            geometry.source(l, t, r, b, row, i, x, y);
            put_pixel(out, l + i, row, get_pixel(input, x, y));
            if (input.info.has_alpha) {
                out.alpha[row][l + i] = input.alpha[y][x];
            }
        }
    return out;
}

void expect_same_image(const Image &expected, const Image &actual, const std::string &label, int tolerance = 0)
{
    ASSERT_EQ(actual.info.type, expected.info.type) << label;
    ASSERT_EQ(actual.info.width, expected.info.width) << label;
    ASSERT_EQ(actual.info.height, expected.info.height) << label;
    EXPECT_EQ(actual.info.palette, expected.info.palette) << label;
    ASSERT_EQ(actual.info.has_alpha, expected.info.has_alpha) << label;
    int worst = 0;
    for (size_t y = 0; y < expected.rows.size(); ++y)
        for (size_t i = 0; i < expected.rows[y].size(); ++i)
            worst = std::max(worst, std::abs(int{expected.rows[y][i]} - int{actual.rows[y][i]}));
    EXPECT_LE(worst, tolerance) << label;
    if (expected.info.has_alpha) {
        EXPECT_EQ(actual.alpha, expected.alpha) << label;
    }
}

class FxhostApply : public ::testing::Test {
protected:
    TempDirectory m_dir;
    std::string path(const std::string &name) const { return m_dir.path(name); }
};

TEST_F(FxhostApply, EveryFormatAndPixelTypeMatchesTheReference)
{
    struct Case {
        const char *name;
        PixelType type;
        int width, height;
        bool alpha;
        std::vector<std::string> options;
        int tolerance;
    };
    const Case cases[] = {
        {"bilevel.pbm", PixelType::Bilevel, 37, 29, false, {}, 0},
        {"grey.pgm", PixelType::Grey, 40, 31, false, {}, 0},
        {"rgb.ppm", PixelType::Rgb, 41, 30, false, {}, 0},
        {"rgb.pnm", PixelType::Rgb, 20, 20, false, {"--lines", "1"}, 0},
        {"grey.pam", PixelType::Grey, 23, 17, false, {}, 0},
        {"rgb.pam", PixelType::Rgb, 23, 17, false, {"--lines", "13"}, 0},
        {"cmyk.pam", PixelType::Cmyk, 24, 18, false, {}, 0},
        {"bilevel.pam", PixelType::Bilevel, 19, 21, false, {}, 0},
        {"bilevel.png", PixelType::Bilevel, 33, 20, false, {"--lines", "1"}, 0},
        {"grey.png", PixelType::Grey, 30, 30, false, {}, 0},
        {"indexed.png", PixelType::Indexed, 35, 28, false, {"--lines", "13"}, 0},
        {"rgb.png", PixelType::Rgb, 64, 48, false, {"--lines", "13", "--evict", "spare12"}, 0},
        {"rgba.png", PixelType::Rgb, 31, 25, true, {}, 0},
        {"greyalpha.png", PixelType::Grey, 29, 27, true, {"--lines", "1"}, 0},
        {"bilevel.tif", PixelType::Bilevel, 45, 33, false, {}, 0},
        {"grey.tiff", PixelType::Grey, 26, 22, false, {"--lines", "13"}, 0},
        {"indexed.tif", PixelType::Indexed, 27, 19, false, {}, 0},
        {"rgb.tif", PixelType::Rgb, 28, 24, false, {}, 0},
        {"cmyk.tif", PixelType::Cmyk, 30, 26, false, {"--lines", "1"}, 0},
    };
    for (const Case &c : cases) {
        Image input = make_image(c.type, c.width, c.height, c.alpha);
        const std::string in = path(std::string("in-") + c.name), out = path(std::string("out-") + c.name);
        ASSERT_FALSE(write_image(in, input)) << c.name;
        std::vector<std::string> args = {"apply", in, out, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        FxhostRun run = run_fxhost(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        // The reference starts from the input as the codec reads it back: the
        // same pixels, with a TIFF colour map padded to its full size.
        Result<Image> decoded = read_image(in);
        ASSERT_TRUE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.value().rows, input.rows) << c.name;
        expect_same_image(expected_result(decoded.value(), 0, 0, c.width - 1, c.height - 1), result.value(), c.name,
                          c.tolerance);
    }
}

TEST_F(FxhostApply, JpegWithinTheCodecsTolerance)
{
    for (PixelType type : {PixelType::Grey, PixelType::Rgb, PixelType::Cmyk}) {
        Image input = make_block_image(type, 48, 40);
        const std::string in = path("in.jpg"), out = path("out.jpg");
        ASSERT_FALSE(write_image(in, input));
        Result<Image> decoded = read_image(in); // what the plug-in really sees
        ASSERT_TRUE(decoded.ok());
        FxhostRun run = run_fxhost({"apply", in, out, "-q"});
        ASSERT_EQ(run.status, 0) << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok());
        expect_same_image(expected_result(decoded.value(), 0, 0, 47, 39), result.value(), describe(type), 48);
    }
}

TEST_F(FxhostApply, RectangleInsideTheImageLeavesTheRestAlone)
{
    struct Case {
        PixelType type;
        const char *name;
        int l, t, r, b;
        const char *lines;
    };
    const Case cases[] = {
        {PixelType::Rgb, "inner.ppm", 5, 7, 30, 20, "0"},
        {PixelType::Bilevel, "unaligned.pbm", 3, 2, 26, 17, "0"}, // neither edge on a byte boundary
        {PixelType::Bilevel, "unaligned-paged.pbm", 9, 4, 21, 30, "1"},
        {PixelType::Indexed, "inner.png", 1, 1, 12, 9, "13"},
    };
    for (const Case &c : cases) {
        Image input = make_image(c.type, 40, 33);
        const std::string in = path(std::string("in-") + c.name), out = path(std::string("out-") + c.name);
        ASSERT_FALSE(write_image(in, input));
        const std::string rect =
            std::to_string(c.l) + "," + std::to_string(c.t) + "," + std::to_string(c.r) + "," + std::to_string(c.b);
        std::vector<std::string> args = {"apply", in, out, "-q", "--rect", rect};
        if (std::string(c.lines) != "0")
            args.insert(args.end(), {"--lines", c.lines});
        FxhostRun run = run_fxhost(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.name;
        expect_same_image(expected_result(input, c.l, c.t, c.r, c.b), result.value(), c.name);
    }
}

TEST_F(FxhostApply, BadInputsExitTwoWithOneLineAndNoOutput)
{
    Image image = make_image(PixelType::Rgb, 20, 10);
    const std::string good = path("good.ppm");
    ASSERT_FALSE(write_image(good, image));
    std::vector<uint8_t> bytes = read_file(good);
    write_file(path("truncated.ppm"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    for (const char *name : {"t.png", "t.tif", "t.jpg", "t.pam"}) {
        ASSERT_FALSE(write_image(path(name), image));
        std::vector<uint8_t> whole = read_file(path(name));
        write_file(path(std::string("truncated-") + name),
                   std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    }
    write_file(path("garbage.png"), std::string("\x89PNG\r\n\x1a\nthis is no PNG at all"));
    write_file(path("existing.ppm"), std::string("keep me"));
    ::mkdir(path("readonly").c_str(), 0500);

    struct Case {
        std::vector<std::string> args;
        const char *label;
    };
    const std::string out = path("out.ppm");
    const Case cases[] = {
        {{"apply", path("missing.ppm"), out}, "missing input"},
        {{"apply", path("truncated.ppm"), out}, "truncated PPM"},
        {{"apply", path("truncated-t.png"), out}, "truncated PNG"},
        {{"apply", path("truncated-t.tif"), out}, "truncated TIFF"},
        {{"apply", path("truncated-t.jpg"), out}, "truncated JPEG"},
        {{"apply", path("truncated-t.pam"), out}, "truncated PAM"},
        {{"apply", path("garbage.png"), out}, "corrupt PNG"},
        {{"apply", good, path("out.gif")}, "unknown output extension"},
        {{"apply", good, path("out.pgm")}, "extension that cannot hold RGB"},
        {{"apply", good, out, "--rect", "0,0,20,9"}, "rectangle past the right edge"},
        {{"apply", good, out, "--rect", "-1,0,5,5"}, "rectangle left of the image"},
        {{"apply", good, out, "--rect", "5,5,4,9"}, "empty rectangle"},
        {{"apply", good, out, "--rect", "1,2,3"}, "malformed rectangle"},
        {{"apply", good, out, "--background", "12345"}, "malformed background"},
        {{"apply", good, out, "--lines", "0"}, "no line buffers"},
        {{"apply", good, out, "--bogus"}, "unknown option"},
        {{"apply", good}, "missing output"},
        {{"apply", good, path("nodir/out.ppm")}, "output directory missing"},
        {{"apply", good, path("existing.ppm"), "--rect", "0,0,99,99"}, "existing output left alone"},
        {{"apply", good, out, "--plugin", path("missing.so")}, "plug-in missing"},
    };
    for (const Case &c : cases) {
        FxhostRun run = run_fxhost(c.args);
        EXPECT_EQ(run.status, 2) << c.label << ": " << run.err;
        EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << c.label << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.label << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.label;
    }
    EXPECT_EQ(read_file(path("existing.ppm")), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    if (::geteuid() != 0) { // root may write anywhere
        FxhostRun run = run_fxhost({"apply", good, path("readonly/out.ppm")});
        EXPECT_EQ(run.status, 2) << run.err;
    }
    // No temporary files are left beside the outputs.
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.path(""))) {
        EXPECT_NE(entry.path().filename().string().rfind(".out", 0), 0u) << entry.path();
    }
}

TEST_F(FxhostApply, ImagesOverTheInterfaceLimitsAreRefused)
{
    struct Case {
        PixelType type;
        int width, height;
        const char *needle;
    };
    const Case cases[] = {
        {PixelType::Grey, 32768, 1, "32767"},
        {PixelType::Grey, 1, 32768, "32767"},
        {PixelType::Rgb, 10923, 1, "bytes per line"},
        {PixelType::Cmyk, 8192, 1, "bytes per line"},
    };
    for (const Case &c : cases) {
        Image image = make_image(c.type, c.width, c.height);
        const std::string in = path("big.pam"), out = path("big-out.pam");
        ASSERT_FALSE(write_image(in, image));
        FxhostRun run = run_fxhost({"apply", in, out});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.needle), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(FxhostApply, AFullDiskLeavesNoPartialOutput)
{
    Image image = make_image(PixelType::Rgb, 200, 150);
    const std::string in = path("in.ppm"), out = path("out.ppm");
    ASSERT_FALSE(write_image(in, image));
    // Writes past 20 000 bytes fail, as on a full disk (the input is already written).
    FxhostRun run = run_fxhost({"apply", in, out, "-q"}, 20000);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.path(""))) {
        EXPECT_EQ(entry.path().filename(), "in.ppm");
    }
}

// The eviction choice changes how many lines are paged, never a pixel; the
// default is least recently used first, which pages the source least.
TEST_F(FxhostApply, DefaultEvictionIsOldestFirstAndEitherGivesTheSamePixels)
{
    Image image = make_image(PixelType::Rgb, 200, 200);
    const std::string in = path("paged.ppm");
    ASSERT_FALSE(write_image(in, image));
    auto paged_in = [](const std::string &summary) {
        const size_t at = summary.find("lines paged in ");
        return at == std::string::npos ? -1L : std::stol(summary.substr(at + 15));
    };
    const struct {
        const char *name;
        std::vector<std::string> options;
    } runs[] = {{"default", {}}, {"oldest", {"--evict", "oldest"}}, {"spare12", {"--evict", "spare12"}}};
    long lines[3];
    for (int r = 0; r < 3; ++r) {
        const std::string out = path(std::string("paged-") + runs[r].name + ".ppm");
        std::vector<std::string> args = {"apply", in, out, "--lines", "40"};
        args.insert(args.end(), runs[r].options.begin(), runs[r].options.end());
        FxhostRun run = run_fxhost(args);
        ASSERT_EQ(run.status, 0) << runs[r].name << ": " << run.err;
        lines[r] = paged_in(run.err);
        EXPECT_GT(lines[r], 0) << runs[r].name << ": " << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result) << runs[r].name;
        expect_same_image(expected_result(image, 0, 0, 199, 199), result.value(), runs[r].name);
    }
    EXPECT_EQ(lines[0], lines[1]) << "the default pages as --evict oldest does";
    EXPECT_LT(lines[1], lines[2]) << "oldest-first pages fewer source lines than spare-12";
}

TEST_F(FxhostApply, InterruptStopsWithNoOutputAndNoSwapFiles)
{
    // A large image paged through two buffers per frame runs for over a
    // second; the interrupt comes well before its end.
    Image image = make_image(PixelType::Rgb, 3000, 3000);
    const std::string in = path("big.ppm"), out = path("big-out.ppm"), swap = path("swap");
    ASSERT_FALSE(write_image(in, image));
    std::filesystem::create_directory(swap);
    FxhostRun run = run_fxhost({"apply", in, out, "-q", "--lines", "2", "--swap-dir", swap}, 0, 400);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(swap)) << "swap files left behind";
}

TEST(Fxhost, HelpDescribesTheCommands)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"apply", "--help"}}) {
        FxhostRun run = run_fxhost(args);
        EXPECT_EQ(run.status, 0);
    }
}

} // namespace
