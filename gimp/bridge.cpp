// bridge.cpp: fx-bridge, a GIMP 2.10 plug-in that offers every FX plug-in it
// finds as a GIMP procedure and runs it on the drawable being edited.
//
// At query time each plug-in file the host library finds (beside the
// bridge, in ../lib/fx from there, in the folders of FX_PLUGIN_PATH) is
// loaded in a child process with a time limit and asked its effect's name,
// so that a damaged file or a plug-in that crashes, exits or hangs as it
// loads is skipped rather than taking the bridge down; one procedure is
// registered per effect under Filters > Distorts. A run loads the plug-in
// again, shows its parameters dialog when interactive (with the strip's
// shaping options and a preview beside it), builds frames from the
// drawable's buffer (the selection's bounds, padded with the background
// where they reach past the drawable, or the whole drawable), runs the
// effect through the host library (a second grey run for an alpha channel;
// the strip moved or shaped by the host library as the options ask),
// writes the result to the shadow buffer and merges it through the
// selection with one undo step, or, when its size is not the selection's,
// adds it as a new layer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialog.h"
#include "fx_module.h"
#include "fxfacts.h"
#include "hostkit/byte_planes.h"
#include "hostkit/canvas.h"
#include "hostkit/run.h"
#include "hostkit/shape.h"
#include "hostkit/shaped.h"
#include "shape_controls.h"
#include "shaping.h"
#include "tiles.h"
#ifdef FX_BRIDGE_COUNT_PLATFORM_OBJECTS
#include "win16_testing.h"
#endif

namespace fxgimp {
namespace {

constexpr char kImageTypes[] = "RGB*, GRAY*, INDEXED*";
constexpr char kMenu[] = "<Image>/Filters/Distorts";

#ifdef FX_BRIDGE_COUNT_PLATFORM_OBJECTS
// A test build of the bridge says what the platform holds after each query
// and run: blocks, open files, procedure values, modules and windows.
struct PlatformCounts {
    DWORD blocks = Win16TestLiveBlocks();
    DWORD files = Win16TestOpenFiles();
    DWORD procs = Win16TestLiveProcs();
    DWORD modules = Win16TestLoadedModules();
    DWORD windows = Win16TestLiveWindows();
};
// Taken when the bridge starts, before it loads anything (the platform
// holds a few procedure values of its own from its start).
PlatformCounts g_start;

// What the platform holds beyond its start after the bridge has released
// everything, as a line on stderr.
void report_platform_counts(const char *after)
{
    const PlatformCounts now;
    const long blocks = static_cast<long>(now.blocks) - static_cast<long>(g_start.blocks);
    const long files = static_cast<long>(now.files) - static_cast<long>(g_start.files);
    const long procs = static_cast<long>(now.procs) - static_cast<long>(g_start.procs);
    const long modules = static_cast<long>(now.modules) - static_cast<long>(g_start.modules);
    const long windows = static_cast<long>(now.windows) - static_cast<long>(g_start.windows);
    const bool clean = blocks == 0 && files == 0 && procs == 0 && modules == 0 && windows == 0;
    std::fprintf(stderr,
                 "fx-bridge: after %s: %ld blocks, %ld files, %ld procedure values, %ld modules, %ld windows %s\n",
                 after, blocks, files, procs, modules, windows, clean ? "held" : "left behind");
}
#else
void report_platform_counts(const char *) {}
#endif

#ifdef FX_BRIDGE_TIME_PARTS
// A build for the benchmark says on stderr how long each part of a run
// took, one line per run: "fx-bridge: parts: gegl start 0.120 s, ...".
class PartTimes {
public:
    // The part that ended now, timed from the end of the one before; a
    // part met again (each plane's) adds up.
    void done(const char *part)
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
        for (auto &[name, total] : m_parts)
            if (name == part) {
                total += seconds;
                return;
            }
        m_parts.emplace_back(part, seconds);
    }
    ~PartTimes()
    {
        std::string line;
        for (const auto &[name, seconds] : m_parts) {
            char text[80];
            std::snprintf(text, sizeof text, "%s%s %.3f s", line.empty() ? "" : ", ", name.c_str(), seconds);
            line += text;
        }
        std::fprintf(stderr, "fx-bridge: parts: %s\n", line.c_str());
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, double>> m_parts;
};
#else
struct PartTimes {
    void done(const char *) {}
};
#endif

void query()
{
    static const GimpParamDef kArgs[] = {
        {GIMP_PDB_INT32, const_cast<gchar *>("run-mode"),
         const_cast<gchar *>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar *>("image"), const_cast<gchar *>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar *>("drawable"), const_cast<gchar *>("Input drawable")},
        {GIMP_PDB_STRING, const_cast<gchar *>("size"),
         const_cast<gchar *>("The strip's size AxR (columns x rows; for a wrapping effect the disc's), resampled as a "
                             "new layer; \"\" for the exact effect's size")},
        {GIMP_PDB_STRING, const_cast<gchar *>("filter"),
         const_cast<gchar *>("How a shaped size samples: nearest, linear, cubic or lanczos; \"\" for cubic")},
        {GIMP_PDB_FLOAT, const_cast<gchar *>("start"),
         const_cast<gchar *>("The direction of the strip's first column, degrees clockwise from 3 o'clock")},
        {GIMP_PDB_INT32, const_cast<gchar *>("anticlockwise"),
         const_cast<gchar *>("The strip's directions turn anticlockwise { FALSE, TRUE }")},
        {GIMP_PDB_INT32, const_cast<gchar *>("rim-first"),
         const_cast<gchar *>("The strip's first row is the rim { FALSE, TRUE }")},
        {GIMP_PDB_INT32, const_cast<gchar *>("inner"),
         const_cast<gchar *>("The strip's distances start at this radius (pixels); the strip becomes a new layer")},
    };
    std::set<std::string> offered;
    for (const std::string &path : hostkit::plugin_candidates()) {
        hostkit::Result<std::string> effect_name = probe_effect(path);
        if (!effect_name) {
            std::fprintf(stderr, "fx-bridge: %s; skipped\n", effect_name.error().message.c_str());
            continue;
        }
        const std::string effect = effect_name.value();
        const std::string name = procedure_name_for(effect);
        if (!offered.insert(name).second) {
            std::fprintf(stderr, "fx-bridge: %s: the effect \"%s\" is already offered by another file; skipped\n",
                         path.c_str(), effect.c_str());
            continue;
        }
        const std::string help = "Runs the effect \"" + effect + "\" of the FX plug-in " + path +
                                 " on the selection's bounds of the drawable, or on the whole drawable. "
                                 "The context's background colour fills what the effect has no source for. "
                                 "The image runs at its own precision, each result pixel one of the drawable's or "
                                 "the background (32-bit integer and 64-bit floating point images are refused); "
                                 "an alpha channel is transformed like a grey image.";
        const std::string label = effect + " (FX)...";
        gimp_install_procedure(name.c_str(), effect.c_str(), help.c_str(), "fx-bridge", "fx-bridge", "2026",
                               label.c_str(), kImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(kArgs), 0, kArgs, nullptr);
        gimp_plugin_menu_register(name.c_str(), kMenu);
    }
    report_platform_counts("query");
}

std::optional<hostkit::Plugin> find_module(const std::string &procedure)
{
    // Only the file that answers with the effect asked for is loaded here.
    for (const std::string &path : hostkit::plugin_candidates()) {
        hostkit::Result<std::string> effect = probe_effect(path);
        if (!effect || procedure_name_for(effect.value()) != procedure)
            continue;
        hostkit::Result<hostkit::Plugin> module = load_effect(path);
        if (module && procedure_name_for(module->effect_name()) == procedure)
            return std::move(module).value();
    }
    return std::nullopt;
}

// How a drawable's pixels become frames: the frame's pixel type, the
// format its rows are read and written in, where the alpha is, and for
// samples wider than a byte the byte planes the frames hold.
struct PixelPlan {
    int16_t pixel_type = FXPIXEL_RGB;
    int16_t bytes_per_pixel = 3; // colour samples of a pixel (an 8-bit pixel's colour bytes)
    bool alpha = false;
    const Babl *format = nullptr;
    std::vector<uint8_t> palette;
    // 16-bit and float samples: their channels as the byte planes take
    // them, and whether the colours are linear light (the background is
    // put into the same light).
    std::optional<hostkit::SampleLayout> wide;
    bool linear = false;
    int channels() const { return bytes_per_pixel + (alpha ? 1 : 0); }
    size_t sample_bytes() const { return wide ? hostkit::sample_bytes(wide->sample) : 1; }
    size_t pixel_bytes() const { return static_cast<size_t>(channels()) * sample_bytes(); }
};

// The formats' samples by GIMP's precision: 8-bit images are read as 8-bit
// frames are; 16-bit integers and 32-bit floats as the buffer holds them;
// half floats as 32-bit floats, which hold every half exactly (and the
// result, each sample one of the image's or the background, goes back to
// half exactly). 32-bit integers and 64-bit floats have no exact byte
// planes here and are refused.
enum class Samples { Bytes, Words, Floats, HalfFloats, Refused };

Samples samples_of(GimpPrecision precision)
{
    switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA: return Samples::Bytes;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA: return Samples::Words;
    case GIMP_PRECISION_FLOAT_LINEAR:
    case GIMP_PRECISION_FLOAT_GAMMA: return Samples::Floats;
    case GIMP_PRECISION_HALF_LINEAR:
    case GIMP_PRECISION_HALF_GAMMA: return Samples::HalfFloats;
    default: return Samples::Refused;
    }
}

bool is_linear(GimpPrecision precision)
{
    return precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
           precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
           precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
}

hostkit::Result<PixelPlan> plan_for(gint32 image, gint32 drawable)
{
    PixelPlan plan;
    plan.alpha = gimp_drawable_has_alpha(drawable);
    if (gimp_drawable_is_indexed(drawable)) {
        plan.pixel_type = FXPIXEL_INDEXED;
        plan.bytes_per_pixel = 1;
        // The drawable's own palette format reads and writes indexes (and
        // the alpha byte after each).
        plan.format = gimp_drawable_get_format(drawable);
        gint colours = 0;
        guchar *colormap = gimp_image_get_colormap(image, &colours);
        if (colormap != nullptr)
            plan.palette.assign(colormap, colormap + 3 * std::min(colours, 256));
        g_free(colormap);
        return plan;
    }
    const bool grey = gimp_drawable_is_gray(drawable);
    plan.pixel_type = grey ? FXPIXEL_GREY : FXPIXEL_RGB;
    plan.bytes_per_pixel = grey ? 1 : 3;
    const GimpPrecision precision = gimp_image_get_precision(image);
    plan.linear = is_linear(precision);
    const Samples samples = samples_of(precision);
    if (samples == Samples::Refused) {
        const gchar *name = nullptr;
        gimp_enum_get_value(GIMP_TYPE_PRECISION, precision, nullptr, nullptr, &name, nullptr);
        return hostkit::Error(std::string("images of ") + (name != nullptr ? name : "this") +
                              " precision cannot be run exactly; convert the image to 16-bit integer or 32-bit "
                              "floating point precision (Image > Precision) first");
    }
    if (samples == Samples::Bytes) {
        plan.format =
            grey ? babl_format(plan.alpha ? "Y'A u8" : "Y' u8") : babl_format(plan.alpha ? "R'G'B'A u8" : "R'G'B' u8");
        return plan;
    }
    // The buffer's own format, its channels in their own light and space;
    // half floats as the same channels in 32-bit floats.
    const Babl *own = gimp_drawable_get_format(drawable);
    plan.format = own;
    if (samples == Samples::HalfFloats) {
        std::string encoding = babl_format_get_encoding(own);
        encoding.replace(encoding.rfind(" half"), std::string::npos, " float");
        plan.format = babl_format_with_space(encoding.c_str(), own);
    }
    hostkit::SampleLayout layout;
    layout.pixel_type = plan.pixel_type;
    layout.sample = samples == Samples::Words ? hostkit::SampleFormat::U16 : hostkit::SampleFormat::F32;
    layout.alpha = plan.alpha;
    plan.wide = layout;
    return plan;
}

// The background colour at the image's precision: the context's colour
// (GIMP's colours are perceptual) in the image's light and space, carried
// there as GIMP's own fill carries it.
hostkit::PreciseColour background_for(const PixelPlan &plan, const GimpRGB &colour)
{
    double values[3] = {colour.r, colour.g, colour.b};
    if (!plan.linear)
        return hostkit::PreciseColour::from_values(values);
    const double perceptual[4] = {colour.r, colour.g, colour.b, 1.0};
    GeglColor *gegl = gegl_color_new(nullptr);
    gegl_color_set_pixel(gegl, babl_format_with_space("R'G'B'A double", plan.format), perceptual);
    hostkit::PreciseColour precise;
    if (plan.wide->sample == hostkit::SampleFormat::U16) {
        uint16_t words[3];
        gegl_color_get_pixel(gegl, babl_format_with_space("RGB u16", plan.format), words);
        precise = hostkit::PreciseColour::from_words(words);
    } else {
        float linear[3];
        gegl_color_get_pixel(gegl, babl_format_with_space("RGB float", plan.format), linear);
        for (int c = 0; c < 3; ++c)
            values[c] = linear[c];
        precise = hostkit::PreciseColour::from_values(values);
    }
    g_object_unref(gegl);
    return precise;
}

// A drawable's rows, in the plan's format, as the frames' planes and back:
// an 8-bit pixel's colour bytes and its alpha byte, or the byte planes of
// wider samples (the colours' bytes, then the alpha's).
class PlaneRows {
public:
    PlaneRows(const PixelPlan &plan, int width) : m_plan(plan), m_width(static_cast<size_t>(width))
    {
        if (plan.wide) {
            m_split.emplace(*plan.wide, width);
            m_colours.resize(m_split->colour_row_bytes());
            m_alpha.resize(m_split->alpha_row_bytes());
        }
        hostkit::FrameLayout colours;
        colours.pixel_type = plan.pixel_type;
        for (const hostkit::FrameLayout &layout : layouts(colours))
            m_lines.emplace_back(hostkit::line_bytes(layout.pixel_type, width));
        for (std::vector<uint8_t> &line : m_lines)
            m_pointers.push_back(line.data());
    }

    size_t count() const { return m_split ? m_split->count() : m_plan.alpha ? 2 : 1; }
    // Whether plane p is an opacity plane, filled with 0 outside the image.
    bool alpha_like(size_t p) const { return m_split ? m_split->plane(p).alpha_like : p == 1; }

    std::vector<hostkit::FrameLayout> layouts(const hostkit::FrameLayout &colours) const
    {
        return m_split ? m_split->layouts(colours) : hostkit::plane_layouts(colours, m_plan.alpha);
    }

    // The background colour each plane runs with.
    std::vector<hostkit::Colour> backgrounds(const GimpRGB &colour) const
    {
        if (!m_split) {
            hostkit::Colour bytes;
            gimp_rgb_get_uchar(&colour, &bytes.bytes[0], &bytes.bytes[1], &bytes.bytes[2]);
            return std::vector<hostkit::Colour>(count(), bytes);
        }
        const hostkit::PreciseColour precise = background_for(m_plan, colour);
        std::vector<hostkit::Colour> backgrounds;
        for (size_t p = 0; p < m_split->count(); ++p)
            backgrounds.push_back(m_split->background(p, precise));
        return backgrounds;
    }

    // Takes a row of pixels; writes every plane's line, plane p's to lines[p].
    void split(const uint8_t *pixels, uint8_t *const *lines)
    {
        if (!m_split) {
            for (size_t p = 0; p < count(); ++p)
                split(pixels, p, lines[p]);
            return;
        }
        const uint8_t *colours = pixels;
        if (m_plan.alpha) {
            unweave(pixels);
            colours = m_colours.data();
        }
        m_split->split(colours, m_plan.alpha ? m_alpha.data() : nullptr, lines);
    }

    // Takes a row of pixels; writes plane p's line.
    void split(const uint8_t *pixels, size_t p, uint8_t *line)
    {
        const size_t channels = static_cast<size_t>(m_plan.channels());
        if (!m_split) {
            // Plane 0 is the pixels in the frame's own type; plane 1 the
            // alpha bytes as a grey frame.
            const size_t first = p == 1 ? static_cast<size_t>(m_plan.bytes_per_pixel) : 0;
            const size_t count = p == 1 ? 1 : static_cast<size_t>(m_plan.bytes_per_pixel);
            if (channels == count) {
                std::memcpy(line, pixels, m_width * count);
            } else {
                for (size_t i = 0; i < m_width; ++i)
                    std::memcpy(line + i * count, pixels + i * channels + first, count);
            }
            return;
        }
        const uint8_t *colours = pixels;
        if (m_plan.alpha) {
            unweave(pixels);
            colours = m_colours.data();
        }
        // Plane p straight into the line, the others into rows of their own.
        m_pointers[p] = line;
        m_split->split(colours, m_plan.alpha ? m_alpha.data() : nullptr, m_pointers.data());
        m_pointers[p] = m_lines[p].data();
    }

    // Where merge() takes each plane's line from: the planes' rows are read
    // there first.
    uint8_t *line(size_t p) { return m_lines[p].data(); }

    // Takes every plane's line from line(p); writes the row of pixels.
    void merge(uint8_t *pixels) { merge(m_pointers.data(), pixels); }

    // Takes plane p's line from lines[p]; writes the row of pixels.
    void merge(const uint8_t *const *lines, uint8_t *pixels)
    {
        const size_t channels = static_cast<size_t>(m_plan.channels());
        const auto colour_bytes = static_cast<size_t>(m_plan.bytes_per_pixel);
        if (!m_split) {
            if (!m_plan.alpha) {
                std::memcpy(pixels, lines[0], m_width * colour_bytes);
                return;
            }
            for (size_t i = 0; i < m_width; ++i) {
                std::memcpy(pixels + i * channels, lines[0] + i * colour_bytes, colour_bytes);
                pixels[i * channels + colour_bytes] = lines[1][i];
            }
            return;
        }
        if (!m_plan.alpha) {
            m_split->merge(lines, pixels, nullptr);
            return;
        }
        m_split->merge(lines, m_colours.data(), m_alpha.data());
        weave(pixels);
    }

private:
    // GIMP's pixels hold the alpha after the colours; the byte planes take
    // the colours and the alpha as rows of their own.
    void unweave(const uint8_t *pixels)
    {
        const size_t sample = m_plan.sample_bytes();
        const size_t colours = static_cast<size_t>(m_plan.bytes_per_pixel) * sample;
        for (size_t i = 0; i < m_width; ++i, pixels += colours + sample) {
            std::memcpy(m_colours.data() + i * colours, pixels, colours);
            std::memcpy(m_alpha.data() + i * sample, pixels + colours, sample);
        }
    }
    void weave(uint8_t *pixels) const
    {
        const size_t sample = m_plan.sample_bytes();
        const size_t colours = static_cast<size_t>(m_plan.bytes_per_pixel) * sample;
        for (size_t i = 0; i < m_width; ++i, pixels += colours + sample) {
            std::memcpy(pixels, m_colours.data() + i * colours, colours);
            std::memcpy(pixels + colours, m_alpha.data() + i * sample, sample);
        }
    }

    const PixelPlan &m_plan;
    size_t m_width;
    std::optional<hostkit::BytePlanes> m_split;
    std::vector<uint8_t> m_colours, m_alpha;   // a wide row's colours and alpha
    std::vector<std::vector<uint8_t>> m_lines; // a line of each plane
    std::vector<uint8_t *> m_pointers;         // to them
};

// Each plane's rows (`height` rows of `width` pixels in the plane's line
// layout) merged into rows of pixels in the plan's format.
std::vector<uint8_t> merge_planes(const PixelPlan &plan, const std::vector<std::vector<uint8_t>> &planes, int width,
                                  size_t height)
{
    PlaneRows rows(plan, width);
    hostkit::FrameLayout colours;
    colours.pixel_type = plan.pixel_type;
    const std::vector<hostkit::FrameLayout> layouts = rows.layouts(colours);
    const size_t row_bytes = static_cast<size_t>(width) * plan.pixel_bytes();
    std::vector<uint8_t> pixels(row_bytes * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t p = 0; p < planes.size(); ++p) {
            const size_t bytes = hostkit::line_bytes(layouts[p].pixel_type, width);
            std::memcpy(rows.line(p), planes[p].data() + y * bytes, bytes);
        }
        rows.merge(pixels.data() + y * row_bytes);
    }
    return pixels;
}

// Progress of one or two runs through GIMP's progress bar, updated at
// whole percents (each update is a message to GIMP).
class Progress {
public:
    // A preview's runs (`shown` false) show no progress: GIMP would open a
    // progress window over the dialog.
    Progress(const std::string &label, int runs, bool shown = true) : m_runs(runs), m_shown(shown)
    {
        if (m_shown)
            gimp_progress_init(label.c_str());
    }
    ~Progress()
    {
        if (m_shown)
            gimp_progress_update(1.0);
    }
    void begin_run(int run) { m_run = run; }
    void report(int16_t position, int16_t scale)
    {
        const double within = scale > 0 ? static_cast<double>(position) / scale : 0.0;
        const int percent = static_cast<int>((m_run + within) / m_runs * 100.0);
        if (percent != m_percent && m_shown) {
            m_percent = percent;
            gimp_progress_update(percent / 100.0);
        }
    }

private:
    int m_runs;
    bool m_shown;
    int m_run = 0;
    int m_percent = -1;
};

// What a run made: pixels in the drawable's format over `area` (drawable
// coordinates), for the drawable itself or for a new layer over that area;
// or, when `in_shadow`, the same already written to the drawable's shadow
// buffer.
struct Outcome {
    hostkit::Rectangle area;
    std::vector<uint8_t> pixels;
    bool new_layer = false;
    bool in_shadow = false;
    bool empty() const { return pixels.empty() && !in_shadow; }
};

// Where the rows of an outcome for the drawable itself go: kept in the
// outcome's pixels, or written to the shadow buffer as they are merged.
enum class Delivery { Pixels, Shadow };

// The rectangle the run is asked for, in drawable coordinates: the
// selection's bounds, which may reach past the drawable, or the whole
// drawable.
hostkit::Rectangle selected_rectangle(gint32 image, gint32 drawable)
{
    gboolean non_empty = FALSE;
    gint x1 = 0, y1 = 0, x2 = 0, y2 = 0, offset_x = 0, offset_y = 0;
    gimp_selection_bounds(image, &non_empty, &x1, &y1, &x2, &y2);
    if (!non_empty)
        return {0, 0, gimp_drawable_width(drawable) - 1, gimp_drawable_height(drawable) - 1};
    gimp_drawable_offsets(drawable, &offset_x, &offset_y);
    return {x1 - offset_x, y1 - offset_y, x2 - offset_x - 1, y2 - offset_y - 1};
}

// The context's background colour.
GimpRGB background_colour()
{
    GimpRGB background;
    gimp_context_get_background(&background);
    return background;
}

// Everything a run needs to know of the drawable and the options.
struct RunInput {
    const hostkit::Plugin *module = nullptr;
    gint32 image = 0, drawable = 0;
    PixelPlan plan;
    hostkit::Rectangle rect; // the selection's bounds in drawable coordinates
    int32_t width = 0, height = 0;
    GimpRGB background_rgb{};   // the context's, which each plane takes at its precision
    hostkit::Colour background; // its bytes, for an 8-bit image's planes
    hostkit::ShapeRequest shape;
    hostkit::StripSide side = hostkit::StripSide::Writes;
    // A wide image with a selection: the bridge merges the result itself
    // where the selection is whole or empty (store_outcome).
    bool exact_merge = false;
};

// The exact effect on the canvas of the selection's bounds: the part of the
// drawable inside them, padded with each plane's background where they
// reach past it, the strip's exact moves made around the run. The result is
// the part inside the drawable, or, when the inner radius changes the
// strip's height, the strip alone for a new layer.
hostkit::Result<Outcome> run_exact(const RunInput &in, Progress &progress, PartTimes &parts, Delivery delivery)
{
    const PixelPlan &plan = in.plan;
    hostkit::Rectangle rect = in.rect;
    const bool moved = in.shape.any();
    // The wrapping effect reads the distances below the inner radius from
    // rows above the user's strip, which the move fills.
    if (moved && in.side == hostkit::StripSide::Reads)
        rect.top -= 2 * in.shape.inner;
    const bool new_layer = in.shape.inner != 0;
    // Only the drawable's part inside the rectangle is read.
    const hostkit::Rectangle part = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, in.width - 1),
                                     std::min(rect.bottom, in.height - 1)};
    if (part.empty())
        return Outcome{}; // the selection misses the drawable: nothing to do
    const hostkit::Rectangle local = {rect.left - part.left, rect.top - part.top, rect.right - part.left,
                                      rect.bottom - part.top};
    hostkit::Result<hostkit::Canvas> placed =
        hostkit::place(local, static_cast<int32_t>(part.width()), static_cast<int32_t>(part.height()),
                       new_layer ? hostkit::Crop::Yes : hostkit::Crop::No);
    if (!placed)
        return placed.error();
    hostkit::Canvas canvas = placed.value();
    char why[FX_LIMITS_MESSAGE_SIZE];
    if (fx_check_frame(plan.pixel_type, canvas.width, canvas.height, why, sizeof why) != FXLIMIT_OK)
        return hostkit::Error(std::string("the area has ") + why);
    std::optional<hostkit::StripMove> move;
    if (moved) {
        std::vector<std::string> notes;
        hostkit::Result<hostkit::StripMove> planned = hostkit::plan_move(
            in.shape, static_cast<int32_t>(canvas.effect.width()), static_cast<int32_t>(canvas.effect.height()), notes);
        if (!planned)
            return planned.error();
        for (const std::string &text : notes)
            std::fprintf(stderr, "fx-bridge: %s\n", text.c_str());
        move = planned.value();
        if (in.side == hostkit::StripSide::Writes)
            canvas.output.top += move->inner_rows;
    }

    const size_t pixel_bytes = plan.pixel_bytes();
    const auto part_width = static_cast<int>(part.width());
    // The drawable's rows arrive on the reader's thread while the first
    // plane's source frame is built.
    GeglBuffer *buffer = gimp_drawable_get_buffer(in.drawable);
    std::optional<TileReader> reader;
    reader.emplace(buffer, plan.format, pixel_bytes,
                   GeglRectangle{part.left, part.top, part_width, static_cast<int>(part.height())});
    g_object_unref(buffer);

    // Every line resident: a GIMP drawable is already in memory, so there
    // is nothing to gain from paging.
    hostkit::FrameLayout colours;
    colours.pixel_type = plan.pixel_type;
    colours.width = static_cast<int16_t>(canvas.width);
    colours.height = static_cast<int16_t>(canvas.height);
    colours.palette = plan.palette;
    PlaneRows rows(plan, part_width);
    const std::vector<hostkit::FrameLayout> layouts = rows.layouts(colours);
    const std::vector<hostkit::Colour> backgrounds = rows.backgrounds(in.background_rgb);
    const hostkit::Rectangle &output = canvas.output;
    const auto out_width = static_cast<int>(output.width());
    const auto out_height = static_cast<size_t>(output.height());
    Outcome outcome;
    outcome.new_layer = new_layer;
    outcome.area = {part.left - canvas.image_x + output.left, part.top - canvas.image_y + output.top,
                    part.left - canvas.image_x + output.right, part.top - canvas.image_y + output.bottom};
    // The output rows of each plane but the last; the last plane's are
    // merged with them straight from its destination frame.
    std::vector<std::vector<uint8_t>> results(layouts.size());
    // The image's rows of each plane after the first, split from the
    // drawable's rows with the first plane's.
    std::vector<std::vector<uint8_t>> held(layouts.size());
    for (size_t plane = 1; plane < layouts.size(); ++plane)
        held[plane].resize(hostkit::line_bytes(layouts[plane].pixel_type, part_width) *
                           static_cast<size_t>(canvas.image_height));
    std::vector<uint8_t *> split_lines(layouts.size());
    // A plane at a time, its frames gone once its rows are taken.
    for (size_t plane = 0; plane < layouts.size(); ++plane) {
        const int16_t type = layouts[plane].pixel_type;
        hostkit::CanvasRows canvas_rows(canvas, type, plan.palette, backgrounds[plane], rows.alpha_like(plane));
        // The destination first: its memory is filled while the first
        // rows are still being read.
        auto destination = hostkit::Frame::create_filled(layouts[plane], 0);
        if (!destination)
            return destination.error();
        auto source = hostkit::Frame::begin(layouts[plane]);
        if (!source)
            return source.error();
        const size_t image_bytes = hostkit::line_bytes(type, canvas.image_width);
        std::vector<uint8_t> image_row(image_bytes);
        for (int32_t y = 0; y < canvas.height; ++y) {
            const int32_t image_y = y - canvas.image_y;
            hostkit::Result<void> stored;
            if (image_y < 0 || image_y >= canvas.image_height) {
                stored = source.value()->append_row(canvas_rows.fill_row());
            } else if (plane > 0) {
                const uint8_t *kept = held[plane].data() + static_cast<size_t>(image_y) * image_bytes;
                stored = source.value()->append_row(canvas.is_image() ? kept : canvas_rows.place(kept));
            } else {
                // The first plane's row straight into the frame's line (or
                // its place in the canvas row), the others' kept.
                hostkit::Result<uint8_t *> line = canvas.is_image() ? source.value()->next_row() : nullptr;
                if (!line)
                    return line.error();
                uint8_t *area = canvas_rows.image_area();
                split_lines[0] = canvas.is_image() ? line.value() : area != nullptr ? area : image_row.data();
                for (size_t p = 1; p < layouts.size(); ++p)
                    split_lines[p] = held[p].data() + static_cast<size_t>(image_y) *
                                                          hostkit::line_bytes(layouts[p].pixel_type, part_width);
                rows.split(reader->row(image_y), split_lines.data());
                stored = canvas.is_image() ? source.value()->end_row()
                                           : source.value()->append_row(canvas_rows.place(split_lines[0]));
            }
            if (!stored)
                return stored.error();
        }
        reader.reset(); // the drawable's rows are all split
        // A plane's kept rows become its output rows' memory.
        results[plane] = std::move(held[plane]);
        if (move && in.side == hostkit::StripSide::Reads) {
            if (hostkit::Result<void> rearranged =
                    hostkit::move_into_plugin_strip(*source.value(), canvas.effect, *move, canvas_rows.fill_pixel());
                !rearranged)
                return rearranged.error();
        }
        std::vector<hostkit::Plane> one(1);
        one[0] = {std::move(source).value(), std::move(destination).value()};
        parts.done("rows into frames");
        progress.begin_run(static_cast<int>(plane));
        hostkit::Result<hostkit::RunReport> ran = hostkit::run_planes(
            *in.module, one, canvas.effect, backgrounds[plane], [&](const hostkit::RunProgress &report) {
                progress.report(report.position, report.scale);
                return true;
            });
        if (!ran)
            return ran.error();
        if (ran->outcome != hostkit::Outcome::Done)
            return hostkit::run_failure("the plug-in could not provide a line of a frame");
        parts.done("effect");
        // The destination's output rows, the unwrapped strip's columns and
        // rows gathered from the effect's.
        hostkit::Frame &result = *one[0].destination;
        const hostkit::Rectangle &effect = canvas.effect;
        const size_t line_bytes = hostkit::line_bytes(type, canvas.width);
        std::vector<uint8_t> line(line_bytes), strip_line(line_bytes);
        const size_t bytes = hostkit::pixel_bytes(type);
        const size_t out_bytes = hostkit::line_bytes(type, out_width);
        // Row y of the destination from the output's left column.
        const auto output_row = [&](int32_t y) -> hostkit::Result<const uint8_t *> {
            const bool gathered =
                move && in.side == hostkit::StripSide::Writes && y >= effect.top && y <= effect.bottom;
            const uint8_t *resident = gathered ? nullptr : result.resident_row(static_cast<int16_t>(y));
            if (resident == nullptr) {
                if (hostkit::Result<void> got = result.read_row(static_cast<int16_t>(y), line.data()); !got)
                    return got.error();
                resident = line.data();
            }
            if (gathered) {
                const auto from =
                    static_cast<int16_t>(effect.top + move->plugin_row(y - effect.top - move->inner_rows));
                if (hostkit::Result<void> got = result.read_row(from, strip_line.data()); !got)
                    return got.error();
                hostkit::gather_columns(*move, type, strip_line.data(), effect.left, line.data(), effect.left);
            }
            return resident + static_cast<size_t>(output.left) * bytes;
        };
        if (plane + 1 < layouts.size()) {
            results[plane].resize(out_bytes * out_height);
            for (int32_t y = output.top; y <= output.bottom; ++y) {
                hostkit::Result<const uint8_t *> row = output_row(y);
                if (!row)
                    return row.error();
                std::memcpy(results[plane].data() + static_cast<size_t>(y - output.top) * out_bytes, row.value(),
                            out_bytes);
            }
            continue;
        }
        // The last plane: every plane's rows merged into the drawable's
        // pixels, kept or written to the shadow buffer a band at a time
        // on the writer's thread.
        PlaneRows merger(plan, out_width);
        const size_t out_row_bytes = static_cast<size_t>(out_width) * pixel_bytes;
        std::optional<ShadowWriter> writer;
        if (delivery == Delivery::Shadow && !new_layer) {
            GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(in.drawable);
            writer.emplace(shadow, plan.format, pixel_bytes,
                           GeglRectangle{outcome.area.left, outcome.area.top, out_width, static_cast<int>(out_height)});
            g_object_unref(shadow);
        } else {
            outcome.pixels.resize(out_row_bytes * out_height);
        }
        std::vector<const uint8_t *> lines(layouts.size());
        for (int32_t y = output.top; y <= output.bottom; ++y) {
            const auto out_y = static_cast<size_t>(y - output.top);
            for (size_t p = 0; p < plane; ++p)
                lines[p] = results[p].data() + out_y * hostkit::line_bytes(layouts[p].pixel_type, out_width);
            hostkit::Result<const uint8_t *> row = output_row(y);
            if (!row)
                return row.error();
            lines[plane] = row.value();
            merger.merge(lines.data(),
                         writer ? writer->row(static_cast<int>(out_y)) : outcome.pixels.data() + out_y * out_row_bytes);
        }
        if (writer) {
            writer->finish();
            outcome.in_shadow = true;
        }
    }
    return outcome;
}

// A shaped run's progress, its runs counted as parts of the one plane.
bool report_shaped(Progress &progress, const hostkit::RunProgress &report)
{
    if (report.scale > 0 && report.planes > 0)
        progress.report(static_cast<int16_t>((static_cast<int64_t>(report.plane) * report.scale + report.position) /
                                             static_cast<int64_t>(report.planes)),
                        report.scale);
    return true;
}

// The shaped run (a size or a filter): the whole drawable's planes handed
// to the host library, which resamples the selection's circle (or, for the
// wrapping effect, the selection's strip) around the exact effect; the
// result is a new layer of the size asked at the selection's corner.
hostkit::Result<Outcome> run_sized(const RunInput &in, Progress &progress, PartTimes &parts)
{
    const PixelPlan &plan = in.plan;
    if (plan.pixel_type == FXPIXEL_INDEXED)
        return hostkit::Error("a shaped size resamples colours, which an indexed image cannot hold: convert the "
                              "image to RGB (Image > Mode > RGB) first");
    const hostkit::Rectangle &rect = in.rect;
    if (rect.right < 0 || rect.bottom < 0 || rect.left >= in.width || rect.top >= in.height)
        return Outcome{};
    const size_t pixel_bytes = plan.pixel_bytes();
    const auto width = static_cast<size_t>(in.width);
    std::vector<uint8_t> pixels(width * pixel_bytes * static_cast<size_t>(in.height));
    GeglBuffer *buffer = gimp_drawable_get_buffer(in.drawable);
    const GeglRectangle whole = {0, 0, in.width, in.height};
    gegl_buffer_get(buffer, &whole, 1.0, plan.format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    parts.done("rows read");

    const int32_t columns = in.shape.columns != 0 ? in.shape.columns : static_cast<int32_t>(rect.width());
    const int32_t rows = in.shape.rows != 0 ? in.shape.rows : static_cast<int32_t>(rect.height());
    Outcome outcome;
    outcome.new_layer = true;
    outcome.area = {rect.left, rect.top, rect.left + columns - 1, rect.top + rows - 1};
    if (plan.wide) {
        // 16-bit and float samples are resampled at their precision: the
        // colours and the alpha as planes of the buffer's own samples.
        hostkit::Result<hostkit::ShapedRequest> planned =
            hostkit::plan_shaped(in.side, in.shape, rect, std::nullopt, in.width, in.height);
        if (!planned)
            return planned.error();
        hostkit::ShapedRequest request = planned.value();
        request.background = in.background;
        request.precise_background = background_for(plan, in.background_rgb);
        size_t run = 0;
        progress.begin_run(0);
        hostkit::Result<std::vector<hostkit::PlaneImage>> shaped = hostkit::run_shaped_planes(
            *in.module, request, rect, hostkit::planes_of_pixels(*plan.wide, in.width, in.height, pixels.data()),
            [&](size_t plane, const hostkit::RunProgress &report) {
                if (plane != run)
                    progress.begin_run(static_cast<int>(run = plane));
                return report_shaped(progress, report);
            });
        if (!shaped)
            return shaped.error();
        parts.done("effect");
        outcome.pixels = hostkit::pixels_of_planes(shaped.value());
        return outcome;
    }
    PlaneRows plane_rows(plan, in.width);
    hostkit::FrameLayout colours;
    colours.pixel_type = plan.pixel_type;
    const std::vector<hostkit::FrameLayout> layouts = plane_rows.layouts(colours);
    std::vector<std::vector<uint8_t>> results(layouts.size());
    for (size_t plane = 0; plane < layouts.size(); ++plane) {
        hostkit::PlaneImage image{layouts[plane].pixel_type, in.width, in.height, {}};
        const size_t bytes = hostkit::pixel_bytes(image.pixel_type);
        image.pixels.resize(width * bytes * static_cast<size_t>(in.height));
        for (int32_t y = 0; y < in.height; ++y)
            plane_rows.split(pixels.data() + static_cast<size_t>(y) * width * pixel_bytes, plane,
                             image.pixels.data() + static_cast<size_t>(y) * width * bytes);
        hostkit::ShapedRequest request;
        request.side = in.side;
        if (in.side == hostkit::StripSide::Writes) {
            // The exact effect's circle: its centre pixel, the rectangle's half-sides.
            request.circle = {static_cast<double>(rect.left + rect.width() / 2),
                              static_cast<double>(rect.top + rect.height() / 2), static_cast<double>(rect.width()) / 2,
                              static_cast<double>(rect.height()) / 2};
        } else {
            // The wrapping effect reads the selection's strip, the background
            // (or no opacity) where it leaves the drawable.
            hostkit::PlaneImage strip{
                image.pixel_type, static_cast<int32_t>(rect.width()), static_cast<int32_t>(rect.height()), {}};
            const std::vector<uint8_t> fill =
                plane == 0 ? hostkit::background_pixel(strip.pixel_type, {}, in.background) : std::vector<uint8_t>{0};
            strip.pixels.resize(static_cast<size_t>(strip.width) * bytes * static_cast<size_t>(strip.height));
            for (int32_t y = 0; y < strip.height; ++y)
                for (int32_t x = 0; x < strip.width; ++x) {
                    const int32_t ix = rect.left + x, iy = rect.top + y;
                    const bool inside = ix >= 0 && iy >= 0 && ix < in.width && iy < in.height;
                    std::memcpy(&strip.pixels[(static_cast<size_t>(y) * strip.width + x) * bytes],
                                inside ? &image.pixels[(static_cast<size_t>(iy) * width + ix) * bytes] : fill.data(),
                                bytes);
                }
            image = std::move(strip);
        }
        request.columns = columns;
        request.rows = rows;
        request.filter = in.shape.filter.value_or(hostkit::Filter::Cubic);
        request.moves = in.shape;
        request.background = in.background;
        request.alpha_plane = plane == 1;
        progress.begin_run(static_cast<int>(plane));
        hostkit::Result<hostkit::PlaneImage> shaped =
            hostkit::run_shaped(*in.module, request, image,
                                [&](const hostkit::RunProgress &report) { return report_shaped(progress, report); });
        if (!shaped)
            return shaped.error();
        parts.done("effect");
        if (shaped->pixel_type != image.pixel_type ||
            shaped->pixels.size() < hostkit::line_bytes(image.pixel_type, columns) * static_cast<size_t>(rows))
            return hostkit::run_failure("the shaped run gave a strip of another size or pixel type");
        results[plane] = std::move(shaped->pixels);
    }
    outcome.pixels = merge_planes(plan, results, columns, static_cast<size_t>(rows));
    return outcome;
}

// The run for the drawable (`for_drawable`: with progress, an outcome for
// the drawable itself written to its shadow buffer as it is merged unless
// the bridge merges it through the selection itself) or for the preview.
hostkit::Result<Outcome> run_effect(const RunInput &in, PartTimes &parts, bool for_drawable = true)
{
    // A shaped run of wide samples runs the colours and the alpha, not byte planes.
    const size_t runs = in.shape.sized() && in.plan.wide ? (in.plan.alpha ? 2 : 1) : PlaneRows(in.plan, 1).count();
    Progress progress(in.module->effect_name(), static_cast<int>(runs), for_drawable);
    const Delivery delivery = for_drawable && !in.exact_merge ? Delivery::Shadow : Delivery::Pixels;
    return in.shape.sized() ? run_sized(in, progress, parts) : run_exact(in, progress, parts, delivery);
}

hostkit::Result<RunInput> run_input(const hostkit::Plugin &module, gint32 image, gint32 drawable,
                                    const ShapeSettings &settings)
{
    RunInput in;
    in.module = &module;
    in.image = image;
    in.drawable = drawable;
    hostkit::Result<PixelPlan> plan = plan_for(image, drawable);
    if (!plan)
        return plan.error();
    in.plan = std::move(plan).value();
    in.rect = selected_rectangle(image, drawable);
    in.width = gimp_drawable_width(drawable);
    in.height = gimp_drawable_height(drawable);
    in.background_rgb = background_colour();
    gimp_rgb_get_uchar(&in.background_rgb, &in.background.bytes[0], &in.background.bytes[1], &in.background.bytes[2]);
    hostkit::Result<hostkit::ShapeRequest> shape = settings.request();
    if (!shape)
        return shape.error();
    in.shape = shape.value();
    in.exact_merge = in.plan.wide.has_value() && !gimp_selection_is_empty(image);
    if (in.shape.any()) {
        hostkit::Result<hostkit::StripSide> side = hostkit::strip_side(module);
        if (!side)
            return side.error();
        in.side = side.value();
    }
    return in;
}

// The result of a wide image (in the shadow buffer and in `result`, over
// `rect` of the drawable) merged through the selection: GIMP's merge, which
// records the undo step, composites in floating point and so rounds wide
// samples, so afterwards every pixel the selection holds wholly is set to
// the result's and every pixel it leaves out to the original's, bit for
// bit; a partly selected pixel keeps GIMP's blend.
void merge_exactly(const RunInput &in, const GeglRectangle &rect, const std::vector<uint8_t> &result)
{
    const size_t count = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    const size_t bytes = in.plan.pixel_bytes();
    gint offset_x = 0, offset_y = 0;
    gimp_drawable_offsets(in.drawable, &offset_x, &offset_y);
    std::vector<float> mask(count);
    GeglBuffer *selection = gimp_drawable_get_buffer(gimp_image_get_selection(in.image));
    const GeglRectangle in_image = {rect.x + offset_x, rect.y + offset_y, rect.width, rect.height};
    gegl_buffer_get(selection, &in_image, 1.0, babl_format("Y float"), mask.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(selection);
    const bool partly = std::any_of(mask.begin(), mask.end(), [](float m) { return m > 0.0f && m < 1.0f; });

    std::vector<uint8_t> original(count * bytes);
    GeglBuffer *buffer = gimp_drawable_get_buffer(in.drawable);
    gegl_buffer_get(buffer, &rect, 1.0, in.plan.format, original.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    gimp_drawable_merge_shadow(in.drawable, TRUE);

    // What GIMP's merge made, for the partly selected pixels.
    std::vector<uint8_t> pixels(count * bytes);
    buffer = gimp_drawable_get_buffer(in.drawable);
    if (partly)
        gegl_buffer_get(buffer, &rect, 1.0, in.plan.format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *from = mask[i] >= 1.0f ? &result[i * bytes] : mask[i] <= 0.0f ? &original[i * bytes] : nullptr;
        if (from != nullptr)
            std::memcpy(&pixels[i * bytes], from, bytes);
    }
    gegl_buffer_set(buffer, &rect, 0, in.plan.format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
    // The tiles to GIMP now, before the calls that follow read the drawable.
    gegl_buffer_flush(buffer);
    g_object_unref(buffer);
}

// The outcome into the drawable through the selection, with one undo step,
// or as a new layer above it over the outcome's area.
void store_outcome(const RunInput &in, const Outcome &outcome, PartTimes &parts)
{
    const hostkit::Rectangle &area = outcome.area;
    const auto width = static_cast<int>(area.width()), height = static_cast<int>(area.height());
    if (!outcome.new_layer) {
        const GeglRectangle rect = {area.left, area.top, width, height};
        if (!outcome.in_shadow) {
            GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(in.drawable);
            gegl_buffer_set(shadow, &rect, 0, in.plan.format, outcome.pixels.data(), GEGL_AUTO_ROWSTRIDE);
            // Every tile with GIMP before it merges the shadow buffer.
            gegl_buffer_flush(shadow);
            g_object_unref(shadow);
        }
        parts.done("shadow buffer");
        if (in.exact_merge)
            merge_exactly(in, rect, outcome.pixels);
        else
            gimp_drawable_merge_shadow(in.drawable, TRUE);
        gimp_drawable_update(in.drawable, area.left, area.top, width, height);
        parts.done("merge");
        return;
    }
    gint offset_x = 0, offset_y = 0;
    gimp_drawable_offsets(in.drawable, &offset_x, &offset_y);
    gimp_image_undo_group_start(in.image);
    const gint32 layer = gimp_layer_new(in.image, in.module->effect_name().c_str(), width, height,
                                        gimp_drawable_type(in.drawable), 100.0, GIMP_LAYER_MODE_NORMAL);
    const bool is_layer = gimp_item_is_layer(in.drawable);
    gimp_image_insert_layer(in.image, layer, is_layer ? gimp_item_get_parent(in.drawable) : 0,
                            is_layer ? gimp_image_get_item_position(in.image, in.drawable) : -1);
    gimp_layer_set_offsets(layer, offset_x + area.left, offset_y + area.top);
    GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
    const GeglRectangle rect = {0, 0, width, height};
    gegl_buffer_set(buffer, &rect, 0, in.plan.format, outcome.pixels.data(), GEGL_AUTO_ROWSTRIDE);
    gegl_buffer_flush(buffer);
    g_object_unref(buffer);
    gimp_drawable_update(layer, 0, 0, width, height);
    gimp_image_set_active_layer(in.image, layer);
    gimp_image_undo_group_end(in.image);
    parts.done("new layer");
}

#ifdef FX_BRIDGE_TIME_PARTS
// The benchmark's floor, after the run: the outcome's tiles fetched from
// GIMP and sent to the shadow buffer again with nothing else done, as a
// line on stderr ("fx-bridge: tiles: in 0.120 s, out 0.110 s").
void time_tile_traffic(const RunInput &in, const Outcome &outcome)
{
    if (outcome.new_layer || outcome.empty())
        return;
    const hostkit::Rectangle &area = outcome.area;
    const GeglRectangle rect = {area.left, area.top, static_cast<int>(area.width()), static_cast<int>(area.height())};
    std::vector<uint8_t> pixels(static_cast<size_t>(rect.width) * rect.height * in.plan.pixel_bytes());
    const auto start = std::chrono::steady_clock::now();
    GeglBuffer *buffer = gimp_drawable_get_buffer(in.drawable);
    gegl_buffer_get(buffer, &rect, 1.0, in.plan.format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    const auto read = std::chrono::steady_clock::now();
    buffer = gimp_drawable_get_shadow_buffer(in.drawable);
    gegl_buffer_set(buffer, &rect, 0, in.plan.format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
    gegl_buffer_flush(buffer);
    g_object_unref(buffer);
    const auto written = std::chrono::steady_clock::now();
    std::fprintf(stderr, "fx-bridge: tiles: in %.3f s, out %.3f s\n",
                 std::chrono::duration<double>(read - start).count(),
                 std::chrono::duration<double>(written - read).count());
}
#else
void time_tile_traffic(const RunInput &, const Outcome &) {}
#endif

// The shaping settings kept for Repeat, under the procedure's name and this.
constexpr char kShapingKey[] = "-shaping";

ShapeSettings kept_shaping(const std::string &procedure)
{
    const std::string key = procedure + kShapingKey;
    const gint size = gimp_get_data_size(key.c_str());
    if (size <= 0)
        return {};
    std::string text(static_cast<size_t>(size), '\0');
    gimp_get_data(key.c_str(), text.data());
    return ShapeSettings::from_text(text);
}

void keep_shaping(const std::string &procedure, const ShapeSettings &settings)
{
    // One byte at least: GIMP keeps no empty data.
    const std::string text = settings.text() + "\n";
    gimp_set_data((procedure + kShapingKey).c_str(), text.data(), static_cast<guint32>(text.size()));
}

// The extra parameters after the standard three, in their order.
ShapeSettings shaping_from_parameters(gint nparams, const GimpParam *param)
{
    ShapeSettings settings;
    const auto text = [&](int i) {
        return nparams > i && param[i].data.d_string != nullptr ? std::string(param[i].data.d_string) : std::string();
    };
    settings.size = text(3);
    settings.filter = text(4);
    settings.start = nparams > 5 ? param[5].data.d_float : 0.0;
    settings.anticlockwise = nparams > 6 && param[6].data.d_int32 != 0;
    settings.rim_first = nparams > 7 && param[7].data.d_int32 != 0;
    settings.inner = nparams > 8 ? param[8].data.d_int32 : 0;
    return settings;
}

// The preview beside the dialog: the drawable as it would be after the run
// with the controls' settings (a new layer's result drawn over it at its
// place), computed again when a setting changes.
class ResultPreview {
public:
    ResultPreview(const hostkit::Plugin &module, gint32 image, gint32 drawable)
        : m_module(module), m_image(image), m_drawable(drawable)
    {
        m_widget = gimp_drawable_preview_new_from_drawable_id(drawable);
        g_signal_connect(m_widget, "invalidated", G_CALLBACK(on_invalidated), this);
    }
    GtkWidget *widget() const { return m_widget; }
    void follow(const ShapeSettings &settings)
    {
        m_settings = settings;
        gimp_preview_invalidate(GIMP_PREVIEW(m_widget));
    }

private:
    static void on_invalidated(GimpPreview *preview, gpointer self)
    {
        static_cast<ResultPreview *>(self)->draw(preview);
    }

    void draw(GimpPreview *preview)
    {
        if (!m_shown || !(m_shown_settings == m_settings))
            compute();
        gint x = 0, y = 0, width = 0, height = 0;
        gimp_preview_get_position(preview, &x, &y);
        gimp_preview_get_size(preview, &width, &height);
        const int channels = m_plan.channels();
        const auto stride = static_cast<size_t>(m_width) * channels;
        x = std::clamp(x, 0, std::max(m_width - width, 0));
        y = std::clamp(y, 0, std::max(m_height - height, 0));
        if (m_pixels.size() >= stride * static_cast<size_t>(m_height) && width > 0 && height > 0)
            gimp_preview_draw_buffer(preview, m_pixels.data() + static_cast<size_t>(y) * stride + x * channels,
                                     static_cast<gint>(stride));
    }

    // The whole drawable with the result in it.
    void compute()
    {
        m_shown = true;
        m_shown_settings = m_settings;
        m_pixels.clear();
        hostkit::Result<PixelPlan> plan = plan_for(m_image, m_drawable);
        if (!plan) {
            std::fprintf(stderr, "fx-bridge: preview: %s\n", plan.error().message.c_str());
            return;
        }
        m_plan = std::move(plan).value();
        m_width = gimp_drawable_width(m_drawable);
        m_height = gimp_drawable_height(m_drawable);
        const auto bytes = static_cast<int>(m_plan.pixel_bytes());
        m_pixels.assign(static_cast<size_t>(m_width) * bytes * static_cast<size_t>(m_height), 0);
        GeglBuffer *buffer = gimp_drawable_get_buffer(m_drawable);
        const GeglRectangle whole = {0, 0, m_width, m_height};
        gegl_buffer_get(buffer, &whole, 1.0, m_plan.format, m_pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        g_object_unref(buffer);
        PartTimes parts;
        hostkit::Result<RunInput> in = run_input(m_module, m_image, m_drawable, m_settings);
        hostkit::Result<Outcome> outcome = in ? run_effect(in.value(), parts, false) : in.error();
        if (!outcome) {
            std::fprintf(stderr, "fx-bridge: preview: %s\n", outcome.error().message.c_str());
            to_display();
            return;
        }
        const hostkit::Rectangle &area = outcome->area;
        const auto out_width = static_cast<int>(area.width());
        for (int row = 0; row < area.height(); ++row)
            for (int column = 0; column < out_width; ++column) {
                const int x = area.left + column, y = area.top + row;
                if (x < 0 || y < 0 || x >= m_width || y >= m_height)
                    continue;
                std::memcpy(&m_pixels[(static_cast<size_t>(y) * m_width + x) * bytes],
                            &outcome->pixels[(static_cast<size_t>(row) * out_width + column) * bytes], bytes);
            }
        to_display();
#ifdef FX_BRIDGE_COUNT_PLATFORM_OBJECTS
        // The test build says what each preview was drawn with.
        std::fprintf(stderr, "fx-bridge: preview drawn with %s\n",
                     m_settings.text().empty() ? "no shaping" : m_settings.text().c_str());
#endif
    }

    // The preview draws 8-bit pixels: a wide image's are carried there.
    void to_display()
    {
        if (!m_plan.wide)
            return;
        const bool grey = m_plan.pixel_type == FXPIXEL_GREY;
        const Babl *shown = grey ? babl_format(m_plan.alpha ? "Y'A u8" : "Y' u8")
                                 : babl_format(m_plan.alpha ? "R'G'B'A u8" : "R'G'B' u8");
        const size_t count = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
        std::vector<uint8_t> bytes(count * static_cast<size_t>(m_plan.channels()));
        babl_process(babl_fish(m_plan.format, shown), m_pixels.data(), bytes.data(), static_cast<long>(count));
        m_pixels = std::move(bytes);
    }

    const hostkit::Plugin &m_module;
    gint32 m_image, m_drawable;
    GtkWidget *m_widget = nullptr;
    ShapeSettings m_settings, m_shown_settings;
    bool m_shown = false;
    PixelPlan m_plan;
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;
};

void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
    static GimpParam values[2];
    static std::string message;
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    auto fail = [&](GimpPDBStatusType status, const std::string &text) {
        values[0].data.d_status = status;
        if (text.empty())
            return;
        message = "fx-bridge: " + text;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar *>(message.c_str());
        *nreturn_vals = 2;
    };
    if (nparams < 3) {
        fail(GIMP_PDB_CALLING_ERROR, "expected the run mode, an image and a drawable");
        return;
    }
    const auto run_mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const gint32 image = param[1].data.d_image;
    const gint32 drawable = param[2].data.d_drawable;
    PartTimes parts;
    gegl_init(nullptr, nullptr);
    parts.done("gegl start");
    // Declared before the module, so that it looks once the module is gone,
    // on every way out.
    struct ReportOnReturn {
        const char *name;
        ~ReportOnReturn() { report_platform_counts(name); }
    } report{name};
    {
        std::optional<hostkit::Plugin> module = find_module(name);
        if (!module) {
            fail(GIMP_PDB_CALLING_ERROR, std::string("no FX plug-in offers ") + name + " any more");
            return;
        }
        parts.done("plug-in found");
        ShapeSettings shaping =
            run_mode == GIMP_RUN_NONINTERACTIVE ? shaping_from_parameters(nparams, param) : kept_shaping(name);
        if (run_mode == GIMP_RUN_INTERACTIVE) {
            gimp_ui_init("fx-bridge", FALSE);
            hostkit::Result<std::unique_ptr<ParametersDialog>> opened =
                ParametersDialog::open(*module, module->effect_name() + " (FX)");
            if (!opened) {
                fail(GIMP_PDB_EXECUTION_ERROR, opened.error().message);
                return;
            }
            std::unique_ptr<ParametersDialog> dialog = std::move(opened).value();
            // Beside the plug-in's dialog: the shaping options and the
            // preview that follows them.
            ResultPreview preview(*module, image, drawable);
            std::unique_ptr<ShapeControls> controls;
            controls = std::make_unique<ShapeControls>(shaping, [&] { preview.follow(controls->settings()); });
            gtk_box_pack_start(dialog->side(), controls->widget(), FALSE, FALSE, 0);
            gtk_box_pack_start(dialog->side(), preview.widget(), TRUE, TRUE, 0);
            preview.follow(shaping);
            if (!dialog->run()) {
                dialog.reset();
                fail(GIMP_PDB_CANCEL, "");
                return;
            }
            shaping = controls->settings();
            keep_shaping(name, shaping);
            // The plug-in's settings, kept for Filters > Repeat.
            const std::vector<uint8_t> settings = dialog->take_settings();
            dialog.reset();
            if (!settings.empty())
                gimp_set_data(name, settings.data(), static_cast<guint32>(settings.size()));
            parts.done("parameters dialog");
        } else if (run_mode == GIMP_RUN_NONINTERACTIVE) {
            keep_shaping(name, shaping);
        }
        // With the last values the kept settings are what the plug-in last
        // handed over; the interface has no call to give them back, so the
        // run is the same.
        hostkit::Result<RunInput> in = run_input(*module, image, drawable, shaping);
        hostkit::Result<Outcome> outcome = in ? run_effect(in.value(), parts) : in.error();
        if (!outcome) {
            fail(GIMP_PDB_EXECUTION_ERROR, outcome.error().message);
            return;
        }
        if (!outcome->empty()) {
            store_outcome(in.value(), outcome.value(), parts);
            time_tile_traffic(in.value(), outcome.value());
        }
        if (run_mode != GIMP_RUN_NONINTERACTIVE)
            gimp_displays_flush();
    }
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, query, run};

} // namespace
} // namespace fxgimp

int main(int argc, char *argv[])
{
#ifdef FX_BRIDGE_COUNT_PLATFORM_OBJECTS
    fxgimp::g_start = fxgimp::PlatformCounts{};
#endif
    return gimp_main(&fxgimp::kPlugInInfo, argc, argv);
}
