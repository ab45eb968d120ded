// test_gimp_batch.cpp: the bridge inside a real GIMP. One gimp-console start
// with a private GIMP folder runs every built plug-in's procedure through
// Script-Fu on RGB, RGBA, grey, grey+alpha and indexed images, whole and
// with a rectangular selection, under several background colours; each
// result, saved as PNG, must equal fxhost's on the same input and rectangle
// byte for byte. Images of 16-bit and float precision run at their
// precision: GIMP saves each image before and after the run (16-bit PNG,
// float TIFF) and fxhost's result on the saved input must equal GIMP's
// sample for sample, shaped sizes too; a 32-bit integer image is refused.
// A broken file and a second copy of a plug-in in the plug-in folders must
// not stop the others, and the platform must hold nothing after each run.
#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sys/wait.h>

#include "gimp_test_support.h"
#include "win16.h"

namespace fxgimptest {
namespace {

namespace fs = std::filesystem;
using formats::PixelType;
using formats::SampleFormat;

struct Case {
    const char *label;
    PixelType type;
    bool alpha;
    int width, height;
    int select[4]; // x, y, width, height of a rectangular selection; width 0 = none
    uint8_t background[3];
    const char *run_mode = "RUN-NONINTERACTIVE"; // Filters > Repeat runs with the last values
    const char *precision = nullptr;             // run on the image converted to this precision, saved back at 8 bits
    // The shaping: fxhost's options and the procedure's extra parameters
    // for them (size, filter, start, anticlockwise, rim first, inner).
    const char *shape = "";
    const char *parameters = "\"\" \"\" 0 0 0 0";
    bool new_layer = false; // the result is a new layer (a shaped size, an inner radius)
    int grow = 0;           // the image's canvas made this much wider and taller than the layer
};

const Case kCases[] = {
    {"rgb", PixelType::Rgb, false, 61, 47, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}},
    {"rgb-selection", PixelType::Rgb, false, 64, 48, {9, 5, 40, 31}, {0x20, 0x40, 0x60}},
    {"rgba", PixelType::Rgb, true, 31, 25, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}},
    {"rgba-selection", PixelType::Rgb, true, 50, 40, {5, 4, 36, 30}, {0xC0, 0x80, 0x40}},
    {"grey", PixelType::Grey, false, 64, 64, {0, 0, 0, 0}, {0x80, 0x80, 0x80}},
    {"grey-selection", PixelType::Grey, false, 52, 44, {11, 2, 29, 37}, {0xFF, 0xFF, 0xFF}},
    {"grey-alpha", PixelType::Grey, true, 33, 65, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}},
    {"grey-alpha-selection", PixelType::Grey, true, 45, 38, {3, 7, 30, 25}, {0x10, 0x20, 0x30}},
    {"indexed", PixelType::Indexed, false, 40, 30, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}},
    {"indexed-selection", PixelType::Indexed, false, 48, 36, {6, 4, 30, 20}, {0x40, 0x80, 0xC0}},
    {"rgb-last-values", PixelType::Rgb, false, 37, 29, {2, 3, 30, 20}, {0xFF, 0xFF, 0xFF}, "RUN-WITH-LAST-VALS"},
    {"rgba-16-bit",
     PixelType::Rgb,
     true,
     41,
     33,
     {4, 2, 30, 28},
     {0xFF, 0xFF, 0xFF},
     "RUN-NONINTERACTIVE",
     "PRECISION-U16-GAMMA"},
    {"grey-float-linear",
     PixelType::Grey,
     false,
     35,
     39,
     {0, 0, 0, 0},
     {0xFF, 0xFF, 0xFF},
     "RUN-NONINTERACTIVE",
     "PRECISION-FLOAT-LINEAR"},
    // A selection reaching past the layer keeps its circle: the layer is
    // padded with the background.
    {.label = "rgb-past-the-layer",
     .type = PixelType::Rgb,
     .alpha = false,
     .width = 48,
     .height = 40,
     .select = {20, 14, 44, 36},
     .background = {0x30, 0x90, 0x60},
     .grow = 24},
    // The exact moves and the shaped sizes, through the extra parameters.
    {.label = "rgb-start-anticlockwise",
     .type = PixelType::Rgb,
     .alpha = false,
     .width = 64,
     .height = 48,
     .select = {9, 5, 40, 31},
     .background = {0xFF, 0xFF, 0xFF},
     .shape = "--start 90 --anticlockwise",
     .parameters = "\"\" \"\" 90 1 0 0"},
    {.label = "rgba-rim-first-past-the-layer",
     .type = PixelType::Rgb,
     .alpha = true,
     .width = 40,
     .height = 36,
     .select = {10, 6, 40, 34},
     .background = {0x80, 0x40, 0x20},
     .shape = "--rim-first --start 45",
     .parameters = "\"\" \"\" 45 0 1 0",
     .grow = 16},
    {.label = "grey-inner",
     .type = PixelType::Grey,
     .alpha = false,
     .width = 52,
     .height = 44,
     .select = {4, 2, 40, 38},
     .background = {0xFF, 0xFF, 0xFF},
     .shape = "--inner 5 --crop",
     .parameters = "\"\" \"\" 0 0 0 5",
     .new_layer = true},
    {.label = "rgb-size-linear",
     .type = PixelType::Rgb,
     .alpha = false,
     .width = 60,
     .height = 50,
     .select = {6, 4, 44, 40},
     .background = {0xFF, 0xFF, 0xFF},
     .shape = "--size 90x20 --filter linear",
     .parameters = "\"90x20\" \"linear\" 0 0 0 0",
     .new_layer = true},
    {.label = "rgba-size-moves",
     .type = PixelType::Rgb,
     .alpha = true,
     .width = 50,
     .height = 46,
     .select = {3, 5, 42, 38},
     .background = {0x20, 0x40, 0x60},
     .shape = "--size 72x16 --start 270 --rim-first --inner 3",
     .parameters = "\"72x16\" \"\" 270 0 1 3",
     .new_layer = true},
    // Filters > Repeat keeps the shaping of the run before.
    {.label = "rgb-size-repeated",
     .type = PixelType::Rgb,
     .alpha = false,
     .width = 44,
     .height = 40,
     .select = {2, 2, 36, 34},
     .background = {0x20, 0x40, 0x60},
     .run_mode = "RUN-WITH-LAST-VALS",
     .shape = "--size 72x16 --start 270 --rim-first --inner 3",
     .new_layer = true},
};

// Images GIMP holds at more than 8 bits. The input file (a 16-bit PNG, a
// float TIFF) is loaded and, with `precision`, converted; GIMP saves the
// image as it holds it just before the run ("before") and after it. With
// `half`, the image is converted to half floats of the same light for the
// run and back to 32-bit floats for each save (both exact), since the files
// hold no half floats. Through a rectangular selection the result must be
// fxhost's with the same rectangle, the original outside it.
struct WideCase {
    const char *label;
    PixelType type;
    bool alpha;
    SampleFormat sample;
    int width, height;
    int select[4]; // as Case::select
    uint8_t background[3];
    const char *precision = nullptr; // converted to after loading
    const char *half = nullptr;      // run at this half-float precision
    const char *size = nullptr;      // a shaped size, the strip a new layer
    // The selection an ellipse in `select`'s bounds, without antialiasing:
    // GIMP saves its mask, and the result must be fxhost's with the bounds
    // where the mask is whole and the original where it is empty.
    bool ellipse = false;
};

const WideCase kWideCases[] = {
    {"rgba-16-bit-png", PixelType::Rgb, true, SampleFormat::U16, 43, 35, {0, 0, 0, 0}, {0x20, 0x40, 0x60}},
    {"grey-16-bit-linear",
     PixelType::Grey,
     false,
     SampleFormat::U16,
     38,
     30,
     {0, 0, 0, 0},
     {0x30, 0x90, 0xE0},
     "PRECISION-U16-LINEAR"},
    {"rgba-float", PixelType::Rgb, true, SampleFormat::F32, 37, 31, {0, 0, 0, 0}, {0xC0, 0x80, 0x40}},
    {"rgb-float-linear",
     PixelType::Rgb,
     false,
     SampleFormat::F32,
     40,
     36,
     {0, 0, 0, 0},
     {0x40, 0xA0, 0x20},
     "PRECISION-FLOAT-LINEAR"},
    // Through a selection the bridge merges the result itself, so that the
    // selected pixels are the result's and the others the original's bit
    // for bit.
    {"rgba-16-bit-selection", PixelType::Rgb, true, SampleFormat::U16, 45, 37, {5, 3, 31, 29}, {0x20, 0x40, 0x60}},
    {"rgb-float-linear-selection",
     PixelType::Rgb,
     false,
     SampleFormat::F32,
     42,
     34,
     {7, 2, 27, 30},
     {0x40, 0xA0, 0x20},
     "PRECISION-FLOAT-LINEAR"},
    {"rgba-float-selection", PixelType::Rgb, true, SampleFormat::F32, 39, 33, {3, 4, 33, 26}, {0xC0, 0x80, 0x40}},
    {.label = "rgb-16-bit-ellipse",
     .type = PixelType::Rgb,
     .alpha = false,
     .sample = SampleFormat::U16,
     .width = 44,
     .height = 38,
     .select = {4, 3, 35, 31},
     .background = {0x20, 0x40, 0x60},
     .ellipse = true},
    {.label = "grey-alpha-float-ellipse",
     .type = PixelType::Grey,
     .alpha = true,
     .sample = SampleFormat::F32,
     .width = 40,
     .height = 36,
     .select = {3, 2, 33, 31},
     .background = {0xC0, 0x80, 0x40},
     .ellipse = true},
    // A half float cannot hold most colours exactly; black it holds.
    {"grey-alpha-half",
     PixelType::Grey,
     true,
     SampleFormat::F32,
     33,
     29,
     {0, 0, 0, 0},
     {0, 0, 0},
     nullptr,
     "PRECISION-HALF-GAMMA"},
    // Shaped sizes resample at the image's precision.
    {"rgba-16-bit-sized",
     PixelType::Rgb,
     true,
     SampleFormat::U16,
     43,
     35,
     {0, 0, 0, 0},
     {0x20, 0x40, 0x60},
     nullptr,
     nullptr,
     "30x12"},
    {"rgb-float-linear-sized",
     PixelType::Rgb,
     false,
     SampleFormat::F32,
     40,
     36,
     {0, 0, 0, 0},
     {0x40, 0xA0, 0x20},
     "PRECISION-FLOAT-LINEAR",
     nullptr,
     "24x10"},
};

bool is_linear(const WideCase &c) { return c.precision != nullptr && std::strstr(c.precision, "LINEAR") != nullptr; }

const char *extension_of(SampleFormat sample) { return sample == SampleFormat::U16 ? ".png" : ".tif"; }

// Random 16-bit words, or random floats around 0..1 with the values a float
// image may hold past them: NaN (with a payload), infinities, negative zero,
// a denormal, the largest float, every few samples.
Image make_wide_input(const WideCase &c, unsigned seed)
{
    std::mt19937 random(seed);
    Image image;
    image.info.type = c.type;
    image.info.width = c.width;
    image.info.height = c.height;
    image.info.has_alpha = c.alpha;
    image.info.sample = c.sample;
    image.info.maxval = c.sample == SampleFormat::U16 ? 65535 : 1;
    image.pixels.resize(formats::pixel_row_bytes(image.info) * c.height);
    image.alpha.resize(formats::alpha_row_bytes(image.info) * c.height);
    const auto fill = [&](std::vector<uint8_t> &samples) {
        if (c.sample == SampleFormat::U16) {
            for (uint8_t &byte : samples)
                byte = static_cast<uint8_t>(random());
            return;
        }
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::bit_cast<float>(0x7FC12345u),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::max()};
        std::uniform_real_distribution<float> values(-0.25f, 1.25f);
        for (size_t i = 0; i < samples.size() / 4; ++i) {
            const float value = i % 7 == 3 ? specials[(i / 7) % std::size(specials)] : values(random);
            std::memcpy(samples.data() + 4 * i, &value, 4);
        }
    };
    fill(image.pixels);
    fill(image.alpha);
    return image;
}

// Random pixels; an indexed image gets 256 distinct colours, so that GIMP's
// merge, which goes through colours, gives every index back.
Image make_input(const Case &c, unsigned seed)
{
    std::mt19937 random(seed);
    Image image;
    image.info.type = c.type;
    image.info.width = c.width;
    image.info.height = c.height;
    image.info.has_alpha = c.alpha;
    if (c.type == PixelType::Indexed) {
        std::vector<uint32_t> colours;
        while (colours.size() < 256) {
            const uint32_t colour = random() & 0xFFFFFFu;
            if (std::find(colours.begin(), colours.end(), colour) == colours.end())
                colours.push_back(colour);
        }
        for (uint32_t colour : colours)
            image.info.palette.push_back(
                {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)});
    }
    image.pixels.resize(formats::row_bytes(c.type, c.width) * c.height);
    for (uint8_t &byte : image.pixels)
        byte = static_cast<uint8_t>(random());
    if (c.alpha) {
        image.alpha.resize(static_cast<size_t>(c.width) * c.height);
        for (uint8_t &byte : image.alpha)
            byte = static_cast<uint8_t>(random());
    }
    return image;
}

std::string hex(const uint8_t colour[3])
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", colour[0], colour[1], colour[2]);
    return text;
}

// The effect's name from the module's description ("FILE: Name").
std::string effect_of(const std::string &plugin)
{
    const HINSTANCE instance = LoadLibrary(plugin.c_str());
    if (instance < 32)
        return {};
    std::string description = Win16ModuleDescription(instance);
    FreeLibrary(instance);
    return description.substr(description.find(": ") + 2);
}

std::string procedure_for(const std::string &name)
{
    std::string procedure = "plug-in-fx-";
    for (char c : name)
        procedure.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return procedure;
}

// Everything the single GIMP start produced.
struct Session {
    std::string dir;
    std::vector<std::string> plugins;
    std::map<std::string, std::string> procedures; // plug-in file -> procedure
    std::map<std::string, std::string> effects;    // plug-in file -> effect name
    std::string gimp_log;
    int gimp_status = -1;
    double gimp_seconds = 0; // how long gimp-console ran
    std::string setup_error;
    std::map<std::string, std::string> fxhost_errors; // wide result file -> why fxhost made none
};

Session *g_session = nullptr;

std::string case_file(const std::string &dir, const char *kind, const std::string &plugin, const Case &c)
{
    return dir + "/" + kind + "-" + fs::path(plugin).stem().string() + "-" + c.label + ".png";
}

std::string wide_file(const std::string &dir, const char *kind, const std::string &plugin, const WideCase &c)
{
    return dir + "/" + kind + "-" + fs::path(plugin).stem().string() + "-" + c.label + extension_of(c.sample);
}

// The selection's mask GIMP saved in an ellipse case (16-bit grey).
std::string mask_file(const std::string &dir, const std::string &plugin, const WideCase &c)
{
    return dir + "/mask-" + fs::path(plugin).stem().string() + "-" + c.label + ".png";
}

std::string rect_option(const int r[4])
{
    if (r[2] <= 0)
        return {};
    return " --rect " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[0] + r[2] - 1) +
           "," + std::to_string(r[1] + r[3] - 1);
}

std::string select_rectangle(const int r[4])
{
    if (r[2] <= 0)
        return {};
    return "(gimp-image-select-rectangle image CHANNEL-OP-REPLACE " + std::to_string(r[0]) + " " +
           std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]) + ") ";
}

std::string scheme_colour(const uint8_t colour[3])
{
    return "(list " + std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " + std::to_string(colour[2]) +
           ")";
}

// The Script-Fu that runs `procedure` on a wide case and saves the image
// before and after the run.
std::string wide_script(const std::string &dir, const std::string &plugin, const std::string &procedure,
                        const WideCase &c)
{
    const std::string input = dir + "/input-" + c.label + extension_of(c.sample);
    const std::string before = wide_file(dir, "before", plugin, c);
    const std::string after = wide_file(dir, "gimp", plugin, c);
    std::string script = "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"" + input + "\" \"" + input +
                         "\"))) (drawable (car (gimp-image-get-active-drawable image)))) "
                         "(gimp-context-set-background " +
                         scheme_colour(c.background) + ") ";
    if (c.precision != nullptr)
        script += std::string("(gimp-image-convert-precision image ") + c.precision + ") ";
    std::string to_half, to_float;
    if (c.half != nullptr) {
        std::string floats = c.half;
        floats.replace(floats.find("HALF"), 4, "FLOAT");
        to_half = std::string("(gimp-image-convert-precision image ") + c.half + ") ";
        to_float = "(gimp-image-convert-precision image " + floats + ") ";
    }
    script += to_half + to_float;
    script += "(gimp-file-save RUN-NONINTERACTIVE image drawable \"" + before + "\" \"" + before + "\") ";
    std::string select = select_rectangle(c.select);
    if (c.ellipse)
        select = "(gimp-context-set-antialias FALSE) (gimp-context-set-feather FALSE) "
                 "(gimp-image-select-ellipse image CHANNEL-OP-REPLACE " +
                 std::to_string(c.select[0]) + " " + std::to_string(c.select[1]) + " " + std::to_string(c.select[2]) +
                 " " + std::to_string(c.select[3]) + ") ";
    script += to_half + select + "(" + procedure + " RUN-NONINTERACTIVE image drawable \"" +
              (c.size != nullptr ? c.size : "") + "\" \"\" 0 0 0 0) " + to_float;
    // A TIFF holds every layer: a shaped strip is saved alone.
    if (c.size != nullptr)
        script += "(gimp-image-remove-layer image drawable) ";
    script += std::string("(gimp-file-save RUN-NONINTERACTIVE image ") +
              (c.size != nullptr ? "(car (gimp-image-get-active-layer image))" : "drawable") + " \"" + after + "\" \"" +
              after + "\") ";
    if (c.ellipse) {
        const std::string mask = mask_file(dir, plugin, c);
        script += "(gimp-file-save RUN-NONINTERACTIVE image (car (gimp-selection-save image)) \"" + mask + "\" \"" +
                  mask + "\") ";
    }
    script += "(gimp-image-delete image))";
    return script;
}

// A linear image holds the background colour in linear light: GIMP's own
// fill of a 1 x 1 image at the case's precision says which samples, which
// fxhost is then given.
std::string background_file(const std::string &dir, const WideCase &c)
{
    return dir + "/background-" + c.label + extension_of(c.sample);
}

std::string background_script(const std::string &dir, const WideCase &c)
{
    const std::string file = background_file(dir, c);
    return std::string("(let* ((image (car (gimp-image-new 1 1 RGB))) (layer (car (gimp-layer-new image 1 1 "
                       "RGB-IMAGE \"background\" 100 LAYER-MODE-NORMAL)))) (gimp-image-insert-layer image layer 0 0) "
                       "(gimp-image-convert-precision image ") +
           c.precision + ") (gimp-context-set-background " + scheme_colour(c.background) +
           ") (gimp-drawable-fill layer FILL-BACKGROUND) (gimp-file-save RUN-NONINTERACTIVE image layer \"" + file +
           "\" \"" + file + "\") (gimp-image-delete image))";
}

// fxhost's --background for a wide case: the case's 8-bit colour, or for a
// linear image the samples GIMP filled the background with (16-bit words,
// or decimals), or an error message.
std::string fxhost_background(const std::string &dir, const WideCase &c, std::string &error)
{
    if (!is_linear(c))
        return hex(c.background);
    const Image filled = read_image(background_file(dir, c), error);
    if (!error.empty())
        return {};
    char text[96];
    if (c.sample == SampleFormat::U16) {
        uint16_t words[3];
        std::memcpy(words, filled.pixels.data(), sizeof words);
        std::snprintf(text, sizeof text, "%04X%04X%04X", words[0], words[1], words[2]);
    } else {
        float values[3];
        std::memcpy(values, filled.pixels.data(), sizeof values);
        std::snprintf(text, sizeof text, "%.12f,%.12f,%.12f", values[0], values[1], values[2]);
    }
    return text;
}

class GimpBatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_session = new Session;
        Session &s = *g_session;
        s.dir = make_temp_dir("gimp-batch");
        s.plugins = split_list(FX_BRIDGE_PLUGIN_FILES);
        const std::string gimp_dir = s.dir + "/gimp";
        const std::string bridge_dir = gimp_dir + "/plug-ins/fx-bridge";
        const std::string more_dir = s.dir + "/more-plugins";
        for (const char *sub : {"brushes", "gradients", "patterns", "palettes", "fonts"})
            fs::create_directories(gimp_dir + "/" + sub);
        fs::create_directories(bridge_dir);
        fs::create_directories(more_dir);
        // Beside the bridge: the platform, the first plug-in and a broken
        // file; in a folder of FX_PLUGIN_PATH the other plug-ins and a second
        // copy of the first, whose effect is already offered.
        const auto copy = [](const std::string &from, const std::string &to) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        };
        copy(FX_BRIDGE_PATH, bridge_dir + "/fx-bridge");
        copy(FX_WIN16_PATH, bridge_dir + "/" + base_name(FX_WIN16_PATH));
        std::ofstream(bridge_dir + "/broken.so") << "this is no shared library";
        for (size_t i = 0; i < s.plugins.size(); ++i)
            copy(s.plugins[i], (i == 0 ? bridge_dir : more_dir) + "/" + base_name(s.plugins[i]));
        if (!s.plugins.empty())
            copy(s.plugins[0], more_dir + "/second-copy.so");

        // GIMP's folder and its cache folder are this run's own: GIMP's swap
        // and temporary files and the colour conversions' cache, which every
        // GIMP process rewrites through one fixed temporary name as it ends,
        // are not shared with GIMPs running beside it.
        std::string command = "cd '" + s.dir + "' && GIMP2_DIRECTORY='" + gimp_dir + "' XDG_CACHE_HOME='" + s.dir +
                              "/cache' FX_PLUGIN_PATH='/nonexistent::" + more_dir + "' timeout -k 10 " +
                              std::to_string(FX_GIMP_BATCH_SECONDS) + " " GIMP_CONSOLE_PATH " -i -d -f";
        unsigned seed = 1;
        for (const Case &c : kCases) {
            const std::string input = s.dir + "/input-" + c.label + ".png";
            if (!write_image(input, make_input(c, seed++))) {
                s.setup_error = "cannot write " + input;
                return;
            }
        }
        for (const WideCase &c : kWideCases) {
            const std::string input = s.dir + "/input-" + c.label + extension_of(c.sample);
            if (!write_image(input, make_wide_input(c, seed++))) {
                s.setup_error = "cannot write " + input;
                return;
            }
            if (is_linear(c))
                command += " -b '" + background_script(s.dir, c) + "'";
        }
        for (const std::string &plugin : s.plugins) {
            s.effects[plugin] = effect_of(plugin);
            const std::string procedure = procedure_for(s.effects[plugin]);
            s.procedures[plugin] = procedure;
            for (const Case &c : kCases) {
                const std::string input = s.dir + "/input-" + c.label + ".png";
                const std::string expected = case_file(s.dir, "fxhost", plugin, c);
                const std::string fxhost = std::string(FXHOST_PATH) + " apply '" + input + "' '" + expected +
                                           "' -q --plugin '" + plugin + "' --background " + hex(c.background) +
                                           rect_option(c.select) + " " + c.shape;
                if (std::system(fxhost.c_str()) != 0) {
                    s.setup_error = "fxhost failed: " + fxhost;
                    return;
                }
                std::string select;
                if (c.grow != 0)
                    select = "(gimp-image-resize image " + std::to_string(c.width + c.grow) + " " +
                             std::to_string(c.height + c.grow) + " 0 0) ";
                select += select_rectangle(c.select);
                const std::string output = case_file(s.dir, "gimp", plugin, c);
                std::string to_precision, back_to_8_bits;
                if (c.precision != nullptr) {
                    to_precision = std::string("(gimp-image-convert-precision image ") + c.precision + ") ";
                    back_to_8_bits = "(gimp-image-convert-precision image PRECISION-U8-GAMMA) ";
                }
                command += " -b '(let* ((image (car (file-png-load RUN-NONINTERACTIVE \"" + input +
                           "\" \"input\"))) (drawable (car (gimp-image-get-active-drawable image)))) "
                           "(gimp-context-set-background " +
                           scheme_colour(c.background) + ") " + to_precision + select + "(" + procedure + " " +
                           c.run_mode + " image drawable " + c.parameters + ") " + back_to_8_bits +
                           "(file-png-save2 RUN-NONINTERACTIVE image " +
                           (c.new_layer ? "(car (gimp-image-get-active-layer image))" : "drawable") + " \"" + output +
                           "\" \"output\" 0 9 0 0 0 0 0 0 1) (gimp-image-delete image))'";
            }
            for (const WideCase &c : kWideCases)
                command += " -b '" + wide_script(s.dir, plugin, procedure, c) + "'";
            // A 32-bit integer image is refused; the refusal is caught, so
            // that the batch goes on.
            command += " -b '(let* ((image (car (file-png-load RUN-NONINTERACTIVE \"" + s.dir +
                       "/input-rgb.png\" \"input\"))) (drawable (car (gimp-image-get-active-drawable image)))) "
                       "(gimp-image-convert-precision image PRECISION-U32-GAMMA) "
                       "(gimp-message (string-append \"32-bit run of " +
                       procedure + ": \" (catch \"refused\" (" + procedure +
                       " RUN-NONINTERACTIVE image drawable \"\" \"\" 0 0 0 0) \"ran\"))) (gimp-image-delete image))'";
        }
        command += " -b '(gimp-quit 0)' > gimp.log 2>&1";
        const auto started = std::chrono::steady_clock::now();
        s.gimp_status = std::system(command.c_str());
        s.gimp_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        s.gimp_log = read_text(s.dir + "/gimp.log");

        // fxhost on the wide images as GIMP saved them before each run.
        for (const std::string &plugin : s.plugins)
            for (const WideCase &c : kWideCases) {
                const std::string expected = wide_file(s.dir, "fxhost", plugin, c);
                std::string error;
                const std::string background = fxhost_background(s.dir, c, error);
                const std::string fxhost =
                    std::string(FXHOST_PATH) + " apply '" + wide_file(s.dir, "before", plugin, c) + "' '" + expected +
                    "' -q --plugin '" + plugin + "' --background " + background + rect_option(c.select) +
                    (c.size != nullptr ? std::string(" --size ") + c.size : std::string());
                if (!error.empty())
                    s.fxhost_errors[expected] = error;
                else if (std::system(fxhost.c_str()) != 0)
                    s.fxhost_errors[expected] = "fxhost failed: " + fxhost;
            }
    }
    static void TearDownTestSuite()
    {
        // A failed run's files (GIMP's log, the inputs and both sides'
        // results) stay for a look; Test::HasFailure() would ask about no
        // test here, so the suite is asked.
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (g_session != nullptr && !g_session->dir.empty()) {
            if (suite != nullptr && suite->Failed())
                std::fprintf(stderr, "the run's files are kept in %s\n", g_session->dir.c_str());
            else
                fs::remove_all(g_session->dir);
        }
        delete g_session;
        g_session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(g_session->setup_error.empty()) << g_session->setup_error;
        ASSERT_FALSE(g_session->plugins.empty()) << "the build lists no plug-in";
    }
};

TEST_F(GimpBatch, GimpRanEveryCommand)
{
    // timeout(1) exits with 124 when it stopped GIMP, 137 when it had to kill it.
    const int status = WIFEXITED(g_session->gimp_status) ? WEXITSTATUS(g_session->gimp_status) : -1;
    ASSERT_TRUE(status != 124 && status != 137) << "gimp-console was stopped after " << g_session->gimp_seconds
                                                << " s, at its limit of " << FX_GIMP_BATCH_SECONDS << " s\n"
                                                << g_session->gimp_log;
    EXPECT_EQ(g_session->gimp_status, 0) << g_session->gimp_log;
    EXPECT_EQ(g_session->gimp_log.find("execution error"), std::string::npos) << g_session->gimp_log;
    // A sanitized bridge reports its faults on GIMP's stderr.
    for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(g_session->gimp_log.find(report), std::string::npos) << g_session->gimp_log;
}

TEST_F(GimpBatch, EveryResultEqualsFxhostsByteForByte)
{
    for (const std::string &plugin : g_session->plugins)
        for (const Case &c : kCases) {
            SCOPED_TRACE(base_name(plugin) + " " + c.label);
            std::string error;
            const Image expected = read_image(case_file(g_session->dir, "fxhost", plugin, c), error);
            ASSERT_TRUE(error.empty()) << error;
            const Image got = read_image(case_file(g_session->dir, "gimp", plugin, c), error);
            ASSERT_TRUE(error.empty()) << error << "\n" << g_session->gimp_log;
            ASSERT_EQ(got.info.type, expected.info.type);
            ASSERT_EQ(got.info.has_alpha, expected.info.has_alpha);
            ASSERT_EQ(got.info.width, expected.info.width);
            ASSERT_EQ(got.info.height, expected.info.height);
            EXPECT_TRUE(got.info.palette == expected.info.palette) << "palette differs";
            const size_t row = formats::row_bytes(got.info.type, got.info.width);
            int differing = 0;
            for (size_t i = 0; i < expected.pixels.size(); ++i)
                if (got.pixels[i] != expected.pixels[i] && ++differing <= 3)
                    ADD_FAILURE() << "pixel byte at row " << i / row << ", byte " << i % row << ": got "
                                  << int{got.pixels[i]} << ", fxhost " << int{expected.pixels[i]};
            for (size_t i = 0; i < expected.alpha.size(); ++i)
                if (got.alpha[i] != expected.alpha[i] && ++differing <= 6)
                    ADD_FAILURE() << "alpha at row " << i / got.info.width << ", column " << i % got.info.width
                                  << ": got " << int{got.alpha[i]} << ", fxhost " << int{expected.alpha[i]};
            EXPECT_EQ(differing, 0);
        }
}

// The samples of a wide image as bits: a NaN's payload, infinities and
// negative zero compare as they are stored.
TEST_F(GimpBatch, WideImagesRunAtTheirPrecisionAsFxhostRunsThem)
{
    for (const std::string &plugin : g_session->plugins)
        for (const WideCase &c : kWideCases) {
            SCOPED_TRACE(base_name(plugin) + " " + c.label);
            const std::string expected_file = wide_file(g_session->dir, "fxhost", plugin, c);
            const auto failed = g_session->fxhost_errors.find(expected_file);
            ASSERT_TRUE(failed == g_session->fxhost_errors.end()) << failed->second << "\n" << g_session->gimp_log;
            std::string error;
            Image expected = read_image(expected_file, error);
            ASSERT_TRUE(error.empty()) << error;
            if (c.ellipse) {
                // fxhost's pixels where the mask is whole, the original's where it is empty.
                const Image mask = read_image(mask_file(g_session->dir, plugin, c), error);
                ASSERT_TRUE(error.empty()) << error << "\n" << g_session->gimp_log;
                const Image before = read_image(wide_file(g_session->dir, "before", plugin, c), error);
                ASSERT_TRUE(error.empty()) << error;
                ASSERT_EQ(mask.info.width, c.width);
                ASSERT_EQ(mask.info.height, c.height);
                const size_t pixels = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
                const size_t mask_bytes = mask.pixels.size() / pixels;
                const size_t colour_bytes = expected.pixels.size() / pixels;
                const size_t alpha_bytes = expected.alpha.size() / pixels;
                size_t whole = 0, empty = 0;
                for (size_t i = 0; i < pixels; ++i) {
                    const uint8_t *sample = &mask.pixels[i * mask_bytes];
                    const bool selected = sample[0] != 0;
                    for (size_t k = 0; k < mask_bytes; ++k)
                        ASSERT_EQ(sample[k], selected ? 0xFF : 0) << "a partly selected pixel at " << i;
                    (selected ? whole : empty)++;
                    if (selected)
                        continue;
                    std::memcpy(&expected.pixels[i * colour_bytes], &before.pixels[i * colour_bytes], colour_bytes);
                    if (alpha_bytes != 0)
                        std::memcpy(&expected.alpha[i * alpha_bytes], &before.alpha[i * alpha_bytes], alpha_bytes);
                }
                // The ellipse leaves the corners of its bounds out.
                EXPECT_GT(whole, 0u);
                EXPECT_GT(empty, pixels - static_cast<size_t>(c.select[2]) * static_cast<size_t>(c.select[3]));
            }
            const Image got = read_image(wide_file(g_session->dir, "gimp", plugin, c), error);
            ASSERT_TRUE(error.empty()) << error << "\n" << g_session->gimp_log;
            ASSERT_EQ(got.info.type, c.type);
            ASSERT_EQ(got.info.has_alpha, c.alpha);
            ASSERT_EQ(got.info.sample, c.sample);
            ASSERT_EQ(got.info.width, expected.info.width);
            ASSERT_EQ(got.info.height, expected.info.height);
            ASSERT_EQ(expected.info.sample, c.sample);
            const size_t sample = c.sample == SampleFormat::U16 ? 2 : 4;
            int differing = 0;
            const auto compare = [&](const char *what, const std::vector<uint8_t> &want,
                                     const std::vector<uint8_t> &have) {
                ASSERT_EQ(have.size(), want.size()) << what;
                for (size_t i = 0; i < want.size(); i += sample)
                    if (std::memcmp(&have[i], &want[i], sample) != 0 && ++differing <= 4) {
                        uint32_t bits_have = 0, bits_want = 0;
                        std::memcpy(&bits_have, &have[i], sample);
                        std::memcpy(&bits_want, &want[i], sample);
                        ADD_FAILURE() << what << " sample " << i / sample << ": got 0x" << std::hex << bits_have
                                      << ", fxhost 0x" << bits_want << std::dec;
                    }
            };
            compare("colour", expected.pixels, got.pixels);
            compare("alpha", expected.alpha, got.alpha);
            EXPECT_EQ(differing, 0);
        }
}

TEST_F(GimpBatch, ThirtyTwoBitIntegerImagesAreRefusedWithOneMessage)
{
    const std::string &log = g_session->gimp_log;
    EXPECT_NE(log.find("fx-bridge: images of 32-bit gamma integer precision cannot be run exactly; convert the image "
                       "to 16-bit integer or 32-bit floating point precision (Image > Precision) first"),
              std::string::npos)
        << log;
    for (const auto &[plugin, procedure] : g_session->procedures)
        EXPECT_NE(log.find("32-bit run of " + procedure + ": refused"), std::string::npos) << log;
}

TEST_F(GimpBatch, ProceduresCarryTheEffectsNames)
{
    for (const auto &[plugin, procedure] : g_session->procedures) {
        if (base_name(plugin) == "pol2rect.so") {
            EXPECT_EQ(procedure, "plug-in-fx-polar-to-rectangular");
        }
    }
}

TEST_F(GimpBatch, EachEffectIsRegisteredUnderFiltersDistorts)
{
    const std::string pluginrc = read_text(g_session->dir + "/gimp/pluginrc");
    for (const auto &[plugin, procedure] : g_session->procedures) {
        const size_t at = pluginrc.find("(proc-def \"" + procedure + "\"");
        ASSERT_NE(at, std::string::npos) << procedure << "\n" << pluginrc;
        const std::string entry = pluginrc.substr(at, pluginrc.find("(proc-def", at + 1) - at);
        EXPECT_NE(entry.find("\"" + g_session->effects[plugin] + " (FX)...\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("(menu-path \"<Image>/Filters/Distorts\")"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"RGB*, GRAY*, INDEXED*\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("(proc-arg 0 \"run-mode\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("(proc-arg 13 \"image\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("(proc-arg 16 \"drawable\""), std::string::npos) << entry;
    }
}

TEST_F(GimpBatch, BrokenAndRepeatedFilesAreSkippedWithAMessage)
{
    const std::string &log = g_session->gimp_log;
    EXPECT_NE(log.find("/gimp/plug-ins/fx-bridge/broken.so: cannot load plug-in"), std::string::npos) << log;
    EXPECT_NE(log.find("second-copy.so: the effect"), std::string::npos) << log;
    EXPECT_NE(log.find("is already offered by another file; skipped"), std::string::npos) << log;
}

TEST_F(GimpBatch, ThePlatformHoldsNothingAfterEachRun)
{
    const std::string &log = g_session->gimp_log;
    EXPECT_EQ(log.find("left behind"), std::string::npos) << log;
    const std::string clean = ": 0 blocks, 0 files, 0 procedure values, 0 modules, 0 windows held";
    EXPECT_NE(log.find("fx-bridge: after query" + clean), std::string::npos) << log;
    for (const auto &[plugin, procedure] : g_session->procedures) {
        size_t runs = 0;
        for (size_t at = log.find("fx-bridge: after " + procedure + clean); at != std::string::npos;
             at = log.find("fx-bridge: after " + procedure + clean, at + 1))
            ++runs;
        // Every case, every wide case and the refused 32-bit image.
        EXPECT_EQ(runs, std::size(kCases) + std::size(kWideCases) + 1) << procedure << "\n" << log;
    }
}

} // namespace
} // namespace fxgimptest
