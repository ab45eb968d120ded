// shaped.cpp: the strip at a chosen size (shaped.h). libvips resamples the
// source into the working rectangle (vips_affine with the filter's
// interpolator, after vips_resize for lanczos) and reduces the effect's
// result (vips_shrinkh/vips_shrinkv: the mean of each cell's samples;
// vips_reduceh where a cell holds no whole number of directions; the
// wrapping effect's disc with vips_reduce and the lanczos3 kernel); the
// exact effect runs in between on the host library's frames, while libvips
// makes the next run's working rectangle.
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
    X(g_free) \
    X(g_object_unref) \
    X(vips_affine) \
    X(vips_array_double_new) \
    X(vips_array_int_newv) \
    X(vips_embed) \
    X(vips_error_buffer) \
    X(vips_error_clear) \
    X(vips_extract_area) \
    X(vips_image_new_from_memory) \
    X(vips_image_write_to_memory) \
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

// A libvips image over `bytes` (not copied: they must outlive it).
Image wrap(const std::vector<uint8_t> &bytes, int32_t width, int32_t height, int bands)
{
    return Image(
        g_vips->vips_image_new_from_memory(bytes.data(), bytes.size(), width, height, bands, VIPS_FORMAT_UCHAR));
}

Result<std::vector<uint8_t>> pixels_of(VipsImage *image, const std::string &what)
{
    size_t size = 0;
    void *memory = g_vips->vips_image_write_to_memory(image, &size);
    if (memory == nullptr)
        return vips_failure(what);
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size);
    g_vips->g_free(memory);
    return bytes;
}

DoubleArray background_of(const std::vector<uint8_t> &pixel)
{
    std::vector<double> values(pixel.begin(), pixel.end());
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

// The effect on a whole working rectangle held in memory; each row of the
// result is handed to `row`.
Result<void> run_working(const Plugin &plugin, const ShapedRequest &request, int16_t type,
                         const std::vector<uint8_t> &working, int32_t width, int32_t height, const OutputRowSink &row,
                         const ProgressCallback &progress)
{
    Result<Canvas> canvas = place({0, 0, width - 1, height - 1}, width, height, Crop::Yes);
    if (!canvas)
        return canvas.error();
    const size_t line = line_bytes(type, width);
    Result<RunReport> ran = run_on_canvas(
        plugin, canvas.value(), type, request.background,
        [&](int32_t y, uint8_t *out) { std::memcpy(out, working.data() + static_cast<size_t>(y) * line, line); }, row,
        progress, request.lines);
    if (!ran)
        return ran.error();
    if (ran->outcome == Outcome::Cancelled)
        return Error("interrupted", kExitInterrupted);
    if (ran->outcome == Outcome::PagingFailed)
        return run_failure("paging failed: the plug-in could not page a line of the working rectangle");
    return {};
}

// The strip's exact moves after the turn: the sense (the strip mirrored,
// column 0 kept) and the centre's end (rows reversed).
void finish_moves(const ShapeRequest &moves, PlaneImage &strip)
{
    const size_t size = pixel_bytes(strip.pixel_type);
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

Result<PlaneImage> unwrap(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                          const ProgressCallback &progress)
{
    const int16_t type = image.pixel_type;
    const int bands = static_cast<int>(pixel_bytes(type));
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
    const int32_t most_repeat = std::max(1, 32767 / (kSteps * bands));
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
    std::vector<uint8_t> fill =
        request.alpha_plane ? std::vector<uint8_t>{0} : background_pixel(type, {}, request.background);
    const int32_t margin = 8;
    const auto left = static_cast<int32_t>(std::floor(circle.cx - circle.rx)) - margin;
    const auto top = static_cast<int32_t>(std::floor(circle.cy - circle.ry)) - margin;
    const auto region_width = static_cast<int32_t>(std::ceil(2 * circle.rx)) + 2 * margin + 1;
    const auto region_height = static_cast<int32_t>(std::ceil(2 * circle.ry)) + 2 * margin + 1;
    Image source = wrap(image.pixels, image.width, image.height, bands);
    const DoubleArray background = background_of(fill);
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

    const size_t pixel = static_cast<size_t>(bands);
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
        return pixels_of(working_image.get(), "resample the circle");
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
            plugin, request, type, working.value(), width, height,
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
    Image sampled = wrap(strip, directions, distances, bands);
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
    Result<std::vector<uint8_t>> bytes = pixels_of(out, "reduce the strip");
    if (!bytes)
        return bytes.error();
    PlaneImage result{type, columns, rows, std::move(bytes).value()};
    finish_moves(request.moves, result);
    return result;
}

Result<PlaneImage> wrap_strip(const Plugin &plugin, const ShapedRequest &request, const PlaneImage &image,
                              const ProgressCallback &progress)
{
    const int16_t type = image.pixel_type;
    const int bands = static_cast<int>(pixel_bytes(type));
    const int32_t columns = request.columns, rows = request.rows;
    // The working disc: up to 8 x 8 samples of each result pixel (the
    // effect places each pixel at a whole direction step and radius, so the
    // mean of many comes closest), within a bound on the work.
    const int32_t most_width = 32767 / bands;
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
        const size_t size = static_cast<size_t>(bands);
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
    std::vector<uint8_t> fill =
        request.alpha_plane ? std::vector<uint8_t>{0} : background_pixel(type, {}, request.background);
    Image user = wrap(strip.pixels, strip.width, strip.height, bands);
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
    const size_t line = line_bytes(type, width);
    // The effect places each disc pixel at one of its 720 directions: the
    // runs read the strip turned by a further 1/n of a step each, and each
    // disc is turned back before the discs are averaged.
    const int32_t runs = kWrapRuns;
    // The effect reads step k from a column of that step, on average half
    // a working column past direction k: the working strip holds at column
    // i the direction of i - 1/2.
    const double step_column = 0.5;
    // The discs' sums: 16 bits hold the runs' samples.
    static_assert(kWrapRuns * 255 <= UINT16_MAX);
    std::vector<uint16_t> sum(static_cast<size_t>(height) * line, 0);
    const DoubleArray background = background_of(fill);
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
        return pixels_of(resampled, "resample the strip");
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
            plugin, request, type, working.value(), width, height,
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
            Image turned_disc = wrap(disc, width, height, bands);
            VipsImage *turned = nullptr;
            if (!turned_disc ||
                g_vips->vips_affine(turned_disc.get(), &turned, a, b, c, d, "interpolate", interpolate.get(), "oarea",
                                    area.get(), "odx", middle_x - (a * centre_x + b * centre_y), "ody",
                                    middle_y - (c * centre_x + d * centre_y), "extend", VIPS_EXTEND_BACKGROUND,
                                    "background", background.get(), nullptr) != 0)
                return vips_failure("turn the disc back");
            Image turned_image(turned);
            Result<std::vector<uint8_t>> back = pixels_of(turned, "turn the disc back");
            if (!back)
                return back.error();
            disc = std::move(back).value();
        }
        for (size_t i = 0; i < disc.size(); ++i)
            sum[i] = static_cast<uint16_t>(sum[i] + disc[i]);
    }
    // The discs' mean, rounded.
    std::vector<uint8_t> disc(sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        disc[i] = static_cast<uint8_t>((static_cast<uint32_t>(sum[i]) + static_cast<uint32_t>(runs) / 2) /
                                       static_cast<uint32_t>(runs));
    Image disc_image = wrap(disc, width, height, bands);
    VipsImage *out = nullptr;
    // Reduced with the lanczos3 kernel rather than each pixel's mean: the
    // runs' mean already spreads each pixel over a step of directions.
    if (!disc_image ||
        g_vips->vips_reduce(disc_image.get(), &out, factor, factor, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return vips_failure("reduce the disc");
    Image result_image(out);
    Result<std::vector<uint8_t>> bytes = pixels_of(out, "reduce the disc");
    if (!bytes)
        return bytes.error();
    return PlaneImage{type, columns, rows, std::move(bytes).value()};
}

} // namespace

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
            PlaneImage cut{
                image.pixel_type, static_cast<int32_t>(rect.width()), static_cast<int32_t>(rect.height()), {}};
            const size_t bytes = pixel_bytes(cut.pixel_type);
            const std::vector<uint8_t> fill =
                p == 0 ? background_pixel(cut.pixel_type, {}, request.background) : std::vector<uint8_t>{0};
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

} // namespace hostkit
