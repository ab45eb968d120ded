// bridge.cpp: fx-bridge, a GIMP 2.10 plug-in that offers every FX plug-in it
// finds as a GIMP procedure and runs it on the drawable being edited.
//
// At query time each plug-in file beside the bridge and in the folders of
// FX_PLUGIN_PATH is loaded through the platform and asked its effect's
// name; one procedure is registered per effect under Filters > Distorts. A
// run loads the plug-in again, shows its parameters dialog when
// interactive, builds frames from the drawable's buffer (the selection's
// bounds, or the whole drawable), runs the effect as any host of the
// interface does (a second grey run for an alpha channel), writes the result
// to the shadow buffer and merges it through the selection with one undo
// step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge_run.h"
#include "dialog.h"
#include "frames.h"
#include "fx_module.h"
#include "win16_testing.h"

namespace fxgimp {
namespace {

constexpr char kImageTypes[] = "RGB*, GRAY*, INDEXED*";
constexpr char kMenu[] = "<Image>/Filters/Distorts";
// Rows fetched from and stored to a GEGL buffer in one call.
constexpr int kStripRows = 64;

std::vector<std::string> candidates()
{
    const char *path = std::getenv("FX_PLUGIN_PATH");
    return plugin_candidates(executable_dir(), path != nullptr ? path : "");
}

// What the platform holds: blocks, open files, procedure values, modules
// and windows.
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
// everything: nothing, or a line on stderr. With FX_BRIDGE_REPORT_COUNTERS
// set the line is printed every time.
void report_platform_counts(const char *after)
{
    const PlatformCounts now;
    const long blocks = static_cast<long>(now.blocks) - static_cast<long>(g_start.blocks);
    const long files = static_cast<long>(now.files) - static_cast<long>(g_start.files);
    const long procs = static_cast<long>(now.procs) - static_cast<long>(g_start.procs);
    const long modules = static_cast<long>(now.modules) - static_cast<long>(g_start.modules);
    const long windows = static_cast<long>(now.windows) - static_cast<long>(g_start.windows);
    const bool clean = blocks == 0 && files == 0 && procs == 0 && modules == 0 && windows == 0;
    if (clean && std::getenv("FX_BRIDGE_REPORT_COUNTERS") == nullptr)
        return;
    std::fprintf(stderr,
                 "fx-bridge: after %s: %ld blocks, %ld files, %ld procedure values, %ld modules, %ld windows %s\n",
                 after, blocks, files, procs, modules, windows, clean ? "held" : "left behind");
}

void query()
{
    static const GimpParamDef kArgs[] = {
        {GIMP_PDB_INT32, const_cast<gchar *>("run-mode"),
         const_cast<gchar *>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar *>("image"), const_cast<gchar *>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar *>("drawable"), const_cast<gchar *>("Input drawable")},
    };
    std::set<std::string> offered;
    for (const std::string &path : candidates()) {
        std::string error;
        std::unique_ptr<FxModule> module = FxModule::load(path, error);
        if (!module) {
            std::fprintf(stderr, "fx-bridge: %s; skipped\n", error.c_str());
            continue;
        }
        const std::string name = module->procedure_name();
        if (!offered.insert(name).second) {
            std::fprintf(stderr, "fx-bridge: %s: the effect \"%s\" is already offered by another file; skipped\n",
                         path.c_str(), module->effect_name().c_str());
            continue;
        }
        const std::string &effect = module->effect_name();
        const std::string help = "Runs the effect \"" + effect + "\" of the FX plug-in " + path +
                                 " on the selection's bounds of the drawable, or on the whole drawable. "
                                 "The context's background colour fills what the effect has no source for. "
                                 "Images of more than 8 bits per channel are run at 8 bits per channel; "
                                 "an alpha channel is transformed like a grey image.";
        const std::string label = effect + " (FX)...";
        gimp_install_procedure(name.c_str(), effect.c_str(), help.c_str(), "fx-bridge", "fx-bridge", "2026",
                               label.c_str(), kImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(kArgs), 0, kArgs, nullptr);
        gimp_plugin_menu_register(name.c_str(), kMenu);
    }
    report_platform_counts("query");
}

std::unique_ptr<FxModule> find_module(const std::string &procedure)
{
    for (const std::string &path : candidates()) {
        std::string error;
        std::unique_ptr<FxModule> module = FxModule::load(path, error);
        if (module && module->procedure_name() == procedure)
            return module;
    }
    return nullptr;
}

// How a drawable's pixels become frames: the frame's pixel type, the
// format its rows are read and written in, and where the alpha byte is.
struct PixelPlan {
    int16_t pixel_type = FXPIXEL_RGB;
    int16_t bytes_per_pixel = 3;
    bool alpha = false;
    const Babl *format = nullptr;
    std::vector<uint8_t> palette;
    int channels() const { return bytes_per_pixel + (alpha ? 1 : 0); }
};

PixelPlan plan_for(gint32 image, gint32 drawable)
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
    } else if (gimp_drawable_is_gray(drawable)) {
        plan.pixel_type = FXPIXEL_GREY;
        plan.bytes_per_pixel = 1;
        plan.format = babl_format(plan.alpha ? "Y'A u8" : "Y' u8");
    } else {
        plan.format = babl_format(plan.alpha ? "R'G'B'A u8" : "R'G'B' u8");
    }
    return plan;
}

// Rows of one rectangle of a GEGL buffer, fetched a strip at a time.
class StripReader {
public:
    StripReader(GeglBuffer *buffer, const Babl *format, int channels, int x, int y, int width, int height)
        : m_buffer(buffer), m_format(format), m_channels(channels), m_x(x), m_y(y), m_width(width), m_height(height),
          m_strip(static_cast<size_t>(width) * channels * kStripRows)
    {}
    // Row `row` of the rectangle, `channels` bytes per pixel.
    const uint8_t *row(int row)
    {
        if (row < m_first || row >= m_first + kStripRows) {
            m_first = row - row % kStripRows;
            const int rows = std::min(kStripRows, m_height - m_first);
            const GeglRectangle strip = {m_x, m_y + m_first, m_width, rows};
            gegl_buffer_get(m_buffer, &strip, 1.0, m_format, m_strip.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        }
        return m_strip.data() + static_cast<size_t>(row - m_first) * m_width * m_channels;
    }

private:
    GeglBuffer *m_buffer;
    const Babl *m_format;
    int m_channels, m_x, m_y, m_width, m_height;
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
// the result; the empty string on success, else what went wrong.
std::string apply_to_drawable(const FxModule &module, gint32 image, gint32 drawable)
{
    gint x = 0, y = 0, width = 0, height = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height))
        return {}; // the selection misses the drawable: nothing to do
    if (width > 32767 || height > 32767)
        return "the area is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the plug-in interface allows (at most 32767 pixels a side)";
    const PixelPlan plan = plan_for(image, drawable);
    GimpRGB background;
    gimp_context_get_background(&background);
    RunRequest request;
    gimp_rgb_get_uchar(&background, &request.background[0], &request.background[1], &request.background[2]);
    request.left = 0;
    request.top = 0;
    request.right = static_cast<int16_t>(width - 1);
    request.bottom = static_cast<int16_t>(height - 1);

    const int channels = plan.channels();
    const int planes = plan.alpha ? 2 : 1;
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    std::unique_ptr<Frame> destinations[2];
    std::string error;
    {
        Progress progress(module.effect_name(), planes);
        const ProgressReport report = [&](int16_t position, int16_t scale) { progress.report(position, scale); };
        for (int plane = 0; plane < planes && error.empty(); ++plane) {
            // Plane 0 is the pixels in the frame's own type; plane 1 the
            // alpha bytes as a grey frame.
            const bool alpha_plane = plane == 1;
            PlaneLayout layout;
            layout.pixel_type = alpha_plane ? int16_t{FXPIXEL_GREY} : plan.pixel_type;
            layout.width = static_cast<int16_t>(width);
            layout.height = static_cast<int16_t>(height);
            if (!alpha_plane)
                layout.palette = plan.palette;
            const int first = alpha_plane ? plan.bytes_per_pixel : 0;
            const int count = alpha_plane ? 1 : plan.bytes_per_pixel;
            StripReader reader(buffer, plan.format, channels, x, y, width, height);
            auto lines = [&](int16_t row, uint8_t *line) {
                const uint8_t *pixels = reader.row(row);
                if (channels == count) {
                    std::memcpy(line, pixels, static_cast<size_t>(width) * count);
                } else {
                    for (int i = 0; i < width; ++i)
                        std::memcpy(line + i * count, pixels + i * channels + first, count);
                }
                return true;
            };
            std::unique_ptr<Frame> source = Frame::create(layout, lines, error);
            if (source)
                destinations[plane] = Frame::create_blank(layout, error);
            if (!source || !destinations[plane])
                break;
            request.source = source->far();
            request.destination = destinations[plane]->far();
            request.bytes_per_pixel = alpha_plane ? int16_t{1} : plan.bytes_per_pixel;
            progress.begin_run(plane);
            error = run_effect(module, request, report);
        }
    }
    g_object_unref(buffer);
    if (!error.empty())
        return error;

    // The result into the shadow buffer, then merged through the selection.
    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(drawable);
    std::vector<uint8_t> strip(static_cast<size_t>(width) * channels * kStripRows);
    std::vector<uint8_t> line(static_cast<size_t>(width) * plan.bytes_per_pixel);
    std::vector<uint8_t> alpha_line(static_cast<size_t>(width));
    for (int first = 0; first < height && error.empty(); first += kStripRows) {
        const int rows = std::min(kStripRows, height - first);
        for (int row = 0; row < rows && error.empty(); ++row) {
            const auto y16 = static_cast<int16_t>(first + row);
            uint8_t *out = strip.data() + static_cast<size_t>(row) * width * channels;
            if (!plan.alpha) {
                destinations[0]->read_line(y16, out, error);
                continue;
            }
            if (!destinations[0]->read_line(y16, line.data(), error) ||
                !destinations[1]->read_line(y16, alpha_line.data(), error))
                break;
            for (int i = 0; i < width; ++i) {
                std::memcpy(out + i * channels, line.data() + i * plan.bytes_per_pixel, plan.bytes_per_pixel);
                out[i * channels + plan.bytes_per_pixel] = alpha_line[i];
            }
        }
        const GeglRectangle area = {x, y + first, width, rows};
        gegl_buffer_set(shadow, &area, 0, plan.format, strip.data(), GEGL_AUTO_ROWSTRIDE);
    }
    g_object_unref(shadow);
    if (!error.empty())
        return error;
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, width, height);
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
    gegl_init(nullptr, nullptr);
    // Declared before the module, so that it looks once the module is gone,
    // on every way out.
    struct ReportOnReturn {
        const char *name;
        ~ReportOnReturn() { report_platform_counts(name); }
    } report{name};
    {
        std::unique_ptr<FxModule> module = find_module(name);
        if (!module) {
            fail(GIMP_PDB_CALLING_ERROR, std::string("no FX plug-in offers ") + name + " any more");
            return;
        }
        std::string error;
        if (run_mode == GIMP_RUN_INTERACTIVE) {
            gimp_ui_init("fx-bridge", FALSE);
            std::unique_ptr<ParametersDialog> dialog =
                ParametersDialog::open(*module, module->effect_name() + " (FX)", error);
            if (!dialog) {
                fail(GIMP_PDB_EXECUTION_ERROR, error);
                return;
            }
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
        }
        // With the last values the kept settings are what the plug-in last
        // handed over; the interface has no call to give them back, so the
        // run is the same.
        error = apply_to_drawable(*module, image, drawable);
        if (!error.empty())
            fail(GIMP_PDB_EXECUTION_ERROR, error);
        else if (run_mode != GIMP_RUN_NONINTERACTIVE)
            gimp_displays_flush();
    }
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, query, run};

} // namespace
} // namespace fxgimp

int main(int argc, char *argv[])
{
    fxgimp::g_start = fxgimp::PlatformCounts{};
    return gimp_main(&fxgimp::kPlugInInfo, argc, argv);
}
