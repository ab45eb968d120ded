// End-to-end tests of `fxhost apply`: the built fxhost runs as a separate
// process on generated image files, and its output is compared with a
// plain reference model of the effect computed here from the input pixels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "library_test_support.h"
#include "signal_when_caught.h"

#include <tiffio.h>

extern char **environ;

namespace {

using namespace host::formats;
using namespace host::formats::testing;

struct FxhostRun {
    int status = -1; // exit code, or 128 + signal
    std::string err;
    std::string out;   // with RunSettings::capture_out
    long peak_kib = 0; // the child's peak resident memory
};

// How a run's surroundings differ from an ordinary shell's.
struct RunSettings {
    long file_size_limit = 0; // > 0: RLIMIT_FSIZE in the child, as `ulimit -f` (SIGXFSZ left as it is)
    int signal = 0;           // sent after signal_after_ms
    int signal_after_ms = 0;
    std::vector<std::string> environment = {}; // NAME=VALUE added to the child's
    bool capture_out = false;                  // keep stdout (else /dev/null)
    int terminal_columns = 0;                  // > 0: stderr is a pseudo-terminal this wide (raw, no line translation)
    bool stdout_on_terminal = false;           // with terminal_columns: stdout goes to the same terminal
};

// The fxhost under test: the one built with the tests, or FXHOST_UNDER_TEST
// (to show that a test fails on an older build).
std::string fxhost_path()
{
    const char *other = std::getenv("FXHOST_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : FXHOST_PATH;
}

// Runs fxhost with `args` as a separate process, stdout to /dev/null.
FxhostRun run_fxhost(const std::vector<std::string> &args, const RunSettings &settings = {})
{
    std::string err_path =
        (std::filesystem::temp_directory_path() / ("fxhost-err-" + std::to_string(::getpid()))).string();
    const std::string out_path = err_path + ".out";
    int terminal = -1, terminal_child = -1;
    if (settings.terminal_columns > 0) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(settings.terminal_columns);
        if (::openpty(&terminal, &terminal_child, nullptr, nullptr, &size) != 0)
            return {};
        struct termios mode = {};
        ::tcgetattr(terminal_child, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal_child, TCSANOW, &mode);
    }
    std::vector<std::string> all = {fxhost_path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = terminal_child >= 0 ? terminal_child : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        int out_fd = settings.capture_out ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                          : ::open("/dev/null", O_WRONLY);
        ::dup2(settings.stdout_on_terminal && terminal_child >= 0 ? terminal_child : out_fd, 1);
        if (terminal >= 0)
            ::close(terminal);
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        if (settings.file_size_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(settings.file_size_limit),
                                   static_cast<rlim_t>(settings.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const std::string &variable : settings.environment)
            ::putenv(const_cast<char *>(variable.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (settings.signal != 0) {
        fxtest::signal_when_caught(pid, settings.signal, settings.signal_after_ms);
    }
    std::string drawn; // what went to the terminal, read while it runs
    if (terminal >= 0) {
        ::close(terminal_child);
        char buffer[4096];
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) // EIO once fxhost is gone
            drawn.append(buffer, static_cast<size_t>(n));
        ::close(terminal);
    }
    int status = 0;
    struct rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    FxhostRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peak_kib = usage.ru_maxrss;
    if (terminal >= 0) {
        run.err = drawn;
    } else {
        std::vector<uint8_t> err = read_file(err_path);
        run.err.assign(err.begin(), err.end());
        std::filesystem::remove(err_path);
    }
    if (settings.capture_out) {
        std::vector<uint8_t> out = read_file(out_path);
        run.out.assign(out.begin(), out.end());
        std::filesystem::remove(out_path);
    }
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

// An image with alpha, paged, gives the file a resident run gives where the
// output is not the whole canvas (a strip, a rectangle past the image): the
// colour and alpha rows read back from swap must not share one buffer.
TEST_F(FxhostApply, PagedPlanesWriteWhatResidentOnesDo)
{
    const Image input = make_image(PixelType::Rgb, 37, 29, true);
    const std::string in = path("in-paged.png");
    ASSERT_FALSE(write_image(in, input));
    for (const char *rect : {"3,2,30,25", "-5,-4,40,30"}) {
        for (const char *crop : {"--crop", "--quiet"}) {
            const std::string label = std::string(rect) + " " + crop;
            const std::string resident = path("resident.png"), paged = path("paged.png");
            FxhostRun run = run_fxhost({"apply", in, resident, "-q", "--rect", rect, crop});
            ASSERT_EQ(run.status, 0) << label << ": " << run.err;
            run = run_fxhost({"apply", in, paged, "-q", "--rect", rect, crop, "--lines", "3"});
            ASSERT_EQ(run.status, 0) << label << ": " << run.err;
            EXPECT_TRUE(read_file(paged) == read_file(resident)) << label;
        }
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
        {{"apply", good, out, "--rect", "20,0,25,9"}, "rectangle right of the image"},
        {{"apply", good, out, "--rect", "-5,0,-1,5"}, "rectangle left of the image"},
        {{"apply", good, out, "--rect", "5,5,4,9"}, "empty rectangle"},
        {{"apply", good, out, "--rect", "1,2,3"}, "malformed rectangle"},
        {{"apply", good, out, "--background", "12345"}, "malformed background"},
        {{"apply", good, out, "--lines", "0"}, "no line buffers"},
        {{"apply", good, out, "--bogus"}, "unknown option"},
        {{"apply", good}, "missing output"},
        {{"apply", good, path("nodir/out.ppm")}, "output directory missing"},
        {{"apply", good, path("existing.ppm"), "--rect", "50,50,99,99"}, "existing output left alone"},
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

// The model of a rectangle that reaches past the image: the frames cover
// the image and the rectangle together, `outside` (a pixel as get_pixel
// gives it) fills the rest, alpha 0; the effect runs there; the image's
// area, or with `crop` the rectangle's, is the result.
Image expected_beyond(const Image &input, int l, int t, int r, int b, const std::vector<uint8_t> &outside, bool crop)
{
    const int ux = std::min(0, l), uy = std::min(0, t);
    const int uw = std::max(input.info.width - 1, r) - ux + 1, uh = std::max(input.info.height - 1, b) - uy + 1;
    Image canvas;
    canvas.info = input.info;
    canvas.info.width = uw;
    canvas.info.height = uh;
    canvas.rows.assign(uh, std::vector<uint8_t>(row_bytes(input.info.type, uw), 0));
    if (input.info.has_alpha)
        canvas.alpha.assign(uh, std::vector<uint8_t>(uw, 0));
    for (int y = 0; y < uh; ++y)
        for (int x = 0; x < uw; ++x) {
            const int ix = x + ux, iy = y + uy;
            const bool in_image = ix >= 0 && iy >= 0 && ix < input.info.width && iy < input.info.height;
            put_pixel(canvas, x, y, in_image ? get_pixel(input, ix, iy) : outside);
            if (in_image && input.info.has_alpha)
                canvas.alpha[y][x] = input.alpha[iy][ix];
        }
    const Image ran = expected_result(canvas, l - ux, t - uy, r - ux, b - uy);
    const int ox = crop ? l - ux : -ux, oy = crop ? t - uy : -uy;
    Image out;
    out.info = input.info;
    out.info.width = crop ? r - l + 1 : input.info.width;
    out.info.height = crop ? b - t + 1 : input.info.height;
    out.rows.assign(out.info.height, std::vector<uint8_t>(row_bytes(out.info.type, out.info.width), 0));
    if (input.info.has_alpha)
        out.alpha.assign(out.info.height, std::vector<uint8_t>(out.info.width, 0));
    for (int y = 0; y < out.info.height; ++y)
        for (int x = 0; x < out.info.width; ++x) {
            put_pixel(out, x, y, get_pixel(ran, x + ox, y + oy));
            if (input.info.has_alpha)
                out.alpha[y][x] = ran.alpha[y + oy][x + ox];
        }
    return out;
}

// A rectangle past any edge of the image: the background shows where the
// ellipse leaves the image, in each pixel type's terms (an indexed image
// takes the palette's nearest entry; an alpha plane is 0 there), and
// --crop writes the whole rectangle. The rectangle is given in each of its
// three forms.
TEST_F(FxhostApply, RectanglesPastTheImageShowTheBackground)
{
    struct Case {
        const char *name;
        PixelType type;
        bool alpha;
        std::vector<std::string> options;
        int l, t, r, b;
        bool crop;
        std::vector<uint8_t> outside;
    };
    const Case cases[] = {
        {"left.ppm",
         PixelType::Rgb,
         false,
         {"--rect", "-17,5,22,24", "--background", "red"},
         -17,
         5,
         22,
         24,
         false,
         {255, 0, 0}},
        {"top.pgm",
         PixelType::Grey,
         false,
         {"--rect", "5,-11,30,14", "--background", "#336699"},
         5,
         -11,
         30,
         14,
         false,
         {102}}, // lightness (0x99 + 0x33) / 2
        {"right.png",
         PixelType::Indexed,
         false,
         {"--rect", "20,3,52,20", "--background", "black"},
         20,
         3,
         52,
         20,
         false,
         {2}}, // (83, 216, 28) is the palette's nearest to black
        {"bottom.pbm",
         PixelType::Bilevel,
         false,
         {"--rect", "3,10,33,45", "--background", "WHITE"},
         3,
         10,
         33,
         45,
         false,
         {0xFF}},
        {"all-round.pam",
         PixelType::Cmyk,
         false,
         {"--rect", "60x50-9-11", "--background", "teal"},
         -9,
         -11,
         50,
         38,
         true,
         {255, 127, 127, 0}},
        {"corner.png",
         PixelType::Rgb,
         true,
         {"--centre", "38,27", "--radius", "9,6", "--background", "00FF7f"},
         29,
         21,
         47,
         33,
         true,
         {0, 255, 127}},
        // Paged, with alpha: each plane's row is read back on its own.
        {"inside-paged.png",
         PixelType::Rgb,
         true,
         {"--rect", "5,3,34,26", "--lines", "3"},
         5,
         3,
         34,
         26,
         true,
         {0, 255, 127}},
        {"paged.ppm",
         PixelType::Rgb,
         false,
         {"--centre", "-3,15", "--radius", "12", "--background", "navy", "--lines", "3"},
         -15,
         3,
         9,
         27,
         true,
         {0, 0, 128}},
        {"interlaced.png",
         PixelType::Grey,
         false,
         {"--rect", "-7,-5,19,25", "--background", "silver", "--lines", "4"},
         -7,
         -5,
         19,
         25,
         false,
         {192}},
        {"inside-crop.pgm", PixelType::Grey, false, {"--rect", "4,5,20,18", "--crop"}, 4, 5, 20, 18, true, {255}},
    };
    for (const Case &c : cases) {
        Image input = make_image(c.type, 40, 30, c.alpha);
        const std::string in = path(std::string("in-") + c.name), out = path(std::string("out-") + c.name);
        if (std::string(c.name).find("interlaced") != std::string::npos) {
            // Decoded pass by pass into the frames: each pass reads its rows back from them.
            ASSERT_TRUE(write_interlaced_grey_png(in, input)) << c.name;
        } else {
            ASSERT_FALSE(write_image(in, input)) << c.name;
        }
        std::vector<std::string> args = {"apply", in, out, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.crop && std::find(args.begin(), args.end(), "--crop") == args.end())
            args.push_back("--crop");
        FxhostRun run = run_fxhost(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        const Image expected = expected_beyond(input, c.l, c.t, c.r, c.b, c.outside, c.crop);
        expect_same_image(expected, result.value(), c.name);
        // The case shows what it is about: the background, where the rectangle leaves the image.
        const bool past = c.l < 0 || c.t < 0 || c.r >= 40 || c.b >= 30;
        int shown = 0;
        for (int y = 0; y < expected.info.height; ++y)
            for (int x = 0; x < expected.info.width; ++x)
                shown += get_pixel(expected, x, y) == c.outside;
        EXPECT_EQ(shown > 0, past) << c.name;
    }
}

// A rectangle inside the image leaves the rows above and below it as they
// were (written from the source frame, which alone holds them), with an
// alpha plane beside the colours and for an image decoded pass by pass.
TEST_F(FxhostApply, RowsOutsideARectangleStayAsTheyWere)
{
    struct Case {
        const char *name;
        PixelType type;
        bool alpha;
        bool interlaced;
    };
    const Case cases[] = {
        {"alpha.png", PixelType::Rgb, true, false},
        {"plain.ppm", PixelType::Rgb, false, false},
        {"interlaced.png", PixelType::Grey, false, true},
    };
    for (const Case &c : cases) {
        const Image input = make_image(c.type, 40, 30, c.alpha);
        const std::string in = path(std::string("in-") + c.name), out = path(std::string("out-") + c.name);
        if (c.interlaced) {
            ASSERT_TRUE(write_interlaced_grey_png(in, input)) << c.name;
        } else {
            ASSERT_FALSE(write_image(in, input)) << c.name;
        }
        FxhostRun run = run_fxhost({"apply", in, out, "-q", "--rect", "6,9,33,21"});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        expect_same_image(expected_beyond(input, 6, 9, 33, 21, {}, false), result.value(), c.name);
    }
}

// Messages about the rectangle say what is wrong and what would be right.
TEST_F(FxhostApply, RectangleMessagesGiveTheValidRange)
{
    const Image image = make_image(PixelType::Rgb, 800, 20);
    const std::string in = path("in.ppm"), out = path("out.ppm");
    ASSERT_FALSE(write_image(in, image));
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        {{"--rect", "800,0,900,10"},
         "the rectangle 800,0,900,10 does not overlap the 800 x 20 image: its x runs 800..900, and some x must be "
         "0..799"},
        {{"--rect", "10x10+0-10"},
         "the rectangle 0,-10,9,-1 does not overlap the 800 x 20 image: its y runs -10..-1, and some y must be 0..19"},
        {{"--centre", "-5,3", "--radius", "4"},
         "the rectangle -9,-1,-1,7 does not overlap the 800 x 20 image: its x runs -9..-1, and some x must be 0..799"},
        {{"--rect", "5,5,4,9"}, "the rectangle 5,5,4,9 is empty: R must be at least L (5)"},
        {{"--rect", "0,9,5,8"}, "the rectangle 0,9,5,8 is empty: B must be at least T (9)"},
        {{"--rect", "-32000,0,10,10"},
         "the rectangle -32000,0,10,10 and the image together span 32800 x 20 pixels, larger than the interface "
         "allows (at most 32767 pixels a side)"},
        {{"--rect", "-2147483648,0,2147483647,10"},
         "the rectangle -2147483648,0,2147483647,10 and the image together span 2147483647 x 20 pixels, larger than "
         "the interface allows (at most 32767 pixels a side)"},
        {{"--rect", "0,0,10,10", "--centre", "3,3", "--radius", "2"},
         "give the rectangle either with --rect or with --centre and --radius, not both"},
        {{"--centre", "3,3"}, "--centre and --radius go together: give both"},
        {{"--centre", "3,3", "--radius", "-2"}, "--radius takes R or RX,RY, each 0..32767, not '-2'"},
        {{"--rect", "10x0+0+0"}, "--rect takes four integers L,T,R,B or a size and corner WxH+X+Y, not '10x0+0+0'"},
        {{"--background", "orange"},
         "--background takes #RRGGBB, RRGGBB, #RRRRGGGGBBBB, three decimals 0..1 (0.5,0.5,0.5) or a colour name "
         "(black, silver, gray, white, maroon, red, purple, fuchsia, green, lime, olive, yellow, navy, blue, teal, "
         "aqua), not 'orange'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"apply", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        FxhostRun run = run_fxhost(args);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, "fxhost: " + c.err + "\n");
        EXPECT_FALSE(std::filesystem::exists(out)) << c.err;
    }
}

// Nothing of a run is left in `dir` but the files named.
void expect_only(const std::string &dir, const std::vector<std::string> &names, const std::string &label)
{
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end())
            << label << ": " << entry.path() << " left behind";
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

// A full disk, as `ulimit -f` makes one (SIGXFSZ at its default, which
// would kill the process): the failed write is reported, nothing is left.
// Writing the output is exit 2; the swap file filling up while the frames
// are built is a run failure, exit 1, naming the directory and --swap-dir.
TEST_F(FxhostApply, AFullDiskIsReportedAndLeavesNothing)
{
    Image image = make_image(PixelType::Rgb, 200, 150);
    const std::string in = path("in.ppm"), out = path("out.ppm"), swap = path("swap");
    ASSERT_FALSE(write_image(in, image));
    std::filesystem::create_directory(swap);
    struct Case {
        std::vector<std::string> options;
        int status;
        std::vector<std::string> needles;
        const char *label;
    };
    const Case cases[] = {
        {{}, 2, {"out.ppm"}, "output"},
        {{"--lines", "2"}, 1, {"swap file in " + swap, "--swap-dir"}, "swap file"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"apply", in, out, "-q", "--swap-dir", swap};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Writes past 20 000 bytes fail (the input is already written).
        FxhostRun run = run_fxhost(args, {.file_size_limit = 20000});
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
        EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << c.label << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.label << ": " << run.err;
        for (const std::string &needle : c.needles) {
            EXPECT_NE(run.err.find(needle), std::string::npos) << c.label << ": " << run.err;
        }
        expect_only(m_dir.path(""), {"in.ppm", "swap"}, c.label);
        EXPECT_TRUE(std::filesystem::is_empty(swap)) << c.label;
    }
}

// The input is opened and decoded once. The test swaps a wider image in
// under the input's name as soon as fxhost first closes it, as a file
// replaced between two looks at its path would be; a FIFO hands the wider
// image to every open after the first. Either way the result is the effect
// on the first image.
TEST_F(FxhostApply, TheInputIsReadOnce)
{
    const Image first = make_image(PixelType::Rgb, 40, 30);
    const Image wider = make_image(PixelType::Rgb, 400, 30);
    const std::string in = path("input.ppm"), fifo = path("fifo.ppm"), out = path("out.ppm");
    ASSERT_FALSE(write_image(path("first.ppm"), first));
    ASSERT_FALSE(write_image(path("wider.ppm"), wider));
    const std::vector<uint8_t> images[2] = {read_file(path("first.ppm")), read_file(path("wider.ppm"))};
    const Image expected = expected_result(first, 0, 0, 39, 29);
    std::signal(SIGPIPE, SIG_IGN); // a reader that goes early fails the write instead

    {
        std::filesystem::copy_file(path("first.ppm"), in);
        std::filesystem::copy_file(path("wider.ppm"), path("next.ppm"));
        const int watch = ::inotify_init1(IN_NONBLOCK);
        ASSERT_GE(::inotify_add_watch(watch, in.c_str(), IN_CLOSE_NOWRITE), 0);
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done) {
                pollfd ready = {watch, POLLIN, 0};
                if (::poll(&ready, 1, 5) == 1) {
                    std::filesystem::rename(path("next.ppm"), in);
                    return;
                }
            }
        });
        FxhostRun run = run_fxhost({"apply", in, out, "-q"});
        done = true;
        swapper.join();
        ::close(watch);
        ASSERT_EQ(run.status, 0) << run.err;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << result.error().message;
        expect_same_image(expected, result.value(), "file swapped after the first close");
    }

    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int opens = 0; !done;) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) { // no reader yet
                ::usleep(1000);
                continue;
            }
            ::fcntl(fd, F_SETFL, 0);
            const std::vector<uint8_t> &bytes = images[opens++ == 0 ? 0 : 1];
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
            // A PNM input may hold several images: the first writer's end
            // is left a while, so that fxhost meets the end of its input
            // before another writer could send the second image.
            if (opens == 1)
                ::usleep(300 * 1000);
        }
    });
    FxhostRun run = run_fxhost({"apply", fifo, out, "-q"});
    done = true;
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    Result<Image> result = read_image(out);
    ASSERT_TRUE(result.ok()) << result.error().message;
    expect_same_image(expected, result.value(), "FIFO");
}

// A header's size is not trusted: an uncompressed file must be long enough
// for it before anything is allocated, and a compressed one only costs the
// memory of the rows really decoded.
TEST_F(FxhostApply, MemoryFollowsTheRowsActuallyRead)
{
    // 116 bytes: a PAM header claiming 32767 x 32767 grey pixels, a few rows' worth of bytes.
    const std::string pam = "P7\nWIDTH 32767\nHEIGHT 32767\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    write_file(path("huge.pam"), pam + std::string(116 - pam.size(), '\x40'));
    ASSERT_EQ(read_file(path("huge.pam")).size(), 116u);
    ASSERT_TRUE(write_png_header_only(path("huge.png"), 16000, 16000, PNG_COLOR_TYPE_GRAY, false));
    for (const char *name : {"huge.pam", "huge.png"}) {
        FxhostRun run = run_fxhost({"apply", path(name), path("out.pgm"), "-q"});
        EXPECT_EQ(run.status, 2) << name << ": " << run.err;
        EXPECT_NE(run.err.find("truncated"), std::string::npos) << name << ": " << run.err;
        // A frame of the claimed size would take 256 MiB or more.
        EXPECT_LT(run.peak_kib, 100 * 1024) << name;
    }
}

// --memory picks the line buffers by the same rule as a small address
// space: the destination is paged first, then the source; a note gives the
// lines chosen, and the pixels are the same. The budget is charged with the
// bytes the frames allocate: 600 x 400 RGB takes about 730 KB per frame
// resident (1800 bytes a line, about 9 KB of tables and work lines).
TEST_F(FxhostApply, MemoryBudgetChoosesTheLines)
{
    const Image image = make_image(PixelType::Rgb, 600, 400);
    const std::string in = path("in.ppm"), out = path("out.ppm");
    ASSERT_FALSE(write_image(in, image));
    const Image expected = expected_result(image, 0, 0, 599, 399);
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--memory", "100M"}, 0, "fxhost: note: --memory 100M: every line of both frames in memory (400 lines)\n"},
        {{"--memory", "1536KiB"},
         0,
         "fxhost: note: --memory 1536KiB: every line of both frames in memory (400 lines)\n"},
        {{"--memory", "1m"},
         0,
         "fxhost: note: --memory 1m: the source keeps all 400 lines in memory and the destination 165, paged through "
         "the swap file\n"},
        {{"--memory", "256K"},
         0,
         "fxhost: note: --memory 256K: both frames are paged through the swap file: source 118, destination 16 of "
         "400 lines in memory\n"},
        {{"--memory", "32K"},
         0,
         "fxhost: note: --memory 32K: both frames are paged through the swap file: source 1, destination 7 of "
         "400 lines in memory\n"},
        {{"--memory", "16K"},
         2,
         "fxhost: --memory 16K is too small for frames of 600 x 400 RGB pixels, even with one line in memory\n"},
        {{"--memory", "2X"}, 2, "fxhost: --memory takes a size such as 64M or 2G (K, M, G: KiB, MiB, GiB), not '2X'\n"},
        {{"--memory", "0G"}, 2, "fxhost: --memory takes a size such as 64M or 2G (K, M, G: KiB, MiB, GiB), not '0G'\n"},
        {{"--memory", "2M", "--lines", "8"},
         2,
         "fxhost: --lines and --memory both choose the line buffers: give one of them\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(out);
        std::vector<std::string> args = {"apply", in, out, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        FxhostRun run = run_fxhost(args);
        const std::string label = c.options[1];
        EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << label;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out)) << label;
            continue;
        }
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << label << ": " << result.error().message;
        expect_same_image(expected, result.value(), "--memory " + label);
    }
}

// Bytes of the input are shown escaped; the command line is parsed
// strictly; `--` ends the options; a bare `fxhost` says one line.
TEST_F(FxhostApply, MessagesAndParsing)
{
    const Image image = make_image(PixelType::Grey, 8, 6);
    const std::string good = path("good.pgm"), out = path("out.pgm");
    ASSERT_FALSE(write_image(good, image));
    ASSERT_FALSE(write_image(path("-dash.pgm"), image));
    write_file(path("escape.pam"),
               std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n\x1b[2J\x9b\xff\nENDHDR\n\x01"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // the whole of stderr, or "" to check only the status
    };
    const Case cases[] = {
        {{}, 2, "fxhost: missing COMMAND (try fxhost --help)\n"},
        {{"apply", path("escape.pam"), out},
         2,
         "fxhost: " + path("escape.pam") + ": invalid PAM header: unknown field '\\x1B[2J\\x9B\\xFF'\n"},
        {{"apply", good, out, "--lines", " 7"},
         2,
         "fxhost: --lines takes a number of line buffers from 1 to 32767, not ' 7'\n"},
        {{"apply", good, out, "--lines", "+1"}, 2, ""},
        {{"apply", good, out, "--lines", "7 "}, 2, ""},
        {{"apply", good, out, "--rect", "0, 0,3,3"},
         2,
         "fxhost: --rect takes four integers L,T,R,B or a size and corner WxH+X+Y, not '0, 0,3,3'\n"},
        {{"apply", good, out, "--rect", "+0,0,3,3"}, 2, ""},
        {{"apply", "-q", "--", path("-dash.pgm"), out}, 0, ""},
        {{"apply", "-q", good, "--", out, "--lines"}, 2, ""},
        {{"apply"}, 2, "fxhost: missing INPUT and OUTPUT (try fxhost apply --help)\n"},
        {{"apply", good}, 2, "fxhost: missing OUTPUT after " + good + " (try fxhost apply --help)\n"},
        {{"apply", good, out, "extra"},
         2,
         "fxhost: several inputs need --out-dir DIR; after one INPUT and one OUTPUT, 'extra' is one argument too "
         "many (try fxhost apply --help)\n"},
        {{"apply", good, out, "--rec", "0,0,3,3"},
         2,
         "fxhost: unknown option '--rec'; did you mean --rect? (try fxhost apply --help)\n"},
        {{"apply", good, out, "--center", "1,1"},
         2,
         "fxhost: unknown option '--center'; did you mean --centre? (try fxhost apply --help)\n"},
        {{"apply", good, out, "-quiet"},
         2,
         "fxhost: unknown option '-quiet'; did you mean --quiet? (try fxhost apply --help)\n"},
        {{"apply", good, out, "--colour", "red"}, 2, "fxhost: unknown option '--colour' (try fxhost apply --help)\n"},
        {{"apply", good, out, "--colour=red"}, 2, "fxhost: unknown option '--colour' (try fxhost apply --help)\n"},
        {{"apply", good, out, "-q", "--rect=0,0,3,3", "--lines=2"}, 0, ""},
        {{"apply", good, out, "--crop=1"}, 2, "fxhost: --crop takes no value (try fxhost apply --help)\n"},
        {{"apply", good, out, "--page", "0"},
         2,
         "fxhost: --page takes an image number from 1 to 1073741824, not '0'\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(out);
        FxhostRun run = run_fxhost(c.args);
        const std::string label = c.args.empty() ? "no arguments" : c.args.back();
        EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err) << label;
        }
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0) << label;
    }
}

// With --depth 8, what ordinary files hold beyond the frames' scale is rounded
// to 8 bits on the way in (v x 255 / maxval to nearest, worked out here on its
// own), with one note each; the effect then runs on those pixels as on any others.
TEST_F(FxhostApply, WideSamplesAndPlainFilesAreReadRounded)
{
    const int width = 23, height = 17;
    uint32_t state = 99;
    const auto next = [&state](uint32_t maxval) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % (maxval + 1);
    };
    const auto rounded = [](uint32_t value, uint32_t maxval) {
        return static_cast<uint8_t>(std::lround(value * 255.0 / maxval));
    };
    struct Case {
        const char *name;
        PixelType type;
        uint32_t maxval;
        const char *note; // "" when none is expected
    };
    const Case cases[] = {
        {"wide.png", PixelType::Rgb, 65535, "16-bit samples reduced to 8 bits, v x 255 / 65535 rounded"},
        {"wide.pgm", PixelType::Grey, 1023, "samples rescaled from maxval 1023 to 255, v x 255 / 1023 rounded"},
        {"plain.ppm", PixelType::Rgb, 255, ""},
        {"plain65535.pgm", PixelType::Grey, 65535,
         "16-bit samples (maxval 65535) reduced to 8 bits, v x 255 / 65535 rounded"},
    };
    for (const Case &c : cases) {
        const size_t channels = c.type == PixelType::Rgb ? 3 : 1;
        Image expected_input = make_image(c.type, width, height);
        std::vector<std::vector<uint16_t>> samples;
        for (int y = 0; y < height; ++y) {
            std::vector<uint16_t> row;
            for (size_t i = 0; i < width * channels; ++i) {
                row.push_back(static_cast<uint16_t>(next(c.maxval)));
                expected_input.rows[y][i] = rounded(row.back(), c.maxval);
            }
            samples.push_back(row);
        }
        const std::string in = path(std::string("in-") + c.name);
        const std::string name = c.name;
        if (name.ends_with(".png")) {
            ASSERT_TRUE(write_16_bit_png(in, width, PNG_COLOR_TYPE_RGB, samples));
        } else {
            const bool plain = name.starts_with("plain");
            std::string file = std::string(plain ? (channels == 3 ? "P3" : "P2") : (channels == 3 ? "P6" : "P5")) +
                               "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                               std::to_string(c.maxval) + "\n";
            for (const auto &row : samples)
                for (size_t i = 0; i < row.size(); ++i) {
                    if (plain) {
                        file += std::to_string(row[i]) + (i % 11 == 10 ? "\n" : " ");
                    } else {
                        if (c.maxval > 255)
                            file.push_back(static_cast<char>(row[i] >> 8));
                        file.push_back(static_cast<char>(row[i] & 0xFF));
                    }
                }
            write_file(in, file);
        }
        const std::string out = path(std::string("out-") + name.substr(0, name.find('.')) + ".png");
        FxhostRun run = run_fxhost({"apply", in, out, "-q", "--depth", "8"});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, std::string(c.note).empty() ? "" : "fxhost: note: " + in + ": " + c.note + "\n") << c.name;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.name;
        expect_same_image(expected_result(expected_input, 0, 0, width - 1, height - 1), result.value(), c.name);
    }
}

// Transparency the interface can carry goes through exactly: a palette's
// opacities stay with the palette, so every pixel keeps the opacity of the
// index the effect moved there; a colour key is copied; TIFF alpha samples
// are the alpha plane, and their kind is written back.
TEST_F(FxhostApply, TransparencyIsKept)
{
    Image indexed = make_image(PixelType::Indexed, 33, 26, false, 6);
    indexed.info.palette_alpha = {0, 40, 255, 128, 255, 7};
    const std::string in = path("in-trns.png"), out = path("out-trns.png");
    ASSERT_FALSE(write_image(in, indexed));
    FxhostRun run = run_fxhost({"apply", in, out, "-q", "--lines", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Result<Image> result = read_image(out);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const Image expected = expected_result(indexed, 0, 0, 32, 25);
    expect_same_image(expected, result.value(), "palette with tRNS");
    ASSERT_EQ(result.value().info.palette_alpha, indexed.info.palette_alpha);
    int transparent = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 33; ++x) {
            const uint8_t index = result.value().rows[y][x];
            ASSERT_EQ(result.value().info.palette_alpha[index], indexed.info.palette_alpha[expected.rows[y][x]]);
            transparent += result.value().info.palette_alpha[index] == 0;
        }
    EXPECT_GT(transparent, 0);

    Image keyed = make_image(PixelType::Rgb, 30, 20);
    keyed.info.colour_key = PaletteEntry{keyed.rows[3][0], keyed.rows[3][1], keyed.rows[3][2]};
    ASSERT_FALSE(write_image(path("in-key.png"), keyed));
    ASSERT_EQ(run_fxhost({"apply", path("in-key.png"), path("out-key.png"), "-q"}).status, 0);
    Result<Image> key_result = read_image(path("out-key.png"));
    ASSERT_TRUE(key_result.ok());
    expect_same_image(expected_result(keyed, 0, 0, 29, 19), key_result.value(), "colour key");
    EXPECT_EQ(key_result.value().info.colour_key, keyed.info.colour_key);

    for (AlphaKind kind : {AlphaKind::Associated, AlphaKind::Unassociated}) {
        for (PixelType type : {PixelType::Rgb, PixelType::Grey}) {
            Image alpha = make_image(type, 28, 22, true);
            alpha.info.alpha_kind = kind;
            const std::string label =
                describe(type) + (kind == AlphaKind::Associated ? " associated" : " unassociated");
            ASSERT_FALSE(write_image(path("in-alpha.tif"), alpha)) << label;
            FxhostRun tiff = run_fxhost({"apply", path("in-alpha.tif"), path("out-alpha.tif"), "-q", "--lines", "3"});
            ASSERT_EQ(tiff.status, 0) << label << ": " << tiff.err;
            Result<Image> tiff_result = read_image(path("out-alpha.tif"));
            ASSERT_TRUE(tiff_result.ok()) << label;
            expect_same_image(expected_result(alpha, 0, 0, 27, 21), tiff_result.value(), label);
            EXPECT_EQ(tiff_result.value().info.alpha_kind, kind) << label;
        }
    }
}

// The conversions an output format forces, against the model: the effect's
// result first, then widened or composited over --background as stated
// (v = (a c + (255 - a) bg + 127) / 255), each with one note.
TEST_F(FxhostApply, OutputsAreConvertedToWhatTheirFormatHolds)
{
    const uint8_t background[3] = {0x10, 0x80, 0xF0};
    struct Case {
        const char *label;
        Image input;
        const char *output;
        std::vector<std::string> notes; // after "fxhost: note: OUTPUT: "
        int tolerance;
        const char *input_name = "in.png";
    };
    Image associated = make_image(PixelType::Rgb, 25, 19, true);
    associated.info.alpha_kind = AlphaKind::Associated;
    Image indexed = make_image(PixelType::Indexed, 29, 21, false, 4);
    indexed.info.palette_alpha = {0, 255, 90, 255};
    Image keyed = make_image(PixelType::Grey, 29, 21);
    keyed.info.colour_key = PaletteEntry{keyed.rows[0][0], keyed.rows[0][0], keyed.rows[0][0]};
    const std::string composited = "alpha composited over the background colour 1080F0: ";
    const Case cases[] = {
        {"grey to ppm", make_image(PixelType::Grey, 31, 22), "out.ppm", {"grey written as RGB: .ppm holds no grey"}, 0},
        {"bilevel to ppm",
         make_image(PixelType::Bilevel, 30, 20),
         "out.ppm",
         {"bilevel written as RGB: .ppm holds no bilevel"},
         0},
        {"bilevel to jpg",
         make_block_image(PixelType::Bilevel, 32, 24),
         "out.jpg",
         {"bilevel written as grey: .jpg holds no bilevel"},
         48},
        {"indexed to ppm",
         make_image(PixelType::Indexed, 27, 19),
         "out.ppm",
         {"indexed written as RGB: .ppm holds no indexed"},
         0},
        {"RGBA to ppm", make_image(PixelType::Rgb, 31, 25, true), "out.ppm", {composited + ".ppm holds no alpha"}, 0},
        {"grey alpha to pgm",
         make_image(PixelType::Grey, 26, 21, true),
         "out.pgm",
         {composited + ".pgm holds no alpha"},
         0},
        {"grey alpha to ppm",
         make_image(PixelType::Grey, 26, 21, true),
         "out.ppm",
         {composited + ".ppm holds no alpha", "grey written as RGB: .ppm holds no grey"},
         0},
        {"transparent palette to tif",
         indexed,
         "out.tif",
         {"the palette's transparency made an alpha plane: .tif holds no palette transparency",
          "indexed written as RGB: .tif holds no indexed with alpha"},
         0},
        {"colour key to pam",
         keyed,
         "out.pam",
         {"the colour key (tRNS) made an alpha plane: .pam holds no colour key"},
         0},
        {"associated alpha to png",
         associated,
         "out.png",
         {"associated (premultiplied) alpha written as it is: .png records no alpha kind, so readers take it as "
          "unassociated"},
         0,
         "in.tif"},
        {"associated alpha to ppm", associated, "out.ppm", {composited + ".ppm holds no alpha"}, 0, "in.tif"},
    };
    for (const Case &c : cases) {
        const std::string in = path(c.input_name), out = path(c.output);
        ASSERT_FALSE(write_image(in, c.input)) << c.label;
        FxhostRun run = run_fxhost({"apply", in, out, "-q", "--background", "1080F0"});
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.err;
        std::string notes;
        for (const std::string &note : c.notes)
            notes += "fxhost: note: " + out + ": " + note + "\n";
        EXPECT_EQ(run.err, notes) << c.label;
        Result<Image> result = read_image(out);
        ASSERT_TRUE(result.ok()) << c.label << ": " << result.error().message;
        const Image model = expected_result(c.input, 0, 0, c.input.info.width - 1, c.input.info.height - 1);
        const ImageInfo &got = result.value().info;
        int worst = 0;
        for (int y = 0; y < c.input.info.height; ++y)
            for (int x = 0; x < c.input.info.width; ++x) {
                std::vector<uint8_t> colour = get_pixel(model, x, y);
                int opacity = c.input.info.has_alpha ? model.alpha[y][x] : 255;
                if (c.input.info.type == PixelType::Indexed) {
                    const PaletteEntry entry = c.input.info.palette[colour[0]];
                    if (!c.input.info.palette_alpha.empty())
                        opacity = c.input.info.palette_alpha[colour[0]];
                    colour = {entry.r, entry.g, entry.b};
                }
                if (c.input.info.colour_key)
                    opacity = colour[0] == c.input.info.colour_key->r ? 0 : 255;
                if (colour.size() == 1 && got.type == PixelType::Rgb)
                    colour = {colour[0], colour[0], colour[0]};
                const bool composites = opacity != 255 && !got.has_alpha;
                const uint8_t grey_background = static_cast<uint8_t>((0x10 + 0xF0) / 2);
                std::vector<uint8_t> want = colour;
                const bool premultiplied = c.input.info.alpha_kind == AlphaKind::Associated;
                for (size_t k = 0; k < want.size() && composites; ++k) {
                    const int backdrop = want.size() == 1 ? grey_background : background[k];
                    // Premultiplied colours only gain the backdrop's share.
                    want[k] =
                        premultiplied
                            ? static_cast<uint8_t>(std::min(255, want[k] + ((255 - opacity) * backdrop + 127) / 255))
                            : static_cast<uint8_t>((opacity * want[k] + (255 - opacity) * backdrop + 127) / 255);
                }
                const std::vector<uint8_t> have = get_pixel(result.value(), x, y);
                ASSERT_EQ(have.size(), want.size()) << c.label;
                for (size_t k = 0; k < want.size(); ++k)
                    worst = std::max(worst, std::abs(int{have[k]} - int{want[k]}));
                if (got.has_alpha) {
                    ASSERT_EQ(result.value().alpha[y][x], opacity) << c.label << " at " << x << "," << y;
                }
            }
        EXPECT_LE(worst, c.tolerance) << c.label;
    }

    // The summary names what was written.
    ASSERT_FALSE(write_image(path("grey.pgm"), make_image(PixelType::Grey, 31, 22)));
    FxhostRun run = run_fxhost({"apply", path("grey.pgm"), path("grey.ppm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("fxhost: wrote " + path("grey.ppm") + ": 31 x 22 RGB, "), std::string::npos) << run.err;
}

// RGBA to JPEG is composited like the lossless case, within the codec's
// tolerance; --quality picks the JPEG quality (92 unless given) and is
// parsed as strictly as the other numbers.
TEST_F(FxhostApply, JpegOutputCompositesAndTakesAQuality)
{
    Image rgba = make_block_image(PixelType::Rgb, 48, 40);
    rgba.info.has_alpha = true;
    for (int y = 0; y < 40; ++y)
        rgba.alpha.push_back(std::vector<uint8_t>(48, static_cast<uint8_t>(y < 20 ? 255 : (y < 30 ? 0 : 128))));
    const std::string in = path("in.png");
    ASSERT_FALSE(write_image(in, rgba));
    FxhostRun run = run_fxhost({"apply", in, path("out.jpg"), "-q", "--background", "204060"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "fxhost: note: " + path("out.jpg") +
                           ": alpha composited over the background colour 204060: .jpg holds no alpha\n");
    ASSERT_EQ(run_fxhost({"apply", in, path("out.ppm"), "-q", "--background", "204060"}).status, 0);
    Result<Image> jpeg = read_image(path("out.jpg")), exact = read_image(path("out.ppm"));
    ASSERT_TRUE(jpeg.ok() && exact.ok());
    const uint8_t bg[3] = {0x20, 0x40, 0x60};
    const Image model = expected_result(rgba, 0, 0, 47, 39);
    Image composited = make_image(PixelType::Rgb, 48, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c) {
                const int a = model.alpha[y][x];
                composited.rows[y][3 * x + c] =
                    static_cast<uint8_t>((a * model.rows[y][3 * x + c] + (255 - a) * bg[c] + 127) / 255);
            }
    expect_same_image(composited, exact.value(), "RGBA to ppm");
    expect_same_image(composited, jpeg.value(), "RGBA to jpg", 48);

    Image photo = make_image(PixelType::Rgb, 64, 48); // noise: size follows quality
    ASSERT_FALSE(write_image(path("photo.ppm"), photo));
    const auto size_at = [&](std::vector<std::string> quality) {
        std::vector<std::string> args = {"apply", path("photo.ppm"), path("photo.jpg"), "-q"};
        args.insert(args.end(), quality.begin(), quality.end());
        EXPECT_EQ(run_fxhost(args).status, 0);
        return std::filesystem::file_size(path("photo.jpg"));
    };
    const auto low = size_at({"--quality", "10"}), high = size_at({"--quality", "100"});
    const auto default_size = size_at({}), ninety_two = size_at({"--quality", "92"});
    EXPECT_LT(low * 2, high);
    EXPECT_EQ(default_size, ninety_two);
    EXPECT_LT(default_size, high);
    for (const char *bad : {"0", "101", "+5", " 5", "5x", ""}) {
        FxhostRun refused = run_fxhost({"apply", path("photo.ppm"), path("bad.jpg"), "--quality", bad});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.err, std::string("fxhost: --quality takes a JPEG quality from 1 to 100, not '") + bad + "'\n")
            << bad;
    }
}

// What would be a guess is refused before anything is read or written,
// naming the pixel type and the extensions that would hold it.
TEST_F(FxhostApply, OutputsThatWouldNeedAGuessAreRefused)
{
    struct Case {
        PixelType type;
        bool alpha;
        const char *input;
        const char *output;
        std::string message; // after "fxhost: OUTPUT: "
    };
    const Case cases[] = {
        {PixelType::Cmyk, false, "in.tif", "out.png",
         "cannot write CMYK as .png (PNG holds no CMYK); write .pam .tif .tiff .jpg .jpeg instead"},
        {PixelType::Cmyk, false, "in.tif", "out.ppm",
         "cannot write CMYK as .ppm (PNM holds no CMYK); write .pam .tif .tiff .jpg .jpeg instead"},
        {PixelType::Rgb, false, "in.ppm", "out.pgm",
         "cannot write RGB as .pgm (PNM holds no RGB); write .ppm .pnm .pam .png .tif .tiff .jpg .jpeg .webp instead"},
        {PixelType::Grey, false, "in.pgm", "out.pbm",
         "cannot write grey as .pbm (PNM holds no grey); write .pgm .pnm .pam .png .tif .tiff .jpg .jpeg .gif instead"},
        {PixelType::Rgb, true, "in.png", "out.pbm",
         "cannot write RGB with alpha as .pbm (PNM holds no RGB); write .pam .png .tif .tiff .webp instead"},
    };
    for (const Case &c : cases) {
        const std::string in = path(c.input), out = path(c.output);
        ASSERT_FALSE(write_image(in, make_image(c.type, 12, 9, c.alpha)));
        FxhostRun run = run_fxhost({"apply", in, out});
        EXPECT_EQ(run.status, 2) << c.output;
        EXPECT_EQ(run.err, "fxhost: " + out + ": " + c.message + "\n") << c.output;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.output;
    }
}

// Replacing an existing OUTPUT keeps its owner and group (where permitted:
// here as root) and its permissions; what a user would miss of the input's
// metadata goes to the output where the format holds it, with --no-orient
// the TIFF's Orientation tag too (read back with libtiff itself).
TEST_F(FxhostApply, OutputsKeepTheirOwnerAndTheInputsMetadata)
{
    Image image = make_image(PixelType::Rgb, 24, 16);
    image.info.metadata.orientation = 3; // rotated by half a turn
    image.info.metadata.x_resolution = 300;
    image.info.metadata.y_resolution = 300;
    image.info.metadata.resolution_unit = Metadata::Unit::Inch;
    image.info.metadata.icc_profile = std::vector<uint8_t>(64, 0x21);
    image.info.metadata.texts = {{"Description", "a test picture"}};
    const std::string in = path("in.tif"), out = path("out.tif");
    ASSERT_FALSE(write_image(in, image));
    write_file(out, std::string("an older result"));
    ::chmod(out.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    }

    FxhostRun run = run_fxhost({"apply", in, out, "-q", "--no-orient"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat status = {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
    TIFF *tiff = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t orientation = 0;
    float x_resolution = 0;
    uint32_t icc_bytes = 0;
    void *icc = nullptr;
    char *description = nullptr;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation), 1);
    EXPECT_EQ(orientation, 3);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x_resolution), 1);
    EXPECT_EQ(x_resolution, 300.0f);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &icc_bytes, &icc), 1);
    EXPECT_EQ(icc_bytes, 64u);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    EXPECT_STREQ(description, "a test picture");
    TIFFClose(tiff);

    // Across formats: libpng keeps no profile this small (an opaque one it
    // finds invalid); the rest goes into the PNG.
    ASSERT_EQ(run_fxhost({"apply", in, path("out.png"), "-q", "--no-orient"}).status, 0);
    Result<Image> png = read_image(path("out.png"));
    ASSERT_TRUE(png.ok()) << png.error().message;
    EXPECT_EQ(png.value().info.metadata.orientation, 3);
    EXPECT_NEAR(png.value().info.metadata.x_resolution * 2.54, 300, 0.1);
    ASSERT_EQ(png.value().info.metadata.texts.size(), 1u);
    EXPECT_EQ(png.value().info.metadata.texts[0].value, "a test picture");
}

// With --lines, an interlaced PNG is decoded pass by pass into the frames,
// so its memory stays at the lines asked for; a progressive JPEG is held
// whole by libjpeg, and a note says so.
TEST_F(FxhostApply, LinesBoundTheMemoryOfInterlacedPng)
{
    const std::string png = path("woven.png"), out = path("out.png");
    // Made in a child process: a child keeps its parent's peak memory as
    // its own, so the picture must never have been in this one.
    const pid_t maker = ::fork();
    if (maker == 0)
        ::_exit(write_interlaced_grey_png(png, make_image(PixelType::Grey, 8000, 8000)) ? 0 : 1);
    int made = -1;
    ::waitpid(maker, &made, 0);
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
    FxhostRun run = run_fxhost({"apply", png, out, "-q", "--lines", "8", "--rect", "100,200,139,229"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole image would be 61 MiB. The swap files' pages that paging
    // reads through their mappings count too. Counted above what fxhost
    // takes to start (far more in a sanitizer build, and growing with its
    // code there).
    const FxhostRun start = run_fxhost({"help"});
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_LT(run.peak_kib - start.peak_kib, 16 * 1024) << "started at " << start.peak_kib << " KiB";
    const Image image = make_image(PixelType::Grey, 8000, 8000);
    Result<Image> result = read_image(out);
    ASSERT_TRUE(result.ok()) << result.error().message;
    expect_same_image(expected_result(image, 100, 200, 139, 229), result.value(), "interlaced");

    const Image small = make_image(PixelType::Rgb, 64, 48);
    ASSERT_TRUE(write_progressive_jpeg(path("progressive.jpg"), small));
    run = run_fxhost({"apply", path("progressive.jpg"), path("out.jpg"), "-q", "--lines", "8"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("fxhost: note: " + path("progressive.jpg") + " is a progressive JPEG", 0), 0u) << run.err;
}

// Every way out but SIGKILL leaves nothing: no output, no temporary file
// beside it, no swap file. SIGHUP is handled like SIGINT and SIGTERM.
TEST_F(FxhostApply, SignalsStopWithNoOutputAndNoSwapFiles)
{
    // A large image paged through two buffers per frame runs for a long time.
    Image image = make_image(PixelType::Rgb, 3000, 3000);
    const std::string in = path("big.ppm"), out = path("big-out.ppm"), swap = path("swap");
    ASSERT_FALSE(write_image(in, image));
    std::filesystem::create_directory(swap);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        FxhostRun run = run_fxhost({"apply", in, out, "-q", "--lines", "2", "--swap-dir", swap},
                                   {.signal = signal, .signal_after_ms = 400});
        EXPECT_EQ(run.status, 130) << strsignal(signal) << ": " << run.err;
        EXPECT_EQ(run.err, "fxhost: interrupted; no output written\n") << strsignal(signal);
        EXPECT_TRUE(std::filesystem::is_empty(swap)) << strsignal(signal) << ": swap files left behind";
        expect_only(m_dir.path(""), {"big.ppm", "swap"}, strsignal(signal));
    }
}

// `fxhost help [COMMAND]` says what `--help` says; --version one line.
TEST(Fxhost, HelpVersionAndHelpCommand)
{
    const struct {
        std::vector<std::string> help, same_as;
    } pairs[] = {
        {{"help"}, {"--help"}},
        {{"help", "apply"}, {"apply", "--help"}},
        {{"help", "info"}, {"info", "--help"}},
        {{"help", "dialog"}, {"dialog", "--help"}},
    };
    for (const auto &pair : pairs) {
        const FxhostRun help = run_fxhost(pair.help, {.capture_out = true});
        const FxhostRun same = run_fxhost(pair.same_as, {.capture_out = true});
        EXPECT_EQ(help.status, 0) << pair.help.back() << ": " << help.err;
        EXPECT_EQ(same.status, 0) << pair.same_as.back();
        EXPECT_NE(help.out.find("usage: fxhost"), std::string::npos) << help.out;
        EXPECT_EQ(help.out, same.out) << pair.help.back();
    }
    const FxhostRun version = run_fxhost({"--version"}, {.capture_out = true});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("fxhost [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    const FxhostRun unknown = run_fxhost({"help", "apple"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "fxhost: unknown command 'apple' (try fxhost --help)\n");
}

// On a terminal, one bar goes through the run's phases in place (each
// redraw starts with a carriage return and clears the rest of the line),
// never wider than the terminal, longer on a wider one, and is gone before
// the summary; when stderr is not a terminal nothing but the summary is
// written.
TEST_F(FxhostApply, ProgressIsOneBarFittedToTheTerminal)
{
    const Image image = make_image(PixelType::Rgb, 120, 90, true);
    const std::string in = path("in.png"), out = path("out.png");
    ASSERT_FALSE(write_image(in, image));
    size_t longest_bar[2] = {0, 0};
    const int widths[2] = {50, 130};
    for (int w = 0; w < 2; ++w) {
        const FxhostRun run = run_fxhost({"apply", in, out}, {.terminal_columns = widths[w]});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> draws;
        for (size_t at = run.err.find('\r'); at != std::string::npos;) {
            const size_t next = run.err.find('\r', at + 1);
            draws.push_back(run.err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            at = next;
        }
        ASSERT_GE(draws.size(), 5u) << run.err;
        size_t phase = 0;
        const char *phases[] = {"reading", "effect, colours", "effect, alpha", "writing"};
        for (size_t d = 0; d + 1 < draws.size(); ++d) {
            std::string line = draws[d];
            ASSERT_GE(line.size(), 3u) << line;
            EXPECT_EQ(line.substr(line.size() - 3), "\033[K") << line;
            line.resize(line.size() - 3);
            EXPECT_LT(line.size(), static_cast<size_t>(widths[w])) << line;
            while (phase < 4 && line.rfind(phases[phase], 0) != 0)
                ++phase;
            EXPECT_LT(phase, 4u) << "phase out of order: " << line;
            longest_bar[w] = std::max(longest_bar[w], line.find(']') - line.find('['));
        }
        EXPECT_EQ(phase, 3u) << "the writing phase was not drawn";
        // The last carriage return clears the bar; the summary follows.
        EXPECT_EQ(draws.back().rfind("\033[Kfxhost: wrote ", 0), 0u) << draws.back();
    }
    EXPECT_GT(longest_bar[1], longest_bar[0]);
    const FxhostRun piped = run_fxhost({"apply", in, out});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 1) << piped.err;
}

// An image is not written to a terminal: OUTPUT - or png:- there is
// refused before anything is read, unless --force; a file OUTPUT or a
// batch runs as ever with stdout on a terminal.
TEST_F(FxhostApply, NoImageToATerminalUnlessForced)
{
    const std::string in = path("in.png");
    ASSERT_FALSE(write_image(in, make_image(PixelType::Rgb, 20, 10)));
    const RunSettings terminal = {.terminal_columns = 80, .stdout_on_terminal = true};
    const std::string refused = "fxhost: standard output is a terminal: no image written to it (redirect it to a "
                                "file or a program, or give --force)\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"apply", in, "png:-"}, {"apply", in, "-", "--format", "ppm"}}) {
        const FxhostRun run = run_fxhost(args, terminal);
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
        EXPECT_EQ(run.err, refused) << args.back();
    }
    const FxhostRun forced = run_fxhost({"apply", in, "png:-", "--force", "-q"}, terminal);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err.rfind("\x89PNG\r\n", 0), 0u) << "the image was not written to the terminal";
    const FxhostRun to_file = run_fxhost({"apply", in, path("out.png"), "-q"}, terminal);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.err, "");
    EXPECT_TRUE(std::filesystem::exists(path("out.png")));
    const FxhostRun piped = run_fxhost({"apply", in, "png:-", "-q"}, {.capture_out = true});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("\x89PNG\r\n", 0), 0u);
}

// A batch on a terminal draws one line in place: the files done and the
// running files' progress as the workers report it (each file's own
// percentage, or on a narrow terminal the least advanced one's), never
// wider than the terminal; on a pipe nothing of it is written.
TEST_F(FxhostApply, BatchProgressShowsTheRunningFilesOnOneLine)
{
    // Large enough that each paged run outlasts several redraws (at most ten
    // a second) even on a fast machine.
    const Image image = make_image(PixelType::Rgb, 2400, 2000);
    std::vector<std::string> args = {"apply"};
    for (const char *name : {"a.ppm", "b.ppm", "c.ppm"}) {
        ASSERT_FALSE(write_image(path(name), image));
        args.push_back(path(name));
    }
    std::filesystem::create_directory(path("out"));
    args.insert(args.end(), {"--out-dir", path("out"), "-j", "3", "--lines", "2"});
    const std::regex running_percentage("[^0-9]([1-9][0-9]?)%");
    struct Case {
        int columns;
        const char *shown; // in some line with a percentage
    } cases[] = {{120, "a.ppm "}, {34, "least "}};
    for (const Case &c : cases) {
        const FxhostRun run = run_fxhost(args, {.terminal_columns = c.columns});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> draws;
        for (size_t at = run.err.find('\r'); at != std::string::npos;) {
            const size_t next = run.err.find('\r', at + 1);
            draws.push_back(run.err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            at = next;
        }
        ASSERT_GE(draws.size(), 2u) << run.err;
        bool percentage_shown = false;
        for (size_t d = 0; d + 1 < draws.size(); ++d) {
            std::string line = draws[d];
            ASSERT_GE(line.size(), 3u) << line;
            EXPECT_EQ(line.substr(line.size() - 3), "\033[K") << line;
            line.resize(line.size() - 3);
            EXPECT_LT(line.size(), static_cast<size_t>(c.columns)) << line;
            EXPECT_TRUE(line.rfind(" of 3 files done", 2) == 1) << line;
            if (std::regex_search(line, running_percentage) && line.find(c.shown) != std::string::npos)
                percentage_shown = true;
        }
        EXPECT_TRUE(percentage_shown) << c.columns << " columns: no running file's percentage in " << run.err;
        EXPECT_EQ(draws.back(), "\033[Kfxhost: 3 files: 3 written, 0 failed\n") << draws.back();
    }
    const FxhostRun piped = run_fxhost(args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "fxhost: 3 files: 3 written, 0 failed\n");
}

} // namespace
