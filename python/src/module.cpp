// module.cpp: the native part of the Python module fxhost (_fxhost), a front
// end on the host library. An array's rows become the frames (placed on the
// canvas with the background around them, as fxhost places an image's), the
// effect runs on each plane through hostkit, and the destination's rows
// become the result array. The keywords are checked by the Python side
// (fxhost/__init__.py); this file takes them already in the library's terms.
//
// The platform (libwin16) keeps one run's state per process (the progress
// callback, the beep count, the handle tables), so runs are serialised by
// one lock, taken with the interpreter's lock released: other Python
// threads go on while an effect runs.
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "fxfacts.h"
#include "hostkit/byte_planes.h"
#include "hostkit/canvas.h"
#include "hostkit/line_plan.h"
#include "hostkit/plugin.h"
#include "hostkit/run.h"
#include "hostkit/shape.h"
#include "hostkit/shaped.h"
#include "win16.h"

namespace py = pybind11;

namespace fxpy {
namespace {

// The exceptions a failure becomes: usage errors are ValueError, a failed
// run EffectError (defined by the Python side and registered at import),
// a run stopped by the progress callback CancelledError.
PyObject *g_effect_error = PyExc_RuntimeError;
PyObject *g_cancelled_error = PyExc_RuntimeError;
// The warning a note of the host library becomes (fxhost.Note).
PyObject *g_note = PyExc_UserWarning;

[[noreturn]] void raise(const hostkit::Error &error)
{
    PyErr_SetString(error.exit_code == hostkit::kExitUsage ? PyExc_ValueError : g_effect_error, error.message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_value(const std::string &text)
{
    PyErr_SetString(PyExc_ValueError, text.c_str());
    throw py::error_already_set();
}

template <class T> T take(hostkit::Result<T> result)
{
    if (!result)
        raise(result.error());
    return std::move(result).value();
}

// One run at a time in the process, and the plug-ins loaded so far (loaded
// once each; used only under the lock).
std::mutex g_platform;
std::map<std::string, std::unique_ptr<hostkit::Plugin>> g_plugins;

// The frames of the last run, kept for the next run of the same layouts, as
// the command line keeps a stream's: a loop over images of one size finds
// its frames made (their memory already in place, their swap files open)
// and restarted as new. Used only under the lock. Anything else that takes
// the platform's memory or address space frees them first, and frames of
// more than kKeptFrameBytes go when their run ends, so that one large call
// does not hold its memory for good.
constexpr uint64_t kKeptFrameBytes = uint64_t{512} << 20;
struct KeptFrames {
    std::vector<hostkit::FrameLayout> layouts; // as asked, before the plan
    std::vector<hostkit::Plane> planes;
};
KeptFrames g_kept_frames;

void release_kept_frames() { g_kept_frames = KeptFrames{}; }

// The frames of a run's planes: the kept ones restarted when their layouts
// are these, else new ones, planned to fit the address space (the kept ones
// freed first: their address space is the new ones'). Hand them back with
// keep_frames() after a run that went well.
hostkit::Result<std::vector<hostkit::Plane>> frames_for(const std::vector<hostkit::FrameLayout> &layouts)
{
    KeptFrames kept = std::move(g_kept_frames);
    release_kept_frames();
    if (!kept.planes.empty() && kept.layouts == layouts) {
        for (hostkit::Plane &plane : kept.planes)
            for (hostkit::Frame *frame : {plane.source.get(), plane.destination.get()})
                if (hostkit::Result<void> restarted = frame->restart(); !restarted)
                    return restarted.error();
        return std::move(kept.planes);
    }
    kept = KeptFrames{};
    hostkit::Result<hostkit::LinePlan> plan = hostkit::plan_lines(layouts, Win16FreeSelectors());
    if (!plan)
        return plan.error();
    std::vector<hostkit::Plane> planes(layouts.size());
    for (size_t p = 0; p < layouts.size(); ++p) {
        hostkit::FrameLayout layout = layouts[p];
        layout.line_buffers = plan->source_lines[p];
        hostkit::Result<std::unique_ptr<hostkit::Frame>> made = hostkit::Frame::begin(layout);
        if (!made)
            return made.error();
        planes[p].source = std::move(made).value();
        layout.line_buffers = plan->destination_lines[p];
        made = hostkit::Frame::begin(layout);
        if (!made)
            return made.error();
        planes[p].destination = std::move(made).value();
    }
    return planes;
}

void keep_frames(const std::vector<hostkit::FrameLayout> &layouts, std::vector<hostkit::Plane> planes)
{
    uint64_t bytes = 0;
    for (const hostkit::FrameLayout &layout : layouts)
        bytes += 2 * hostkit::Frame::bytes_needed(layout); // a source and a destination, every line resident
    if (bytes <= kKeptFrameBytes)
        g_kept_frames = KeptFrames{layouts, std::move(planes)};
}

// An image array as the frames take it: its pixel type, its size and where
// each sample lies (the buffer's strides, so any layout is read as it is).
struct Source {
    int16_t pixel_type = FXPIXEL_GREY;
    bool alpha = false;
    int32_t width = 0, height = 0;
    const uint8_t *data = nullptr;
    py::ssize_t row_stride = 0, pixel_stride = 0, channel_stride = 0;
    int channels = 1; // samples a pixel the colour plane takes
    std::vector<uint8_t> palette;

    const uint8_t *at(int32_t y, int32_t x) const { return data + y * row_stride + x * pixel_stride; }

    // Whether a row of the colour plane lies in the buffer as a stored line.
    bool packed() const
    {
        return pixel_type != FXPIXEL_BILEVEL && !alpha && pixel_stride == channels &&
               (channels == 1 || channel_stride == 1);
    }

    // Row y in the stored-line layout of the colour plane (plane 0) or the
    // alpha plane (1), image width.
    void row(int32_t y, size_t plane, uint8_t *out) const
    {
        if (plane == 1) {
            for (int32_t x = 0; x < width; ++x)
                out[x] = at(y, x)[channels * channel_stride];
            return;
        }
        if (pixel_type == FXPIXEL_BILEVEL) { // packed, first pixel in the high bit, 1 light
            std::memset(out, 0, hostkit::line_bytes(pixel_type, width));
            for (int32_t x = 0; x < width; ++x)
                if (*at(y, x) != 0)
                    out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
            return;
        }
        if (packed()) {
            std::memcpy(out, at(y, 0), static_cast<size_t>(width) * channels);
            return;
        }
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                out[x * channels + c] = at(y, x)[c * channel_stride];
    }
};

// Takes the buffer: uint8 (format B) or bool (?) samples, 2 dimensions or 3
// with `channels` in the last; the caller has checked the shape's meaning.
Source read_source(const py::buffer_info &info, int16_t pixel_type, bool alpha)
{
    Source source;
    source.pixel_type = pixel_type;
    source.alpha = alpha;
    source.height = static_cast<int32_t>(info.shape[0]);
    source.width = static_cast<int32_t>(info.shape[1]);
    source.data = static_cast<const uint8_t *>(info.ptr);
    source.row_stride = info.strides[0];
    source.pixel_stride = info.strides[1];
    source.channel_stride = info.ndim == 3 ? info.strides[2] : 0;
    source.channels = pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
    return source;
}

// Progress reports to the Python callable, with the interpreter's lock
// taken for the call; a signal (Ctrl-C) or an exception in the callable
// stops the run and is raised once it has stopped.
struct Progress {
    py::object callable;
    std::optional<py::error_already_set> failure;
    bool stop_asked = false;

    bool report(const hostkit::RunProgress &p)
    {
        return tell(p.scale <= 0 ? -1
                                 : (static_cast<double>(p.plane) + static_cast<double>(p.position) / p.scale) /
                                       static_cast<double>(p.planes));
    }

    // A shaped run's report of the runs of plane `plane` of `planes`.
    bool report(size_t plane, size_t planes, const hostkit::RunProgress &p)
    {
        if (p.scale <= 0 || p.planes == 0)
            return tell(-1);
        const double runs =
            (static_cast<double>(p.plane) + static_cast<double>(p.position) / p.scale) / static_cast<double>(p.planes);
        return tell((static_cast<double>(plane) + runs) / static_cast<double>(planes));
    }

    // Tells the callable the fraction done (none when negative), with the
    // interpreter's lock taken.
    bool tell(double fraction)
    {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            failure.emplace();
            return false;
        }
        if (callable.is_none() || fraction < 0)
            return true;
        try {
            py::object answer = callable(fraction);
            if (!answer.is_none() && !answer.cast<bool>()) {
                stop_asked = true;
                return false;
            }
        } catch (py::error_already_set &error) {
            failure.emplace(std::move(error));
            return false;
        }
        return true;
    }
};

// Where the result goes: the output array's samples, height x width x
// samples, made before the run so that the rows are written there once.
struct Output {
    int32_t width = 0, height = 0;
    uint8_t *pixels = nullptr;
};

// The plug-in for `effect`, loaded once; called with the platform lock
// held and without the interpreter's lock (its errors are raised once that
// is back).
hostkit::Result<const hostkit::Plugin *> loaded_plugin(const std::string &effect)
{
    hostkit::Result<std::string> path = hostkit::find_plugin(effect);
    if (!path)
        return path.error();
    if (g_plugins.count(path.value()) == 0) {
        release_kept_frames();
        hostkit::Result<hostkit::Plugin> loaded = hostkit::Plugin::load(path.value());
        if (!loaded)
            return loaded.error();
        g_plugins.emplace(path.value(), std::make_unique<hostkit::Plugin>(std::move(loaded).value()));
    }
    return static_cast<const hostkit::Plugin *>(g_plugins.at(path.value()).get());
}

// Raises what stopped a run, with the interpreter's lock held: the
// callable's exception or a signal, the failure, a cancel or a lost line.
void finish_run(Progress &progress, const hostkit::Result<hostkit::RunReport> &ran)
{
    if (progress.failure)
        throw std::move(*progress.failure);
    if (!ran.ok())
        raise(ran.error());
    switch (ran.value().outcome) {
    case hostkit::Outcome::Done: break;
    case hostkit::Outcome::Cancelled:
        PyErr_SetString(g_cancelled_error, "the run was cancelled by the progress callback; no result");
        throw py::error_already_set();
    case hostkit::Outcome::PagingFailed:
        raise(hostkit::run_failure("paging failed: the plug-in could not page a line " +
                                   std::to_string(ran.value().beeps) + " time(s); no result"));
    }
}

// Raises what stopped a shaped run, with the interpreter's lock held: the
// callable's exception or a signal, a cancel, or the failure.
template <typename T> void finish_shaped(Progress &progress, const hostkit::Result<T> &ran)
{
    if (progress.failure)
        throw std::move(*progress.failure);
    if (!ran.ok()) {
        if (progress.stop_asked) {
            PyErr_SetString(g_cancelled_error, "the run was cancelled by the progress callback; no result");
            throw py::error_already_set();
        }
        raise(ran.error());
    }
}

// The strip's exact moves of a run: which side of the strip the effect is
// on and the move planned on its rectangle (hostkit/shape.h).
struct Moves {
    hostkit::StripSide side = hostkit::StripSide::Writes;
    hostkit::StripMove move;
};

// The user's strip rearranged in each source frame into the one the
// wrapping effect reads, the rows below the inner radius each plane's
// background.
hostkit::Result<void> move_sources(const std::optional<Moves> &moves, std::vector<hostkit::Plane> &planes,
                                   const std::vector<hostkit::CanvasRows> &rows, const hostkit::Rectangle &effect)
{
    if (!moves || moves->side != hostkit::StripSide::Reads)
        return {};
    for (size_t p = 0; p < planes.size(); ++p)
        if (hostkit::Result<void> moved =
                hostkit::move_into_plugin_strip(*planes[p].source, effect, moves->move, rows[p].fill_pixel());
            !moved)
            return moved;
    return {};
}

// Canvas row `y` of a plane's destination into `line`, the unwrapped
// strip's columns and rows gathered from the effect's when it moves.
hostkit::Result<void> read_moved(const std::optional<Moves> &moves, const hostkit::Canvas &canvas,
                                 hostkit::Frame &destination, int32_t y, uint8_t *line, std::vector<uint8_t> &strip)
{
    if (hostkit::Result<void> read = destination.read_row(static_cast<int16_t>(y), line); !read)
        return read;
    if (!moves || moves->side != hostkit::StripSide::Writes)
        return {};
    const int32_t from = hostkit::moved_line(canvas, moves->move, y);
    if (from < 0)
        return {};
    strip.resize(hostkit::line_bytes(destination.pixel_type(), canvas.width));
    if (hostkit::Result<void> read = destination.read_row(static_cast<int16_t>(from), strip.data()); !read)
        return read;
    hostkit::gather_columns(moves->move, destination.pixel_type(), strip.data(), canvas.effect.left, line,
                            canvas.effect.left);
    return {};
}

// The frames of every plane filled from the source on the canvas, the run,
// and the output area read back. Called with the platform lock held and
// without the interpreter's lock.
hostkit::Result<hostkit::RunReport> run(const hostkit::Plugin &plugin, const Source &source,
                                        const hostkit::Canvas &canvas, const hostkit::Colour &background,
                                        const std::optional<Moves> &moves, Progress &progress, Output &out)
{
    hostkit::FrameLayout colours;
    colours.pixel_type = source.pixel_type;
    colours.width = static_cast<int16_t>(canvas.width);
    colours.height = static_cast<int16_t>(canvas.height);
    colours.palette = source.palette;
    const std::vector<hostkit::FrameLayout> layouts = hostkit::plane_layouts(colours, source.alpha);
    hostkit::Result<std::vector<hostkit::Plane>> made = frames_for(layouts);
    if (!made)
        return made.error();
    std::vector<hostkit::Plane> planes = std::move(made).value();
    std::vector<hostkit::CanvasRows> rows;
    for (size_t p = 0; p < layouts.size(); ++p)
        rows.emplace_back(canvas, source.pixel_type, source.palette, background, p > 0);
    // Rows go from the array into the frames with as few copies as the
    // layout allows: an image row that is a whole canvas row is stored
    // straight from the array, others are written into the canvas row.
    const bool whole_rows = source.packed() && canvas.width == source.width;
    std::vector<uint8_t> image_row(hostkit::line_bytes(source.pixel_type, source.width));
    for (int32_t y = 0; y < canvas.height; ++y) {
        const int32_t image_y = y - canvas.image_y;
        for (size_t p = 0; p < planes.size(); ++p) {
            const uint8_t *row = rows[p].fill_row();
            if (image_y >= 0 && image_y < canvas.image_height) {
                if (whole_rows) {
                    row = source.at(image_y, 0);
                } else if (uint8_t *area = rows[p].image_area(); area != nullptr) {
                    source.row(image_y, p, area);
                    row = rows[p].place(area);
                } else {
                    source.row(image_y, p, image_row.data());
                    row = rows[p].place(image_row.data());
                }
            }
            for (hostkit::Frame *frame : {planes[p].source.get(), planes[p].destination.get()})
                if (hostkit::Result<void> stored = frame->append_row(row); !stored)
                    return stored.error();
        }
    }

    if (hostkit::Result<void> moved = move_sources(moves, planes, rows, canvas.effect); !moved)
        return moved.error();
    hostkit::Result<hostkit::RunReport> ran = hostkit::run_planes(
        plugin, planes, canvas.effect, background, [&](const hostkit::RunProgress &p) { return progress.report(p); });
    if (!ran || ran->outcome != hostkit::Outcome::Done)
        return ran;

    const hostkit::Rectangle &area = canvas.output;
    const int samples = source.channels + (source.alpha ? 1 : 0);
    std::vector<uint8_t> line(hostkit::line_bytes(source.pixel_type, canvas.width)), strip;
    std::vector<uint8_t> taken(hostkit::line_bytes(source.pixel_type, out.width));
    // An output row that is a whole destination line is read into the
    // result straight.
    const bool whole_lines =
        source.pixel_type != FXPIXEL_BILEVEL && !source.alpha && area.left == 0 && out.width == canvas.width && !moves;
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t *row = &out.pixels[static_cast<size_t>(y) * out.width * samples];
        if (whole_lines) {
            if (hostkit::Result<void> read = planes[0].destination->read_row(static_cast<int16_t>(area.top + y), row);
                !read)
                return read.error();
            continue;
        }
        for (size_t p = 0; p < planes.size(); ++p) {
            if (hostkit::Result<void> read =
                    read_moved(moves, canvas, *planes[p].destination, area.top + y, line.data(), strip);
                !read)
                return read.error();
            rows[p].take(line.data(), area.left, out.width, taken.data());
            if (p == 1) {
                for (int32_t x = 0; x < out.width; ++x)
                    row[x * samples + source.channels] = taken[x];
            } else if (source.pixel_type == FXPIXEL_BILEVEL) {
                for (int32_t x = 0; x < out.width; ++x)
                    row[x] = (taken[x >> 3] >> (7 - (x & 7))) & 1;
            } else if (samples == source.channels) {
                std::memcpy(row, taken.data(), static_cast<size_t>(out.width) * samples);
            } else {
                for (int32_t x = 0; x < out.width; ++x)
                    std::memcpy(&row[x * samples], &taken[static_cast<size_t>(x) * source.channels],
                                static_cast<size_t>(source.channels));
            }
        }
    }
    keep_frames(layouts, std::move(planes));
    return ran;
}

// The shaping options as (name, value) pairs of the option table
// (hostkit/shape.h), read as the command line reads them.
using ShapeOptions = std::vector<std::pair<std::string, std::string>>;

hostkit::ShapeRequest shape_request(const ShapeOptions &options)
{
    hostkit::ShapeRequest request;
    for (const auto &[name, value] : options)
        if (hostkit::Result<void> taken = hostkit::parse_shape_option(name, value, request); !taken)
            raise(taken.error());
    return request;
}

// Gives each note as an fxhost.Note warning.
void warn(const std::vector<std::string> &notes)
{
    for (const std::string &text : notes)
        if (PyErr_WarnEx(g_note, text.c_str(), 2) != 0)
            throw py::error_already_set();
}

// Which side of the strip `effect` is on; loads it (under the platform
// lock, without the interpreter's lock).
hostkit::StripSide strip_side_of(const std::string &effect)
{
    std::optional<hostkit::Result<hostkit::StripSide>> side;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> platform(g_platform);
        hostkit::Result<const hostkit::Plugin *> plugin = loaded_plugin(effect);
        side.emplace(plugin ? hostkit::strip_side(*plugin.value())
                            : hostkit::Result<hostkit::StripSide>(plugin.error()));
    }
    return take(std::move(*side));
}

// The canvas of an exact run: the rectangle placed, and with the strip's
// moves the move planned (its notes given as warnings).
hostkit::Canvas place_run(const std::string &effect, const hostkit::ShapeRequest &shape,
                          const hostkit::Rectangle &rectangle, int32_t width, int32_t height, bool crop,
                          std::optional<Moves> &moves)
{
    const hostkit::Crop cropping = crop ? hostkit::Crop::Yes : hostkit::Crop::No;
    if (!shape.any())
        return take(hostkit::place(rectangle, width, height, cropping));
    const hostkit::StripSide side = strip_side_of(effect);
    if (hostkit::Result<void> checked = hostkit::check_moves(shape, cropping); !checked)
        raise(checked.error());
    std::vector<std::string> notes;
    hostkit::MovedCanvas moved = take(hostkit::place_moved(shape, side, rectangle, width, height, cropping, notes));
    warn(notes);
    moves = Moves{side, moved.move};
    return moved.canvas;
}

// A shaped run of an 8-bit array (size or filter): its planes (bilevel as
// grey, indexed as RGB, alpha apart) run through the host library's shaped
// path, the result a new array of rows x columns.
py::array apply_sized(const Source &source, int ndim, const std::string &effect, const hostkit::ShapeRequest &shape,
                      const std::optional<hostkit::Rectangle> &rect, const std::optional<hostkit::Circle> &circle,
                      const hostkit::Colour &colour, py::object progress_callable)
{
    const hostkit::StripSide side = strip_side_of(effect);
    hostkit::ShapedRequest request = take(
        hostkit::plan_shaped(side, shape, rect.value_or(hostkit::Rectangle{0, 0, source.width - 1, source.height - 1}),
                             circle, source.width, source.height));
    request.background = colour;
    const int16_t type = source.pixel_type == FXPIXEL_BILEVEL   ? FXPIXEL_GREY
                         : source.pixel_type == FXPIXEL_INDEXED ? FXPIXEL_RGB
                                                                : source.pixel_type;
    const size_t size = hostkit::pixel_bytes(type);
    const auto width = static_cast<size_t>(source.width), height = static_cast<size_t>(source.height);
    std::vector<hostkit::PlaneImage> planes = {{type, source.width, source.height, {}}};
    planes[0].pixels.resize(width * height * size);
    if (source.alpha)
        planes.push_back({FXPIXEL_GREY, source.width, source.height, std::vector<uint8_t>(width * height)});
    std::vector<uint8_t> row(hostkit::line_bytes(source.pixel_type, source.width));
    for (int32_t y = 0; y < source.height; ++y) {
        uint8_t *colours = &planes[0].pixels[static_cast<size_t>(y) * width * size];
        source.row(y, 0, row.data());
        if (source.pixel_type == FXPIXEL_BILEVEL) {
            for (size_t x = 0; x < width; ++x)
                colours[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0;
        } else if (source.pixel_type == FXPIXEL_INDEXED) {
            for (size_t x = 0; x < width; ++x)
                std::memcpy(&colours[3 * x], &source.palette[3 * size_t{row[x]}], 3);
        } else {
            std::memcpy(colours, row.data(), width * size);
        }
        if (source.alpha)
            source.row(y, 1, &planes[1].pixels[static_cast<size_t>(y) * width]);
    }

    const int samples = static_cast<int>(size) + (source.alpha ? 1 : 0);
    std::vector<py::ssize_t> shape_of = {request.rows, request.columns};
    if (ndim == 3 || samples > 1)
        shape_of.push_back(samples);
    py::array result(py::dtype::of<uint8_t>(), shape_of);
    Progress progress{std::move(progress_callable), std::nullopt, false};
    std::optional<hostkit::Result<std::vector<hostkit::PlaneImage>>> ran;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> platform(g_platform);
        release_kept_frames();
        hostkit::Result<const hostkit::Plugin *> plugin = loaded_plugin(effect);
        if (!plugin)
            ran.emplace(plugin.error());
        else
            ran.emplace(hostkit::run_shaped_planes(
                *plugin.value(), request, rect.value_or(hostkit::Rectangle{0, 0, source.width - 1, source.height - 1}),
                std::move(planes), [&](size_t plane, const hostkit::RunProgress &report) {
                    return progress.report(plane, source.alpha ? 2 : 1, report);
                }));
    }
    finish_shaped(progress, *ran);
    const std::vector<hostkit::PlaneImage> &results = ran->value();
    auto *out = static_cast<uint8_t *>(result.mutable_data());
    const size_t pixels = static_cast<size_t>(request.rows) * static_cast<size_t>(request.columns);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&out[i * static_cast<size_t>(samples)], &results[0].pixels[i * size], size);
        if (source.alpha)
            out[i * static_cast<size_t>(samples) + size] = results[1].pixels[i];
    }
    return result;
}

// The rectangle of `rect` (L, T, R, B), if given.
std::optional<hostkit::Rectangle> rectangle_of(const std::optional<std::vector<int64_t>> &rect)
{
    if (!rect)
        return std::nullopt;
    return hostkit::Rectangle{static_cast<int32_t>(rect->at(0)), static_cast<int32_t>(rect->at(1)),
                              static_cast<int32_t>(rect->at(2)), static_cast<int32_t>(rect->at(3))};
}

std::optional<hostkit::Circle> circle_of(const std::optional<std::vector<double>> &circle)
{
    if (!circle)
        return std::nullopt;
    return hostkit::Circle{circle->at(0), circle->at(1), circle->at(2), circle->at(3)};
}

// _apply(image, effect, kind, rect, background, crop, palette, progress):
// `kind` is "bilevel", "grey", "indexed", "rgb", "rgba", "cmyk" or (shaped
// runs) "grey+alpha" (the Python side chose it from the dtype, shape,
// palette and mode); `rect`
// (L, T, R, B) inclusive or None for the whole image. Returns the result
// as a new array of the input's kind.
py::array apply(const py::buffer &image, const std::string &effect, const std::string &kind,
                std::optional<std::vector<int64_t>> rect, std::vector<int> background, bool crop,
                std::optional<py::buffer> palette, py::object progress_callable, const ShapeOptions &shape_options,
                std::optional<std::vector<double>> circle)
{
    const hostkit::ShapeRequest shape = shape_request(shape_options);
    static const std::map<std::string, std::pair<int16_t, bool>> kinds = {
        {"bilevel", {FXPIXEL_BILEVEL, false}}, {"grey", {FXPIXEL_GREY, false}}, {"indexed", {FXPIXEL_INDEXED, false}},
        {"rgb", {FXPIXEL_RGB, false}},         {"rgba", {FXPIXEL_RGB, true}},   {"cmyk", {FXPIXEL_CMYK, false}},
        {"grey+alpha", {FXPIXEL_GREY, true}},
    };
    const auto chosen = kinds.find(kind);
    if (chosen == kinds.end())
        raise_value("unknown image kind '" + kind + "'");
    const int16_t pixel_type = chosen->second.first;
    const bool alpha = chosen->second.second;
    const py::buffer_info info = image.request(false);
    if (info.itemsize != 1 || info.ndim < 2 || info.ndim > 3)
        raise_value("the image must be a 2- or 3-dimensional array of 1-byte samples");
    const int wanted_channels = (pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1) + (alpha ? 1 : 0);
    if ((info.ndim == 3 ? info.shape[2] : 1) != wanted_channels)
        raise_value("the image's last dimension does not match its kind");
    if (info.shape[0] <= 0 || info.shape[1] <= 0)
        raise_value("the image is empty: " + std::to_string(info.shape[0]) + " x " + std::to_string(info.shape[1]) +
                    " pixels");
    // The interface's limits, worded once in fxfacts.h.
    const auto too_large = [&](int64_t width, int64_t height, const std::string &what) {
        char why[FX_LIMITS_MESSAGE_SIZE];
        if (fx_check_frame(pixel_type, width, height, why, sizeof why) != FXLIMIT_OK)
            raise_value(what + why);
    };
    if (!shape.sized()) {
        char why[FX_LIMITS_MESSAGE_SIZE];
        if (fx_check_frame(pixel_type, info.shape[1], info.shape[0], why, sizeof why) != FXLIMIT_OK)
            raise_value(std::string("the image has ") + why + hostkit::kShapedSizeHint);
    } else if (std::optional<std::string> problem = hostkit::shaped_size_problem(info.shape[1], info.shape[0]))
        raise_value("the image has " + *problem);

    Source source = read_source(info, pixel_type, alpha);
    if (pixel_type == FXPIXEL_INDEXED) {
        if (!palette)
            raise_value("an indexed image needs its palette");
        const py::buffer_info entries = palette->request(false);
        if (entries.itemsize != 1 || entries.ndim != 2 || entries.shape[1] != 3 || entries.shape[0] < 1 ||
            entries.shape[0] > 256)
            raise_value("the palette must be an N x 3 array of uint8, N from 1 to 256");
        const auto *base = static_cast<const uint8_t *>(entries.ptr);
        for (py::ssize_t i = 0; i < entries.shape[0]; ++i)
            for (py::ssize_t c = 0; c < 3; ++c)
                source.palette.push_back(base[i * entries.strides[0] + c * entries.strides[1]]);
        const size_t count = source.palette.size() / 3;
        for (int32_t y = 0; y < source.height; ++y)
            for (int32_t x = 0; x < source.width; ++x)
                if (*source.at(y, x) >= count)
                    raise_value("the pixel at " + std::to_string(x) + "," + std::to_string(y) + " is index " +
                                std::to_string(*source.at(y, x)) + ", past the palette's " + std::to_string(count) +
                                (count == 1 ? " entry" : " entries"));
    }
    hostkit::Colour colour;
    for (size_t i = 0; i < 3; ++i)
        colour.bytes[i] = static_cast<uint8_t>(background.at(i));
    if (shape.sized())
        return apply_sized(source, static_cast<int>(info.ndim), effect, shape, rectangle_of(rect), circle_of(circle),
                           colour, std::move(progress_callable));
    const hostkit::Rectangle rectangle =
        rectangle_of(rect).value_or(hostkit::Rectangle{0, 0, source.width - 1, source.height - 1});
    std::optional<Moves> moves;
    const hostkit::Canvas canvas = place_run(effect, shape, rectangle, source.width, source.height, crop, moves);
    too_large(canvas.width, canvas.height, "the rectangle " + rectangle.text() + " and the image together span ");

    std::vector<py::ssize_t> result_shape = {canvas.output.height(), canvas.output.width()};
    if (info.ndim == 3)
        result_shape.push_back(wanted_channels);
    py::array result = pixel_type == FXPIXEL_BILEVEL ? py::array(py::dtype("?"), result_shape)
                                                     : py::array(py::dtype::of<uint8_t>(), result_shape);
    Output out{static_cast<int32_t>(result_shape[1]), static_cast<int32_t>(result_shape[0]),
               static_cast<uint8_t *>(result.mutable_data())};
    Progress progress{std::move(progress_callable), std::nullopt, false};
    std::optional<hostkit::Result<hostkit::RunReport>> ran;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> platform(g_platform);
        hostkit::Result<const hostkit::Plugin *> plugin = loaded_plugin(effect);
        if (!plugin)
            ran.emplace(plugin.error());
        else
            ran.emplace(run(*plugin.value(), source, canvas, colour, moves, progress, out));
    }
    finish_run(progress, *ran);
    return result;
}

// A wide array (16-bit or float samples, or channels past the colours and
// alpha), C-contiguous, per pixel the colours, alpha, then the extra
// channels, as the byte planes take it.
struct WideSource {
    hostkit::SampleLayout layout;
    int32_t width = 0, height = 0;
    const uint8_t *data = nullptr;
    size_t channels = 0; // samples a pixel
};

// Takes pixel x's samples from an array row (colours, alpha, extras) to the
// byte planes' rows (colours and extras, alpha apart), or back.
void gather(const WideSource &source, const uint8_t *pixel, uint8_t *colours, uint8_t *alpha, size_t x)
{
    const size_t bytes = hostkit::sample_bytes(source.layout.sample);
    const size_t colour_count = source.channels - (source.layout.alpha ? 1 : 0) - size_t(source.layout.extra_channels);
    const size_t row_channels = colour_count + size_t(source.layout.extra_channels);
    std::memcpy(colours + x * row_channels * bytes, pixel, colour_count * bytes);
    if (source.layout.alpha)
        std::memcpy(alpha + x * bytes, pixel + colour_count * bytes, bytes);
    std::memcpy(colours + (x * row_channels + colour_count) * bytes,
                pixel + (colour_count + (source.layout.alpha ? 1 : 0)) * bytes,
                size_t(source.layout.extra_channels) * bytes);
}

void scatter(const WideSource &source, const uint8_t *colours, const uint8_t *alpha, uint8_t *pixel, size_t x)
{
    const size_t bytes = hostkit::sample_bytes(source.layout.sample);
    const size_t colour_count = source.channels - (source.layout.alpha ? 1 : 0) - size_t(source.layout.extra_channels);
    const size_t row_channels = colour_count + size_t(source.layout.extra_channels);
    std::memcpy(pixel, colours + x * row_channels * bytes, colour_count * bytes);
    if (source.layout.alpha)
        std::memcpy(pixel + colour_count * bytes, alpha + x * bytes, bytes);
    std::memcpy(pixel + (colour_count + (source.layout.alpha ? 1 : 0)) * bytes,
                colours + (x * row_channels + colour_count) * bytes, size_t(source.layout.extra_channels) * bytes);
}

// The byte planes of a wide array on the canvas, the run and the output
// area put back together; as run() for 8-bit arrays.
hostkit::Result<hostkit::RunReport> run_wide(const hostkit::Plugin &plugin, const WideSource &source,
                                             const hostkit::Canvas &canvas, const hostkit::PreciseColour &background,
                                             const std::optional<Moves> &moves, Progress &progress, Output &out)
{
    const hostkit::BytePlanes image_planes(source.layout, source.width);
    const hostkit::BytePlanes out_planes(source.layout, out.width);
    hostkit::FrameLayout base;
    base.pixel_type = source.layout.pixel_type;
    base.width = static_cast<int16_t>(canvas.width);
    base.height = static_cast<int16_t>(canvas.height);
    const std::vector<hostkit::FrameLayout> layouts = image_planes.layouts(base);
    hostkit::Result<std::vector<hostkit::Plane>> made = frames_for(layouts);
    if (!made)
        return made.error();
    std::vector<hostkit::Plane> planes = std::move(made).value();
    std::vector<hostkit::CanvasRows> rows;
    std::vector<hostkit::Colour> backgrounds;
    std::vector<std::vector<uint8_t>> plane_rows, out_rows, lines;
    std::vector<uint8_t *> plane_pointers, out_pointers;
    for (size_t p = 0; p < layouts.size(); ++p) {
        const hostkit::FrameLayout &layout = layouts[p];
        backgrounds.push_back(image_planes.background(p, background));
        rows.emplace_back(canvas, layout.pixel_type, std::vector<uint8_t>{}, backgrounds.back(),
                          image_planes.plane(p).alpha_like);
        plane_rows.emplace_back(hostkit::line_bytes(layout.pixel_type, source.width));
        out_rows.emplace_back(hostkit::line_bytes(layout.pixel_type, out.width));
        lines.emplace_back(hostkit::line_bytes(layout.pixel_type, canvas.width));
        plane_pointers.push_back(plane_rows.back().data());
        out_pointers.push_back(out_rows.back().data());
    }
    const size_t pixel_bytes = source.channels * hostkit::sample_bytes(source.layout.sample);
    std::vector<uint8_t> colours(image_planes.colour_row_bytes()), alpha(image_planes.alpha_row_bytes());
    for (int32_t y = 0; y < canvas.height; ++y) {
        const int32_t image_y = y - canvas.image_y;
        const bool in_image = image_y >= 0 && image_y < canvas.image_height;
        if (in_image) {
            const uint8_t *row = source.data + size_t(image_y) * size_t(source.width) * pixel_bytes;
            for (int32_t x = 0; x < source.width; ++x)
                gather(source, row + size_t(x) * pixel_bytes, colours.data(), alpha.data(), size_t(x));
            image_planes.split(colours.data(), alpha.data(), plane_pointers.data());
        }
        for (size_t p = 0; p < planes.size(); ++p) {
            const uint8_t *row = in_image ? rows[p].place(plane_rows[p].data()) : rows[p].fill_row();
            for (hostkit::Frame *frame : {planes[p].source.get(), planes[p].destination.get()})
                if (hostkit::Result<void> stored = frame->append_row(row); !stored)
                    return stored.error();
        }
    }

    if (hostkit::Result<void> moved = move_sources(moves, planes, rows, canvas.effect); !moved)
        return moved.error();
    hostkit::Result<hostkit::RunReport> ran = hostkit::run_planes(
        plugin, planes, canvas.effect, backgrounds, [&](const hostkit::RunProgress &p) { return progress.report(p); });
    if (!ran || ran->outcome != hostkit::Outcome::Done)
        return ran;

    const hostkit::Rectangle &area = canvas.output;
    std::vector<uint8_t> out_colours(out_planes.colour_row_bytes()), out_alpha(out_planes.alpha_row_bytes());
    std::vector<uint8_t> strip;
    for (int32_t y = 0; y < out.height; ++y) {
        for (size_t p = 0; p < planes.size(); ++p) {
            if (hostkit::Result<void> read =
                    read_moved(moves, canvas, *planes[p].destination, area.top + y, lines[p].data(), strip);
                !read)
                return read.error();
            rows[p].take(lines[p].data(), area.left, out.width, out_rows[p].data());
        }
        out_planes.merge(out_pointers.data(), out_colours.data(), out_alpha.data());
        uint8_t *row = out.pixels + size_t(y) * size_t(out.width) * pixel_bytes;
        for (int32_t x = 0; x < out.width; ++x)
            scatter(source, out_colours.data(), out_alpha.data(), row + size_t(x) * pixel_bytes, size_t(x));
    }
    keep_frames(layouts, std::move(planes));
    return ran;
}

// A shaped run of a wide array (size or filter): its colours and extra
// channels, and its alpha apart, resampled at the array's precision by the
// host library's shaped path; the result a new array of rows x columns of
// the same dtype and channels.
py::array apply_wide_sized(const WideSource &source, const py::dtype &dtype, const std::string &effect,
                           const hostkit::ShapeRequest &shape, const std::optional<hostkit::Rectangle> &rect,
                           const std::optional<hostkit::Circle> &circle, const hostkit::PreciseColour &colour,
                           py::object progress_callable)
{
    const hostkit::StripSide side = strip_side_of(effect);
    const hostkit::Rectangle whole = rect.value_or(hostkit::Rectangle{0, 0, source.width - 1, source.height - 1});
    hostkit::ShapedRequest request =
        take(hostkit::plan_shaped(side, shape, whole, circle, source.width, source.height));
    request.background = colour.bytes;
    request.precise_background = colour;
    std::vector<hostkit::PlaneImage> planes =
        hostkit::planes_of_pixels(source.layout, source.width, source.height, source.data);
    const size_t plane_count = planes.size();
    Progress progress{std::move(progress_callable), std::nullopt, false};
    std::optional<hostkit::Result<std::vector<hostkit::PlaneImage>>> ran;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> platform(g_platform);
        hostkit::Result<const hostkit::Plugin *> plugin = loaded_plugin(effect);
        if (!plugin)
            ran.emplace(plugin.error());
        else
            ran.emplace(hostkit::run_shaped_planes(*plugin.value(), request, whole, std::move(planes),
                                                   [&](size_t plane, const hostkit::RunProgress &report) {
                                                       return progress.report(plane, plane_count, report);
                                                   }));
    }
    finish_shaped(progress, *ran);
    const std::vector<uint8_t> pixels = hostkit::pixels_of_planes(ran->value());
    py::array result(
        dtype, std::vector<py::ssize_t>{request.rows, request.columns, static_cast<py::ssize_t>(source.channels)});
    std::memcpy(result.mutable_data(), pixels.data(), std::min(pixels.size(), static_cast<size_t>(result.nbytes())));
    return result;
}

// _apply_wide(image, effect, kind, extras, rect, background, crop,
// progress, shape, circle): a C-contiguous (H, W, C) array of uint8, uint16 or float32
// samples (the Python side made it so); `kind` "grey", "grey+alpha", "rgb",
// "rgba" or "cmyk" names the first channels, `extras` the channels after
// them; `background` a colour text (#RRGGBB, #RRRRGGGGBBBB, R,G,B decimals).
py::array apply_wide(const py::array &image, const std::string &effect, const std::string &kind, int extras,
                     std::optional<std::vector<int64_t>> rect, const std::string &background, bool crop,
                     py::object progress_callable, const ShapeOptions &shape_options,
                     std::optional<std::vector<double>> circle)
{
    const hostkit::ShapeRequest request = shape_request(shape_options);
    WideSource source;
    if (image.ndim() != 3 || image.shape(0) <= 0 || image.shape(1) <= 0 || image.shape(2) <= 0)
        raise_value("the image must be a non-empty (H, W, C) array");
    const char type = image.dtype().kind();
    const py::ssize_t item = image.dtype().itemsize();
    if (type == 'u' && item == 2)
        source.layout.sample = hostkit::SampleFormat::U16;
    else if (type == 'f' && item == 4)
        source.layout.sample = hostkit::SampleFormat::F32;
    else if (type == 'u' && item == 1)
        source.layout.sample = hostkit::SampleFormat::U8;
    else
        raise_value("a wide image is uint8, uint16 or float32");
    static const std::map<std::string, std::pair<int16_t, bool>> kinds = {
        {"grey", {FXPIXEL_GREY, false}}, {"grey+alpha", {FXPIXEL_GREY, true}}, {"rgb", {FXPIXEL_RGB, false}},
        {"rgba", {FXPIXEL_RGB, true}},   {"cmyk", {FXPIXEL_CMYK, false}},
    };
    const auto chosen = kinds.find(kind);
    if (chosen == kinds.end() || extras < 0)
        raise_value("unknown image kind '" + kind + "'");
    source.layout.pixel_type = chosen->second.first;
    source.layout.alpha = chosen->second.second;
    source.layout.extra_channels = extras;
    const size_t colours = source.layout.pixel_type == FXPIXEL_RGB    ? 3
                           : source.layout.pixel_type == FXPIXEL_CMYK ? 4
                                                                      : 1;
    if (static_cast<size_t>(image.shape(2)) != colours + (source.layout.alpha ? 1 : 0) + size_t(extras))
        raise_value("the image's last dimension does not match its kind");
    const auto too_large = [&](int64_t width, int64_t height, const std::string &what) {
        char why[FX_LIMITS_MESSAGE_SIZE];
        if (fx_check_frame(source.layout.pixel_type, width, height, why, sizeof why) != FXLIMIT_OK)
            raise_value(what + why);
    };
    if (!request.sized()) {
        char why[FX_LIMITS_MESSAGE_SIZE];
        if (fx_check_frame(source.layout.pixel_type, image.shape(1), image.shape(0), why, sizeof why) != FXLIMIT_OK)
            raise_value(std::string("the image has ") + why + hostkit::kShapedSizeHint);
    } else if (std::optional<std::string> problem = hostkit::shaped_size_problem(image.shape(1), image.shape(0))) {
        raise_value("the image has " + *problem);
    }
    // Only now, its size known to fit, is the array made C-contiguous in
    // the machine's byte order (a copy when it is not).
    const py::array data =
        source.layout.sample == hostkit::SampleFormat::U16
            ? py::array(py::array_t<uint16_t, py::array::c_style | py::array::forcecast>::ensure(image))
        : source.layout.sample == hostkit::SampleFormat::F32
            ? py::array(py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(image))
            : py::array(py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(image));
    if (!data)
        throw py::error_already_set();
    const py::buffer_info info = data.request(false);
    source.height = static_cast<int32_t>(info.shape[0]);
    source.width = static_cast<int32_t>(info.shape[1]);
    source.channels = static_cast<size_t>(info.shape[2]);
    source.data = static_cast<const uint8_t *>(info.ptr);
    hostkit::PreciseColour colour;
    if (!hostkit::parse_precise_colour(background, colour))
        raise_value("background takes '#RRGGBB', '#RRRRGGGGBBBB' or three values 0..1, not '" + background + "'");
    if (request.sized())
        return apply_wide_sized(source, data.dtype(), effect, request, rectangle_of(rect), circle_of(circle), colour,
                                std::move(progress_callable));
    const hostkit::Rectangle rectangle =
        rectangle_of(rect).value_or(hostkit::Rectangle{0, 0, source.width - 1, source.height - 1});
    std::optional<Moves> moves;
    const hostkit::Canvas canvas = place_run(effect, request, rectangle, source.width, source.height, crop, moves);
    too_large(canvas.width, canvas.height, "the rectangle " + rectangle.text() + " and the image together span ");

    const std::vector<py::ssize_t> shape = {canvas.output.height(), canvas.output.width(), info.shape[2]};
    py::array result(data.dtype(), shape);
    Output out{static_cast<int32_t>(shape[1]), static_cast<int32_t>(shape[0]),
               static_cast<uint8_t *>(result.mutable_data())};
    Progress progress{std::move(progress_callable), std::nullopt, false};
    std::optional<hostkit::Result<hostkit::RunReport>> ran;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> platform(g_platform);
        hostkit::Result<const hostkit::Plugin *> plugin = loaded_plugin(effect);
        if (!plugin)
            ran.emplace(plugin.error());
        else
            ran.emplace(run_wide(*plugin.value(), source, canvas, colour, moves, progress, out));
    }
    finish_run(progress, *ran);
    return result;
}

// _plugins(): every plug-in file found, as (effect name, module, file);
// a file that does not load is left out.
std::vector<std::tuple<std::string, std::string, std::string>> plugins()
{
    std::vector<std::tuple<std::string, std::string, std::string>> found;
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> platform(g_platform);
    release_kept_frames();
    for (const std::string &path : hostkit::plugin_candidates()) {
        hostkit::Result<hostkit::Plugin> plugin = hostkit::Plugin::load(path);
        if (plugin) {
            const char *module_name = Win16ModuleName(plugin->instance());
            found.emplace_back(plugin->effect_name(), module_name != nullptr ? module_name : "", path);
        }
    }
    return found;
}

// The folder this module was loaded from: the plug-ins and libwin16 lie
// beside it.
std::string own_folder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code code;
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, code);
    return code ? std::string() : self.parent_path().string();
}

} // namespace
} // namespace fxpy

PYBIND11_MODULE(_fxhost, module)
{
    module.doc() = "The native part of fxhost: effects run on arrays through the host library.";
    hostkit::set_own_folder(fxpy::own_folder());
    module.def("_apply", &fxpy::apply, py::arg("image"), py::arg("effect"), py::arg("kind"), py::arg("rect"),
               py::arg("background"), py::arg("crop"), py::arg("palette"), py::arg("progress"), py::arg("shape"),
               py::arg("circle"));
    module.def("_apply_wide", &fxpy::apply_wide, py::arg("image"), py::arg("effect"), py::arg("kind"),
               py::arg("extras"), py::arg("rect"), py::arg("background"), py::arg("crop"), py::arg("progress"),
               py::arg("shape"), py::arg("circle") = py::none());
    module.def("_shape_options", [] {
        std::vector<std::tuple<std::string, std::string, std::string>> options;
        for (const hostkit::ShapeOption &option : hostkit::shape_options())
            options.emplace_back(option.name, option.value, option.help);
        return options;
    });
    module.def("_plugins", &fxpy::plugins);
    module.def("_folders", &hostkit::plugin_folders);
    module.def("_set_errors", [](py::object effect_error, py::object cancelled_error, py::object note) {
        fxpy::g_effect_error = effect_error.release().ptr();
        fxpy::g_cancelled_error = cancelled_error.release().ptr();
        fxpy::g_note = note.release().ptr();
    });
}
