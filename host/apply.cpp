// apply.cpp: `fxhost apply INPUT OUTPUT [options]`: read an image, run the
// plug-in on it exactly as a host image editor would, and write the result.
//
// The stages, each a function below: check (options, the input's header,
// the limits, the output and the plug-in), build the frames (the input is
// opened and decoded once, each decoded row going to the source and the
// destination frame of the colours and of the alpha plane together), run
// the effect on each plane, write the destination to a temporary file
// beside OUTPUT (renamed into place only when everything succeeded), and
// the summary.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "effect_run.h"
#include "formats.h"
#include "framestore.h"
#include "line_plan.h"
#include "output_file.h"
#include "output_target.h"
#include "plugin.h"
#include "plugin_path.h"
#include "progress.h"
#include "rectangle.h"
#include "report.h"
#include "test_hooks.h"

namespace host {
namespace {

using framestore::Frame;
using framestore::FrameLayout;

// The formats' pixel types are the interface's, value for value: a frame
// takes the codec's type as it is.
static_assert(static_cast<int>(formats::PixelType::Bilevel) == FXPIXEL_BILEVEL);
static_assert(static_cast<int>(formats::PixelType::Grey) == FXPIXEL_GREY);
static_assert(static_cast<int>(formats::PixelType::Indexed) == FXPIXEL_INDEXED);
static_assert(static_cast<int>(formats::PixelType::Rgb) == FXPIXEL_RGB);
static_assert(static_cast<int>(formats::PixelType::Cmyk) == FXPIXEL_CMYK);

// The interface's limits: 16-bit coordinates and lines of at most 32767 bytes.
constexpr int32_t kMaxSide = 32767;
constexpr size_t kMaxLineBytes = 32767;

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
    "  --format EXT          the output format, an extension such as ppm, png, tif or jpg: for\n"
    "                        OUTPUT -, or with --out-dir in place of each INPUT's extension\n"
    "  --out-dir DIR         several inputs: write each result to DIR under its INPUT's name;\n"
    "                        two INPUTs that would give the same name are refused\n"
    "  -j, --jobs N          with --out-dir, run N inputs at once in worker processes\n"
    "                        (default: the number of processors)\n"
    "  -q, --quiet           no progress bar and no summary line\n"
    "  --                    end of options: what follows is INPUT and OUTPUT\n"
    "\n"
    "The input format is recognised from the file's content; the output format from OUTPUT's\n"
    "extension: .pbm .pgm .ppm .pnm (binary, maxval 255), .pam, .png, .tif/.tiff, .jpg/.jpeg.\n"
    "The output keeps the input's pixel type: bilevel, grey, indexed (same palette), RGB or\n"
    "CMYK; an alpha plane (PNG or PAM) goes through the same transform and is kept, and so\n"
    "do orientation, resolution, ICC profile and comments where both formats hold them.\n"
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

struct Options {
    std::string input;
    std::string input_name; // for messages: INPUT, or "standard input" for -
    std::string output;
    OutputTarget target;             // OUTPUT as parsed: path or standard output, and format
    std::vector<std::string> inputs; // with --out-dir: every INPUT
    std::string out_dir;
    std::string format;
    int jobs = 0; // 0: the number of processors
    std::string plugin;
    std::string swap_dir;
    std::optional<Rectangle> rect;
    uint8_t background[3] = {0xFF, 0xFF, 0xFF};
    int32_t lines = 0;
    bool evict_oldest = true; // the effect reads the source along circles: oldest-first pages least
    bool quiet = false;
};

Error usage(const std::string &text) { return Error(text, kExitUsage); }

// A decimal integer from low to high, written plainly: an optional minus
// sign and digits, nothing else (no blanks, no plus sign).
std::optional<int64_t> parse_int(const std::string &text, int64_t low, int64_t high)
{
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 18)
        return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    if (text[0] == '-')
        value = -value;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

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
    } else if (name == "--evict") {
        if (value != "oldest" && value != "spare12")
            return usage("--evict takes 'oldest' or 'spare12', not '" + value + "'");
        options.evict_oldest = value == "oldest";
    } else if (name == "--background") {
        if (value.size() != 6 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return usage("--background takes six hex digits RRGGBB, not '" + value + "'");
        for (int c = 0; c < 3; ++c)
            options.background[c] = static_cast<uint8_t>(std::stoul(value.substr(2 * c, 2), nullptr, 16));
    } else { // --rect
        const std::vector<std::string> parts = split(value, ',');
        int64_t corners[4] = {};
        bool ok = parts.size() == 4;
        for (size_t p = 0; ok && p < 4; ++p) {
            const std::optional<int64_t> corner = parse_int(parts[p], INT32_MIN, INT32_MAX);
            ok = corner.has_value();
            corners[p] = corner.value_or(0);
        }
        if (!ok)
            return usage("--rect takes four integers L,T,R,B, not '" + value + "'");
        options.rect = Rectangle{static_cast<int32_t>(corners[0]), static_cast<int32_t>(corners[1]),
                                 static_cast<int32_t>(corners[2]), static_cast<int32_t>(corners[3])};
    }
    return {};
}

Result<Options> parse_options(int argc, char **argv)
{
    static const char *const kWithValue[] = {"--plugin", "--rect",    "--background", "--lines", "--swap-dir",
                                             "--evict",  "--out-dir", "--format",     "-j",      "--jobs"};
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
        } else if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue)) {
            if (i + 1 >= argc)
                return usage(arg + " needs a value");
            if (Result<void> parsed = parse_option(arg, argv[++i], options); !parsed)
                return parsed.error();
        } else {
            return usage("unknown option '" + arg + "' (try fxhost apply --help)");
        }
    }
    if (!options.out_dir.empty()) {
        if (positional.empty())
            return usage("usage: fxhost apply INPUT... --out-dir DIR [options] (try fxhost apply --help)");
        options.inputs = positional;
        return options;
    }
    if (options.jobs != 0)
        return usage("-j runs several inputs at once: it needs --out-dir DIR");
    if (positional.size() > 2)
        return usage("several inputs need --out-dir DIR (try fxhost apply --help)");
    if (positional.size() != 2)
        return usage("usage: fxhost apply INPUT OUTPUT [options] (try fxhost apply --help)");
    options.input = positional[0];
    options.output = positional[1];
    Result<OutputTarget> target = parse_output(options.output, options.format);
    if (!target)
        return target.error();
    options.target = std::move(target).value();
    return options;
}

int16_t bytes_per_pixel(int16_t pixel_type)
{
    return pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
}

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

Error interruption() { return Error("interrupted; no output written", kExitInterrupted); }

// Everything the check stage found out and opened.
struct Job {
    Options options;
    std::unique_ptr<formats::ImageReader> reader; // the one open of the input
    formats::ImageInfo info;
    Rectangle rect;
    std::optional<OutputFile> output; // a file: the temporary beside it
    std::optional<StdoutSpool> spool; // standard output: the file copied out at the end
    std::unique_ptr<formats::ImageWriter> writer;
    std::optional<Plugin> plugin;
};

// Stage 1: what can be refused is refused before any work.
Result<Job> check(Options options)
{
    Job job;
    if (!options.swap_dir.empty()) {
        struct stat dir_info;
        if (::stat(options.swap_dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode))
            return usage(options.swap_dir + ": swap directory does not exist");
    }
    options.input_name = options.input == "-" ? "standard input" : options.input;
    Result<std::unique_ptr<formats::ImageReader>> reader = formats::open_image(options.input);
    if (!reader)
        return reader.error();
    job.reader = std::move(reader).value();
    const formats::ImageInfo &info = job.info = job.reader->info();

    const size_t line_bytes = formats::row_bytes(info.type, info.width);
    if (info.width > kMaxSide || info.height > kMaxSide)
        return usage(options.input_name + ": " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                     " pixels is larger than the interface allows (at most 32767 pixels a side)");
    if (line_bytes > kMaxLineBytes)
        return usage(options.input_name + ": a line of " + std::to_string(info.width) + " " +
                     formats::describe(info.type) + " pixels takes " + std::to_string(line_bytes) +
                     " bytes, more than the interface's 32767 bytes per line");
    job.rect = options.rect.value_or(Rectangle{0, 0, info.width - 1, info.height - 1});
    if (job.rect.empty())
        return usage("the rectangle " + job.rect.text() + " is empty");
    if (!job.rect.inside(info.width, info.height))
        return usage("the rectangle " + job.rect.text() + " is not wholly inside the " + std::to_string(info.width) +
                     " x " + std::to_string(info.height) + " image");
    // More buffers than lines is simply everything resident.
    if (options.lines > info.height)
        options.lines = 0;
    if (info.decoded_whole && options.lines != 0)
        note(options.input_name + " is a progressive JPEG: libjpeg holds all of its coefficients in memory while "
                                  "decoding, so --lines does not bound the memory its reading takes");

    std::string write_path;
    if (options.target.to_stdout()) {
        Result<StdoutSpool> spool = StdoutSpool::create();
        if (!spool)
            return spool.error();
        job.spool.emplace(std::move(spool).value());
        write_path = job.spool->path();
    } else {
        Result<OutputFile> output = OutputFile::create(options.target.path);
        if (!output)
            return output.error();
        job.output.emplace(std::move(output).value());
        write_path = job.output->temporary_path();
    }
    // Creating the writer first refuses an unknown extension or a pixel type
    // the format cannot hold before the image is read.
    Result<std::unique_ptr<formats::ImageWriter>> writer =
        formats::create_image(write_path, options.target.format_name(), info);
    if (!writer)
        return options.target.named(writer.error());
    job.writer = std::move(writer).value();

    Result<std::string> plugin_path = find_plugin(options.plugin.empty() ? kDefaultPlugin : options.plugin);
    if (!plugin_path)
        return plugin_path.error();
    Result<Plugin> plugin = Plugin::load(plugin_path.value());
    if (!plugin)
        return plugin.error();
    job.plugin.emplace(std::move(plugin).value());
    job.options = std::move(options);
    return job;
}

// A plane's two frames: the source the effect reads and the destination it
// writes, which starts as a copy of the source.
struct Plane {
    std::unique_ptr<Frame> source;
    std::unique_ptr<Frame> destination;
};

// Takes each decoded row into every frame: the colour row into the colour
// frames, the alpha row into the alpha plane's.
class FrameFeeder final : public formats::RowStore {
public:
    FrameFeeder(std::vector<Plane> &planes, const formats::ImageInfo &info)
        : m_planes(planes), m_alpha_line(info.has_alpha ? static_cast<size_t>(info.width) : 0)
    {}

    Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (interrupted())
            return interruption();
        for (size_t p = 0; p < m_planes.size(); ++p)
            for (Frame *frame : {m_planes[p].source.get(), m_planes[p].destination.get()})
                if (Result<void> stored = frame->append_row(p == 0 ? pixels : alpha); !stored)
                    return stored;
        return {};
    }

    Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
    {
        for (size_t p = 0; p < m_planes.size(); ++p)
            if (Result<void> read = m_planes[p].source->read_row(static_cast<int16_t>(y), p == 0 ? pixels : alpha);
                !read)
                return read;
        return {};
    }

    Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (interrupted())
            return interruption();
        for (size_t p = 0; p < m_planes.size(); ++p)
            for (Frame *frame : {m_planes[p].source.get(), m_planes[p].destination.get()})
                if (Result<void> stored = frame->write_row(static_cast<int16_t>(y), p == 0 ? pixels : alpha); !stored)
                    return stored;
        return {};
    }

private:
    std::vector<Plane> &m_planes;
    std::vector<uint8_t> m_alpha_line;
};

FrameLayout plane_layout(const Job &job, bool alpha)
{
    FrameLayout layout;
    layout.pixel_type = alpha ? int16_t{FXPIXEL_GREY} : static_cast<int16_t>(job.info.type);
    layout.width = static_cast<int16_t>(job.info.width);
    layout.height = static_cast<int16_t>(job.info.height);
    layout.line_buffers = job.options.lines;
    layout.evict_oldest = job.options.evict_oldest;
    layout.swap_dir = job.options.swap_dir;
    if (!alpha)
        for (const formats::PaletteEntry &entry : job.info.palette)
            layout.palette.insert(layout.palette.end(), {entry.r, entry.g, entry.b});
    return layout;
}

// Stage 2: the frames, planned to fit the address space, filled in one
// pass over the input.
Result<std::vector<Plane>> build_frames(Job &job)
{
    std::vector<FrameLayout> layouts = {plane_layout(job, false)};
    if (job.info.has_alpha)
        layouts.push_back(plane_layout(job, true));
    Result<LinePlan> plan = plan_lines(layouts, Win16FreeSelectors());
    if (!plan)
        return plan.error();
    if (plan->paging != Paging::AsAsked)
        note(plan->describe(job.info.height));

    std::vector<Plane> planes(layouts.size());
    for (size_t p = 0; p < layouts.size(); ++p) {
        FrameLayout layout = layouts[p];
        layout.line_buffers = plan->source_lines[p];
        Result<std::unique_ptr<Frame>> source = Frame::begin(layout);
        if (!source)
            return source.error();
        planes[p].source = std::move(source).value();
        layout.line_buffers = plan->destination_lines[p];
        Result<std::unique_ptr<Frame>> destination = Frame::begin(layout);
        if (!destination)
            return destination.error();
        planes[p].destination = std::move(destination).value();
    }
    FrameFeeder feeder(planes, job.info);
    Result<void> read = job.reader->read_all(feeder);
    job.reader.reset(); // the input is closed once read
    if (!read) {
        for (const Plane &plane : planes)
            if (plane.source->swap_write_failed() || plane.destination->swap_write_failed())
                return run_failure(read.error().message +
                                   " (the swap directory is full: choose another with --swap-dir)");
        return read.error();
    }
    for (const Plane &plane : planes)
        if (!plane.source->complete() || !plane.destination->complete())
            return usage(job.options.input_name + ": the image ended before its last row");
    for (const Plane &plane : planes)
        test_hooks::after_frames_built(*plane.source, *plane.destination);
    return planes;
}

struct PagingTotals {
    uint32_t in = 0;
    uint32_t out = 0;
    void add(const Frame &frame)
    {
        uint32_t lines_in = 0, lines_out = 0;
        frame.paging_statistics(lines_in, lines_out);
        in += lines_in;
        out += lines_out;
    }
};

// Stage 3: the effect over the rectangle of each plane.
Result<PagingTotals> run_planes(const Job &job, std::vector<Plane> &planes)
{
    const int64_t rows = job.rect.height();
    ProgressBar progress(!job.options.quiet, "polar to rectangular", rows * static_cast<int64_t>(planes.size()));
    if (progress.proc() == 0)
        return run_failure("out of procedure values");
    BeepCounter beeps;
    PagingTotals totals;
    for (size_t p = 0; p < planes.size(); ++p) {
        RunRequest request;
        request.source = planes[p].source->far();
        request.destination = planes[p].destination->far();
        request.bytes_per_pixel = bytes_per_pixel(planes[p].source->pixel_type());
        request.rectangle = job.rect;
        std::memcpy(request.background, job.options.background, 3);
        request.progress = progress.proc();
        progress.begin_run(static_cast<int64_t>(p) * rows);
        const Result<void> ran = run_effect(*job.plugin, request);
        totals.add(*planes[p].source);
        totals.add(*planes[p].destination);
        progress.finish();
        if (interrupted())
            return interruption();
        if (beeps.count() > 0)
            return run_failure("paging failed: the plug-in could not page a line " + std::to_string(beeps.count()) +
                               " time(s) (the swap directory may be full: choose another with --swap-dir); the run "
                               "was stopped at row " +
                               std::to_string(progress.rows_reported() + 1) + " of " + std::to_string(rows) +
                               "; no output written");
        if (!ran)
            return ran.error();
    }
    return totals;
}

// Stage 4: the destination streamed out, the alpha plane beside the colours.
Result<void> write_output(Job &job, std::vector<Plane> &planes)
{
    std::vector<uint8_t> pixels(formats::row_bytes(job.info.type, job.info.width));
    std::vector<uint8_t> alpha(job.info.has_alpha ? static_cast<size_t>(job.info.width) : 0);
    for (int32_t y = 0; y < job.info.height; ++y) {
        if (interrupted())
            return interruption();
        const auto line = static_cast<int16_t>(y);
        if (Result<void> read = planes[0].destination->read_row(line, pixels.data()); !read)
            return read;
        if (job.info.has_alpha)
            if (Result<void> read = planes[1].destination->read_row(line, alpha.data()); !read)
                return read;
        if (Result<void> written = job.writer->write_row(pixels.data(), job.info.has_alpha ? alpha.data() : nullptr);
            !written)
            return written;
    }
    if (Result<void> finished = job.writer->finish(); !finished)
        return finished;
    if (interrupted())
        return interruption();
    return job.spool ? job.spool->copy_out() : job.output->commit();
}

// Stage 5: one line on what was done.
void summary(const Job &job, const PagingTotals &paging, std::chrono::steady_clock::time_point started)
{
    struct stat written;
    const std::string written_path = job.spool ? job.spool->path() : job.options.target.path;
    const uint64_t size = ::stat(written_path.c_str(), &written) == 0 ? static_cast<uint64_t>(written.st_size) : 0;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr, "fxhost: wrote %s: %d x %d %s%s, %s, in %.2f s; lines paged in %u, out %u; peak memory %.1f MiB\n",
        job.spool ? "standard output" : escaped(job.options.target.path).c_str(), job.info.width, job.info.height,
        formats::describe(job.info.type).c_str(), job.info.has_alpha ? " with alpha" : "", human_size(size).c_str(),
        seconds, paging.in, paging.out, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

Result<void> apply(Options options)
{
    const auto started = std::chrono::steady_clock::now();
    test_hooks::at_start();
    Result<Job> job = check(std::move(options));
    if (!job)
        return job.error();
    Result<std::vector<Plane>> planes = build_frames(job.value());
    if (!planes)
        return planes.error();
    Result<PagingTotals> paging = run_planes(job.value(), planes.value());
    if (!paging)
        return paging.error();
    if (Result<void> written = write_output(job.value(), planes.value()); !written)
        return written;
    if (!job->options.quiet)
        summary(job.value(), paging.value(), started);
    return {};
}

// Several inputs: each in a worker of its own, which loads its own plug-in
// instance.
int apply_batch(const Options &options)
{
    Result<std::vector<BatchItem>> items = plan_batch(options.inputs, options.out_dir, options.format);
    if (!items)
        return report(items.error());
    BatchSettings settings;
    settings.jobs = options.jobs != 0 ? options.jobs : processor_count();
    settings.quiet = options.quiet;
    return run_batch(items.value(), settings, [&](size_t i) {
        Options one = options;
        one.input = items.value()[i].input;
        one.output = items.value()[i].output;
        one.target = OutputTarget{one.output, ""};
        one.inputs.clear();
        one.quiet = true;
        Result<void> applied = apply(std::move(one));
        return applied ? kExitSuccess : report(applied.error());
    });
}

} // namespace

int run_apply(int argc, char **argv)
{
    for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kApplyHelp, stdout);
            return kExitSuccess;
        }
    // Signals are handled from the start: whatever stage a signal or a
    // failed write meets, the temporary output and the swap files go.
    InterruptGuard signals;
    Result<Options> options = parse_options(argc, argv);
    if (!options)
        return report(options.error());
    if (!options->out_dir.empty())
        return apply_batch(options.value());
    Result<void> applied = apply(std::move(options).value());
    return applied ? kExitSuccess : report(applied.error());
}

} // namespace host
