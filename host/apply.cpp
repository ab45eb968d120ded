// apply.cpp: `fxhost apply INPUT OUTPUT [options]`: read an image, run the
// plug-in on it exactly as a host image editor would, and write the result.
//
// The input is streamed into a source frame; the destination frame starts
// as a copy of it; the effect runs once over the rectangle (and once more
// over the alpha plane, as a grey frame, when the image has one); the
// destination is streamed out to a temporary file beside OUTPUT, which is
// renamed into place only when everything succeeded.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "effect_run.h"
#include "framestore.h"
#include "host/formats/formats.h"
#include "output_file.h"
#include "plugin.h"
#include "progress.h"

namespace host {
namespace {

namespace formats = host::formats;
using framestore::Frame;
using framestore::FrameLayout;

const char kApplyHelp[] =
    "usage: fxhost apply INPUT OUTPUT [options]\n"
    "\n"
    "Applies the plug-in's effect to the rectangle of INPUT and writes OUTPUT.\n"
    "\n"
    "options:\n"
    "  --plugin PATH         plug-in library to load (default: pol2rect.so beside fxhost)\n"
    "  --rect L,T,R,B        effect rectangle, inclusive frame coordinates (default: the whole image)\n"
    "  --background RRGGBB   background colour, hex colour bytes 0,1,2 (default FFFFFF)\n"
    "  --lines N             line buffers per frame (default: one per line, everything resident);\n"
    "                        a small N pages lines through the swap file; N above the\n"
    "                        image's height keeps everything resident\n"
    "  --evict oldest|spare12\n"
    "                        which lines paging gives up first: (default) the least recently\n"
    "                        used, or those after the 12 most recently used\n"
    "  --swap-dir DIR        directory for the frames' swap files (default: the system temp dir);\n"
    "                        they are removed afterwards\n"
    "  -q, --quiet           no progress bar and no summary line\n"
    "\n"
    "The input format is recognised from the file's content; the output format from OUTPUT's\n"
    "extension: .pbm .pgm .ppm .pnm (binary, maxval 255), .pam, .png, .tif/.tiff, .jpg/.jpeg.\n"
    "The output keeps the input's pixel type: bilevel, grey, indexed (same palette), RGB or\n"
    "CMYK; an alpha plane (PNG or PAM) goes through the same transform and is kept.\n"
    "\n"
    "Exit status: 0 success; 1 the effect failed or a line could not be paged (beep);\n"
    "2 bad usage, input, rectangle, size or output; 130 interrupted. On any failure OUTPUT\n"
    "is not created and an existing OUTPUT is left as it was.\n";

struct Options {
    std::string input;
    std::string output;
    std::string plugin;
    std::string swap_dir;
    bool have_rect = false;
    int32_t rect[4] = {0, 0, 0, 0};
    uint8_t background[3] = {0xFF, 0xFF, 0xFF};
    int32_t lines = 0;
    bool evict_oldest = true; // the effect reads the source along circles: oldest-first pages least
    bool quiet = false;
};

// One failure: the exit code and the line to print.
struct Failure {
    int code;
    std::string message;
};

int fail(const Failure &failure)
{
    std::fprintf(stderr, "fxhost: %s\n", failure.message.c_str());
    return failure.code;
}

bool parse_int(const std::string &text, int64_t low, int64_t high, int32_t &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

std::optional<Failure> parse_options(int argc, char **argv, Options &options)
{
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *name) -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--plugin" || arg == "--rect" || arg == "--background" || arg == "--lines" ||
                   arg == "--swap-dir" || arg == "--evict") {
            std::optional<std::string> v = value(arg.c_str());
            if (!v)
                return Failure{kExitUsage, arg + " needs a value"};
            if (arg == "--plugin") {
                options.plugin = *v;
            } else if (arg == "--swap-dir") {
                options.swap_dir = *v;
            } else if (arg == "--lines") {
                if (!parse_int(*v, 1, 32767, options.lines))
                    return Failure{kExitUsage,
                                   "--lines takes a number of line buffers from 1 to 32767, not '" + *v + "'"};
            } else if (arg == "--evict") {
                if (*v == "oldest")
                    options.evict_oldest = true;
                else if (*v == "spare12")
                    options.evict_oldest = false;
                else
                    return Failure{kExitUsage, "--evict takes 'oldest' or 'spare12', not '" + *v + "'"};
            } else if (arg == "--background") {
                if (v->size() != 6 || v->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return Failure{kExitUsage, "--background takes six hex digits RRGGBB, not '" + *v + "'"};
                for (int c = 0; c < 3; ++c)
                    options.background[c] = static_cast<uint8_t>(std::stoul(v->substr(2 * c, 2), nullptr, 16));
            } else { // --rect
                std::vector<std::string> parts;
                size_t start = 0;
                while (true) {
                    const size_t comma = v->find(',', start);
                    parts.push_back(v->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
                bool ok = parts.size() == 4;
                for (size_t p = 0; ok && p < 4; ++p)
                    ok = parse_int(parts[p], -2147483647LL, 2147483647LL, options.rect[p]);
                if (!ok)
                    return Failure{kExitUsage, "--rect takes four integers L,T,R,B, not '" + *v + "'"};
                options.have_rect = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Failure{kExitUsage, "unknown option '" + arg + "' (try fxhost apply --help)"};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return Failure{kExitUsage, "usage: fxhost apply INPUT OUTPUT [options] (try fxhost apply --help)"};
    options.input = positional[0];
    options.output = positional[1];
    return std::nullopt;
}

std::string default_plugin_path()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "pol2rect.so";
    self[n] = '\0';
    std::string path(self);
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/pol2rect.so";
}

int16_t frame_pixel_type(formats::PixelType type) { return static_cast<int16_t>(type); }

int16_t bytes_per_pixel(formats::PixelType type)
{
    switch (type) {
    case formats::PixelType::Rgb: return 3;
    case formats::PixelType::Cmyk: return 4;
    default: return 1;
    }
}

// Counts the plug-in's beeps: each one is a line that could not be paged.
unsigned g_beeps = 0;
void count_beep(UINT, void *) { ++g_beeps; }

std::string human_size(uint64_t bytes)
{
    char text[32];
    if (bytes >= 10ull << 20)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else if (bytes >= 10ull << 10)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / (1 << 10));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

// Reads one plane of the input into a new frame: the pixels, or with
// `alpha_plane` the alpha bytes as a grey frame.
std::unique_ptr<Frame> load_plane(const Options &options, const formats::ImageInfo &info, bool alpha_plane,
                                  std::optional<Failure> &failure)
{
    formats::Result<std::unique_ptr<formats::ImageReader>> opened = formats::open_image(options.input);
    if (!opened) {
        failure = Failure{kExitUsage, opened.error().message};
        return nullptr;
    }
    formats::ImageReader &reader = *opened.value();
    FrameLayout frame_layout;
    frame_layout.pixel_type = alpha_plane ? int16_t{FXPIXEL_GREY} : frame_pixel_type(info.type);
    frame_layout.width = static_cast<int16_t>(info.width);
    frame_layout.height = static_cast<int16_t>(info.height);
    frame_layout.line_buffers = options.lines;
    frame_layout.evict_oldest = options.evict_oldest;
    frame_layout.swap_dir = options.swap_dir;
    if (!alpha_plane)
        for (const formats::PaletteEntry &entry : info.palette) {
            frame_layout.palette.push_back(entry.r);
            frame_layout.palette.push_back(entry.g);
            frame_layout.palette.push_back(entry.b);
        }
    std::vector<uint8_t> scratch(formats::row_bytes(info.type, info.width));
    std::optional<formats::Error> read_error;
    auto source = [&](int16_t, uint8_t *line) -> bool {
        if (interrupted())
            return false;
        read_error = alpha_plane ? reader.read_row(scratch.data(), line) : reader.read_row(line, nullptr);
        return !read_error;
    };
    std::string error;
    std::unique_ptr<Frame> frame = Frame::create(frame_layout, source, error);
    if (!frame) {
        if (interrupted())
            failure = Failure{kExitInterrupted, "interrupted"};
        else if (read_error)
            failure = Failure{kExitUsage, read_error->message};
        else
            failure = Failure{kExitUsage, error};
    }
    return frame;
}

// A second frame holding the same rows as `source`.
std::unique_ptr<Frame> copy_frame(const Options &options, Frame &source, int16_t pixel_type, int16_t width,
                                  int16_t height, const std::vector<uint8_t> &palette, std::optional<Failure> &failure)
{
    FrameLayout frame_layout;
    frame_layout.pixel_type = pixel_type;
    frame_layout.width = width;
    frame_layout.height = height;
    frame_layout.line_buffers = options.lines;
    frame_layout.evict_oldest = options.evict_oldest;
    frame_layout.swap_dir = options.swap_dir;
    frame_layout.palette = palette;
    std::string read_error;
    auto rows = [&](int16_t y, uint8_t *line) -> bool {
        return !interrupted() && source.read_row(y, line, read_error);
    };
    std::string error;
    std::unique_ptr<Frame> frame = Frame::create(frame_layout, rows, error);
    if (!frame) {
        if (interrupted())
            failure = Failure{kExitInterrupted, "interrupted"};
        else
            failure = Failure{kExitUsage, read_error.empty() ? error : read_error};
    }
    return frame;
}

int apply(Options options)
{
    const auto started = std::chrono::steady_clock::now();
    // Check the input and its size before anything else is set up.
    formats::Result<std::unique_ptr<formats::ImageReader>> probe = formats::open_image(options.input);
    if (!probe)
        return fail({kExitUsage, probe.error().message});
    const formats::ImageInfo info = probe.value()->info();
    probe.value().reset();

    const size_t line_bytes = formats::row_bytes(info.type, info.width);
    if (info.width > 32767 || info.height > 32767)
        return fail({kExitUsage, options.input + ": " + std::to_string(info.width) + " x " +
                                     std::to_string(info.height) +
                                     " pixels is larger than the interface allows (at most 32767 pixels a side)"});
    if (line_bytes > 32767)
        return fail({kExitUsage, options.input + ": a line of " + std::to_string(info.width) + " " +
                                     formats::describe(info.type) + " pixels takes " + std::to_string(line_bytes) +
                                     " bytes, more than the interface's 32767 bytes per line"});
    int32_t rect[4] = {0, 0, info.width - 1, info.height - 1};
    if (options.have_rect)
        std::memcpy(rect, options.rect, sizeof rect);
    if (rect[0] > rect[2] || rect[1] > rect[3])
        return fail({kExitUsage, "the rectangle " + std::to_string(rect[0]) + "," + std::to_string(rect[1]) + "," +
                                     std::to_string(rect[2]) + "," + std::to_string(rect[3]) + " is empty"});
    if (rect[0] < 0 || rect[1] < 0 || rect[2] >= info.width || rect[3] >= info.height)
        return fail({kExitUsage, "the rectangle " + std::to_string(rect[0]) + "," + std::to_string(rect[1]) + "," +
                                     std::to_string(rect[2]) + "," + std::to_string(rect[3]) +
                                     " is not wholly inside the " + std::to_string(info.width) + " x " +
                                     std::to_string(info.height) + " image"});
    // More buffers than lines is simply everything resident.
    if (options.lines > info.height)
        options.lines = 0;
    if (!options.swap_dir.empty()) {
        struct stat dir_info;
        if (::stat(options.swap_dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode))
            return fail({kExitUsage, options.swap_dir + ": swap directory does not exist"});
    }

    std::string error;
    std::optional<OutputFile> output = OutputFile::create(options.output, error);
    if (!output)
        return fail({kExitUsage, error});
    // Creating the writer first refuses an unknown extension or a pixel type
    // the format cannot hold before any work is done.
    formats::Result<std::unique_ptr<formats::ImageWriter>> writer =
        formats::create_image(output->temporary_path(), options.output, info);
    if (!writer)
        return fail({kExitUsage, writer.error().message});

    std::string plugin_path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    std::optional<Plugin> plugin = Plugin::load(plugin_path, error);
    if (!plugin)
        return fail({kExitUsage, error});

    InterruptGuard interrupts;
    g_beeps = 0;
    Win16SetBeepHandler(&count_beep, nullptr);
    struct BeepHandlerReset {
        ~BeepHandlerReset() { Win16SetBeepHandler(nullptr, nullptr); }
    } beep_reset;

    const int planes = info.has_alpha ? 2 : 1;
    ProgressBar progress(!options.quiet, "polar to rectangular", int64_t{rect[3] - rect[1] + 1} * planes);
    if (progress.proc() == 0)
        return fail({kExitFailure, "out of procedure values"});

    std::unique_ptr<Frame> destinations[2];
    uint32_t paged_in = 0;
    uint32_t paged_out = 0;
    for (int plane = 0; plane < planes; ++plane) {
        const bool alpha = plane == 1;
        std::optional<Failure> failure;
        std::unique_ptr<Frame> source = load_plane(options, info, alpha, failure);
        if (!source)
            return fail(*failure);
        std::vector<uint8_t> palette;
        if (!alpha)
            for (const formats::PaletteEntry &entry : info.palette)
                palette.insert(palette.end(), {entry.r, entry.g, entry.b});
        const int16_t type = alpha ? int16_t{FXPIXEL_GREY} : frame_pixel_type(info.type);
        destinations[plane] = copy_frame(options, *source, type, static_cast<int16_t>(info.width),
                                         static_cast<int16_t>(info.height), palette, failure);
        if (!destinations[plane])
            return fail(*failure);

        RunRequest request;
        request.source = source->far();
        request.destination = destinations[plane]->far();
        request.bytes_per_pixel = alpha ? int16_t{1} : bytes_per_pixel(info.type);
        request.rectangle = Rectangle{static_cast<int16_t>(rect[0]), static_cast<int16_t>(rect[1]),
                                      static_cast<int16_t>(rect[2]), static_cast<int16_t>(rect[3])};
        std::memcpy(request.background, options.background, 3);
        request.progress = progress.proc();
        progress.begin_run(int64_t{plane} * (rect[3] - rect[1] + 1));
        const RunOutcome outcome = run_effect(*plugin, request);
        uint32_t in = 0, out = 0;
        source->paging_statistics(in, out);
        paged_in += in;
        paged_out += out;
        destinations[plane]->paging_statistics(in, out);
        paged_in += in;
        paged_out += out;
        if (interrupted()) {
            progress.finish();
            return fail({kExitInterrupted, "interrupted; no output written"});
        }
        if (outcome == RunOutcome::OutOfMemory) {
            progress.finish();
            return fail({kExitFailure, "out of memory for the effect run"});
        }
        if (outcome == RunOutcome::EffectFailed) {
            progress.finish();
            return fail({kExitFailure, "the effect failed (the plug-in returned 0); no output written"});
        }
        if (g_beeps > 0) {
            progress.finish();
            return fail({kExitFailure, "paging failed: the plug-in could not page a line " + std::to_string(g_beeps) +
                                           " time(s), so a line may have been lost; no output written"});
        }
    }
    progress.finish();

    // Stream the destination out, the alpha plane beside the colours.
    std::vector<uint8_t> pixels(line_bytes);
    std::vector<uint8_t> alpha_row(info.has_alpha ? static_cast<size_t>(info.width) : 0);
    for (int32_t y = 0; y < info.height; ++y) {
        if (interrupted())
            return fail({kExitInterrupted, "interrupted; no output written"});
        if (!destinations[0]->read_row(static_cast<int16_t>(y), pixels.data(), error))
            return fail({kExitFailure, error});
        if (info.has_alpha && !destinations[1]->read_row(static_cast<int16_t>(y), alpha_row.data(), error))
            return fail({kExitFailure, error});
        if (std::optional<formats::Error> write_error =
                writer.value()->write_row(pixels.data(), info.has_alpha ? alpha_row.data() : nullptr))
            return fail({kExitUsage, write_error->message});
    }
    if (std::optional<formats::Error> write_error = writer.value()->finish())
        return fail({kExitUsage, write_error->message});
    if (g_beeps > 0)
        return fail({kExitFailure, "paging failed: the plug-in could not page a line; no output written"});
    if (!output->commit(error))
        return fail({kExitUsage, error});

    if (!options.quiet) {
        struct stat written;
        const uint64_t size =
            ::stat(options.output.c_str(), &written) == 0 ? static_cast<uint64_t>(written.st_size) : 0;
        struct rusage usage;
        ::getrusage(RUSAGE_SELF, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr,
                     "fxhost: wrote %s: %d x %d %s%s, %s, in %.2f s; lines paged in %u, out %u; peak memory %.1f MiB\n",
                     options.output.c_str(), info.width, info.height, formats::describe(info.type).c_str(),
                     info.has_alpha ? " with alpha" : "", human_size(size).c_str(), seconds, paged_in, paged_out,
                     static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    return kExitSuccess;
}

} // namespace

int run_apply(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kApplyHelp, stdout);
            return kExitSuccess;
        }
    Options options;
    if (std::optional<Failure> failure = parse_options(argc, argv, options))
        return fail(*failure);
    return apply(options);
}

} // namespace host
