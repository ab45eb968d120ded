// map.cpp: `fxhost map --image WxH [options] OUT...`: which source pixel each
// pixel of apply's result copies, for the geometry apply would use on a
// W x H image with the same options, written as the two 16-bit PGM maps
// ffmpeg's remap filter reads and as a NumPy array.
//
// The plug-in itself tells: it is run, on the canvas apply would build, on
// grey images whose pixels encode their own coordinates, one byte a run
// (the low and high bytes of x and y), and once more on an image of check
// bytes, a mix of both coordinates that never is 0. The background colour
// is black, 0 in every run, so a result pixel holding 0 in the check run is
// the background. Every other pixel must decode to a coordinate of the
// image whose check byte is the one found; where it does not, the plug-in
// computed a value rather than copying one, the effect does not only move
// pixels, and no map is written.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "fxfacts.h"
#include "hostkit/canvas_run.h"
#include "hostkit/plugin.h"
#include "options.h"
#include "output_file.h"
#include "progress.h"
#include "report.h"

namespace host {
namespace {

const char kMapIntro[] =
    "usage: fxhost map [--plugin NAME|PATH] --image WxH [options] OUT...\n"
    "\n"
    "Writes, for the geometry fxhost apply would use on a W x H image with the same options, which\n"
    "pixel of the image each pixel of the result copies, or that it is the background. Each OUT is\n"
    "named by its extension: two .pgm files are the x map, then the y map (16-bit PGM, as ffmpeg's\n"
    "remap filter reads them; the background is 65535 in both, out of range, so remap gives it\n"
    "its fill colour); a .npy file is one int32 array of H x W x 2, the source's (x, y) for each\n"
    "result pixel and (-1, -1) for the background.\n"
    "\n";

const char kMapNotes[] = "\n"
                         "The maps come from the plug-in itself, run on images whose pixels encode their own\n"
                         "coordinates. An effect that computes pixels (blends, or changes their values) has no map:\n"
                         "it is refused, with the first result pixel that holds no source coordinate. The result\n"
                         "of fxhost apply on any image of that size, with the same options, is the image's pixels\n"
                         "gathered by the map and the --background colour where the map says background (for an\n"
                         "alpha plane, an indexed or a CMYK image, the manual page says what differs):\n"
                         "\n"
                         "  fxhost map --image 1920x1080 xmap.pgm ymap.pgm\n"
                         "  ffmpeg -i clip.mp4 -i xmap.pgm -i ymap.pgm -lavfi remap=fill=white strip.mp4\n"
                         "\n"
                         "  fxhost map --image 640x480 --rect 200x200+20+20 --crop map.npy\n"
                         "  m = numpy.load('map.npy'); strip = img[m[..., 1], m[..., 0]]; strip[m[..., 0] < 0] = 255\n"
                         "\n"
                         "Exit status: 0 success; 1 the run failed; 2 bad usage, rectangle, size or output, or an\n"
                         "effect that does not only move pixels; 130 interrupted. On any failure no OUT is created\n"
                         "and an existing one is left as it was.\n";

// Background in the runs: black is 0 in a grey frame.
const Colour kBlack{{0, 0, 0}};
// Map value of the background in the PGM maps: past any image's side.
constexpr uint16_t kPgmBackground = 65535;

// The check byte of the pixel (x, y): 1 to 255, a mix of both coordinates
// (bits of each spread over all of the others), so that a blend of
// neighbours or a changed value is very unlikely to hold the check byte of
// the coordinate it decodes to.
uint8_t check_byte(int32_t x, int32_t y)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ (static_cast<uint32_t>(y) + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<uint8_t>(1 + h % 255);
}

// What one run's image holds at (x, y).
enum class Channel { Check, XLow, YLow, XHigh, YHigh };

uint8_t encode(Channel channel, int32_t x, int32_t y)
{
    switch (channel) {
    case Channel::Check: return check_byte(x, y);
    case Channel::XLow: return static_cast<uint8_t>(x & 0xFF);
    case Channel::YLow: return static_cast<uint8_t>(y & 0xFF);
    case Channel::XHigh: return static_cast<uint8_t>(x >> 8);
    case Channel::YHigh: return static_cast<uint8_t>(y >> 8);
    }
    return 0;
}

const char *channel_name(Channel channel)
{
    switch (channel) {
    case Channel::Check: return "check bytes";
    case Channel::XLow: return "x, low byte";
    case Channel::YLow: return "y, low byte";
    case Channel::XHigh: return "x, high byte";
    case Channel::YHigh: return "y, high byte";
    }
    return "";
}

// The outputs as their names ask: the PGM pair and the array.
struct Outputs {
    std::string xmap, ymap; // "" = no PGM maps
    std::string npy;        // "" = no array
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Result<Outputs> plan_outputs(const std::vector<std::string> &names)
{
    if (names.empty())
        return usage("missing OUT: give xmap.pgm ymap.pgm, map.npy, or all three (try fxhost map --help)");
    Outputs outputs;
    std::vector<std::string> pgm;
    for (const std::string &name : names) {
        if (ends_with(name, ".pgm")) {
            pgm.push_back(name);
        } else if (ends_with(name, ".npy")) {
            if (!outputs.npy.empty())
                return usage("one .npy OUT holds the whole map; '" + name + "' is a second");
            outputs.npy = name;
        } else {
            return usage("OUT '" + name + "' must end in .pgm (two: the x map, then the y map) or .npy");
        }
        for (const std::string &other : names)
            if (&other != &name && other == name)
                return usage("OUT '" + name + "' is named twice");
    }
    if (pgm.size() == 1)
        return usage("the PGM maps come in two files, the x map and then the y map: after " + pgm[0] +
                     ", name the y map's file");
    if (pgm.size() > 2)
        return usage("the PGM maps are two files, the x map and then the y map; '" + pgm[2] + "' is a third");
    if (pgm.size() == 2) {
        outputs.xmap = pgm[0];
        outputs.ymap = pgm[1];
    }
    return outputs;
}

// Bytes of the outputs, written through these two.
void put_be16(std::vector<uint8_t> &bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

void put_le32(std::vector<uint8_t> &bytes, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>((bits >> shift) & 0xFF));
}

// The map: for each result pixel, row by row, the source's x and y, or -1
// and -1 for the background.
struct IndexMap {
    int32_t width = 0, height = 0;
    std::vector<int32_t> xs, ys;
};

// Writes a header and then the map a row at a time, each row's bytes made
// by `row_bytes(y, bytes)`, to the output's temporary file.
Result<void> write_map(const OutputFile &file, const std::vector<uint8_t> &header, int32_t rows,
                       const std::function<void(int32_t, std::vector<uint8_t> &)> &row_bytes)
{
    std::FILE *out = std::fopen(file.temporary_path().c_str(), "wb");
    if (out == nullptr)
        return usage(file.final_path() + ": cannot write: " + std::strerror(errno));
    bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; written && y < rows; ++y) {
        bytes.clear();
        row_bytes(y, bytes);
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    const int saved = errno;
    if (std::fclose(out) != 0 || !written)
        return usage(file.final_path() + ": cannot write: " + std::strerror(written ? errno : saved));
    return {};
}

// A 16-bit binary PGM of one coordinate, big-endian samples, maxval 65535.
Result<void> write_pgm(const OutputFile &file, const IndexMap &map, const std::vector<int32_t> &values)
{
    const std::string header = "P5\n" + std::to_string(map.width) + " " + std::to_string(map.height) + "\n65535\n";
    const auto width = static_cast<size_t>(map.width);
    return write_map(file, {header.begin(), header.end()}, map.height, [&](int32_t y, std::vector<uint8_t> &bytes) {
        for (size_t i = static_cast<size_t>(y) * width, end = i + width; i < end; ++i)
            put_be16(bytes, values[i] < 0 ? kPgmBackground : static_cast<uint16_t>(values[i]));
    });
}

// NumPy's .npy format, version 1.0: the magic string, the version, the
// header's length (16 bits, little-endian), the header (a Python dict
// literal padded with blanks and ending in a newline so that the data starts
// at a multiple of 64 bytes), then the array in C order.
Result<void> write_npy(const OutputFile &file, const IndexMap &map)
{
    std::string dict = "{'descr': '<i4', 'fortran_order': False, 'shape': (" + std::to_string(map.height) + ", " +
                       std::to_string(map.width) + ", 2), }";
    const size_t prefix = 10; // magic 6, version 2, header length 2
    while ((prefix + dict.size() + 1) % 64 != 0)
        dict += ' ';
    dict += '\n';
    std::vector<uint8_t> header = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    header.push_back(static_cast<uint8_t>(dict.size() & 0xFF));
    header.push_back(static_cast<uint8_t>(dict.size() >> 8));
    header.insert(header.end(), dict.begin(), dict.end());
    const auto width = static_cast<size_t>(map.width);
    return write_map(file, header, map.height, [&](int32_t y, std::vector<uint8_t> &bytes) {
        for (size_t i = static_cast<size_t>(y) * width, end = i + width; i < end; ++i) {
            put_le32(bytes, map.xs[i]);
            put_le32(bytes, map.ys[i]);
        }
    });
}

Error interruption() { return Error("interrupted; no map written", kExitInterrupted); }

// The runs, one per channel, and the map decoded from their results.
Result<IndexMap> compute_map(const hostkit::Plugin &plugin, const Canvas &canvas, bool quiet)
{
    std::vector<Channel> channels = {Channel::Check, Channel::XLow, Channel::YLow};
    if (canvas.image_width > 256)
        channels.push_back(Channel::XHigh);
    if (canvas.image_height > 256)
        channels.push_back(Channel::YHigh);

    IndexMap map;
    map.width = static_cast<int32_t>(canvas.output.width());
    map.height = static_cast<int32_t>(canvas.output.height());
    const size_t pixels = static_cast<size_t>(map.width) * static_cast<size_t>(map.height);
    std::vector<std::vector<uint8_t>> results(channels.size(), std::vector<uint8_t>(pixels));

    const int64_t rows = canvas.effect.height();
    ProgressBar progress(!quiet, rows * static_cast<int64_t>(channels.size()));
    for (size_t c = 0; c < channels.size(); ++c) {
        const Channel channel = channels[c];
        progress.begin_phase(std::string("effect, ") + channel_name(channel), rows);
        Result<hostkit::RunReport> ran = hostkit::run_on_canvas(
            plugin, canvas, FXPIXEL_GREY, kBlack,
            [&](int32_t y, uint8_t *row) {
                for (int32_t x = 0; x < canvas.image_width; ++x)
                    row[x] = encode(channel, x, y);
            },
            [&](int32_t y, const uint8_t *row) {
                std::memcpy(&results[c][static_cast<size_t>(y) * static_cast<size_t>(map.width)], row,
                            static_cast<size_t>(map.width));
            },
            [&](const hostkit::RunProgress &report) {
                progress.advance(report.position);
                return !interrupted();
            });
        if (interrupted() || (ran && ran->outcome == hostkit::Outcome::Cancelled))
            return interruption();
        if (!ran)
            return ran.error();
        if (ran->outcome == hostkit::Outcome::PagingFailed)
            return run_failure("paging failed: the plug-in could not page a line; no map written");
    }
    progress.finish();

    const auto byte_of = [&](Channel channel, size_t i) -> int32_t {
        for (size_t c = 0; c < channels.size(); ++c)
            if (channels[c] == channel)
                return results[c][i];
        return 0;
    };
    map.xs.resize(pixels);
    map.ys.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const int32_t check = byte_of(Channel::Check, i);
        const int32_t x = byte_of(Channel::XLow, i) | byte_of(Channel::XHigh, i) << 8;
        const int32_t y = byte_of(Channel::YLow, i) | byte_of(Channel::YHigh, i) << 8;
        bool copied = false;
        if (check == 0) {
            // The background is 0 in every run.
            copied = x == 0 && y == 0;
            map.xs[i] = map.ys[i] = -1;
        } else {
            copied = x < canvas.image_width && y < canvas.image_height && check == check_byte(x, y);
            map.xs[i] = x;
            map.ys[i] = y;
        }
        if (!copied) {
            const auto at_x = static_cast<int64_t>(i % static_cast<size_t>(map.width));
            const auto at_y = static_cast<int64_t>(i / static_cast<size_t>(map.width));
            return usage("the effect does not only move pixels: result pixel (" + std::to_string(at_x) + ", " +
                         std::to_string(at_y) +
                         ") holds a value that is no coordinate of the source (the plug-in computes pixels, "
                         "blending or changing them), so there is no index map; nothing written");
        }
    }
    return map;
}

std::string map_help()
{
    MapOptions unused;
    return kMapIntro + std::string("options:\n") + options_help(map_option_rows(unused)) + kMapNotes;
}

Result<MapOptions> parse_map(int argc, char **argv, bool &help)
{
    MapOptions map;
    // The strip's moves are apply's; the map is the plug-in's own.
    for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        const std::string name = arg.substr(0, arg.find('='));
        for (const hostkit::ShapeOption &shape : hostkit::shape_options())
            if (name == shape.name)
                return usage(name +
                             " moves the strip fxhost apply writes; fxhost map gives the plug-in's own map: "
                             "leave " +
                             name + " out");
    }
    const std::vector<OptionRow> rows = map_option_rows(map);
    Result<CommandLine> line = parse_command_line(rows, "map", argc, argv);
    if (!line)
        return line.error();
    help = line->help;
    if (help)
        return map;
    if (Result<void> centre = take_centre(map.geometry); !centre)
        return centre.error();
    if (map.width == 0)
        return usage("missing --image WxH: the size of the image the map is for (try fxhost map --help)");
    map.outputs = line->operands;
    return map;
}

Result<void> run(const MapOptions &map)
{
    const auto started = std::chrono::steady_clock::now();
    Result<Outputs> outputs = plan_outputs(map.outputs);
    if (!outputs)
        return outputs.error();
    char why[FX_LIMITS_MESSAGE_SIZE];
    if (fx_check_frame(FXPIXEL_GREY, map.width, map.height, why, sizeof why) != FXLIMIT_OK)
        return usage("--image: the image has " + std::string(why));
    const Options &options = map.geometry;
    Result<Canvas> canvas = place(options.rect.value_or(Rectangle{0, 0, map.width - 1, map.height - 1}), map.width,
                                  map.height, options.crop);
    if (!canvas)
        return canvas.error();
    // The frames cover the image and the rectangle together.
    if (fx_check_frame(FXPIXEL_GREY, canvas->width, canvas->height, why, sizeof why) != FXLIMIT_OK)
        return usage("the rectangle " + options.rect.value_or(Rectangle{}).text() + " and the image together span " +
                     why);

    // Every output's temporary file before any work, so that an output that
    // cannot be written is refused first.
    std::vector<OutputFile> files;
    for (const std::string *name : {&outputs->xmap, &outputs->ymap, &outputs->npy}) {
        if (name->empty())
            continue;
        Result<OutputFile> file = OutputFile::create(*name);
        if (!file)
            return file.error();
        files.push_back(std::move(file).value());
    }

    Result<std::string> plugin_path =
        hostkit::find_plugin(options.plugin.empty() ? hostkit::kDefaultPlugin : options.plugin);
    if (!plugin_path)
        return plugin_path.error();
    Result<hostkit::Plugin> plugin = hostkit::Plugin::load(plugin_path.value());
    if (!plugin)
        return plugin.error();

    Result<IndexMap> index = compute_map(plugin.value(), canvas.value(), options.quiet);
    if (!index)
        return index.error();

    size_t file = 0;
    if (!outputs->xmap.empty()) {
        if (Result<void> written = write_pgm(files[file++], index.value(), index->xs); !written)
            return written;
        if (Result<void> written = write_pgm(files[file++], index.value(), index->ys); !written)
            return written;
    }
    if (!outputs->npy.empty())
        if (Result<void> written = write_npy(files[file++], index.value()); !written)
            return written;
    if (interrupted())
        return interruption();
    for (OutputFile &output : files)
        if (Result<void> committed = output.commit(); !committed)
            return committed;

    if (!options.quiet) {
        size_t background = 0;
        for (const int32_t x : index->xs)
            background += x < 0 ? 1 : 0;
        std::string names;
        for (const OutputFile &output : files)
            names += (names.empty() ? "" : ", ") + escaped(output.final_path());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "fxhost: wrote %s: a %d x %d map of a %d x %d image, %zu pixels background, in %.2f s\n",
                     names.c_str(), index->width, index->height, map.width, map.height, background, seconds);
    }
    return {};
}

} // namespace

int run_map(int argc, char **argv)
{
    bool help = false;
    Result<MapOptions> map = parse_map(argc, argv, help);
    if (help) {
        std::fputs(map_help().c_str(), stdout);
        return kExitSuccess;
    }
    if (!map)
        return report(map.error());
    InterruptGuard signals;
    Result<void> done = run(map.value());
    return done ? kExitSuccess : report(done.error());
}

} // namespace host
