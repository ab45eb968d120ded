// bridge.cpp: fx-bridge, a GIMP 2.10 plug-in that offers every FX plug-in it
// finds as a GIMP procedure and runs it on the drawable being edited.
//
// At query time each plug-in file the host library finds (beside the
// bridge, in ../lib/fx from there, in the folders of FX_PLUGIN_PATH) is
// loaded in a child process with a time limit and asked its effect's name,
// so that a damaged file or a plug-in that crashes, exits or hangs as it
// loads is skipped rather than taking the bridge down; one procedure is
// registered per effect under Filters > Distorts. A run loads the plug-in
// again, shows its parameters dialog when interactive, builds frames from
// the drawable's buffer (the selection's bounds, or the whole drawable),
// runs the effect through the host library (a second grey run for an alpha
// channel), writes the result to the shadow buffer and merges it through the
// selection with one undo step.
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
#include "hostkit/run.h"
#ifdef FX_BRIDGE_COUNT_PLATFORM_OBJECTS
#include "win16_testing.h"
#endif

namespace fxgimp {
namespace {

constexpr char kImageTypes[] = "RGB*, GRAY*, INDEXED*";
constexpr char kMenu[] = "<Image>/Filters/Distorts";
// Rows fetched from and stored to a GEGL buffer in one call.
constexpr int kStripRows = 64;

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
    void merge(uint8_t *pixels)
    {
        const uint8_t *const *lines = m_pointers.data();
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

// Rows of one rectangle of a GEGL buffer, fetched a strip at a time.
class StripReader {
public:
    StripReader(GeglBuffer *buffer, const Babl *format, size_t pixel_bytes, int x, int y, int width, int height)
        : m_buffer(buffer), m_format(format), m_pixel_bytes(pixel_bytes), m_x(x), m_y(y), m_width(width),
          m_height(height), m_strip(static_cast<size_t>(width) * pixel_bytes * kStripRows)
    {}
    // Row `row` of the rectangle, `pixel_bytes` bytes per pixel.
    const uint8_t *row(int row)
    {
        if (row < m_first || row >= m_first + kStripRows) {
            m_first = row - row % kStripRows;
            const int rows = std::min(kStripRows, m_height - m_first);
            const GeglRectangle strip = {m_x, m_y + m_first, m_width, rows};
            gegl_buffer_get(m_buffer, &strip, 1.0, m_format, m_strip.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        }
        return m_strip.data() + static_cast<size_t>(row - m_first) * m_width * m_pixel_bytes;
    }

private:
    GeglBuffer *m_buffer;
    const Babl *m_format;
    size_t m_pixel_bytes;
    int m_x, m_y, m_width, m_height;
    std::vector<uint8_t> m_strip;
    int m_first = -kStripRows;
};

// Progress of one or two runs through GIMP's progress bar, updated at
// whole percents (each update is a message to GIMP).
class Progress {
public:
    Progress(const std::string &label, int runs) : m_runs(runs) { gimp_progress_init(label.c_str()); }
    ~Progress() { gimp_progress_update(1.0); }
    void begin_run(int run) { m_run = run; }
    void report(int16_t position, int16_t scale)
    {
        const double within = scale > 0 ? static_cast<double>(position) / scale : 0.0;
        const int percent = static_cast<int>((m_run + within) / m_runs * 100.0);
        if (percent != m_percent) {
            m_percent = percent;
            gimp_progress_update(percent / 100.0);
        }
    }

private:
    int m_runs;
    int m_run = 0;
    int m_percent = -1;
};

// Runs the effect over the selection's bounds of the drawable and merges
// the result.
hostkit::Result<void> apply_to_drawable(const hostkit::Plugin &module, gint32 image, gint32 drawable, PartTimes &parts)
{
    gint x = 0, y = 0, width = 0, height = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height))
        return {}; // the selection misses the drawable: nothing to do
    hostkit::Result<PixelPlan> planned = plan_for(image, drawable);
    if (!planned)
        return planned.error();
    const PixelPlan plan = std::move(planned).value();
    char why[FX_LIMITS_MESSAGE_SIZE];
    if (fx_check_frame(plan.pixel_type, width, height, why, sizeof why) != FXLIMIT_OK)
        return hostkit::Error(std::string("the area has ") + why);
    GimpRGB background;
    gimp_context_get_background(&background);

    // Every line resident: a GIMP drawable is already in memory, so there
    // is nothing to gain from paging.
    hostkit::FrameLayout colours;
    colours.pixel_type = plan.pixel_type;
    colours.width = static_cast<int16_t>(width);
    colours.height = static_cast<int16_t>(height);
    colours.palette = plan.palette;
    PlaneRows rows(plan, width);
    const std::vector<hostkit::FrameLayout> layouts = rows.layouts(colours);
    const std::vector<hostkit::Colour> backgrounds = rows.backgrounds(background);
    const size_t pixel_bytes = plan.pixel_bytes();
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    // A plane at a time, as much of the address space as a plane needs: its
    // source goes once its run is done, its destination is kept for the
    // result.
    std::vector<hostkit::Plane> planes(layouts.size());
    hostkit::Result<void> done;
    {
        Progress progress(module.effect_name(), static_cast<int>(planes.size()));
        for (size_t plane = 0; plane < planes.size() && done; ++plane) {
            StripReader reader(buffer, plan.format, pixel_bytes, x, y, width, height);
            auto lines = [&](int16_t row, uint8_t *line) {
                rows.split(reader.row(row), plane, line);
                return true;
            };
            auto source = hostkit::Frame::create(layouts[plane], lines);
            auto destination = source ? hostkit::Frame::create_filled(layouts[plane], 0) : source.error();
            if (!destination) {
                done = destination.error();
                break;
            }
            std::vector<hostkit::Plane> one(1);
            one[0] = {std::move(source).value(), std::move(destination).value()};
            parts.done("rows into frames");
            progress.begin_run(static_cast<int>(plane));
            hostkit::Result<hostkit::RunReport> ran =
                hostkit::run_planes(module, one, {0, 0, width - 1, height - 1}, backgrounds[plane],
                                    [&](const hostkit::RunProgress &report) {
                                        progress.report(report.position, report.scale);
                                        return true;
                                    });
            if (!ran)
                done = ran.error();
            else if (ran->outcome != hostkit::Outcome::Done)
                done = hostkit::run_failure("the plug-in could not provide a line of a frame");
            planes[plane].destination = std::move(one[0].destination);
            parts.done("effect");
        }
    }
    g_object_unref(buffer);
    if (!done)
        return done;

    // The result into the shadow buffer, then merged through the selection.
    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(drawable);
    std::vector<uint8_t> strip(static_cast<size_t>(width) * pixel_bytes * kStripRows);
    hostkit::Result<void> read;
    for (int first = 0; first < height && read; first += kStripRows) {
        const int rows_here = std::min(kStripRows, height - first);
        for (int row = 0; row < rows_here && read; ++row) {
            const auto y16 = static_cast<int16_t>(first + row);
            for (size_t plane = 0; plane < planes.size() && read; ++plane)
                read = planes[plane].destination->read_row(y16, rows.line(plane));
            if (read)
                rows.merge(strip.data() + static_cast<size_t>(row) * width * pixel_bytes);
        }
        const GeglRectangle area = {x, y + first, width, rows_here};
        gegl_buffer_set(shadow, &area, 0, plan.format, strip.data(), GEGL_AUTO_ROWSTRIDE);
    }
    g_object_unref(shadow);
    parts.done("shadow buffer");
    if (!read)
        return read;
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, width, height);
    parts.done("merge");
    return {};
}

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
        if (run_mode == GIMP_RUN_INTERACTIVE) {
            gimp_ui_init("fx-bridge", FALSE);
            hostkit::Result<std::unique_ptr<ParametersDialog>> opened =
                ParametersDialog::open(*module, module->effect_name() + " (FX)");
            if (!opened) {
                fail(GIMP_PDB_EXECUTION_ERROR, opened.error().message);
                return;
            }
            std::unique_ptr<ParametersDialog> dialog = std::move(opened).value();
            if (!dialog->run()) {
                dialog.reset();
                fail(GIMP_PDB_CANCEL, "");
                return;
            }
            // The plug-in's settings, kept for Filters > Repeat.
            const std::vector<uint8_t> settings = dialog->take_settings();
            dialog.reset();
            if (!settings.empty())
                gimp_set_data(name, settings.data(), static_cast<guint32>(settings.size()));
            parts.done("parameters dialog");
        }
        // With the last values the kept settings are what the plug-in last
        // handed over; the interface has no call to give them back, so the
        // run is the same.
        if (hostkit::Result<void> applied = apply_to_drawable(*module, image, drawable, parts); !applied)
            fail(GIMP_PDB_EXECUTION_ERROR, applied.error().message);
        else if (run_mode != GIMP_RUN_NONINTERACTIVE)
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
