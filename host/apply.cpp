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
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "convert.h"
#include "formats.h"
#include "fxfacts.h"
#include "geometry.h"
#include "hostkit/byte_planes.h"
#include "hostkit/line_plan.h"
#include "hostkit/plugin.h"
#include "hostkit/run.h"
#include "hostkit/shape.h"
#include "hostkit/shaped.h"
#include "options.h"
#include "orientation.h"
#include "output_file.h"
#include "output_target.h"
#include "progress.h"
#include "report.h"
#include "stream.h"

namespace host {
namespace {

using hostkit::Frame;
using hostkit::FrameLayout;
using hostkit::LinePlan;
using hostkit::Paging;
using hostkit::Plane;
using hostkit::Plugin;

// The formats' pixel types are the interface's, value for value: a frame
// takes the codec's type as it is.
static_assert(static_cast<int>(formats::PixelType::Bilevel) == FXPIXEL_BILEVEL);
static_assert(static_cast<int>(formats::PixelType::Grey) == FXPIXEL_GREY);
static_assert(static_cast<int>(formats::PixelType::Indexed) == FXPIXEL_INDEXED);
static_assert(static_cast<int>(formats::PixelType::Rgb) == FXPIXEL_RGB);
static_assert(static_cast<int>(formats::PixelType::Cmyk) == FXPIXEL_CMYK);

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

using hostkit::kShapedSizeHint;

// Everything the check stage found out and opened.
struct Job {
    Options options;
    std::unique_ptr<formats::ImageReader> reader; // the one open of the input
    formats::ImageInfo info;
    Canvas canvas;
    formats::ImageInfo output_info;   // the image written: the input's, or with --crop the rectangle's size
    std::optional<OutputFile> output; // a file: the temporary beside it
    std::optional<StdoutSpool> spool; // standard output: the file copied out at the end
    std::optional<formats::OutputConversion> conversion; // frames' rows to the output's
    std::unique_ptr<formats::ImageWriter> writer;
    std::optional<Plugin> plugin;
    // The strip's moves (--start, --anticlockwise, --rim-first, --inner):
    // which side of the strip the plug-in is on, and the move planned for
    // this image's rectangle.
    hostkit::StripSide side = hostkit::StripSide::Writes;
    std::optional<hostkit::StripMove> move;
    // With --size: the shaped request (the circle, the result's size) and
    // the rectangle in the image (for the wrapping effect, the strip).
    hostkit::ShapedRequest shaped;
    Rectangle strip;
    // A stream: the image being run (from 0), and whether the input is
    // known to hold several images (it is once a second one is found).
    int32_t index = 0;
    bool stream = false;
    std::vector<OutputFile> numbered; // with --out-dir, a stream's images written before this one
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int32_t lines = 0; // the line buffers asked for this image's frames (0: every line)
    // What follows the image just read, asked as soon as its rows are in:
    // another image, the end (and the input is closed), or an error.
    std::optional<Result<bool>> next;
    // Standard output written straight from the workers' results: the
    // bytes written so far (none when the results go through the writer).
    std::optional<uint64_t> written_directly;
};

// The error an image of a stream failed with, its number in the message:
// "INPUT: image 3: what".
Error in_image(const Job &job, Error error)
{
    const Options &options = job.options;
    if (!job.stream && job.index == 0 && options.image_step == 0)
        return error;
    const int64_t index =
        options.image_step == 0 ? job.index : options.image_base + int64_t{job.index} * options.image_step;
    const std::string number = "image " + std::to_string(index + 1);
    const std::string prefix = job.options.input_name + ": ";
    if (error.message.compare(0, prefix.size(), prefix) == 0)
        error.message.insert(prefix.size(), number + ": ");
    else
        error.message = number + " of " + job.options.input_name + ": " + error.message;
    return error;
}

// OUTPUT's name for image `index` of a stream written to a folder:
// DIR/NAME-000001.EXT, numbered from 1.
std::string numbered_name(const std::string &path, int32_t index)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    char number[16];
    std::snprintf(number, sizeof number, "-%06d", index + 1);
    return has_extension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

// A phase of the bar; in a stream, with the images done and their rate:
// "image 12, 3.4 images/s: effect".
std::string phase_label(const Job &job, const std::string &phase)
{
    if (!job.stream)
        return phase;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    char text[96];
    std::snprintf(text, sizeof text, "image %d, %d done, %.1f images/s: ", job.index + 1, job.index,
                  seconds > 0 ? job.index / seconds : 0.0);
    return text + phase;
}

// In a stream worker, where its images come from in place of standard
// input.
std::function<Result<std::unique_ptr<formats::ImageReader>>()> &worker_input()
{
    static std::function<Result<std::unique_ptr<formats::ImageReader>>()> input;
    return input;
}

Result<void> plan_image(Job &job);
Result<void> plan_sized(Job &job);
Result<void> open_output(Job &job);
Result<void> skip_image(Job &job);

// Stage 1: what can be refused is refused before any work.
Result<Job> check(Options given)
{
    Job job;
    if (!given.swap_dir.empty()) {
        struct stat dir_info;
        if (::stat(given.swap_dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode))
            return usage(given.swap_dir + ": swap directory does not exist");
    }
    given.input_name = given.input == "-" ? "standard input" : given.input;
    // A shaped run resamples the image into frames of its own size.
    if (given.shape.sized())
        formats::set_frame_limits(false);
    Result<std::unique_ptr<formats::ImageReader>> reader =
        worker_input() ? worker_input()() : formats::open_image(given.input);
    if (!reader) {
        // An image past the interface's limits that is readable otherwise
        // runs with --size, and the refusal says so.
        Error error = reader.error();
        if (!given.shape.sized() && given.input != "-" &&
            error.message.find(" than the interface") != std::string::npos) {
            formats::set_frame_limits(false);
            const bool readable = formats::open_image(given.input).ok();
            formats::set_frame_limits(true);
            if (readable)
                error.message += kShapedSizeHint;
        }
        return error;
    }
    job.reader = std::move(reader).value();
    if (given.depth == 8)
        job.reader = formats::reduce_to_8_bits(std::move(job.reader));
    job.options = std::move(given);
    // --page N: the images before it are read and dropped.
    for (int32_t page = 1; page < job.options.page; ++page) {
        if (Result<void> skipped = skip_image(job); !skipped)
            return skipped.error();
        Result<bool> more = job.reader->next_image();
        if (!more)
            return more.error();
        if (!more.value())
            return usage(job.options.input_name + " holds " + std::to_string(page) + " image" + (page == 1 ? "" : "s") +
                         ", not the " + std::to_string(job.options.page) + " --page asks for");
    }
    // From here on the images are as viewers show them.
    if (job.options.orient)
        job.reader = formats::read_as_shown(std::move(job.reader), job.options.input_name);
    job.info = job.reader->info();
    for (const std::string &conversion : job.info.conversions)
        note(job.options.input_name + ": " + conversion);
    // The plug-in is loaded before any temporary file exists: its start-up
    // may exit or crash, and then there is nothing to clean. A shaped run
    // needs it first, to know which side of the strip it is on.
    const auto load_plugin = [&job]() -> Result<void> {
        const Options &options = job.options;
        Result<std::string> plugin_path =
            hostkit::find_plugin(options.plugin.empty() ? hostkit::kDefaultPlugin : options.plugin);
        if (!plugin_path)
            return plugin_path.error();
        Result<Plugin> plugin = Plugin::load(plugin_path.value());
        if (!plugin)
            return plugin.error();
        job.plugin.emplace(std::move(plugin).value());
        if (options.shape.any()) {
            Result<hostkit::StripSide> side = hostkit::strip_side(*job.plugin);
            if (!side)
                return side.error();
            job.side = side.value();
        }
        return {};
    };
    if (job.options.shape.any())
        if (Result<void> loaded = load_plugin(); !loaded)
            return loaded.error();
    if (Result<void> planned = plan_image(job); !planned)
        return planned.error();
    const Options &options = job.options;
    // A file whose pages are known before reading is refused at once when
    // OUTPUT holds one image.
    if (job.info.page_count > 1 && options.page == 0 && !options.numbered) {
        Result<formats::OutputKinds> kinds = formats::output_kinds(options.target.format_name());
        // An animation's images are frames, kept as an animation by GIF and
        // WebP; a TIFF's are pages.
        const bool frames = job.info.animation.has_value();
        if (kinds && !kinds->several_images)
            return usage(options.input_name + " has " + std::to_string(job.info.page_count) +
                         (frames ? " frames" : " pages") + ", and " +
                         (options.target.to_stdout() ? std::string("standard output") : options.target.path) + " (" +
                         kinds->format + ") holds one image: pick one with --page N, or write " +
                         (frames ? "GIF, WebP or TIFF" : "TIFF"));
    }
    for (const std::string &text : job.conversion->notes())
        note((options.target.to_stdout() ? std::string("standard output") : options.target.path) + ": " + text);
    if (!job.plugin)
        if (Result<void> loaded = load_plugin(); !loaded)
            return loaded.error();
    if (Result<void> opened = open_output(job); !opened)
        return opened.error();
    return job;
}

// The canvas, the image written and the output conversion of the image
// the reader is at; what can be refused is refused here.
Result<void> plan_image(Job &job)
{
    Options &options = job.options;
    const formats::ImageInfo &info = job.info;

    // The interface's limits, worded once in fxfacts.h after a subject.
    const auto too_large = [&](int32_t width, int32_t height, const std::string &what) -> std::optional<Error> {
        char why[FX_LIMITS_MESSAGE_SIZE];
        if (fx_check_frame(static_cast<int>(info.type), width, height, why, sizeof why) == FXLIMIT_OK)
            return std::nullopt;
        return usage(what + why);
    };
    if (options.shape.sized())
        return plan_sized(job);
    if (std::optional<Error> error = too_large(info.width, info.height, options.input_name + ": the image has ")) {
        error->message += kShapedSizeHint;
        return *error;
    }
    const Rectangle rect = options.rect.value_or(Rectangle{0, 0, info.width - 1, info.height - 1});
    if (options.shape.any()) {
        std::vector<std::string> notes;
        Result<hostkit::MovedCanvas> moved =
            hostkit::place_moved(options.shape, job.side, rect, info.width, info.height, options.crop, notes);
        if (!moved)
            return moved.error();
        if (job.index == 0)
            for (const std::string &text : notes)
                note(text);
        job.canvas = moved->canvas;
        job.move = moved->move;
    } else {
        Result<Canvas> canvas = place(rect, info.width, info.height, options.crop);
        if (!canvas)
            return canvas.error();
        job.canvas = canvas.value();
    }
    // The frames cover the image and the rectangle together.
    if (std::optional<Error> error =
            too_large(job.canvas.width, job.canvas.height,
                      "the rectangle " + options.rect.value_or(Rectangle{}).text() + " and the image together span "))
        return *error;
    job.output_info = info;
    job.output_info.width = job.canvas.output.right - job.canvas.output.left + 1;
    job.output_info.height = job.canvas.output.bottom - job.canvas.output.top + 1;
    // More buffers than lines is simply everything resident.
    job.lines = options.lines > job.canvas.height ? 0 : options.lines;
    if (info.decoded_whole && job.lines != 0 && job.index == 0)
        note(options.input_name + " is a progressive JPEG: libjpeg holds all of its coefficients in memory while "
                                  "decoding, so --lines does not bound the memory its reading takes");

    // What the output's format cannot hold is converted on the way out, or
    // refused here, before the image is read.
    Result<formats::OutputConversion> conversion =
        formats::OutputConversion::plan(job.output_info, options.target.format_name(), options.precise_background);
    if (!conversion)
        return options.target.named(conversion.error());
    job.conversion.emplace(std::move(conversion).value());
    return {};
}

// A shaped run (--size): the circle or the strip's rectangle, and the
// result's pixel type, size and conversion. The effect runs on grey, RGB or
// CMYK planes at the image's precision, extra channels beside the colours:
// bilevel pixels are resampled as grey and indexed ones as RGB, each with a
// note.
Result<void> plan_sized(Job &job)
{
    const Options &options = job.options;
    const formats::ImageInfo &info = job.info;
    const Rectangle rect = options.rect.value_or(Rectangle{0, 0, info.width - 1, info.height - 1});
    Result<hostkit::ShapedRequest> request =
        hostkit::plan_shaped(job.side, options.shape, rect, options.circle, info.width, info.height);
    if (!request)
        return request.error();
    job.shaped = request.value();
    job.shaped.lines = options.lines;
    job.shaped.background = options.background;
    job.shaped.precise_background = options.precise_background;
    job.strip = rect;
    job.output_info = info;
    job.output_info.width = job.shaped.columns;
    job.output_info.height = job.shaped.rows;
    const std::string what = options.input_name + ": ";
    if (info.type == formats::PixelType::Bilevel) {
        job.output_info.type = formats::PixelType::Grey;
        if (job.index == 0)
            note(what + "bilevel pixels are resampled as grey (--size)");
    } else if (info.type == formats::PixelType::Indexed) {
        job.output_info.type = formats::PixelType::Rgb;
        job.output_info.palette.clear();
        job.output_info.has_alpha = !info.palette_alpha.empty();
        job.output_info.palette_alpha.clear();
        if (job.index == 0)
            note(what + "indexed pixels are resampled as RGB (--size)");
    }
    if (info.colour_key) {
        job.output_info.colour_key.reset();
        if (job.index == 0)
            note(what + "the transparent colour key is not kept: resampling mixes colours near it (--size)");
    }
    Result<formats::OutputConversion> conversion =
        formats::OutputConversion::plan(job.output_info, options.target.format_name(), options.precise_background);
    if (!conversion)
        return options.target.named(conversion.error());
    job.conversion.emplace(std::move(conversion).value());
    return {};
}

formats::WriteOptions write_options(const Options &options)
{
    formats::WriteOptions write_options;
    write_options.jpeg_quality = options.quality.value_or(write_options.jpeg_quality);
    write_options.webp_quality = options.quality;
    return write_options;
}

// The output of the first image: a temporary file beside OUTPUT (or the
// spool of standard output) and the writer on it, so an unknown extension
// is refused before any work too.
Result<void> open_output(Job &job)
{
    const Options &options = job.options;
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
    Result<std::unique_ptr<formats::ImageWriter>> writer = formats::create_image(
        write_path, options.target.format_name(), job.conversion->output(), write_options(options));
    if (!writer)
        return options.target.named(writer.error());
    job.writer = std::move(writer).value();
    return {};
}

// Reads the rows of the image the reader is at, and drops them.
Result<void> skip_image(Job &job)
{
    const formats::ImageInfo &info = job.reader->info();
    std::vector<uint8_t> pixels(formats::pixel_row_bytes(info));
    std::vector<uint8_t> alpha(formats::alpha_row_bytes(info));
    for (int32_t y = 0; y < info.height; ++y)
        if (Result<void> read = job.reader->read_row(pixels.data(), alpha.data()); !read)
            return read;
    return {};
}

// The image's palette as frames take it: 3 bytes an entry.
std::vector<uint8_t> palette_bytes(const formats::ImageInfo &info)
{
    std::vector<uint8_t> bytes;
    for (const formats::PaletteEntry &entry : info.palette)
        bytes.insert(bytes.end(), {entry.r, entry.g, entry.b});
    return bytes;
}

// A wide image's byte planes (hostkit/byte_planes.h) for rows of `width`.
hostkit::BytePlanes byte_planes(const Job &job, int32_t width)
{
    return hostkit::BytePlanes(formats::sample_layout(job.info), width);
}

// The background colour each plane is run with and filled with.
std::vector<Colour> plane_backgrounds(const Job &job, size_t planes)
{
    if (!formats::is_wide(job.info))
        return std::vector<Colour>(planes, job.options.background);
    const hostkit::BytePlanes split = byte_planes(job, 0);
    std::vector<Colour> backgrounds;
    for (size_t p = 0; p < split.count(); ++p)
        backgrounds.push_back(split.background(p, job.options.precise_background));
    return backgrounds;
}

CanvasRows canvas_rows(const Job &job, size_t plane)
{
    if (formats::is_wide(job.info)) {
        const hostkit::BytePlanes split = byte_planes(job, 0);
        return CanvasRows(job.canvas, split.plane(plane).pixel_type, {},
                          split.background(plane, job.options.precise_background), split.plane(plane).alpha_like);
    }
    return CanvasRows(job.canvas, static_cast<int16_t>(job.info.type), palette_bytes(job.info), job.options.background,
                      plane > 0);
}

// Takes each decoded row into every frame: the colour row into the colour
// frames, the alpha row into the alpha plane's, each placed in its canvas
// row. Canvas rows above the image are stored before its first row, those
// below it by finish(). When the canvas is the image, a row is decoded
// straight into the source frame's line and copied once, into the
// destination's; otherwise into its place in the canvas row, from which
// both frames take it.
class FrameFeeder final : public formats::RowStore {
public:
    // `skips[p]`: the destination of plane p stores only the effect's rows
    // (the lines outside them are skipped, and taken from the source when
    // written out).
    FrameFeeder(std::vector<Plane> &planes, const Job &job, ProgressBar &progress, std::vector<bool> skips)
        : m_planes(planes), m_canvas(job.canvas), m_progress(progress), m_wide(formats::is_wide(job.info)),
          m_in_place(job.info.type != formats::PixelType::Bilevel && !m_wide), m_skips(std::move(skips))
    {
        for (size_t p = 0; p < planes.size(); ++p)
            m_rows.push_back(canvas_rows(job, p));
        m_line.resize(m_wide ? hostkit::line_bytes(FXPIXEL_CMYK, job.canvas.width)
                             : formats::row_bytes(job.info.type, job.canvas.width));
        if (m_wide) {
            // A wide row is split into each plane's row of the image.
            m_split.emplace(byte_planes(job, job.canvas.image_width));
            for (size_t p = 0; p < planes.size(); ++p)
                m_plane_rows.emplace_back(hostkit::line_bytes(m_split->plane(p).pixel_type, job.canvas.image_width));
            for (std::vector<uint8_t> &row : m_plane_rows)
                m_plane_pointers.push_back(row.data());
        }
    }

    Result<Target> next_target() override
    {
        // Bilevel rows go through their canvas row, which keeps the pad
        // bits of a line 0 whatever a reader leaves in them.
        Target target;
        if (!m_in_place)
            return target;
        for (size_t p = 0; p < m_planes.size(); ++p) {
            uint8_t *slot = nullptr;
            if (m_canvas.is_image()) {
                Result<uint8_t *> line = m_planes[p].source->next_row();
                if (!line)
                    return line.error();
                slot = line.value();
            } else {
                slot = m_rows[p].image_area();
            }
            (p == 0 ? target.pixels : target.alpha) = slot;
        }
        return target;
    }

    Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (interrupted())
            return interruption();
        if (m_image_rows == 0)
            if (Result<void> filled = fill(m_canvas.image_y); !filled)
                return filled;
        if (m_wide && m_canvas.is_image()) {
            // The planes' rows are split straight into the source frames'
            // lines, which the destinations copy.
            for (size_t p = 0; p < m_planes.size(); ++p) {
                Result<uint8_t *> line = m_planes[p].source->next_row();
                if (!line)
                    return line.error();
                m_plane_pointers[p] = line.value();
            }
        }
        split(pixels, alpha);
        for (size_t p = 0; p < m_planes.size(); ++p)
            if (Result<void> stored = append_row(p, canvas_row(p, plane_row(p, pixels, alpha))); !stored)
                return stored;
        if (m_wide && m_canvas.is_image())
            for (size_t p = 0; p < m_planes.size(); ++p)
                m_plane_pointers[p] = m_plane_rows[p].data();
        m_progress.advance(++m_image_rows);
        return {};
    }

    Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
    {
        for (size_t p = 0; p < m_planes.size(); ++p) {
            if (Result<void> read = m_planes[p].source->read_row(frame_line(y), m_line.data()); !read)
                return read;
            m_rows[p].take(m_line.data(), m_canvas.image_x, m_canvas.image_width,
                           m_wide   ? m_plane_pointers[p]
                           : p == 0 ? pixels
                                    : alpha);
        }
        if (m_wide)
            m_split->merge(m_plane_pointers.data(), pixels, alpha);
        return {};
    }

    Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (interrupted())
            return interruption();
        split(pixels, alpha);
        for (size_t p = 0; p < m_planes.size(); ++p) {
            const uint8_t *row = canvas_row(p, plane_row(p, pixels, alpha));
            for (Frame *frame : {m_planes[p].source.get(), m_planes[p].destination.get()})
                if (!frame->skipped(frame_line(y)))
                    if (Result<void> stored = frame->write_row(frame_line(y), row); !stored)
                        return stored;
        }
        return {};
    }

    // The canvas rows below the image, once every image row arrived.
    Result<void> finish()
    {
        if (m_image_rows != m_canvas.image_height)
            return {}; // the frames stay incomplete, and the caller says so
        return fill(m_canvas.height - m_canvas.image_y - m_canvas.image_height);
    }

private:
    int16_t frame_line(int32_t image_row) const { return static_cast<int16_t>(image_row + m_canvas.image_y); }

    // The canvas row holding an image row of plane p: the row itself when
    // the canvas is the image (a bilevel one aside).
    const uint8_t *canvas_row(size_t p, const uint8_t *image_row)
    {
        return (m_in_place || m_wide) && m_canvas.is_image() ? image_row : m_rows[p].place(image_row);
    }

    // A wide row split into the planes' rows; plain rows are the planes'.
    void split(const uint8_t *pixels, const uint8_t *alpha)
    {
        if (m_wide)
            m_split->split(pixels, alpha, m_plane_pointers.data());
    }
    const uint8_t *plane_row(size_t p, const uint8_t *pixels, const uint8_t *alpha) const
    {
        return m_wide ? m_plane_pointers[p] : p == 0 ? pixels : alpha;
    }

    // The next canvas row of plane p into both frames. The source first: a
    // row decoded into its line is stored there without a copy, and the
    // destination copies it from there.
    Result<void> append_row(size_t p, const uint8_t *row)
    {
        Frame &source = *m_planes[p].source;
        Frame &destination = *m_planes[p].destination;
        const int32_t y = source.rows_stored();
        if (Result<void> stored = source.append_row(row); !stored)
            return stored;
        if (m_skips[p] && (y < m_canvas.effect.top || y > m_canvas.effect.bottom))
            return destination.skip_row();
        return destination.append_row(row);
    }

    Result<void> fill(int32_t rows)
    {
        for (int32_t y = 0; y < rows; ++y)
            for (size_t p = 0; p < m_planes.size(); ++p)
                if (Result<void> stored = append_row(p, m_rows[p].fill_row()); !stored)
                    return stored;
        return {};
    }

    std::vector<Plane> &m_planes;
    const Canvas &m_canvas;
    ProgressBar &m_progress;
    std::vector<CanvasRows> m_rows;
    const bool m_wide;     // rows of 16-bit or float samples, or extra channels: split into byte planes
    const bool m_in_place; // rows decoded where the frames keep them
    const std::vector<bool> m_skips;
    std::vector<uint8_t> m_line; // a canvas row read back (the widest plane's)
    std::optional<hostkit::BytePlanes> m_split;
    std::vector<std::vector<uint8_t>> m_plane_rows; // a wide row's planes
    std::vector<uint8_t *> m_plane_pointers;
    int32_t m_image_rows = 0;
};

// The colour plane's frames; an alpha plane's are grey frames like them.
FrameLayout colour_layout(const Job &job)
{
    FrameLayout layout;
    layout.pixel_type = static_cast<int16_t>(job.info.type);
    layout.width = static_cast<int16_t>(job.canvas.width);
    layout.height = static_cast<int16_t>(job.canvas.height);
    layout.line_buffers = job.lines;
    layout.evict_oldest = job.options.evict_oldest;
    layout.swap_dir = job.options.swap_dir;
    layout.palette = palette_bytes(job.info);
    return layout;
}

bool same_layout(const FrameLayout &a, const FrameLayout &b)
{
    return a.pixel_type == b.pixel_type && a.width == b.width && a.height == b.height &&
           a.line_buffers == b.line_buffers && a.evict_oldest == b.evict_oldest && a.fill_value == b.fill_value &&
           a.palette == b.palette && a.swap_dir == b.swap_dir;
}

// The frames of a stream's images: kept while the layouts repeat.
struct FrameSet {
    std::vector<FrameLayout> layouts; // as asked, before planning
    std::vector<Plane> planes;
    std::vector<bool> skips; // by plane: the destination stores only the effect's rows
    Rectangle effect;        // the rows they are
};

// Stage 2: the frames, planned to fit the address space (or those of the
// image before, when its layouts were the same), filled in one pass over
// the input.
Result<void> build_frames(Job &job, FrameSet &frames, ProgressBar &progress)
{
    const std::vector<FrameLayout> layouts = formats::is_wide(job.info)
                                                 ? byte_planes(job, job.canvas.width).layouts(colour_layout(job))
                                                 : hostkit::plane_layouts(colour_layout(job), job.info.has_alpha);
    const bool reuse = !frames.planes.empty() && layouts.size() == frames.layouts.size() &&
                       std::equal(layouts.begin(), layouts.end(), frames.layouts.begin(), same_layout) &&
                       frames.effect.top == job.canvas.effect.top && frames.effect.bottom == job.canvas.effect.bottom;
    if (reuse) {
        for (Plane &plane : frames.planes)
            for (Frame *frame : {plane.source.get(), plane.destination.get()})
                if (Result<void> restarted = frame->restart(); !restarted)
                    return restarted;
    } else {
        // The frames of the image before go first: their address space is
        // the new ones'.
        frames.planes.clear();
        frames.layouts.clear();
        // A memory budget bounds the frames by the same rule as the address
        // space: the destination is paged first, then the source.
        // The budget is charged with the bytes the frames really allocate.
        const uint32_t free_selectors = Win16FreeSelectors();
        const uint64_t free_bytes =
            uint64_t{free_selectors > hostkit::kSelectorReserve ? free_selectors - hostkit::kSelectorReserve : 0} << 16;
        const bool budgeted = job.options.memory_bytes != 0 && job.options.memory_bytes < free_bytes;
        Result<LinePlan> plan = hostkit::plan_lines(layouts, free_selectors, budgeted ? job.options.memory_bytes : 0);
        if (!plan && budgeted)
            return usage("--memory " + job.options.memory_text + " is too small for frames of " +
                         std::to_string(job.canvas.width) + " x " + std::to_string(job.canvas.height) + " " +
                         formats::describe(job.info.type) + " pixels, even with one line in memory");
        if (!plan)
            return plan.error();
        if (job.options.memory_bytes != 0 && (budgeted || plan->paging == Paging::AsAsked))
            note(plan->describe_budget(job.canvas.height, job.options.memory_text));
        else if (plan->paging != Paging::AsAsked)
            note(plan->describe(job.canvas.height));

        std::vector<Plane> planes(layouts.size());
        std::vector<bool> skips(layouts.size(), false);
        const int64_t effect_rows = job.canvas.effect.height();
        for (size_t p = 0; p < layouts.size(); ++p) {
            FrameLayout layout = layouts[p];
            layout.line_buffers = plan->source_lines[p];
            Result<std::unique_ptr<Frame>> source = Frame::begin(layout);
            if (!source)
                return source.error();
            planes[p].source = std::move(source).value();
            layout.line_buffers = plan->destination_lines[p];
            // A resident destination stores only the rows the effect writes:
            // outside them it would hold what the source holds, and the output
            // takes those rows from the source. A paged one stores every row,
            // so that its paging is what the plan said.
            if (layout.line_buffers == 0 && effect_rows < job.canvas.height) {
                layout.line_buffers = static_cast<int32_t>(effect_rows);
                skips[p] = true;
            }
            Result<std::unique_ptr<Frame>> destination = Frame::begin(layout);
            if (!destination)
                return destination.error();
            planes[p].destination = std::move(destination).value();
        }
        frames.planes = std::move(planes);
        frames.skips = std::move(skips);
        frames.layouts = layouts;
        frames.effect = job.canvas.effect;
    }
    std::vector<Plane> &planes = frames.planes;
    progress.begin_phase(phase_label(job, "reading"), job.info.height);
    FrameFeeder feeder(planes, job, progress, frames.skips);
    Result<void> read = job.reader->read_all(feeder);
    if (read)
        read = feeder.finish();
    if (read && job.options.input != "-") {
        // A file is closed once its last image is read, before the run. A
        // pipe is asked after the image is written: the next image may be
        // sent only once this one's result is out.
        job.next = job.options.page != 0 ? Result<bool>(false) : job.reader->next_image();
        if (*job.next && !job.next->value())
            job.reader.reset();
    }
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
    return {};
}

// Stage 3: the effect over the rectangle of each plane, the bar moved by
// the plug-in's reports, which ask it to stop once interrupted.
Result<hostkit::RunReport> run_planes(const Job &job, std::vector<Plane> &planes, ProgressBar &progress)
{
    const int64_t rows = job.canvas.effect.height();
    size_t phase = planes.size();
    const bool wide = formats::is_wide(job.info);
    const auto begin_phase = [&](size_t p) {
        phase = p;
        progress.begin_phase(phase_label(job, wide                 ? "effect, " + byte_planes(job, 0).plane(p).name
                                              : planes.size() == 1 ? std::string("effect")
                                              : p == 0             ? std::string("effect, colours")
                                                                   : std::string("effect, alpha")),
                             rows);
    };
    begin_phase(0);
    Result<hostkit::RunReport> ran =
        hostkit::run_planes(*job.plugin, planes, job.canvas.effect, plane_backgrounds(job, planes.size()),
                            [&](const hostkit::RunProgress &report) {
                                if (report.plane != phase)
                                    begin_phase(report.plane);
                                progress.advance(report.position);
                                return !interrupted();
                            });
    if (interrupted() || (ran && ran->outcome == hostkit::Outcome::Cancelled))
        return interruption();
    if (!ran)
        return ran.error();
    if (ran->outcome == hostkit::Outcome::PagingFailed)
        return run_failure("paging failed: the plug-in could not page a line " + std::to_string(ran->beeps) +
                           " time(s) (the swap directory may be full: choose another with --swap-dir); the run "
                           "was stopped at row " +
                           std::to_string(ran->rows_reported + 1) + " of " + std::to_string(rows) +
                           "; no output written");
    return ran;
}

// Stage 4: the destination streamed out, the alpha plane beside the colours.
Result<void> write_output(Job &job, std::vector<Plane> &planes, ProgressBar &progress)
{
    const Rectangle &area = job.canvas.output;
    const formats::ImageInfo &info = job.output_info;
    const bool whole = job.canvas.is_image() && area.left == 0 && area.width() == job.canvas.width;
    std::vector<CanvasRows> rows;
    for (size_t p = 0; p < planes.size(); ++p)
        rows.push_back(canvas_rows(job, p));
    const bool wide = formats::is_wide(info);
    // Each plane's canvas row read back and its row of the output; a wide
    // image's are put back together into its rows. Every plane has a line
    // of its own: a row is taken from it only once every plane is read.
    std::vector<std::vector<uint8_t>> lines, outs;
    for (const Plane &plane : planes) {
        lines.emplace_back(hostkit::line_bytes(plane.destination->pixel_type(), job.canvas.width));
        outs.emplace_back(hostkit::line_bytes(plane.destination->pixel_type(), info.width));
    }
    std::optional<hostkit::BytePlanes> merge;
    std::vector<uint8_t> pixels, alpha;
    if (wide) {
        merge.emplace(byte_planes(job, info.width));
        pixels.resize(formats::pixel_row_bytes(info));
        alpha.resize(formats::alpha_row_bytes(info));
    }
    std::vector<const uint8_t *> plane_rows(planes.size());
    // The unwrapped strip moved: its rows and columns gathered from the
    // effect's.
    const Rectangle &effect = job.canvas.effect;
    const bool moving = job.move && job.side == hostkit::StripSide::Writes;
    std::vector<std::vector<uint8_t>> moved(moving ? planes.size() : 0);
    for (size_t p = 0; p < moved.size(); ++p)
        moved[p].resize(hostkit::line_bytes(planes[p].source->pixel_type(), job.canvas.width));
    progress.begin_phase(phase_label(job, "writing"), info.height);
    for (int32_t y = area.top; y <= area.bottom; ++y) {
        if (interrupted())
            return interruption();
        progress.advance(y - area.top);
        const int32_t strip_line = moving ? hostkit::moved_line(job.canvas, *job.move, y) : -1;
        for (size_t p = 0; p < planes.size(); ++p) {
            // A row the destination did not store is the source's; a
            // resident line is written from its buffer, with no copy.
            const auto fetch = [&](int16_t frame_line, uint8_t *read_into) -> Result<const uint8_t *> {
                Frame &frame = planes[p].destination->skipped(frame_line) ? *planes[p].source : *planes[p].destination;
                const uint8_t *resident = frame.resident_row(frame_line);
                if (resident != nullptr)
                    return resident;
                if (Result<void> read = frame.read_row(frame_line, read_into); !read)
                    return read.error();
                return const_cast<const uint8_t *>(read_into);
            };
            uint8_t *out = outs[p].data();
            Result<const uint8_t *> fetched = fetch(static_cast<int16_t>(y), whole ? out : lines[p].data());
            if (!fetched)
                return fetched.error();
            const uint8_t *canvas_row = fetched.value();
            const int16_t type = planes[p].destination->pixel_type();
            if (strip_line >= 0) {
                // The strip's columns gathered from the effect's row, the
                // rest of the row as it is.
                std::memcpy(moved[p].data(), canvas_row, moved[p].size());
                Result<const uint8_t *> strip_row = fetch(static_cast<int16_t>(strip_line), lines[p].data());
                if (!strip_row)
                    return strip_row.error();
                hostkit::gather_columns(*job.move, type, strip_row.value(), effect.left, moved[p].data(), effect.left);
                canvas_row = moved[p].data();
            }
            if (whole) {
                plane_rows[p] = canvas_row;
            } else if (type == FXPIXEL_BILEVEL) {
                rows[p].take(canvas_row, area.left, info.width, out);
                plane_rows[p] = out;
            } else {
                plane_rows[p] = canvas_row + static_cast<size_t>(area.left) * hostkit::pixel_bytes(type);
            }
        }
        const uint8_t *out_pixels = nullptr;
        const uint8_t *out_alpha = nullptr;
        if (wide) {
            merge->merge(plane_rows.data(), pixels.data(), alpha.data());
            job.conversion->convert(pixels.data(), info.has_alpha ? alpha.data() : nullptr, out_pixels, out_alpha);
        } else {
            job.conversion->convert(plane_rows[0], info.has_alpha ? plane_rows[1] : nullptr, out_pixels, out_alpha);
        }
        if (Result<void> written = job.writer->write_row(out_pixels, out_alpha); !written)
            return job.spool ? job.spool->failed(written.error()) : job.output->failed(written.error());
    }
    return {};
}

// The writer finished; on standard output the image is copied out.
Result<void> finish_output(Job &job)
{
    if (!job.writer)
        return {}; // the images went out as the workers gave them
    if (Result<void> finished = job.writer->finish(); !finished)
        return job.spool ? job.spool->failed(finished.error()) : job.output->failed(finished.error());
    job.writer.reset();
    if (interrupted())
        return interruption();
    return job.spool ? job.spool->copy_out() : Result<void>{};
}

// Every file of the run renamed into place: OUTPUT, or a stream's
// numbered files.
Result<void> commit_outputs(Job &job)
{
    for (OutputFile &file : job.numbered)
        if (Result<void> committed = file.commit(); !committed)
            return committed;
    return job.output ? job.output->commit() : Result<void>{};
}

// The output of the next image of a stream: the next image in the same
// file where OUTPUT's format holds several, on standard output a new image
// after the one copied out, with --out-dir the next numbered file.
Result<void> next_output(Job &job)
{
    const Options &options = job.options;
    const formats::ImageInfo &info = job.conversion->output();
    if (options.numbered) {
        if (Result<void> finished = finish_output(job); !finished)
            return finished;
        if (job.numbered.empty())
            job.output->retarget(numbered_name(options.target.path, 0));
        job.numbered.push_back(std::move(*job.output));
        job.output.reset();
        Result<OutputFile> output = OutputFile::create(numbered_name(options.target.path, job.index));
        if (!output)
            return output.error();
        job.output.emplace(std::move(output).value());
        Result<std::unique_ptr<formats::ImageWriter>> writer =
            formats::create_image(job.output->temporary_path(), job.output->final_path(), info, write_options(options));
        if (!writer)
            return writer.error();
        job.writer = std::move(writer).value();
        return {};
    }
    Result<formats::OutputKinds> kinds = formats::output_kinds(options.target.format_name());
    if (kinds && !kinds->several_images)
        return usage((options.target.to_stdout() ? std::string("standard output") : options.target.path) + " (" +
                     kinds->format + ") holds one image, and " + options.input_name +
                     " holds several: write PNM, PAM or TIFF, write them to a folder with --out-dir, or pick one "
                     "with --page N");
    if (job.spool && kinds && kinds->images_apart) {
        // Each image goes out as soon as it is written; one that fits is
        // written in memory. A pipe to standard output moves a stream's
        // images in larger pieces.
        if (Result<void> finished = finish_output(job); !finished)
            return finished;
        if (job.index == 1)
            enlarge_pipe(STDOUT_FILENO);
        const uint64_t row_bytes = formats::row_bytes(info.type, info.width) + (info.has_alpha ? info.width : 0);
        formats::MemoryFile *memory = job.spool->memory_for(row_bytes * static_cast<uint64_t>(info.height));
        Result<std::unique_ptr<formats::ImageWriter>> writer =
            memory
                ? formats::create_image_in_memory(*memory, options.target.format_name(), info, write_options(options))
                : formats::create_image(job.spool->path(), options.target.format_name(), info, write_options(options));
        if (!writer)
            return options.target.named(writer.error());
        job.writer = std::move(writer).value();
        return {};
    }
    if (Result<void> started = job.writer->next_image(info); !started)
        return job.spool ? job.spool->failed(started.error()) : options.target.named(started.error());
    return {};
}

// Stage 5: one line on what was done.
void summary(const Job &job, const hostkit::RunReport &paging, std::chrono::steady_clock::time_point started)
{
    struct stat written;
    const uint64_t size = job.output                                         ? job.output->size_bytes()
                          : job.written_directly                             ? *job.written_directly
                          : ::stat(job.spool->path().c_str(), &written) == 0 ? static_cast<uint64_t>(written.st_size)
                                                                             : 0;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (job.stream) {
        const std::string where = job.spool ? "standard output"
                                  : job.options.numbered
                                      ? escaped(numbered_name(job.options.target.path, 0)) + " and on"
                                      : escaped(job.options.target.path);
        std::fprintf(stderr,
                     "fxhost: wrote %s: %d images, in %.2f s, %.1f images/s; lines paged in %u, out %u; peak memory "
                     "%.1f MiB\n",
                     where.c_str(), job.index + 1, seconds, seconds > 0 ? (job.index + 1) / seconds : 0.0,
                     paging.lines_in, paging.lines_out, static_cast<double>(usage.ru_maxrss) / 1024.0);
        return;
    }
    std::fprintf(stderr,
                 "fxhost: wrote %s: %d x %d %s%s, %s, in %.2f s; lines paged in %u, out %u; peak memory %.1f MiB\n",
                 job.spool ? "standard output" : escaped(job.options.target.path).c_str(), job.output_info.width,
                 job.output_info.height,
                 (formats::describe(job.conversion->output().type) +
                  (formats::is_wide(job.conversion->output())
                       ? " " + formats::describe_samples(job.conversion->output()) +
                             (job.conversion->output().extra_channels > 0
                                  ? " with " + std::to_string(job.conversion->output().extra_channels) + " extra"
                                  : "")
                       : ""))
                     .c_str(),
                 job.conversion->output().has_alpha ? " with alpha" : "", human_size(size).c_str(), seconds,
                 paging.lines_in, paging.lines_out, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

// One image of the input: read into the frames, run, written.
Result<hostkit::RunReport> run_image(Job &job, FrameSet &frames)
{
    // One bar through every phase, counted in rows: reading the image, the
    // effect on each plane, writing the output.
    const auto plane_count = static_cast<int64_t>(formats::is_wide(job.info) ? byte_planes(job, 0).count()
                                                  : job.info.has_alpha       ? 2
                                                                             : 1);
    ProgressBar progress(!job.options.quiet,
                         job.info.height + plane_count * job.canvas.effect.height() + job.output_info.height);
    if (Result<void> built = build_frames(job, frames, progress); !built)
        return built.error();
    // The user's strip rearranged into the one the wrapping effect reads.
    if (job.move && job.side == hostkit::StripSide::Reads)
        for (size_t p = 0; p < frames.planes.size(); ++p) {
            // The distances below the inner radius are the background,
            // as each plane holds it outside the image.
            const std::vector<uint8_t> fill = canvas_rows(job, p).fill_pixel();
            if (Result<void> moved =
                    hostkit::move_into_plugin_strip(*frames.planes[p].source, job.canvas.effect, *job.move, fill);
                !moved)
                return moved.error();
        }
    Result<hostkit::RunReport> paging = run_planes(job, frames.planes, progress);
    if (!paging)
        return paging.error();
    if (Result<void> written = write_output(job, frames.planes, progress); !written)
        return written.error();
    progress.finish();
    return paging;
}

// A shaped run (--size): the image read whole into its planes (bilevel
// as grey, indexed as RGB, a palette's opacities as an alpha plane; wide
// samples and extra channels as they are read), each plane run shaped by
// the host library, the result written.
Result<hostkit::RunReport> run_sized(Job &job)
{
    const Options &options = job.options;
    const formats::ImageInfo &info = job.info;
    const formats::ImageInfo &out_info = job.output_info;
    const auto type = static_cast<int16_t>(out_info.type);
    const auto width = static_cast<size_t>(info.width);
    const size_t plane_count = out_info.has_alpha ? 2 : 1;
    const hostkit::SampleLayout layout = formats::sample_layout(info);
    std::vector<hostkit::PlaneImage> planes = {
        {type, info.width, info.height, {}, layout.sample, layout.extra_channels, layout.maxval}};
    if (plane_count == 2)
        planes.push_back({FXPIXEL_GREY, info.width, info.height, {}, layout.sample, 0, layout.maxval});
    const size_t size = hostkit::plane_pixel_bytes(planes[0]);
    const size_t alpha_size = hostkit::sample_bytes(layout.sample);
    constexpr int64_t kRunRows = 1000; // the bar's share of each plane's runs
    ProgressBar progress(!options.quiet, info.height + kRunRows * static_cast<int64_t>(plane_count) + out_info.height);
    progress.begin_phase("reading", info.height);
    std::vector<uint8_t> row(formats::pixel_row_bytes(info));
    std::vector<uint8_t> alpha_row(std::max(formats::alpha_row_bytes(info), width), 0xFF);
    for (int32_t y = 0; y < info.height; ++y) {
        if (interrupted())
            return interruption();
        if (Result<void> read = job.reader->read_row(row.data(), info.has_alpha ? alpha_row.data() : nullptr); !read)
            return read.error();
        // The planes grow as rows arrive: a header claims no memory.
        for (hostkit::PlaneImage &plane : planes)
            plane.pixels.resize(plane.pixels.size() + width * hostkit::plane_pixel_bytes(plane));
        uint8_t *colours = &planes[0].pixels[static_cast<size_t>(y) * width * size];
        uint8_t *alpha = plane_count == 2 ? &planes[1].pixels[static_cast<size_t>(y) * width * alpha_size] : nullptr;
        for (size_t x = 0; x < width; ++x) {
            if (info.type == formats::PixelType::Bilevel) {
                colours[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFF : 0;
            } else if (info.type == formats::PixelType::Indexed) {
                const size_t index = row[x];
                const formats::PaletteEntry entry =
                    index < info.palette.size() ? info.palette[index] : formats::PaletteEntry{};
                colours[3 * x] = entry.r;
                colours[3 * x + 1] = entry.g;
                colours[3 * x + 2] = entry.b;
                if (alpha != nullptr)
                    alpha[x] = index < info.palette_alpha.size() ? info.palette_alpha[index] : 0xFF;
            }
        }
        if (info.type != formats::PixelType::Bilevel && info.type != formats::PixelType::Indexed)
            std::memcpy(colours, row.data(), width * size);
        if (info.has_alpha)
            std::memcpy(alpha, alpha_row.data(), width * alpha_size);
        progress.advance(y + 1);
    }
    if (options.page == 0) {
        Result<bool> more = job.reader->next_image();
        if (!more)
            return more.error();
        if (more.value())
            return usage(options.input_name + " holds several images; --size runs one: pick it with --page N");
    }
    job.reader.reset();

    size_t phase = planes.size();
    Result<std::vector<hostkit::PlaneImage>> shaped = hostkit::run_shaped_planes(
        *job.plugin, job.shaped, job.strip, std::move(planes), [&](size_t plane, const hostkit::RunProgress &report) {
            if (plane != phase) {
                phase = plane;
                progress.begin_phase(plane_count == 1 ? "effect"
                                     : plane == 0     ? "effect, colours"
                                                      : "effect, alpha",
                                     kRunRows);
            }
            if (report.scale > 0 && report.planes > 0)
                progress.advance((static_cast<int64_t>(report.plane) * report.scale + report.position) * kRunRows /
                                 (static_cast<int64_t>(report.planes) * report.scale));
            return !interrupted();
        });
    if (interrupted() || (!shaped && shaped.error().exit_code == kExitInterrupted))
        return interruption();
    if (!shaped)
        return shaped.error();
    const std::vector<hostkit::PlaneImage> &results = shaped.value();

    progress.begin_phase("writing", out_info.height);
    const auto out_width = static_cast<size_t>(out_info.width);
    for (int32_t y = 0; y < out_info.height; ++y) {
        if (interrupted())
            return interruption();
        progress.advance(y);
        const uint8_t *colours = &results[0].pixels[static_cast<size_t>(y) * out_width * size];
        const uint8_t *alpha =
            plane_count == 2 ? &results[1].pixels[static_cast<size_t>(y) * out_width * alpha_size] : nullptr;
        const uint8_t *out_pixels = nullptr;
        const uint8_t *out_alpha = nullptr;
        job.conversion->convert(colours, alpha, out_pixels, out_alpha);
        if (Result<void> written = job.writer->write_row(out_pixels, out_alpha); !written)
            return job.spool ? job.spool->failed(written.error()) : job.output->failed(written.error());
    }
    progress.finish();
    return hostkit::RunReport{};
}

// Whether an image goes through a PAM pipe to a worker and back as it is:
// PAM holds its pixels and alpha, and of its metadata the comments.
bool fits_pam(const formats::ImageInfo &info)
{
    const formats::Metadata &metadata = info.metadata;
    return info.type != formats::PixelType::Indexed && info.sample != formats::SampleFormat::F32 &&
           info.palette_alpha.empty() && !info.colour_key && info.alpha_kind == formats::AlphaKind::Unassociated &&
           info.page_count == 1 && metadata.orientation == 0 && metadata.x_resolution == 0 &&
           metadata.y_resolution == 0 && metadata.icc_profile.empty();
}

// What the thread dealing out the input's images has done, and how far the
// writing of the results is: an image goes into a worker's buffer only once
// the result that used it before has been written.
struct Dealt {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<formats::ImageInfo> images; // each published once handed over whole
    bool ended = false;
    std::optional<Error> error; // the input failed at image images.size()
    size_t written = 0;         // results written out
    bool stopping = false;      // the results are no longer read: deal no more
};

// Whether a PAM image's rows are the frames' rows as they are (8-bit grey,
// RGB or CMYK without alpha): then they are read straight into the
// worker's buffer after the header.
bool pam_rows_as_read(const formats::ImageInfo &info)
{
    return info.type != formats::PixelType::Bilevel && !info.has_alpha && info.sample == formats::SampleFormat::U8 &&
           info.extra_channels == 0;
}

// Hands the image the reader is at to worker k as a PAM file in its next
// input buffer. `memory` and the rows are kept from image to image.
Result<void> hand_over_image(Job &job, StreamWorkers &workers, int k, formats::MemoryFile &memory,
                             std::vector<uint8_t> &pixels, std::vector<uint8_t> &alpha)
{
    const formats::ImageInfo &info = job.reader->info();
    const auto failed = [](const Error &error) {
        return run_failure("cannot hand an image to a worker: " + error.message);
    };
    Result<std::unique_ptr<formats::ImageWriter>> writer = formats::create_image_in_memory(memory, "worker.pam", info);
    if (!writer)
        return failed(writer.error());
    const auto height = static_cast<size_t>(info.height);
    if (pam_rows_as_read(info)) {
        // The header, then each row read where it goes.
        if (Result<void> flushed = writer.value()->flush(); !flushed)
            return failed(flushed.error());
        const size_t row = formats::pixel_row_bytes(info);
        const uint64_t size = memory.size + uint64_t{row} * height;
        Result<uint8_t *> room = workers.image_room(k, size);
        if (!room)
            return room.error();
        std::memcpy(room.value(), memory.bytes.data(), memory.size);
        uint8_t *rows = room.value() + memory.size;
        for (size_t y = 0; y < height; ++y) {
            if (interrupted())
                return interruption();
            if (Result<void> read = job.reader->read_row(rows + y * row, nullptr); !read)
                return read.error();
        }
        return workers.send_image(k, size);
    }
    pixels.resize(formats::pixel_row_bytes(info));
    alpha.resize(formats::alpha_row_bytes(info));
    for (size_t y = 0; y < height; ++y) {
        if (interrupted())
            return interruption();
        if (Result<void> read = job.reader->read_row(pixels.data(), info.has_alpha ? alpha.data() : nullptr); !read)
            return read.error();
        if (Result<void> put = writer.value()->write_row(pixels.data(), info.has_alpha ? alpha.data() : nullptr); !put)
            return failed(put.error());
    }
    if (Result<void> flushed = writer.value()->flush(); !flushed)
        return failed(flushed.error());
    Result<uint8_t *> room = workers.image_room(k, memory.size);
    if (!room)
        return room.error();
    std::memcpy(room.value(), memory.bytes.data(), memory.size);
    return workers.send_image(k, memory.size);
}

// Deals the input's images out to the workers in turn, as PAM, until the
// input ends or fails or the results are no longer read; then ends every
// worker's input.
void deal_images(Job &job, StreamWorkers &workers, Dealt &dealt)
{
    const auto count = static_cast<size_t>(workers.count());
    formats::MemoryFile memory;
    std::vector<uint8_t> pixels, alpha;
    std::optional<Error> error;
    for (size_t i = 0;; ++i) {
        if (!fits_pam(job.reader->info())) {
            error = usage(job.options.input_name + ": -j runs images of PNM and PAM streams at once; this one holds " +
                          "what a PAM pipe does not: run it without -j");
            break;
        }
        {
            // Image i takes the buffers of image i - 2 x count.
            std::unique_lock<std::mutex> hold(dealt.lock);
            dealt.changed.wait(hold, [&] { return dealt.stopping || i < dealt.written + 2 * count; });
            if (dealt.stopping)
                break;
        }
        const formats::ImageInfo info = job.reader->info();
        if (Result<void> handed = hand_over_image(job, workers, static_cast<int>(i % count), memory, pixels, alpha);
            !handed) {
            error = handed.error();
            break;
        }
        {
            std::lock_guard<std::mutex> hold(dealt.lock);
            dealt.images.push_back(info);
        }
        dealt.changed.notify_all();
        Result<bool> more = job.reader->next_image();
        if (!more) {
            error = more.error();
            break;
        }
        if (!more.value())
            break;
    }
    for (size_t k = 0; k < count; ++k)
        workers.close_input(static_cast<int>(k));
    {
        std::lock_guard<std::mutex> hold(dealt.lock);
        dealt.ended = true;
        dealt.error = std::move(error);
    }
    dealt.changed.notify_all();
}

// A worker's run: the images handed to it, each result handed back, through
// the same image loop. With `direct`, its results are OUTPUT's own files,
// written out as they are; else PAM, written by fxhost.
Result<void> apply(Options options);

int run_worker(const Options &options, bool direct, int worker, int workers, int message_fd, WorkerChannel &channel)
{
    Options one = options;
    one.input = "-";
    if (!direct) {
        one.output = "pam:-";
        one.target = OutputTarget{"-", "pam"};
    }
    one.quiet = true;
    one.numbered = false;
    one.page = 0;
    one.jobs = 1;
    one.force = true;
    one.image_base = worker;
    one.image_step = workers;
    quiet_notes();
    worker_input() = [&channel] {
        std::span<const uint8_t> rest;
        formats::ReadFunction read = [&channel, rest](uint8_t *bytes, size_t size) mutable -> ssize_t {
            if (rest.empty()) {
                Result<std::optional<std::span<const uint8_t>>> next = channel.next_image();
                if (!next) {
                    errno = EIO;
                    return -1;
                }
                if (!next.value())
                    return 0;
                rest = *next.value();
            }
            const size_t count = std::min(size, rest.size());
            std::memcpy(bytes, rest.data(), count);
            rest = rest.subspan(count);
            return static_cast<ssize_t>(count);
        };
        return formats::open_image_reading(std::move(read), "standard input");
    };
    send_standard_output_to([&channel](const uint8_t *bytes, size_t size) { return channel.send_result(bytes, size); });
    Result<void> applied = apply(std::move(one));
    if (applied)
        return kExitSuccess;
    const std::string line = applied.error().message + "\n";
    static_cast<void>(::write(message_fd, line.data(), line.size()));
    return applied.error().exit_code;
}

// Takes a worker's result for the image the job is at (the output's
// image, as the frames would give it) and writes it.
Result<void> write_result(Job &job, formats::ImageReader &result)
{
    const formats::ImageInfo &info = job.output_info;
    const formats::ImageInfo &got = result.info();
    if (got.type != info.type || got.width != info.width || got.height != info.height ||
        got.has_alpha != info.has_alpha || got.sample != info.sample || got.maxval != info.maxval ||
        got.extra_channels != info.extra_channels)
        return run_failure("a worker gave a " + std::to_string(got.width) + " x " + std::to_string(got.height) +
                           " image for one of " + std::to_string(info.width) + " x " + std::to_string(info.height));
    std::vector<uint8_t> pixels(formats::pixel_row_bytes(info));
    std::vector<uint8_t> alpha(formats::alpha_row_bytes(info));
    for (int32_t y = 0; y < info.height; ++y) {
        if (interrupted())
            return interruption();
        if (Result<void> read = result.read_row(pixels.data(), info.has_alpha ? alpha.data() : nullptr); !read)
            return read;
        const uint8_t *out_pixels = nullptr;
        const uint8_t *out_alpha = nullptr;
        job.conversion->convert(pixels.data(), info.has_alpha ? alpha.data() : nullptr, out_pixels, out_alpha);
        if (Result<void> written = job.writer->write_row(out_pixels, out_alpha); !written)
            return job.spool ? job.spool->failed(written.error()) : job.output->failed(written.error());
    }
    return {};
}

// Writes a worker's result: on standard output as it is, when the worker
// wrote it in OUTPUT's format; else read as PAM and written by the writer.
Result<void> take_result(Job &job, std::span<const uint8_t> result)
{
    if (job.written_directly) {
        if (Result<void> written = write_standard_output(result.data(), result.size()); !written)
            return written;
        *job.written_directly += result.size();
        return {};
    }
    formats::ReadFunction read = [result](uint8_t *bytes, size_t size) mutable -> ssize_t {
        const size_t count = std::min(size, result.size());
        std::memcpy(bytes, result.data(), count);
        result = result.subspan(count);
        return static_cast<ssize_t>(count);
    };
    Result<std::unique_ptr<formats::ImageReader>> reader = formats::open_image_reading(std::move(read), "a result");
    if (!reader)
        return run_failure("a worker gave a result that cannot be read: " + reader.error().message);
    return write_result(job, *reader.value());
}

// -j N on a stream: the images run in N workers, dealt out in turn by a
// thread of their own; the results are taken back in the same turn and
// written in order. A stream of OUTPUT's own files on standard output (a
// PNM stream) is written from the workers' buffers as they are.
Result<void> apply_in_workers(Job &job)
{
    const int count = job.options.jobs;
    Result<formats::OutputKinds> kinds = formats::output_kinds(job.options.target.format_name());
    const bool direct = job.spool && kinds && kinds->images_apart;
    if (direct) {
        job.writer.reset();
        job.written_directly = 0;
        enlarge_pipe(STDOUT_FILENO);
    }
    Result<StreamWorkers> started = StreamWorkers::start(count, [&](int k, int message_fd, WorkerChannel &channel) {
        return run_worker(job.options, direct, k, count, message_fd, channel);
    });
    if (!started)
        return started.error();
    StreamWorkers &workers = started.value();
    Dealt dealt;
    // A signal that only cuts the dealer's wait for the input short, so that
    // it sees a stop signal the main thread took.
    struct sigaction wake = {}, old_wake = {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGURG, &wake, &old_wake);
    std::thread dealer([&] { deal_images(job, workers, dealt); });
    const auto stop = [&] {
        // No more images dealt; the workers' outputs closed, a worker still
        // sending fails rather than wait.
        std::unique_lock<std::mutex> hold(dealt.lock);
        dealt.stopping = true;
        dealt.changed.notify_all();
        workers.close_outputs();
        while (!dealt.changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return dealt.ended; }))
            if (interrupted())
                ::pthread_kill(dealer.native_handle(), SIGURG);
        hold.unlock();
        dealer.join();
        ::sigaction(SIGURG, &old_wake, nullptr);
    };
    ProgressBar progress(!job.options.quiet, 1);
    for (int32_t i = 0;; ++i) {
        {
            std::unique_lock<std::mutex> hold(dealt.lock);
            dealt.changed.wait(hold, [&] { return dealt.images.size() > static_cast<size_t>(i) || dealt.ended; });
            if (dealt.images.size() <= static_cast<size_t>(i)) {
                // The input ended, or failed, after image i - 1.
                std::optional<Error> error = dealt.error;
                hold.unlock();
                stop();
                if (error) {
                    job.index = i;
                    if (i > 0 && job.spool)
                        if (Result<void> finished = finish_output(job); !finished)
                            return finished;
                    return job.stream || i > 0 ? in_image(job, *error) : *error;
                }
                break;
            }
            job.index = i;
            job.info = dealt.images[static_cast<size_t>(i)];
        }
        if (i > 0) {
            job.stream = true;
            if (Result<void> planned = plan_image(job); !planned) {
                stop();
                return in_image(job, planned.error());
            }
            if (!direct)
                if (Result<void> output = next_output(job); !output) {
                    stop();
                    return in_image(job, output.error());
                }
        }
        progress.begin_phase(phase_label(job, "writing"), 1);
        const int k = i % count;
        Result<std::optional<std::span<const uint8_t>>> result = workers.receive_result(k);
        if (!result) {
            stop();
            return result.error();
        }
        Result<void> written = result.value() ? take_result(job, *result.value()) : Result<void>{};
        if (!result.value() || !written) {
            // The worker failed, and its own message says why; or the
            // writing failed.
            const bool worker_failed = !result.value();
            Error error =
                worker_failed
                    ? workers.failure(
                          k,
                          in_image(job, Error(job.options.input_name + ": its worker ended without a result")).message)
                    : written.error();
            stop();
            if (interrupted())
                return interruption();
            if (worker_failed && i > 0 && job.spool)
                static_cast<void>(finish_output(job));
            return error;
        }
        {
            std::lock_guard<std::mutex> hold(dealt.lock);
            dealt.written = static_cast<size_t>(i) + 1;
        }
        dealt.changed.notify_all();
    }
    progress.finish();
    job.reader.reset();
    return {};
}

// The end of a run whose images are all written: the output finished and
// put in place, then the summary line.
Result<void> conclude(Job &job, const hostkit::RunReport &total, std::chrono::steady_clock::time_point started)
{
    if (Result<void> finished = finish_output(job); !finished)
        return finished;
    if (Result<void> committed = commit_outputs(job); !committed)
        return committed;
    if (!job.options.quiet)
        summary(job, total, started);
    return {};
}

// The image loop: every image of the input in turn, each into the output
// the one before leaves ready. The plug-in stays loaded, and the frames
// stay while the images' layouts repeat.
Result<void> apply(Options options)
{
    const auto started = std::chrono::steady_clock::now();
    Result<Job> checked = check(std::move(options));
    if (!checked)
        return checked.error();
    Job &job = checked.value();
    job.started = started;
    hostkit::RunReport total;
    if (job.options.shape.sized()) {
        if (Result<hostkit::RunReport> ran = run_sized(job); !ran)
            return ran.error();
        return conclude(job, total, started);
    }
    if (job.options.jobs > 1 && job.options.page == 0 && fits_pam(job.info)) {
        if (Result<void> ran = apply_in_workers(job); !ran)
            return ran;
        return conclude(job, total, started);
    }
    FrameSet frames;
    for (;;) {
        Result<hostkit::RunReport> ran = run_image(job, frames);
        if (!ran)
            return in_image(job, ran.error());
        total.lines_in += ran->lines_in;
        total.lines_out += ran->lines_out;
        Result<bool> more = job.next                ? *job.next
                            : job.options.page != 0 ? Result<bool>(false)
                                                    : job.reader->next_image();
        job.next.reset();
        if (!more) {
            // What follows the image is no image, or one that cannot be
            // read: the images before it stay on standard output.
            const bool stream = job.stream;
            ++job.index;
            if (stream && job.spool)
                if (Result<void> finished = finish_output(job); !finished)
                    return finished;
            return stream ? in_image(job, more.error()) : more.error();
        }
        if (!more.value())
            break;
        job.stream = true;
        ++job.index;
        job.info = job.reader->info();
        if (Result<void> planned = plan_image(job); !planned)
            return in_image(job, planned.error());
        if (Result<void> output = next_output(job); !output)
            return in_image(job, output.error());
    }
    job.reader.reset(); // the input is closed once read
    return conclude(job, total, started);
}

// Several inputs: each in a worker of its own, which loads its own plug-in
// instance.
int apply_batch(const Options &options)
{
    Result<std::vector<std::string>> inputs =
        batch_inputs(options.inputs, options.files_from, options.shard_index, options.shard_count);
    if (!inputs)
        return report(inputs.error());
    Result<std::vector<BatchItem>> items = plan_batch(inputs.value(), options.out_dir, options.format);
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
        // A stream's images go to numbered files; each input of several runs
        // its images one at a time.
        one.numbered = true;
        one.jobs = items.value().size() == 1 ? options.jobs : 1;
        Result<void> applied = apply(std::move(one));
        return applied ? kExitSuccess : report(applied.error());
    });
}

} // namespace

int run_apply(int argc, char **argv)
{
    bool help = false;
    Result<Options> options = parse_options(argc, argv, help);
    if (help) {
        std::fputs(apply_help().c_str(), stdout);
        return kExitSuccess;
    }
    if (!options)
        return report(options.error());
    // Signals are handled from the start: whatever stage a signal or a
    // failed write meets, the temporary output and the swap files go.
    InterruptGuard signals;
    if (!options->out_dir.empty())
        return apply_batch(options.value());
    // A stream on a pipe moves in larger pieces.
    if (options->input == "-")
        enlarge_pipe(STDIN_FILENO);
    Result<void> applied = apply(std::move(options).value());
    return applied ? kExitSuccess : report(applied.error());
}

} // namespace host
