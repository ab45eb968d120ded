// Image file codecs for fxhost: read an image row by row into the plug-in's
// stored-line layouts and write processed rows back out. The input format is
// detected from the file's content, the output format from the extension of
// the output name. No image library's types appear here; each format is kept
// inside its own source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "hostkit/byte_planes.h"
#include "result.h"

namespace host::formats {

// Row layouts, one per type:
//   Bilevel: 1 bit per pixel, most significant bit first, bit 1 = white,
//            (width + 7) / 8 bytes; pad bits in the last byte read as 0.
//   Grey:    1 byte per pixel, 0 = black .. 255 = white.
//   Indexed: 1 byte per pixel, an index into ImageInfo::palette.
//   Rgb:     3 bytes per pixel, R, G, B.
//   Cmyk:    4 bytes per pixel, C, M, Y, K ink amounts (0 = no ink).
enum class PixelType : int { Bilevel = 0, Grey = 1, Indexed = 2, Rgb = 3, Cmyk = 4 };

// How a sample is stored: U8, one byte (the layouts above); U16, a 16-bit
// word; F32, a 32-bit IEEE float (0 black .. 1 white, any value kept).
using hostkit::SampleFormat;

struct PaletteEntry {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const PaletteEntry &, const PaletteEntry &) = default;
};

// What a user would miss if it were dropped on the way from input to output,
// carried as it is (the pixels are never turned or rescaled for it); each
// writer keeps what its format can hold.
struct Metadata {
    // Exif/TIFF orientation 1..8 (1 = rows top to bottom, columns left to
    // right); 0 = none recorded.
    uint16_t orientation = 0;
    // Pixels per unit; 0 = none recorded. With no unit, only the ratio of
    // x to y (the pixel aspect) is meant.
    enum class Unit { None, Inch, Centimetre };
    double x_resolution = 0;
    double y_resolution = 0;
    Unit resolution_unit = Unit::None;
    std::vector<uint8_t> icc_profile;
    // Comments and text fields: key ("Comment", "Description", a PNG
    // keyword) and text.
    struct Text {
        std::string key;
        std::string value;
        friend bool operator==(const Text &, const Text &) = default;
    };
    std::vector<Text> texts;
    friend bool operator==(const Metadata &, const Metadata &) = default;
};

// How an alpha plane relates to the colours: unassociated (the colours are
// as they would be if opaque) or associated (the colours are premultiplied
// by the alpha). Only TIFF records the difference; it is carried as it is.
enum class AlphaKind { Unassociated, Associated };

struct ImageInfo {
    PixelType type = PixelType::Grey;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<PaletteEntry> palette; // Indexed only: 1 to 256 entries
    // Indexed only: the opacity of each palette entry (0 = transparent),
    // as many as the palette or none when every entry is opaque.
    std::vector<uint8_t> palette_alpha;
    // Grey, bilevel or RGB only: the one colour that stands for
    // transparent, as the row bytes of one pixel would show it expanded to
    // 8 bits (grey and bilevel: three equal levels, bilevel 0 or 255).
    std::optional<PaletteEntry> colour_key;
    bool has_alpha = false; // Grey or Rgb with a separate alpha row
    AlphaKind alpha_kind = AlphaKind::Unassociated;
    // The codec library holds the whole image while decoding it (a
    // progressive JPEG's coefficients), whatever the host does with rows.
    bool decoded_whole = false;
    Metadata metadata;
    // Images the file holds when its format says so before they are read
    // (a TIFF's pages); 1 otherwise, a PNM stream's images being found
    // only as they come (ImageReader::next_image).
    int32_t page_count = 1;
    // A frame of an animation (an animated GIF or WebP, each frame composed
    // onto the whole canvas): how long it shows, and how many times the
    // animation plays as the file records it (0 = for ever; none when the
    // file says nothing, which for GIF means once). None for other images.
    struct Animation {
        int32_t delay_ms = 0;
        std::optional<uint16_t> loop_count;
        friend bool operator==(const Animation &, const Animation &) = default;
    };
    std::optional<Animation> animation;
    // Wide images: samples of 16 bits or float, or channels past the
    // colours and alpha (grey, RGB or CMYK only). Their colour row holds, per
    // pixel, the colour channels and then the extra channels, the alpha row
    // one sample per pixel, every sample in the machine's byte order.
    SampleFormat sample = SampleFormat::U8;
    // The largest value of a sample: 255 for U8; for U16 65535, or the
    // maxval a PNM file records (256 to 65535), kept as it is.
    uint32_t maxval = 255;
    // The file records its maxval (PNM, PAM), so a reduction is worded with it.
    bool maxval_recorded = false;
    int32_t extra_channels = 0;
    // What the reader converted to reach these row layouts, one sentence
    // each ("16-bit samples reduced to 8 bits"); empty when the file's
    // samples are delivered as they are.
    std::vector<std::string> conversions;
};

// How writers encode, beyond the image itself.
struct WriteOptions {
    int jpeg_quality = 92; // 1 to 100
    // WebP: lossless when not given, else lossy at this quality (1 to 100).
    std::optional<int> webp_quality;
};

// Takes a sample and its largest value; returns it on the scale 0..255,
// rounded to nearest (v x 255 / maxval, halves up).
constexpr uint8_t rescale_sample(uint32_t value, uint32_t maxval)
{
    return static_cast<uint8_t>((value * 255u + maxval / 2) / maxval);
}
static_assert(rescale_sample(65535, 65535) == 255 && rescale_sample(128, 65535) == 0 &&
              rescale_sample(129, 65535) == 1 && rescale_sample(1023, 1023) == 255 && rescale_sample(2, 1023) == 0 &&
              rescale_sample(3, 1023) == 1 && rescale_sample(1, 1) == 255);

// Errors are the host's (result.h): one line naming the file and what is
// wrong with it, without a program-name prefix, and the exit code (bad
// input or output, 2, unless a codec says otherwise).
using host::Error;
using host::Result;

// Takes a pixel type and a width in pixels; returns the bytes in one row:
// (width + 7) / 8 for Bilevel, else width times the bytes per pixel.
// Returns 0 for a width that is not positive.
size_t row_bytes(PixelType type, int32_t width);

// Takes an image; returns whether its rows are wide (16-bit or float
// samples, or extra channels) rather than the 8-bit layouts.
bool is_wide(const ImageInfo &info);
// Takes an image; returns the bytes of its colour row (row_bytes for an
// 8-bit image) and of its alpha row (0 without alpha).
size_t pixel_row_bytes(const ImageInfo &info);
size_t alpha_row_bytes(const ImageInfo &info);
// Takes a wide image; returns its channels as the byte planes take them.
hostkit::SampleLayout sample_layout(const ImageInfo &info);
// Takes an image; returns its samples for messages: "8-bit", "16-bit",
// "float".
std::string describe_samples(const ImageInfo &info);

// Takes a pixel type; returns its name for messages: "bilevel", "grey",
// "indexed", "RGB" or "CMYK".
std::string describe(PixelType type);

// Widest row, in bytes, that a reader accepts or a writer creates. Rows above
// this are refused as absurd before anything is allocated.
inline constexpr size_t max_row_bytes = size_t{1} << 26;

// Most comments and text fields a reader keeps, and most bytes of them all
// together; empty ones are never kept. What is dropped past these is said in
// the image's conversions.
inline constexpr size_t max_texts = 4096;
inline constexpr size_t max_text_bytes = size_t{4} << 20;

// Most bytes a reader may hold when a format cannot be streamed (an
// interlaced PNG, a band of TIFF tiles).
inline constexpr size_t max_buffered_bytes = size_t{1} << 30;

// Where a reader delivers a whole image (ImageReader::read_all): rows are
// appended in order 0..height-1; an image decoded in passes then reads rows
// back and replaces them, so the store holds the image and the reader only
// a row. Takes and gives the row layouts of read_row (alpha is null when the
// image has none). An error from the store stops the reading and is passed
// on as it is.
class RowStore {
public:
    virtual ~RowStore();
    // Where the next appended row may be decoded: buffers in the row
    // layouts of read_row, which append() then takes where they are, with
    // no copy. Either may be null (the store has no place for it: decode
    // into a buffer of one's own). Valid until the next append().
    struct Target {
        uint8_t *pixels = nullptr;
        uint8_t *alpha = nullptr;
    };
    virtual Result<Target> next_target();
    virtual Result<void> append(const uint8_t *pixels, const uint8_t *alpha) = 0;
    virtual Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) = 0;
    virtual Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) = 0;
};

class ImageReader {
public:
    virtual ~ImageReader();
    virtual const ImageInfo &info() const = 0;

    // Reads the next row; rows come top to bottom, each exactly once. Takes
    // `pixels` with room for row_bytes(type, width) bytes and `alpha` with
    // room for width bytes (used only when info().has_alpha; may be null,
    // and then the alpha row is dropped). Returns an error if the row could
    // not be read; after an error every further call fails too.
    virtual Result<void> read_row(uint8_t *pixels, uint8_t *alpha) = 0;

    // Reads every remaining row into `store`, each decoded once. Plain
    // images go row by row through read_row; an interlaced PNG is decoded
    // pass by pass into the store itself, so memory stays at a row.
    virtual Result<void> read_all(RowStore &store);

    // After the last row of an image: moves to the next image of the file
    // (a PNM stream's next image, a TIFF's next page) and returns true, info()
    // then describing it; returns false when the file ends there. Errors:
    // bytes after the end of the image that are no image of the format
    // (naming the byte where the image ended), a next image that cannot be
    // read.
    virtual Result<bool> next_image();
};

class ImageWriter {
public:
    virtual ~ImageWriter();

    // Writes the next row, top to bottom. Takes `pixels` (row_bytes bytes)
    // and, when the image has alpha, `alpha` (width bytes, must not be null).
    // Returns an error if the row could not be written.
    virtual Result<void> write_row(const uint8_t *pixels, const uint8_t *alpha) = 0;

    // Completes the file after the last row: flushes and closes it. Returns
    // an error if any row is missing or anything could not be written. A
    // writer destroyed without finish() closes its file and reports nothing.
    virtual Result<void> finish() = 0;

    // After the last row of an image: starts another image of `info` in the
    // same file (a PNM stream's next image, a TIFF's next page); its rows
    // follow. Errors: a row of the image before is missing, the format holds
    // one image (OutputKinds::several_images), the image cannot be written.
    virtual Result<void> next_image(const ImageInfo &info) = 0;

    // Hands what was written so far to the file (a pipe's reader sees it).
    // Formats that write only at the end have nothing to hand over.
    virtual Result<void> flush() { return {}; }
};

// Takes the path of an image file, or "-" for standard input (named
// "standard input" in messages); returns a reader positioned before its
// first row, or an error (cannot open, unknown format, unsupported kind of
// image, bad header). The format is recognised from the file's first bytes.
// A pipe is read straight through; one holding a format read with seeks
// (TIFF) is first copied into an unnamed private temporary file.
Result<std::unique_ptr<ImageReader>> open_image(const std::string &path);

// Gives the next bytes of a stream: takes where to put them and the most
// wanted; returns how many it put there (fewer rather than wait for bytes
// past those at hand), 0 at the end of the stream, or -1 with errno set.
using ReadFunction = std::function<ssize_t(uint8_t *bytes, size_t size)>;

// As open_image, for a stream whose bytes `read` gives (named `name` in
// messages), such as images handed over in memory; the reader owns `read`.
// A TIFF is refused: it is read with seeks.
Result<std::unique_ptr<ImageReader>> open_image_reading(ReadFunction read, const std::string &name);

// Whether readers refuse images beyond the interface's frame limits (the
// default); a run that resamples the image into frames of its own choosing
// (--size) reads larger ones, up to 65535 pixels a side.
void set_frame_limits(bool apply);
// Takes a reader; returns a reader of the same images with 16-bit and float
// samples reduced to 8 bits (v x 255 / maxval rounded to nearest, float
// 0..1 to 0..255 rounded, clamped), each image's conversions saying so;
// extra channels stay, at 8 bits.
std::unique_ptr<ImageReader> reduce_to_8_bits(std::unique_ptr<ImageReader> reader);

// Takes an output extension without its dot ("png", "TIF"); returns whether
// create_image writes a format for it.
bool is_output_extension(const std::string &extension);

// Opens an unnamed file, private to the user, in the system's temporary
// directory (TMPDIR, else /tmp), read and write; it goes when its last
// descriptor is closed. Returns the descriptor, which the caller closes, or
// -1 with `error` saying why.
int open_private_temporary(std::string &error);

// The folder temporary files go to: TMPDIR, else /tmp.
std::string temporary_directory();

// Takes the name of a stream copied into a temporary file ("standard
// input", "standard output") and why writing that file failed; returns the
// one error for it (exit 1), naming the folder and TMPDIR.
Error spool_error(const std::string &name, const std::string &reason);

// Takes an open descriptor; returns a path that opens its file again
// ("/proc/self/fd/N"), for the codecs that open files by name.
std::string descriptor_path(int fd);

// Takes the path to write to, the name whose extension picks the format
// (the real output name when `path` is a temporary file beside it) and the
// image to be written; returns a writer, or an error for an unknown
// extension, an image the format cannot hold or a file that cannot be
// created. Messages name `format_path_for_extension`.
Result<std::unique_ptr<ImageWriter>> create_image(const std::string &path, const std::string &format_path_for_extension,
                                                  const ImageInfo &info, const WriteOptions &options = {});

// A file written in memory: its first `size` bytes of `bytes`. The bytes
// past them are room kept for the next file.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t size = 0;
};

// As create_image, for a format whose images are files of their own
// (OutputKinds::images_apart): the writer writes the file into `file`, which
// it first empties and which must outlive it. Errors as create_image's, and
// a format written otherwise.
Result<std::unique_ptr<ImageWriter>> create_image_in_memory(MemoryFile &file,
                                                            const std::string &format_path_for_extension,
                                                            const ImageInfo &info, const WriteOptions &options = {});

// What an output format can hold, found from a name's extension.
struct OutputKinds {
    std::string extension;       // as written in the name: ".ppm"
    std::string format;          // "PNM"
    unsigned kinds = 0;          // bit 1 << PixelType for each pixel type held
    bool alpha = false;          // an alpha plane beside grey or RGB
    bool transparency = false;   // a palette's opacities and a colour key
    bool alpha_kind = false;     // whether alpha is associated (else it is read as unassociated)
    bool several_images = false; // holds several images in one file (ImageWriter::next_image)
    bool images_apart = false;   // ...each a file of its own, one after another (a PNM stream)
    unsigned samples = 1;        // bit 1 << SampleFormat for each sample format held
    bool any_maxval = false;     // 16-bit samples of any maxval (else 65535)
    bool extra_channels = false; // channels past the colours and alpha
    bool holds(PixelType type) const { return (kinds & (1u << static_cast<int>(type))) != 0; }
    bool holds(SampleFormat sample) const { return (samples & (1u << static_cast<int>(sample))) != 0; }
};

// Takes an output name; returns what its format holds, or the error
// create_image gives for an unknown or missing extension.
Result<OutputKinds> output_kinds(const std::string &name);

// Takes a set of pixel types (bits as in OutputKinds::kinds); returns the
// extensions that hold all of them, "" if none: ".pam .png .tif .tiff".
std::string extensions_holding(unsigned kinds, bool alpha);

} // namespace host::formats
