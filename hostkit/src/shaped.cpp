// shaped.cpp: the strip at a chosen size (shaped.h). libvips resamples the
// source into the working rectangle (vips_affine with the filter's
// interpolator, after vips_resize for lanczos) and reduces the effect's
// result (vips_shrinkh/vips_shrinkv: the mean of each cell's samples;
// vips_reduceh where a cell holds no whole number of directions; the
// wrapping effect's disc with vips_reduce, in floats); the
// exact effect runs in between on the host library's frames, on the
// working rectangle's byte planes for samples wider than a byte, while
// libvips makes the next run's working rectangle.
#include "hostkit/shaped.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include <dlfcn.h>
#include <vips/vips.h>

#include "fxfacts.h"
#include "hostkit/canvas_run.h"

namespace hostkit {
namespace {

Error usage(const std::string &text) { return Error(text, kExitUsage); }

// clang-format off
#define FX_VIPS_CALLS(X) \
    X(g_object_unref) \
    X(vips_affine) \
    X(vips_array_double_new) \
    X(vips_array_int_newv) \
    X(vips_embed) \
    X(vips_error_buffer) \
    X(vips_error_clear) \
    X(vips_extract_area) \
    X(vips_format_sizeof) \
    X(vips_image_new_from_memory) \
    X(vips_image_write) \
    X(vips_init) \
    X(vips_interpolate_new) \
    X(vips_reduce) \
    X(vips_reduceh) \
    X(vips_resize) \
    X(vips_shrinkh) \
    X(vips_shrinkv) \
    X(vips_area_unref)
// clang-format on

// libvips is loaded when a shaped run first needs it, not with every
// front end: its many libraries would cost each run memory and start-up
// time. The calls, typed from its headers, are found by name.
struct VipsCalls {
#define FX_VIPS_CALL(name) decltype(&::name) name = nullptr;
    FX_VIPS_CALLS(FX_VIPS_CALL)
#undef FX_VIPS_CALL
};
const VipsCalls *g_vips = nullptr;

// The effect's turn: 720 direction steps of half a degree.
constexpr int32_t kSteps = 720;
constexpr double kStepDegrees = 0.5;
// The largest working distance (pixels) a row is sampled at: the effect's
// sine and cosine tables hold three decimals, so farther out its points
// stray by more than a pixel or two.
constexpr int32_t kMostWorkingRadius = 2048;
// Samples of a cell's distances, at most those of its directions and, at
// most, runs turned by a fraction of a step.
constexpr int32_t kDistanceSamples = 8;
constexpr int32_t kDirectionSamples = 4;
constexpr int32_t kMostRuns = 16;
// How many working distances further out than its own the unwrapping
// effect's samples of a distance are taken (measured on photos: the middle
// of each sample's span then lies within half a working pixel of it).
constexpr int32_t kReadBehind = 2;
// Runs of the wrapping effect, each on the strip turned by a further
// fraction of a step.
constexpr int32_t kWrapRuns = 4;
constexpr int64_t kWrapWorkingPixels = int64_t{2048} * 2048;

struct Unref {
    void operator()(VipsImage *image) const { g_vips->g_object_unref(image); }
    void operator()(VipsInterpolate *interpolate) const { g_vips->g_object_unref(interpolate); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

Error vips_failure(const std::string &what)
{
    std::string why = g_vips->vips_error_buffer();
    g_vips->vips_error_clear();
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    return run_failure("libvips could not " + what + (why.empty() ? "" : ": " + why));
}

Result<void> start_vips()
{
    static std::once_flag once;
    static VipsCalls calls;
    static std::string failure;
    std::call_once(once, [] {
        void *library = ::dlopen(FX_VIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char *why = ::dlerror();
            failure =
                std::string("--size needs libvips (" FX_VIPS_LIBRARY "): ") + (why != nullptr ? why : "not found");
            return;
        }
#define FX_VIPS_CALL(name)                                                                                             \
    calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name));                                      \
    if (calls.name == nullptr && failure.empty())                                                                      \
        failure = "libvips (" FX_VIPS_LIBRARY ") has no " #name;
        FX_VIPS_CALLS(FX_VIPS_CALL)
#undef FX_VIPS_CALL
        if (failure.empty() && calls.vips_init("fxhost") != 0)
            failure = "libvips could not start";
        if (failure.empty())
            g_vips = &calls;
    });
    if (g_vips == nullptr)
        return run_failure(failure);
    return {};
}

// A libvips array of numbers handed to a call, released after it.
struct AreaUnref {
    void operator()(void *area) const { g_vips->vips_area_unref(static_cast<VipsArea *>(area)); }
};
using IntArray = std::unique_ptr<VipsArrayInt, AreaUnref>;
using DoubleArray = std::unique_ptr<VipsArrayDouble, AreaUnref>;

// The colour channels of a grey, RGB or CMYK pixel: its bytes in an 8-bit
// frame, one a channel.
size_t colour_channels(int16_t pixel_type) { return pixel_bytes(pixel_type); }

// How a plane's samples lie: libvips's bands and format, the bytes of a
// pixel, and for samples wider than a byte or extra channels the byte
// planes the effect runs on.
struct Samples {
    int bands = 1;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    size_t pixel_bytes = 1;
    bool planes = false; // run as byte planes
    SampleLayout layout;
    // The widest pixel (bytes) of the frames the effect runs on.
    size_t frame_pixel_bytes = 1;
};

Samples samples_of(const PlaneImage &image)
{
    Samples samples;
    const size_t channels = colour_channels(image.pixel_type) + static_cast<size_t>(std::max(image.extra_channels, 0));
    samples.bands = static_cast<int>(channels);
    samples.format = image.sample == SampleFormat::U16   ? VIPS_FORMAT_USHORT
                     : image.sample == SampleFormat::F32 ? VIPS_FORMAT_FLOAT
                                                         : VIPS_FORMAT_UCHAR;
    samples.pixel_bytes = channels * sample_bytes(image.sample);
    samples.planes = image.sample != SampleFormat::U8 || image.extra_channels > 0;
    samples.layout = {image.pixel_type, image.sample, false, std::max(image.extra_channels, 0), image.maxval};
    samples.frame_pixel_bytes = pixel_bytes(image.pixel_type);
    if (samples.planes) {
        const BytePlanes planes(samples.layout, 0);
        samples.frame_pixel_bytes = 1;
        for (size_t p = 0; p < planes.count(); ++p)
            samples.frame_pixel_bytes = std::max(samples.frame_pixel_bytes, pixel_bytes(planes.plane(p).pixel_type));
    }
    return samples;
}

PreciseColour precise_background(const ShapedRequest &request)
{
    return request.precise_background.value_or(PreciseColour::from_bytes(request.background));
}

// The pixel outside the image, at the plane's precision: the background
// colour (extra channels 0), or 0 in an alpha plane. Byte planes take it
// as each plane's canvas takes it, put back together.
std::vector<uint8_t> fill_pixel(const ShapedRequest &request, int16_t type, const Samples &samples)
{
    if (request.alpha_plane)
        return std::vector<uint8_t>(samples.pixel_bytes, 0);
    if (!samples.planes)
        return background_pixel(type, {}, request.background);
    const BytePlanes planes(samples.layout, 1);
    const PreciseColour colour = precise_background(request);
    std::vector<std::vector<uint8_t>> plane_pixels;
    std::vector<const uint8_t *> pointers;
    for (size_t p = 0; p < planes.count(); ++p) {
        const BytePlanes::Plane &plane = planes.plane(p);
        plane_pixels.push_back(plane.alpha_like ? std::vector<uint8_t>(pixel_bytes(plane.pixel_type), 0)
                                                : background_pixel(plane.pixel_type, {}, planes.background(p, colour)));
        pointers.push_back(plane_pixels.back().data());
    }
    std::vector<uint8_t> pixel(samples.pixel_bytes);
    planes.merge(pointers.data(), pixel.data(), nullptr);
    return pixel;
}

// A libvips image over `bytes` (not copied: they must outlive it).
Image wrap(const std::vector<uint8_t> &bytes, int32_t width, int32_t height, const Samples &samples)
{
    return Image(
        g_vips->vips_image_new_from_memory(bytes.data(), bytes.size(), width, height, samples.bands, samples.format));
}

// 16-bit samples on a scale below 65535 kept within it: an interpolator
// may overshoot the largest value as 8-bit ones are clipped at 255.
void clamp_to_maxval(std::vector<uint8_t> &bytes, const Samples &samples)
{
    if (samples.format != VIPS_FORMAT_USHORT || samples.layout.maxval >= 0xFFFF)
        return;
    const auto most = static_cast<uint16_t>(samples.layout.maxval);
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        uint16_t value;
        std::memcpy(&value, &bytes[i], 2);
        if (value > most)
            std::memcpy(&bytes[i], &most, 2);
    }
}

Result<std::vector<uint8_t>> pixels_of(VipsImage *image, const std::string &what, const Samples &samples)
{
    // Written by libvips straight into the vector's memory, wrapped as an
    // image, rather than into memory of its own and copied.
    const size_t size = static_cast<size_t>(image->Xsize) * static_cast<size_t>(image->Ysize) *
                        static_cast<size_t>(image->Bands) * g_vips->vips_format_sizeof(image->BandFmt);
    std::vector<uint8_t> bytes(size);
    Image target(g_vips->vips_image_new_from_memory(bytes.data(), size, image->Xsize, image->Ysize, image->Bands,
                                                    image->BandFmt));
    if (!target || g_vips->vips_image_write(image, target.get()) != 0)
        return vips_failure(what);
    clamp_to_maxval(bytes, samples);
    return bytes;
}

// A pixel's samples as the numbers libvips takes for a background.
DoubleArray background_of(const std::vector<uint8_t> &pixel, const Samples &samples)
{
    std::vector<double> values;
    for (size_t b = 0; b < static_cast<size_t>(samples.bands); ++b) {
        if (samples.format == VIPS_FORMAT_USHORT) {
            uint16_t word;
            std::memcpy(&word, &pixel[2 * b], 2);
            values.push_back(word);
        } else if (samples.format == VIPS_FORMAT_FLOAT) {
            float value;
            std::memcpy(&value, &pixel[4 * b], 4);
            values.push_back(value);
        } else {
            values.push_back(pixel[b]);
        }
    }
    return DoubleArray(g_vips->vips_array_double_new(values.data(), static_cast<int>(values.size())));
}

const char *interpolator_name(Filter filter)
{
    switch (filter) {
    case Filter::Nearest: return "nearest";
    case Filter::Linear: return "bilinear";
    case Filter::Cubic:
    case Filter::Lanczos: break;
    }
    return "bicubic";
}

// One working rectangle made on a thread of its own while the caller goes
// on: libvips resamples the next run's rectangle while the effect runs on
// this one. The maker must outlive the work.
class Ahead {
public:
    using Make = std::function<Result<std::vector<uint8_t>>(int32_t)>;
    Ahead() = default;
    Ahead(const Ahead &) = delete;
    Ahead &operator=(const Ahead &) = delete;
    ~Ahead() { wait(); }

    void start(const Make &make, int32_t run)
    {
        wait();
        m_error.reset();
        m_thread = std::thread([this, &make, run] {
            Result<std::vector<uint8_t>> made = make(run);
            if (made)
                m_bytes = std::move(made).value();
            else
                m_error = made.error();
        });
    }

    Result<std::vector<uint8_t>> take()
    {
        wait();
        if (m_error)
            return *m_error;
        return std::move(m_bytes);
    }

private:
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::thread m_thread;
    std::vector<uint8_t> m_bytes;
    std::optional<Error> m_error;
};

Result<void> checked_run(const Result<RunReport> &ran)
{
    if (!ran)
        return ran.error();
    if (ran->outcome == Outcome::Cancelled)
        return Error("interrupted", kExitInterrupted);
    if (ran->outcome == Outcome::PagingFailed)
        return run_failure("paging failed: the plug-in could not page a line of the working rectangle");
    return {};
}

// The effect on a whole working rectangle held in memory; each row of the
// result is handed to `row`. Samples wider than a byte, and extra
// channels, run as the rectangle's byte planes, each with its share of
// the background, and are put back together row by row.
Result<void> run_working(const Plugin &plugin, const ShapedRequest &request, int16_t type, const Samples &samples,
                         const std::vector<uint8_t> &working, int32_t width, int32_t height, const OutputRowSink &row,
                         const ProgressCallback &progress)
{
    Result<Canvas> canvas = place({0, 0, width - 1, height - 1}, width, height, Crop::Yes);
    if (!canvas)
        return canvas.error();
    const size_t line = static_cast<size_t>(width) * samples.pixel_bytes;
    if (!samples.planes)
        return checked_run(run_on_canvas(
            plugin, canvas.value(), type, request.background,
            [&](int32_t y, uint8_t *out) { std::memcpy(out, working.data() + static_cast<size_t>(y) * line, line); },
            row, progress, request.lines));
    const BytePlanes planes(samples.layout, width);
    const size_t count = planes.count();
    const auto rows = static_cast<size_t>(height);
    // Each plane's rows are split from the working rows as the run reads
    // them; its results are kept until every plane has run.
    std::vector<std::vector<uint8_t>> split_rows(count), out(count);
    std::vector<uint8_t *> pointers(count);
    for (size_t p = 0; p < count; ++p) {
        split_rows[p].resize(line_bytes(planes.plane(p).pixel_type, width));
        pointers[p] = split_rows[p].data();
        out[p].resize(rows * split_rows[p].size());
    }
    const PreciseColour colour = precise_background(request);
    for (size_t p = 0; p < count; ++p) {
        const int16_t plane_type = planes.plane(p).pixel_type;
        const size_t plane_line = split_rows[p].size();
        Result<void> ran = checked_run(run_on_canvas(
            plugin, canvas.value(), plane_type, planes.background(p, colour),
            [&](int32_t y, uint8_t *to) {
                planes.split(working.data() + static_cast<size_t>(y) * line, nullptr, pointers.data());
                std::memcpy(to, split_rows[p].data(), plane_line);
            },
            [&](int32_t y, const uint8_t *from) {
                std::memcpy(out[p].data() + static_cast<size_t>(y) * plane_line, from, plane_line);
            },
            [&](const RunProgress &report) {
                // The planes share the run's bar, one after another.
                RunProgress told = report;
                told.position = static_cast<int16_t>((static_cast<int64_t>(p) * report.scale + report.position) /
                                                     static_cast<int64_t>(count));
                return progress(told);
            },
            request.lines));
        if (!ran)
            return ran;
    }
    std::vector<uint8_t> merged(line);
    std::vector<const uint8_t *> sources(count);
    for (size_t y = 0; y < rows; ++y) {
        for (size_t p = 0; p < count; ++p)
            sources[p] = out[p].data() + y * (out[p].size() / rows);
        planes.merge(sources.data(), merged.data(), nullptr);
        row(static_cast<int32_t>(y), merged.data());
    }
    return {};
}

// The strip's exact moves after the turn: the sense (the strip mirrored,
// column 0 kept) and the centre's end (rows reversed).
void finish_moves(const ShapeRequest &moves, PlaneImage &strip)
{
    const size_t size = plane_pixel_bytes(strip);
    const auto width = static_cast<size_t>(strip.width);
    std::vector<uint8_t> moved(strip.pixels.size());
    for (size_t y = 0; y < static_cast<size_t>(strip.height); ++y) {
        const size_t from_y = moves.rim_first ? static_cast<size_t>(strip.height) - 1 - y : y;
        for (size_t x = 0; x < width; ++x) {
            const size_t from_x = moves.anticlockwise ? (width - x) % width : x;
            std::memcpy(&moved[(y * width + x) * size], &strip.pixels[(from_y * width + from_x) * size], size);
        }
    }
    strip.pixels = std::move(moved);
}

// The user's strip into the effect's sense and order, before it is read:
// the inverse of finish_moves (each move is its own inverse).
void undo_moves(const ShapeRequest &moves, PlaneImage &strip) { finish_moves(moves, strip); }

// The mean of several discs, sample by sample, as floats: bytes and words
// summed as integers, floats in double precision. The mean is not rounded
// here: the reduction works on it in floats.
class DiscMean {
public:
    DiscMean(size_t bytes, const Samples &samples) : m_format(samples.format)
    {
        if (m_format == VIPS_FORMAT_FLOAT)
            m_floats.assign(bytes / 4, 0);
        else
            m_integers.assign(m_format == VIPS_FORMAT_USHORT ? bytes / 2 : bytes, 0);
    }
    void add(const std::vector<uint8_t> &disc)
    {
        if (m_format == VIPS_FORMAT_FLOAT) {
            for (size_t i = 0; i < m_floats.size(); ++i) {
                float value;
                std::memcpy(&value, &disc[4 * i], 4);
                m_floats[i] += value;
            }
        } else if (m_format == VIPS_FORMAT_USHORT) {
            for (size_t i = 0; i < m_integers.size(); ++i) {
                uint16_t word;
                std::memcpy(&word, &disc[2 * i], 2);
                m_integers[i] += word;
            }
        } else {
            for (size_t i = 0; i < m_integers.size(); ++i)
                m_integers[i] += disc[i];
        }
    }
    // The mean's samples as floats, four bytes each.
    std::vector<uint8_t> mean(uint32_t count) const
    {
        const bool floats = m_format == VIPS_FORMAT_FLOAT;
        const size_t size = floats ? m_floats.size() : m_integers.size();
        std::vector<uint8_t> bytes(4 * size);
        for (size_t i = 0; i < size; ++i) {
            const auto value = static_cast<float>((floats ? m_floats[i] : static_cast<double>(m_integers[i])) / count);
            std::memcpy(&bytes[4 * i], &value, 4);
        }
        return bytes;
    }

private:
    VipsBandFormat m_format;
    std::vector<uint32_t> m_integers;
    std::vector<double> m_floats;
};

// Float samples back in the plane's format: bytes and words rounded and
// kept within 0..255 or 0..maxval, floats as they are.
std::vector<uint8_t> narrowed(const std::vector<uint8_t> &floats, const Samples &samples)
{
    if (samples.format == VIPS_FORMAT_FLOAT)
        return floats;
    const bool words = samples.format == VIPS_FORMAT_USHORT;
    const double most = words ? std::min<double>(samples.layout.maxval, 0xFFFF) : 0xFF;
    const size_t count = floats.size() / 4;
    std::vector<uint8_t> bytes(count * (words ? 2 : 1));
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, &floats[4 * i], 4);
        const double level = std::floor(std::clamp(static_cast<double>(value), 0.0, most) + 0.5);
        if (words) {
            const auto word = static_cast<uint16_t>(level);
            std::memcpy(&bytes[2 * i], &word, 2);
        } else {
            bytes[i] = static_cast<uint8_t>(level);
        }
    }
    return bytes;
}

Result<PlaneImage> unwrap(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                          const ProgressCallback &progress)
{
    const int16_t type = image.pixel_type;
    const Samples samples = samples_of(image);
    const int32_t columns = request.columns;
    const int32_t rows = request.rows;
    const Circle &circle = request.circle;
    const double inner = request.moves.inner / circle.ry;
    if (inner >= 1)
        return usage("--inner " + std::to_string(request.moves.inner) + " is not inside the circle's vertical radius");

    // Directions: runs of the whole turn, each on the source turned by a
    // further 1/n of a step, interleaved: 720 n directions, a whole number
    // of them per column where some n up to kMostRuns gives one. A column
    // wants enough directions that they lie at most a pixel of the image
    // apart at the rim (the mean of the cubic-sampled source over them is
    // then its cell's), and at most kDirectionSamples.
    const double rim_pixels = 2 * std::numbers::pi * std::max(circle.rx, circle.ry) / columns;
    const int32_t wanted = std::clamp(static_cast<int32_t>(std::ceil(rim_pixels)), 1, kDirectionSamples);
    int32_t runs = 0;
    for (int32_t want : {wanted, std::min(wanted, 2)})
        for (int32_t n = 1; n <= kMostRuns && runs == 0; ++n)
            if ((kSteps * n) % columns == 0 && kSteps * n / columns >= want)
                runs = n;
    const bool whole_cells = runs != 0;
    if (!whole_cells)
        runs = std::clamp((2 * columns + kSteps - 1) / kSteps, 1, kMostRuns);
    const int32_t directions = kSteps * runs;
    const double per_column = static_cast<double>(directions) / columns;
    // Distances: kDistanceSamples per row where the working radius allows.
    const int32_t per_row = std::clamp(kMostWorkingRadius / rows, 1, kDistanceSamples);
    const int32_t distances = per_row * rows;
    const double scale = distances / (1 - inner); // working pixels per unit of the radius
    // Result row j is the cell of distances from j to j + 1 rows: its
    // samples, at working distances p j + k, are taken kReadBehind further
    // out, as the effect's truncations read each point about one and a half
    // working pixels nearer the centre than its radius.
    const auto first = static_cast<int32_t>(std::lround(inner * scale)) + kReadBehind;
    const int32_t height = 2 * (first + distances) + 2;
    if (height > 32767)
        return usage("--size: " + std::to_string(rows) + " rows need a working rectangle of " + std::to_string(height) +
                     " rows, more than the interface's 32767: ask for fewer rows");
    // The working rectangle's columns repeat each step, so that its
    // horizontal scale is near its vertical one (the effect stretches
    // horizontal distances by width / height).
    const int32_t most_repeat = std::max(1, static_cast<int32_t>(32767 / (kSteps * samples.frame_pixel_bytes)));
    const int32_t repeat =
        std::clamp(static_cast<int32_t>(std::lround(static_cast<double>(height) / kSteps)), 1, most_repeat);
    const int32_t width = kSteps * repeat;

    // Cells that hold no whole number of directions are reduced with a
    // kernel over the turn padded cyclically; the padding's fraction of a
    // column moves the turn.
    int32_t pad = 0, skip = 0;
    double extra = 0;
    if (!whole_cells) {
        pad = static_cast<int32_t>(std::ceil(3 * per_column)) + 1;
        skip = static_cast<int32_t>(std::ceil(pad / per_column));
        extra = skip * per_column - pad;
    }
    // Column a is the mean of directions centred on start + 360 a / columns.
    const double start = request.moves.start_degrees.value_or(0.0);
    const double direction_step = kStepDegrees / runs;
    const double turn0 = start - ((0.5 * per_column - 0.5) + extra) * direction_step;

    // The circle's region, with the background around it where it leaves
    // the image.
    const std::vector<uint8_t> fill = fill_pixel(request, type, samples);
    const int32_t margin = 8;
    const auto left = static_cast<int32_t>(std::floor(circle.cx - circle.rx)) - margin;
    const auto top = static_cast<int32_t>(std::floor(circle.cy - circle.ry)) - margin;
    const auto region_width = static_cast<int32_t>(std::ceil(2 * circle.rx)) + 2 * margin + 1;
    const auto region_height = static_cast<int32_t>(std::ceil(2 * circle.ry)) + 2 * margin + 1;
    Image source = wrap(image.pixels, image.width, image.height, samples);
    const DoubleArray background = background_of(fill, samples);
    VipsImage *cut = nullptr;
    if (!source || g_vips->vips_embed(source.get(), &cut, -left, -top, region_width, region_height, "extend",
                                      VIPS_EXTEND_BACKGROUND, "background", background.get(), nullptr) != 0)
        return vips_failure("cut the circle's region");
    Image region(cut);
    double cx = circle.cx - left, cy = circle.cy - top, rx = circle.rx, ry = circle.ry;
    // The working scale: pixels per unit of the radius, across and down.
    const double across = scale * width / height;
    const double down = scale;
    if (request.filter == Filter::Lanczos) {
        // Scaled with the lanczos3 kernel first; the turn then keeps the scale.
        VipsImage *resized = nullptr;
        const double sx = across / rx, sy = down / ry;
        if (g_vips->vips_resize(region.get(), &resized, sx, "vscale", sy, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return vips_failure("scale the circle's region");
        region.reset(resized);
        cx = (cx + 0.5) * sx - 0.5;
        cy = (cy + 0.5) * sy - 0.5;
        rx = across;
        ry = down;
    }
    std::unique_ptr<VipsInterpolate, Unref> interpolate(
        g_vips->vips_interpolate_new(interpolator_name(request.filter)));

    const size_t pixel = samples.pixel_bytes;
    std::vector<uint8_t> strip(static_cast<size_t>(directions) * static_cast<size_t>(distances) * pixel);
    // The working rectangle of run t, the source turned by its fraction of
    // a step.
    const Ahead::Make resample = [&](int32_t t) -> Result<std::vector<uint8_t>> {
        // Working point p is source point c + D_s R(turn) D_w^-1 (p - centre);
        // libvips takes the forward transform D_w R(-turn) D_s^-1.
        const double turn = (turn0 + t * direction_step) * std::numbers::pi / 180.0;
        const double a = across * std::cos(turn) / rx, b = across * std::sin(turn) / ry;
        const double c = -down * std::sin(turn) / rx, d = down * std::cos(turn) / ry;
        const double centre_x = width / 2, centre_y = height / 2;
        VipsImage *turned = nullptr;
        const IntArray area(g_vips->vips_array_int_newv(4, 0, 0, width, height));
        if (g_vips->vips_affine(region.get(), &turned, a, b, c, d, "interpolate", interpolate.get(), "oarea",
                                area.get(), "odx", centre_x - (a * cx + b * cy), "ody", centre_y - (c * cx + d * cy),
                                "extend", VIPS_EXTEND_BACKGROUND, "background", background.get(), nullptr) != 0)
            return vips_failure("resample the circle into the working rectangle");
        Image working_image(turned);
        return pixels_of(working_image.get(), "resample the circle", samples);
    };
    // libvips resamples the next run's rectangle while the effect runs.
    Ahead next;
    next.start(resample, 0);
    for (int32_t t = 0; t < runs; ++t) {
        Result<std::vector<uint8_t>> working = next.take();
        if (t + 1 < runs)
            next.start(resample, t + 1);
        if (!working)
            return working.error();
        Result<void> ran = run_working(
            plugin, request, type, samples, working.value(), width, height,
            [&](int32_t y, const uint8_t *row) {
                // Rows 2q and 2q + 1 share distance q; columns repeat steps.
                const int32_t q = y / 2 - first;
                if (y % 2 != 0 || q < 0 || q >= distances)
                    return;
                uint8_t *out = &strip[static_cast<size_t>(q) * static_cast<size_t>(directions) * pixel];
                for (int32_t k = 0; k < kSteps; ++k)
                    std::memcpy(out + static_cast<size_t>(k * runs + t) * pixel,
                                row + static_cast<size_t>(k * repeat) * pixel, pixel);
            },
            [&](const RunProgress &report) {
                RunProgress told = report;
                told.plane = static_cast<size_t>(t);
                told.planes = static_cast<size_t>(runs);
                return progress(told);
            });
        if (!ran)
            return ran.error();
    }

    // Each row the mean of its distances, each column of its directions.
    Image sampled = wrap(strip, directions, distances, samples);
    VipsImage *down_rows = nullptr;
    if (!sampled || g_vips->vips_shrinkv(sampled.get(), &down_rows, per_row, nullptr) != 0)
        return vips_failure("reduce the strip's rows");
    Image reduced(down_rows);
    VipsImage *out = nullptr;
    if (whole_cells) {
        if (g_vips->vips_shrinkh(reduced.get(), &out, directions / columns, nullptr) != 0)
            return vips_failure("reduce the strip's columns");
    } else {
        VipsImage *padded = nullptr, *kernel = nullptr;
        if (g_vips->vips_embed(reduced.get(), &padded, pad, 0, directions + 2 * pad, rows, "extend", VIPS_EXTEND_REPEAT,
                               nullptr) != 0)
            return vips_failure("reduce the strip's columns");
        Image padded_image(padded);
        if (g_vips->vips_reduceh(padded, &kernel, per_column, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
            return vips_failure("reduce the strip's columns");
        Image kernel_image(kernel);
        if (g_vips->vips_extract_area(kernel, &out, skip, 0, columns, rows, nullptr) != 0)
            return vips_failure("reduce the strip's columns");
    }
    Image result_image(out);
    Result<std::vector<uint8_t>> bytes = pixels_of(out, "reduce the strip", samples);
    if (!bytes)
        return bytes.error();
    PlaneImage result{type, columns, rows, std::move(bytes).value(), image.sample, image.extra_channels, image.maxval};
    finish_moves(request.moves, result);
    return result;
}

Result<PlaneImage> wrap_strip(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                              const ProgressCallback &progress)
{
    const int16_t type = image.pixel_type;
    const Samples samples = samples_of(image);
    const int32_t columns = request.columns, rows = request.rows;
    // The working disc: up to 8 x 8 samples of each result pixel (the
    // effect places each pixel at a whole direction step and radius, so the
    // mean of many comes closest), within a bound on the work.
    const auto most_width = static_cast<int32_t>(32767 / samples.frame_pixel_bytes);
    const auto by_area = static_cast<int32_t>(
        std::sqrt(static_cast<double>(kWrapWorkingPixels) / (static_cast<double>(columns) * rows)));
    const int32_t factor = std::clamp(std::min({most_width / columns, 32767 / rows, by_area}), 1, 8);
    const int32_t width = factor * columns, height = factor * rows;
    if (width > most_width || height > 32767)
        return usage("--size " + std::to_string(columns) + "x" + std::to_string(rows) +
                     ": the disc is larger than a working rectangle of the interface can be (32767 pixels, " +
                     std::to_string(most_width) + " pixels a line of this pixel type)");
    const double inner = 2.0 * request.moves.inner / rows;
    if (inner >= 1)
        return usage("--inner " + std::to_string(request.moves.inner) + " is not inside the disc's vertical radius");

    PlaneImage strip = image;
    undo_moves(request.moves, strip);
    // The start in the strip's columns: whole columns turned here (user
    // column c looks in direction 360 (c + start_columns) / A), the
    // fraction left to the resampling.
    const double start_columns = request.moves.start_degrees.value_or(0.0) * strip.width / 360.0;
    const auto whole = static_cast<int64_t>(std::floor(start_columns));
    const double fraction = start_columns - static_cast<double>(whole);
    if (whole != 0) {
        const size_t size = samples.pixel_bytes;
        const auto w = static_cast<int64_t>(strip.width);
        std::vector<uint8_t> turned(strip.pixels.size());
        for (size_t y = 0; y < static_cast<size_t>(strip.height); ++y)
            for (int64_t j = 0; j < w; ++j) {
                const int64_t from = (((j - whole) % w) + w) % w;
                std::memcpy(&turned[(y * static_cast<size_t>(w) + static_cast<size_t>(j)) * size],
                            &strip.pixels[(y * static_cast<size_t>(w) + static_cast<size_t>(from)) * size], size);
            }
        strip.pixels = std::move(turned);
    }
    // Strip column j (turned) looks in direction 360 (j + fraction) / A,
    // working column i in 360 i / width; user row u is the cell of
    // distances from inner + u (1 - inner) / R of the radius to the next
    // row's, taken at its middle, working row d the distance d / height. The
    // strip is padded cyclically across and by its edge rows down.
    const int32_t pad = 8;
    const std::vector<uint8_t> fill = fill_pixel(request, type, samples);
    Image user = wrap(strip.pixels, strip.width, strip.height, samples);
    VipsImage *across = nullptr, *down = nullptr;
    if (!user || g_vips->vips_embed(user.get(), &across, pad, 0, strip.width + 2 * pad, strip.height, "extend",
                                    VIPS_EXTEND_REPEAT, nullptr) != 0)
        return vips_failure("pad the strip");
    Image across_image(across);
    if (g_vips->vips_embed(across, &down, 0, pad, strip.width + 2 * pad, strip.height + 2 * pad, "extend",
                           VIPS_EXTEND_COPY, nullptr) != 0)
        return vips_failure("pad the strip");
    Image padded(down);
    Image source = std::move(padded);
    double sx = static_cast<double>(width) / strip.width;
    const double sy = (1 - inner) * height / strip.height;
    double odx = (fraction - pad) * sx;
    const double ody = inner * height + sy * (0.5 - pad);
    if (request.filter == Filter::Lanczos) {
        VipsImage *resized = nullptr;
        if (g_vips->vips_resize(source.get(), &resized, sx, "vscale", sy, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return vips_failure("scale the strip");
        source.reset(resized);
        // Pixel x of the padded strip is now at (x + 0.5) s - 0.5.
        odx = odx + 0.5 - 0.5 * sx;
        sx = 1;
    }
    const double scale_y = request.filter == Filter::Lanczos ? 1 : sy;
    const double offset_y = request.filter == Filter::Lanczos ? ody + 0.5 - 0.5 * sy : ody;
    std::unique_ptr<VipsInterpolate, Unref> interpolate(
        g_vips->vips_interpolate_new(interpolator_name(request.filter)));
    const IntArray area(g_vips->vips_array_int_newv(4, 0, 0, width, height));
    const size_t line = static_cast<size_t>(width) * samples.pixel_bytes;
    // The effect places each disc pixel at one of its 720 directions: the
    // runs read the strip turned by a further 1/n of a step each, and each
    // disc is turned back before the discs are averaged.
    const int32_t runs = kWrapRuns;
    // The effect reads step k from a column of that step, on average half
    // a working column past direction k: the working strip holds at column
    // i the direction of i - 1/2.
    const double step_column = 0.5;
    DiscMean sum(static_cast<size_t>(height) * line, samples);
    const DoubleArray background = background_of(fill, samples);
    // The runs' turns lie evenly about no turn, so that their mean
    // direction is the pixel's own.
    const auto turn_of = [&](int32_t t) { return kStepDegrees * ((t + 0.5) / runs - 0.5); };
    // The working strip of run t, turned by its fraction of a step.
    const Ahead::Make resample = [&](int32_t t) -> Result<std::vector<uint8_t>> {
        const double turn_degrees = turn_of(t);
        VipsImage *resampled = nullptr;
        if (g_vips->vips_affine(source.get(), &resampled, sx, 0.0, 0.0, scale_y, "interpolate", interpolate.get(),
                                "oarea", area.get(), "odx", odx + step_column - turn_degrees * width / 360.0, "ody",
                                offset_y, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
            return vips_failure("resample the strip");
        Image resampled_image(resampled);
        return pixels_of(resampled, "resample the strip", samples);
    };
    // libvips resamples the next run's strip while the effect runs.
    Ahead next;
    next.start(resample, 0);
    for (int32_t t = 0; t < runs; ++t) {
        const double turn_degrees = turn_of(t);
        Result<std::vector<uint8_t>> working = next.take();
        if (t + 1 < runs)
            next.start(resample, t + 1);
        if (!working)
            return working.error();
        // The distances below the inner radius are the background.
        for (int32_t y = 0; y < height && y < inner * height; ++y)
            for (int32_t x = 0; x < width; ++x)
                std::memcpy(&working.value()[static_cast<size_t>(y) * line + static_cast<size_t>(x) * fill.size()],
                            fill.data(), fill.size());
        std::vector<uint8_t> disc(static_cast<size_t>(height) * line);
        Result<void> ran = run_working(
            plugin, request, type, samples, working.value(), width, height,
            [&](int32_t y, const uint8_t *row) { std::memcpy(&disc[static_cast<size_t>(y) * line], row, line); },
            [&](const RunProgress &report) {
                RunProgress told = report;
                told.plane = static_cast<size_t>(t);
                told.planes = static_cast<size_t>(runs);
                return progress(told);
            });
        if (!ran)
            return ran.error();
        {
            // Turned back about the effect's centre, in the ellipse's own
            // scale: D R D^-1, D the half-sides; and moved from the effect's
            // centre pixel (W / 2, H / 2) to the middle of the working disc,
            // which the reduction takes to the middle of the disc written.
            const double turn = turn_degrees * std::numbers::pi / 180.0;
            const double hx = width / 2.0, hy = height / 2.0;
            const double a = std::cos(turn), b = -std::sin(turn) * hx / hy;
            const double c = std::sin(turn) * hy / hx, d = std::cos(turn);
            const double centre_x = width / 2, centre_y = height / 2;
            const double middle_x = (width - 1) / 2.0, middle_y = (height - 1) / 2.0;
            Image turned_disc = wrap(disc, width, height, samples);
            VipsImage *turned = nullptr;
            if (!turned_disc ||
                g_vips->vips_affine(turned_disc.get(), &turned, a, b, c, d, "interpolate", interpolate.get(), "oarea",
                                    area.get(), "odx", middle_x - (a * centre_x + b * centre_y), "ody",
                                    middle_y - (c * centre_x + d * centre_y), "extend", VIPS_EXTEND_BACKGROUND,
                                    "background", background.get(), nullptr) != 0)
                return vips_failure("turn the disc back");
            Image turned_image(turned);
            Result<std::vector<uint8_t>> back = pixels_of(turned, "turn the disc back", samples);
            if (!back)
                return back.error();
            disc = std::move(back).value();
        }
        sum.add(disc);
    }
    // The discs' mean is reduced in floats, whatever the samples: libvips
    // reduces bytes and words with coefficients in fixed point, which for
    // the lanczos3 kernel at these factors strays by up to a few levels
    // (more for bytes than for words), so an 8-bit and a 16-bit run of the
    // same picture would part.
    Samples float_samples = samples;
    float_samples.format = VIPS_FORMAT_FLOAT;
    const std::vector<uint8_t> disc = sum.mean(static_cast<uint32_t>(runs));
    Image disc_image = wrap(disc, width, height, float_samples);
    VipsImage *out = nullptr;
    // Reduced with the lanczos3 kernel rather than each pixel's mean (the
    // runs' mean already spreads each pixel over a step of directions) for
    // the sharp filters; with nearest and linear sampling by the linear
    // kernel, which keeps every result within the strip's range.
    const bool sharp = request.filter == Filter::Cubic || request.filter == Filter::Lanczos;
    const VipsKernel kernel = sharp ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
    if (!disc_image || g_vips->vips_reduce(disc_image.get(), &out, factor, factor, "kernel", kernel, nullptr) != 0)
        return vips_failure("reduce the disc");
    Image result_image(out);
    Result<std::vector<uint8_t>> reduced = pixels_of(out, "reduce the disc", float_samples);
    if (!reduced)
        return reduced.error();
    return PlaneImage{
        type, columns, rows, narrowed(reduced.value(), samples), image.sample, image.extra_channels, image.maxval};
}

} // namespace

size_t plane_pixel_bytes(const PlaneImage &image)
{
    return (colour_channels(image.pixel_type) + static_cast<size_t>(std::max(image.extra_channels, 0))) *
           sample_bytes(image.sample);
}

Result<PlaneImage> run_shaped(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                              const ProgressCallback &progress)
{
    if (Result<void> started = start_vips(); !started)
        return started.error();
    if (request.columns < 1 || request.rows < 1)
        return usage("--size takes columns and rows of at least 1");
    return request.side == StripSide::Writes ? unwrap(plugin, request, image, progress)
                                             : wrap_strip(plugin, request, image, progress);
}

std::optional<std::string> shaped_size_problem(int64_t width, int64_t height)
{
    if (width <= kShapedLargestSide && height <= kShapedLargestSide)
        return std::nullopt;
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than a shaped run takes (at most " +
           std::to_string(kShapedLargestSide) + " pixels a side)";
}

Result<ShapedRequest> plan_shaped(StripSide side, const ShapeRequest &shape, const Rectangle &rect,
                                  const std::optional<Circle> &circle, int32_t image_width, int32_t image_height)
{
    if (rect.right < 0 || rect.bottom < 0 || rect.left >= image_width || rect.top >= image_height ||
        rect.left > rect.right || rect.top > rect.bottom)
        return usage("the rectangle " + rect.text() + " does not overlap the " + std::to_string(image_width) + " x " +
                     std::to_string(image_height) + " image");
    ShapedRequest request;
    request.side = side;
    // The exact effect's circle: its centre pixel, the rectangle's half-sides.
    request.circle = circle.value_or(
        Circle{static_cast<double>(rect.left + rect.width() / 2), static_cast<double>(rect.top + rect.height() / 2),
               static_cast<double>(rect.width()) / 2, static_cast<double>(rect.height()) / 2});
    request.columns = shape.columns != 0 ? shape.columns : static_cast<int32_t>(rect.width());
    request.rows = shape.rows != 0 ? shape.rows : static_cast<int32_t>(rect.height());
    request.filter = shape.filter.value_or(Filter::Cubic);
    request.moves = shape;
    return request;
}

Result<std::vector<PlaneImage>> run_shaped_planes(const Plugin &plugin, const ShapedRequest &request,
                                                  const Rectangle &rect, std::vector<PlaneImage> planes,
                                                  const PlaneProgress &progress)
{
    // The wrapping effect reads the strip's rectangle, the background where
    // it leaves the image.
    if (request.side == StripSide::Reads)
        for (size_t p = 0; p < planes.size(); ++p) {
            const PlaneImage &image = planes[p];
            PlaneImage cut{image.pixel_type,
                           static_cast<int32_t>(rect.width()),
                           static_cast<int32_t>(rect.height()),
                           {},
                           image.sample,
                           image.extra_channels,
                           image.maxval};
            const size_t bytes = plane_pixel_bytes(cut);
            ShapedRequest plane_request = request;
            plane_request.alpha_plane = p == 1;
            const std::vector<uint8_t> fill = fill_pixel(plane_request, cut.pixel_type, samples_of(cut));
            cut.pixels.resize(static_cast<size_t>(cut.width) * static_cast<size_t>(cut.height) * bytes);
            for (int32_t y = 0; y < cut.height; ++y)
                for (int32_t x = 0; x < cut.width; ++x) {
                    const int32_t ix = rect.left + x, iy = rect.top + y;
                    const bool inside = ix >= 0 && iy >= 0 && ix < image.width && iy < image.height;
                    const uint8_t *from =
                        inside ? &image.pixels[(static_cast<size_t>(iy) * static_cast<size_t>(image.width) +
                                                static_cast<size_t>(ix)) *
                                               bytes]
                               : fill.data();
                    std::memcpy(
                        &cut.pixels[(static_cast<size_t>(y) * static_cast<size_t>(cut.width) + static_cast<size_t>(x)) *
                                    bytes],
                        from, bytes);
                }
            planes[p] = std::move(cut);
        }
    std::vector<PlaneImage> results;
    for (size_t p = 0; p < planes.size(); ++p) {
        ShapedRequest plane_request = request;
        plane_request.alpha_plane = p == 1;
        Result<PlaneImage> shaped = run_shaped(plugin, plane_request, planes[p],
                                               [&](const RunProgress &report) { return progress(p, report); });
        if (!shaped)
            return shaped.error();
        results.push_back(std::move(shaped).value());
    }
    return results;
}

std::vector<PlaneImage> planes_of_pixels(const SampleLayout &layout, int32_t width, int32_t height,
                                         const uint8_t *pixels)
{
    const size_t bytes = sample_bytes(layout.sample);
    const size_t colours = colour_channels(layout.pixel_type) * bytes;
    const size_t alpha = layout.alpha ? bytes : 0;
    const size_t extras = static_cast<size_t>(std::max(layout.extra_channels, 0)) * bytes;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<PlaneImage> planes = {{layout.pixel_type, width, height,
                                       std::vector<uint8_t>(count * (colours + extras)), layout.sample,
                                       std::max(layout.extra_channels, 0), layout.maxval}};
    if (layout.alpha)
        planes.push_back(
            {FXPIXEL_GREY, width, height, std::vector<uint8_t>(count * alpha), layout.sample, 0, layout.maxval});
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *pixel = pixels + i * (colours + alpha + extras);
        uint8_t *to = &planes[0].pixels[i * (colours + extras)];
        std::memcpy(to, pixel, colours);
        std::memcpy(to + colours, pixel + colours + alpha, extras);
        if (layout.alpha)
            std::memcpy(&planes[1].pixels[i * alpha], pixel + colours, alpha);
    }
    return planes;
}

std::vector<uint8_t> pixels_of_planes(const std::vector<PlaneImage> &planes)
{
    if (planes.empty())
        return {};
    const PlaneImage &first = planes[0];
    const size_t bytes = sample_bytes(first.sample);
    const size_t colours = colour_channels(first.pixel_type) * bytes;
    const size_t extras = static_cast<size_t>(std::max(first.extra_channels, 0)) * bytes;
    const size_t alpha = planes.size() > 1 ? bytes : 0;
    const size_t count = static_cast<size_t>(first.width) * static_cast<size_t>(first.height);
    std::vector<uint8_t> pixels(count * (colours + alpha + extras));
    for (size_t i = 0; i < count; ++i) {
        uint8_t *pixel = &pixels[i * (colours + alpha + extras)];
        const uint8_t *from = &first.pixels[i * (colours + extras)];
        std::memcpy(pixel, from, colours);
        std::memcpy(pixel + colours + alpha, from + colours, extras);
        if (alpha != 0)
            std::memcpy(pixel + colours, &planes[1].pixels[i * alpha], alpha);
    }
    return pixels;
}

} // namespace hostkit
