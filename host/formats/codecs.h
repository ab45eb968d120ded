// Shared plumbing for the per-format codec files: the reader and writer base
// classes that count rows and shape messages, the FILE* owner, small row
// helpers and the entry point of each format. Private to host/formats.
#pragma once

#include "formats.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace host::formats::detail {

struct FileCloser {
    void operator()(std::FILE *file) const
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Takes an errno value; returns its text, e.g. "No space left on device".
std::string errno_text(int errno_value);

// Takes an Exif block (from "II" or "MM" on); returns its orientation 1..8,
// or 0 when it holds none or cannot be read.
uint16_t exif_orientation(const uint8_t *block, size_t size);
// An Exif block holding only the orientation tag.
std::vector<uint8_t> exif_with_orientation(uint16_t orientation);

// Takes the bytes already read from the start of a stream that cannot seek
// (at most 16) and the stream; returns a stream that reads them first, then
// the rest; null when out of memory.
FilePtr prepend(const uint8_t *head, size_t size, FilePtr rest);
// The same with the rest given by `source`, as open_image_reading takes it.
FilePtr prepend(const uint8_t *head, size_t size, ReadFunction source);

// Takes the bytes already read from the start of a stream that cannot seek,
// the stream and its name for messages; returns an unnamed private
// temporary file holding them and the rest, positioned at its start, for
// formats read with seeks. Errors: the stream could not be read (2), or the
// temporary file not written (1).
Result<FilePtr> spool(const uint8_t *head, size_t size, FilePtr rest, const std::string &name);

// Takes a file name and what went wrong; returns "<path>: <what>".
Error make_error(const std::string &path, const std::string &what);

// Takes a reader or writer just made and the file's name; opens it (its
// open() returns why it could not, or nothing) and hands it back as the
// codec's result, or the error naming the file.
template <class Codec,
          class Interface = std::conditional_t<std::is_base_of_v<ImageReader, Codec>, ImageReader, ImageWriter>>
Result<std::unique_ptr<Interface>> opened(std::unique_ptr<Codec> codec, const std::string &name)
{
    if (auto what = codec->open()) {
        return make_error(name, *what);
    }
    return std::unique_ptr<Interface>(std::move(codec));
}

// Takes a file opened for writing; flushes and closes it. Returns the reason
// ("write error: ...") if either step failed, else nothing.
std::optional<std::string> close_written_file(FilePtr file);

// Takes a pixel type and header dimensions; returns why they are refused
// (not positive, beyond int32_t, rows above max_row_bytes) or nothing.
std::optional<std::string> check_dimensions(PixelType type, int64_t width, int64_t height);

// Takes a pixel type and header dimensions; returns why a reader refuses
// them: what check_dimensions refuses, or an image beyond the interface's
// limits (fx_check_frame's wording).
std::optional<std::string> check_image_limits(PixelType type, int64_t width, int64_t height);

// Takes a stream being read; returns its next character, or EOF once a stop
// signal arrived, so that no loop over a header outlasts one (the caller's
// error is then replaced by the interruption, see stopped_error).
int next_char(std::FILE *file);

// Takes the error a reader failed with; returns the interruption instead
// when a stop signal arrived, else the error as it is.
Error stopped_error(Error error);

// Collects a file's comments and text fields into Metadata::texts within
// max_texts and max_text_bytes, leaving out empty ones.
class TextCollector {
public:
    explicit TextCollector(std::vector<Metadata::Text> &texts) : m_texts(texts) {}
    // Keeps the text unless it is empty or the bounds are reached.
    void add(const std::string &key, std::string value);
    // Takes the image's conversions; adds one line saying what was dropped
    // past the bounds, if anything was.
    void note_dropped(std::vector<std::string> &conversions) const;

private:
    std::vector<Metadata::Text> &m_texts;
    size_t m_bytes = 0;
    size_t m_dropped = 0;
};

// Wide rows hold their 16-bit samples as words in the machine's byte order:
// word i of a row, read and written.
inline uint16_t native_word(const uint8_t *row, size_t i)
{
    uint16_t value = 0;
    std::memcpy(&value, row + 2 * i, 2);
    return value;
}
inline void put_native_word(uint8_t *row, size_t i, uint16_t value) { std::memcpy(row + 2 * i, &value, 2); }

// Takes a bilevel row and its width in pixels; sets the unused low bits of
// the last byte to 0.
void clear_pad_bits(uint8_t *row, int32_t width);

// Takes a byte range; replaces each byte by its complement.
void invert_bytes(uint8_t *bytes, size_t count);

// Counts rows, keeps the first error sticky and words messages as
// "<path>: <what> (row <r> of <height>)". A format implements read_next.
class ReaderBase : public ImageReader {
public:
    ReaderBase(std::string path, ImageInfo info);
    const ImageInfo &info() const final { return m_info; }
    Result<void> read_row(uint8_t *pixels, uint8_t *alpha) final;

protected:
    // Takes the row buffers (alpha is non-null exactly when the image has
    // alpha); returns what went wrong, or nothing on success.
    virtual std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) = 0;

    const std::string &path() const { return m_path; }
    // Zero-based index of the row read_next is reading.
    int32_t row_index() const { return m_rows_read; }
    // True once every row of the current image was read.
    bool image_read() const { return m_rows_read == m_info.height && !m_failure; }
    // Takes the next image of the file; its rows are counted from 0.
    void begin_image(ImageInfo info);
    ImageInfo m_info;

private:
    std::string m_path;
    int32_t m_rows_read = 0;
    std::optional<Error> m_failure;
    std::vector<uint8_t> m_dropped_alpha;
};

// Counts rows, checks the row pointers, keeps the first error sticky and
// words messages as "<name>: <what>". A format implements write_next and
// finish_file.
class WriterBase : public ImageWriter {
public:
    WriterBase(std::string name, ImageInfo info);
    Result<void> write_row(const uint8_t *pixels, const uint8_t *alpha) final;
    Result<void> finish() final;
    Result<void> next_image(const ImageInfo &info) final;

protected:
    // Takes one row (alpha is non-null exactly when the image has alpha);
    // returns what went wrong, or nothing on success.
    virtual std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *alpha) = 0;
    // Called once after every row was written; completes, flushes and
    // closes the file. Returns what went wrong, or nothing on success.
    virtual std::optional<std::string> finish_file() = 0;
    // Called between images, once every row of the one before was written,
    // with the next image (already checked to fit the format); ends the
    // image before and starts this one. Returns what went wrong, or nothing.
    // The formats holding one image keep this refusal.
    virtual std::optional<std::string> start_image(const ImageInfo &) { return "holds one image"; }

    // Zero-based index of the row write_next is writing.
    int32_t row_index() const { return m_rows_written; }
    // The image being written; start_image is called before it is replaced.
    ImageInfo m_info;

private:
    std::string m_name;
    int32_t m_rows_written = 0;
    bool m_finished = false;
    std::optional<Error> m_failure;
};

// The bit of a pixel type in a set of them.
constexpr unsigned kind_bit(PixelType type) { return 1u << static_cast<int>(type); }

// The bit of a sample format in a set of them.
constexpr unsigned sample_bit(SampleFormat sample) { return 1u << static_cast<int>(sample); }

// One row of the format registry: everything the format-neutral code knows
// of a format. Each codec file defines its rows; formats.cpp lists them, and
// nothing else chooses by format. A new format is one file and one row.
struct Format {
    const char *name; // for messages: "PNG"
    // Recognises the format from a file's first bytes (at most 12 given);
    // null for a format only written.
    bool (*sniff)(const uint8_t *head, size_t size);
    // Output extensions with the pixel types each holds (kind_bit), ending
    // with {nullptr, 0}.
    struct Extension {
        const char *text; // ".png"
        unsigned kinds;
    };
    Extension extensions[5];
    bool alpha;        // holds an alpha plane beside grey or RGB
    bool transparency; // holds a palette's opacities and a colour key
    bool alpha_kind;   // records whether alpha is associated (else read as unassociated)
    // Takes the open file (at its start) and its path.
    Result<std::unique_ptr<ImageReader>> (*open)(FilePtr file, const std::string &path);
    // Takes the file created for writing, the name for messages and an
    // image already checked to fit the extension, and how to encode it.
    Result<std::unique_ptr<ImageWriter>> (*create)(FilePtr file, const std::string &name, const ImageInfo &info,
                                                   const WriteOptions &options);
    // Takes an image already checked to fit the extension; returns why the
    // format cannot hold it after all (a limit of its own), or nothing.
    // Asked before the file is created; null when nothing more is refused.
    std::optional<std::string> (*refuses)(const ImageInfo &info) = nullptr;
    // Holds several images in one file, one after the other (its writer's
    // start_image); false for the formats of one image.
    bool several_images = false;
    // Sample formats held (bit 1 << SampleFormat); 8 bits only unless given.
    unsigned samples = sample_bit(SampleFormat::U8);
    // 16-bit samples of any maxval (PNM, PAM), else of 65535 only.
    bool any_maxval = false;
    // Channels past the colours and alpha (as grey channels of their own).
    bool extra_channels = false;
    // Its images are files of their own one after another (a PNM stream),
    // so a stream's images go out each as soon as it is written; a format
    // holding several images in one structure (TIFF's pages, GIF's and
    // WebP's frames) is written out whole at the end.
    bool images_apart = false;
};

// Takes an output name and an image; returns the row of the format the
// name's extension picks, or the error create_image gives for an image the
// format cannot hold (naming `name`).
Result<const Format *> check_writable(const std::string &name, const ImageInfo &info);

extern const Format pnm_format; // PBM, PGM, PPM: P1 to P6
extern const Format pam_format; // P7
extern const Format png_format;
extern const Format tiff_format;
extern const Format jpeg_format;
extern const Format gif_format;
extern const Format webp_format;

} // namespace host::formats::detail
