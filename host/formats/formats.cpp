// The format-neutral part of the codec layer: recognising an input format
// from its first bytes, choosing an output format from an extension and
// checking that it can hold the image, and the row bookkeeping shared by
// every reader and writer.
#include "codecs.h"
#include "stop.h"

#include "fxfacts.h"
#include "hostkit/shaped.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace host::formats {

ImageReader::~ImageReader() = default;
RowStore::~RowStore() = default;

// Default for a store with no place of its own for a row: the target is empty, so read_all()
// decodes into its own buffers and append() does the copying.
Result<RowStore::Target> RowStore::next_target() { return Target{}; }

// Every row goes through next_target(), read_row() and append(), in that order. append() is called
// for rows decoded in place as well, so it also tells the store that the row is complete. The
// first error ends the loop; rows appended before it stay with the store.
Result<void> ImageReader::read_all(RowStore &store)
{
    const ImageInfo &image = info();
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> alpha;
    for (int32_t y = 0; y < image.height; ++y) {
        // Each row is decoded where the store keeps it when it says where;
        // else into a row of the reader's own, which append() copies.
        Result<RowStore::Target> target = store.next_target();
        if (!target)
            return target.error();
        uint8_t *pixel_row = target->pixels;
        // Pixels and alpha are tested separately, so a store may offer a place for one and not the
        // other. The resize allocates on the first such row and changes nothing on later ones,
        // since the width stays the same.
        if (pixel_row == nullptr) {
            pixels.resize(pixel_row_bytes(image));
            pixel_row = pixels.data();
        }
        uint8_t *alpha_row = nullptr;
        // Without alpha the row pointer stays null for both read_row() and append(), whatever the
        // target holds.
        if (image.has_alpha) {
            alpha_row = target->alpha;
            if (alpha_row == nullptr) {
                alpha.resize(alpha_row_bytes(image));
                alpha_row = alpha.data();
            }
        }
        if (Result<void> read = read_row(pixel_row, alpha_row); !read)
            return read;
        if (Result<void> stored = store.append(pixel_row, alpha_row); !stored)
            return stored.error();
    }
    return {};
}

// Default for a reader of a single image: there is no next one, and that is not an error.
Result<bool> ImageReader::next_image() { return false; }

ImageWriter::~ImageWriter() = default;

// Covers the plain 8-bit layouts; pixel_row_bytes() handles wide images. Bilevel packs eight
// pixels to a byte and rounds up: width 10 gives (10 + 7) / 8 = 2 bytes. A width of zero or less
// gives 0, where the cast to size_t would turn a negative one into a huge count.
size_t row_bytes(PixelType type, int32_t width)
{
    if (width <= 0) {
        return 0;
    }
    // Widened before multiplying: 1073741824 CMYK pixels need 4294967296 bytes, which 32 bits
    // cannot hold.
    const auto pixels = static_cast<size_t>(width);
    switch (type) {
    case PixelType::Bilevel: return (pixels + 7) / 8;
    case PixelType::Grey:
    case PixelType::Indexed: return pixels;
    case PixelType::Rgb: return pixels * 3;
    case PixelType::Cmyk: return pixels * 4;
    }
    // Reached by a value outside the enumerators, such as one cast from a number; it takes no
    // bytes.
    return 0;
}

// Extra channels make even an 8-bit image wide, because its rows then no longer have the layouts
// row_bytes() measures.
bool is_wide(const ImageInfo &info) { return info.sample != SampleFormat::U8 || info.extra_channels > 0; }

// The bridge to hostkit's description of samples. The recorded maxval counts for 16-bit samples
// only: 1023 is passed on for U16, while 8-bit and float images get 65535 whatever their info
// holds.
hostkit::SampleLayout sample_layout(const ImageInfo &info)
{
    hostkit::SampleLayout layout;
    layout.pixel_type = static_cast<int16_t>(info.type);
    layout.sample = info.sample;
    layout.alpha = info.has_alpha;
    layout.extra_channels = info.extra_channels;
    layout.maxval = info.sample == SampleFormat::U16 ? info.maxval : 65535;
    return layout;
}

// The size a caller must allocate for the pixels of one row, without the alpha, which lies in a
// row of its own.
size_t pixel_row_bytes(const ImageInfo &info)
{
    if (!is_wide(info)) {
        return row_bytes(info.type, info.width);
    }
    return hostkit::BytePlanes(sample_layout(info), info.width).colour_row_bytes();
}

// One alpha sample per pixel, as wide as the image's own samples, so a 16-bit or float image needs
// more than `width` bytes here. Gives 0 when there is no alpha or no width.
size_t alpha_row_bytes(const ImageInfo &info)
{
    return info.has_alpha && info.width > 0 ? static_cast<size_t>(info.width) * hostkit::sample_bytes(info.sample) : 0;
}

std::string describe_samples(const ImageInfo &info)
{
    return info.sample == SampleFormat::U8 ? "8-bit" : info.sample == SampleFormat::U16 ? "16-bit" : "float";
}

std::string describe(PixelType type)
{
    switch (type) {
    case PixelType::Bilevel: return "bilevel";
    case PixelType::Grey: return "grey";
    case PixelType::Indexed: return "indexed";
    case PixelType::Rgb: return "RGB";
    case PixelType::Cmyk: return "CMYK";
    }
    return "unknown pixel type " + std::to_string(static_cast<int>(type));
}

namespace detail {

std::string errno_text(int errno_value) { return std::strerror(errno_value); }

namespace {

// A read-only stream: `head`, then the rest of `rest`, or what `source`
// gives when there is no `rest`.
struct PrependedStream {
    // Must hold the 12 bytes that open_image() and open_image_reading() take to recognise a
    // format; open_prepended() refuses a longer head.
    uint8_t head[16];
    size_t head_size;
    // Next head byte to hand out; once it equals head_size, reads go on to `rest` or `source`.
    size_t head_at;
    // Owned by this stream and closed with it; null when the bytes come from `source`.
    std::FILE *rest;
    uint64_t delivered; // bytes handed out so far: the stream's position
    ReadFunction source;
};

// The read callback of the cookie stream: a positive count is data, 0 the end, a negative value an
// error. `delivered` grows by exactly what is returned, which keeps tell_prepended() right.
ssize_t read_prepended(void *cookie, char *buffer, size_t size)
{
    auto *stream = static_cast<PrependedStream *>(cookie);
    if (stream->head_at < stream->head_size) {
        // Head bytes are returned alone, without topping up the buffer from the rest: with a
        // 12-byte head and a 4096-byte buffer the first call gives 12. A short count is allowed
        // here, and topping up could block on a pipe that has nothing more yet.
        const size_t count = std::min(size, stream->head_size - stream->head_at);
        std::memcpy(buffer, stream->head + stream->head_at, count);
        stream->head_at += count;
        stream->delivered += count;
        return static_cast<ssize_t>(count);
    }
    if (stream->rest == nullptr) {
        const ssize_t got = stream->source(reinterpret_cast<uint8_t *>(buffer), size);
        if (got > 0) {
            stream->delivered += static_cast<uint64_t>(got);
        }
        return got;
    }
    // What the pipe holds now, not a full buffer: a reader must not wait
    // for bytes past the image it reads (the writer may need its result
    // first). The head was read unbuffered, so nothing is held in `rest`.
    ssize_t got = 0;
    // A signal that interrupts the read is retried, unless a stop was requested; then the read
    // fails, so that a blocked pipe does not hold up the stop.
    do {
        got = ::read(fileno(stream->rest), buffer, size);
    } while (got < 0 && errno == EINTR && !stop::requested());
    if (got < 0) {
        return -1;
    }
    stream->delivered += static_cast<uint64_t>(got);
    return got;
}

// The stream cannot move, but it tells its position (ftello), so a reader
// can say where in a pipe an image ended.
int tell_prepended(void *cookie, off64_t *offset, int whence)
{
    const auto *stream = static_cast<const PrependedStream *>(cookie);
    // Only the question "where am I" (offset 0 from the current position) is answered. Any real
    // move fails with ESPIPE, as on a pipe.
    if (whence != SEEK_CUR || *offset != 0) {
        errno = ESPIPE;
        return -1;
    }
    *offset = static_cast<off64_t>(stream->delivered);
    return 0;
}

// Closing the outer stream closes the wrapped one and passes its result on; the cookie is freed
// either way.
int close_prepended(void *cookie)
{
    auto *stream = static_cast<PrependedStream *>(cookie);
    const int closed = stream->rest != nullptr ? std::fclose(stream->rest) : 0;
    delete stream;
    return closed;
}

} // namespace

namespace {

// Takes `rest` by reference so that ownership moves only on success: on each failure path the
// cookie is deleted without closing `rest`, which still belongs to the caller's pointer. An empty
// `rest` means the bytes after the head come from `source`.
FilePtr open_prepended(const uint8_t *head, size_t size, FilePtr &rest, ReadFunction source)
{
    auto *stream = new (std::nothrow) PrependedStream{};
    if (stream == nullptr || size > sizeof stream->head) {
        delete stream;
        return nullptr;
    }
    std::memcpy(stream->head, head, size);
    stream->head_size = size;
    stream->rest = rest.get();
    stream->source = std::move(source);
    // No write callback, as the stream is only read; the tell callback stands in the seek slot,
    // because ftello() asks through it.
    cookie_io_functions_t functions = {read_prepended, nullptr, tell_prepended, close_prepended};
    std::FILE *file = fopencookie(stream, "rb", functions);
    if (file == nullptr) {
        delete stream;
        return nullptr;
    }
    static_cast<void>(rest.release()); // the new stream closes it
    return FilePtr(file);
}

} // namespace

// `rest` is held by value, so when no stream can be made it is closed on return and the caller
// gets null.
FilePtr prepend(const uint8_t *head, size_t size, FilePtr rest) { return open_prepended(head, size, rest, {}); }

FilePtr prepend(const uint8_t *head, size_t size, ReadFunction source)
{
    FilePtr none;
    return open_prepended(head, size, none, std::move(source));
}

Error make_error(const std::string &path, const std::string &what) { return Error{path + ": " + what}; }

// Returns nothing on success, else the text of the failure. Buffered bytes may reach the disk only
// here, so a full disk can show up this late, after each write seemed to succeed. The file is
// closed in every case.
std::optional<std::string> close_written_file(FilePtr file)
{
    std::FILE *raw = file.release();
    errno = 0;
    // ferror() also catches a write that failed earlier, even if this flush has nothing left to
    // do. Such an error may leave errno at 0, and the message then falls back to EIO.
    const bool flushed = std::fflush(raw) == 0 && std::ferror(raw) == 0;
    // Saved before fclose() can overwrite it; when both calls fail, the flush error is the one
    // reported.
    const int flush_errno = errno;
    errno = 0;
    const bool closed = std::fclose(raw) == 0;
    const int close_errno = errno;
    if (!flushed) {
        return "write error: " + errno_text(flush_errno != 0 ? flush_errno : EIO);
    }
    if (!closed) {
        return "write error: " + errno_text(close_errno != 0 ? close_errno : EIO);
    }
    return std::nullopt;
}

// Takes 64-bit sides so that a header's values can be tested before they are narrowed to int32_t.
// Returns the problem as text without a file name, or nothing when the size is acceptable.
std::optional<std::string> check_dimensions(PixelType type, int64_t width, int64_t height)
{
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    if (width <= 0) {
        return "invalid image width " + std::to_string(width);
    }
    if (height <= 0) {
        return "invalid image height " + std::to_string(height);
    }
    if (width > largest) {
        return "image width " + std::to_string(width) + " is too large";
    }
    if (height > largest) {
        return "image height " + std::to_string(height) + " is too large";
    }
    // The cast cannot lose anything after the checks above. Few enough pixels can still make too
    // many bytes, as a CMYK row takes four per pixel, hence the second limit on bytes.
    const size_t bytes = row_bytes(type, static_cast<int32_t>(width));
    if (bytes > max_row_bytes) {
        return "image width " + std::to_string(width) + " is too large (" + std::to_string(bytes) +
               " bytes per row, limit " + std::to_string(max_row_bytes) + ")";
    }
    return std::nullopt;
}

// Whether readers apply the interface's frame limits, or the larger
// sides of a shaped run (set_frame_limits).
bool g_frame_limits = true;

// check_dimensions() plus the limits of the run in progress. It must come first: the later checks
// then see positive sides that fit 32 bits.
std::optional<std::string> check_image_limits(PixelType type, int64_t width, int64_t height)
{
    if (auto what = check_dimensions(type, width, height)) {
        return what;
    }
    // A shaped run is held to hostkit's limits instead of the interface's frame limits, not to
    // both.
    if (!g_frame_limits) {
        if (auto what = hostkit::shaped_size_problem(width, height)) {
            return "the image has " + *what;
        }
        return std::nullopt;
    }
    char why[FX_LIMITS_MESSAGE_SIZE];
    if (fx_check_frame(static_cast<int>(type), width, height, why, sizeof why) != FXLIMIT_OK) {
        return std::string("the image has ") + why;
    }
    return std::nullopt;
}

// Reads one character, but pretends the file has ended once a stop is requested, so a parsing loop
// leaves through its normal end-of-file path. stopped_error() then replaces the resulting
// complaint about a short file.
int next_char(std::FILE *file) { return stop::requested() ? EOF : std::getc(file); }

// Applied where a reader's error leaves this layer: after a stop request, whatever the codec
// complained about is a consequence of the stop and gives way to the interruption error.
Error stopped_error(Error error) { return stop::requested() ? stop::interrupted_error() : std::move(error); }

// Keeps texts within a count and a total size. An empty value is skipped without being counted as
// dropped, and keys do not count towards the size.
void TextCollector::add(const std::string &key, std::string value)
{
    if (value.empty()) {
        return;
    }
    // m_bytes cannot pass max_text_bytes, since a value is added only when it fits what is left,
    // so the subtraction does not wrap. One value too large does not close the collector: a later,
    // smaller one can still be kept.
    if (m_texts.size() >= max_texts || value.size() > max_text_bytes - m_bytes) {
        ++m_dropped;
        return;
    }
    m_bytes += value.size();
    m_texts.push_back({key, std::move(value)});
}

// Adds one sentence for all dropped texts together, or nothing when none was dropped. The shift by
// 20 turns bytes into MiB.
void TextCollector::note_dropped(std::vector<std::string> &conversions) const
{
    if (m_dropped > 0) {
        conversions.push_back(std::to_string(m_dropped) + (m_dropped == 1 ? " comment or text" : " comments or texts") +
                              " dropped: at most " + std::to_string(max_texts) + " of them, " +
                              std::to_string(max_text_bytes >> 20) + " MiB in all, are kept");
    }
}

// Zeroes the unused low bits in the last byte of a bilevel row. For width 10, two bits are used:
// 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the top two bits of row[1]. A width divisible
// by 8 has no pad bits, and row[width / 8] would lie past the row.
void clear_pad_bits(uint8_t *row, int32_t width)
{
    const int used_bits = width % 8;
    if (used_bits != 0) {
        row[width / 8] &= static_cast<uint8_t>(0xFF00u >> used_bits);
    }
}

// Flips every bit, including a bilevel row's pad bits, so clear_pad_bits() has to come after it
// where those must be zero.
void invert_bytes(uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
}

ReaderBase::ReaderBase(std::string path, ImageInfo info) : m_info(std::move(info)), m_path(std::move(path)) {}

// Checks the call, then leaves the decoding to the codec's read_next(). A decoding failure is
// remembered and returned by every later call, since the position in the file is no longer known.
// A misuse, such as a null buffer or one row too many, is reported without being remembered.
Result<void> ReaderBase::read_row(uint8_t *pixels, uint8_t *alpha)
{
    if (m_failure) {
        return *m_failure;
    }
    if (m_rows_read >= m_info.height) {
        return make_error(m_path, "all " + std::to_string(m_info.height) + " rows have already been read");
    }
    if (pixels == nullptr) {
        return make_error(m_path, "no row buffer given");
    }
    uint8_t *alpha_row = nullptr;
    if (m_info.has_alpha) {
        // The caller may pass no alpha buffer even if the image has alpha. The codec still needs
        // somewhere to decode it, so it goes to a scratch row that is then ignored.
        if (alpha == nullptr) {
            m_dropped_alpha.resize(alpha_row_bytes(m_info));
            alpha = m_dropped_alpha.data();
        }
        alpha_row = alpha;
    }
    if (auto what = read_next(pixels, alpha_row)) {
        // Rows are named from 1 in the message: a failure with m_rows_read at 0 is "row 1".
        m_failure = stopped_error(make_error(m_path, *what + " (row " + std::to_string(m_rows_read + 1) + " of " +
                                                         std::to_string(m_info.height) + ")"));
        return *m_failure;
    }
    ++m_rows_read;
    return {};
}

// For a codec moving on to a further image of the same file: read_row() counts again from 0
// against the new height. A remembered failure is left in place.
void ReaderBase::begin_image(ImageInfo info)
{
    m_info = std::move(info);
    m_rows_read = 0;
}

WriterBase::WriterBase(std::string name, ImageInfo info) : m_info(std::move(info)), m_name(std::move(name)) {}

// The counterpart of ReaderBase::read_row(): the order of calls is checked here, the encoding is
// done by write_next(). A failed write is remembered, so write_row(), finish() and next_image()
// all return it from then on; a wrong call is not.
Result<void> WriterBase::write_row(const uint8_t *pixels, const uint8_t *alpha)
{
    if (m_failure) {
        return *m_failure;
    }
    if (m_finished) {
        return make_error(m_name, "row written after finish");
    }
    if (m_rows_written >= m_info.height) {
        return make_error(m_name, "more rows written than the image height " + std::to_string(m_info.height));
    }
    if (pixels == nullptr) {
        return make_error(m_name, "no row given");
    }
    // A reader can discard alpha nobody asked for, but a writer cannot invent it, so a null row is
    // an error here.
    if (m_info.has_alpha && alpha == nullptr) {
        return make_error(m_name, "no alpha row given for an image with alpha");
    }
    // An alpha row given for an image without alpha is not passed on; the codec sees null.
    if (auto what = write_next(pixels, m_info.has_alpha ? alpha : nullptr)) {
        m_failure = make_error(m_name, *what);
        return *m_failure;
    }
    ++m_rows_written;
    return {};
}

// Must be called once, after the last row of the last image. Asking too early changes nothing: the
// remaining rows can still be written and finish() called again.
Result<void> WriterBase::finish()
{
    if (m_failure) {
        return *m_failure;
    }
    if (m_finished) {
        return make_error(m_name, "finish called twice");
    }
    if (m_rows_written != m_info.height) {
        return make_error(m_name, "only " + std::to_string(m_rows_written) + " of " + std::to_string(m_info.height) +
                                      " rows were written");
    }
    // Set before finish_file(), so the file's end is attempted once even if that fails; a second
    // call then returns the remembered failure.
    m_finished = true;
    if (auto what = finish_file()) {
        m_failure = make_error(m_name, *what);
        return *m_failure;
    }
    return {};
}

// Starts a further image in the same file, once the current one has all its rows. Whether the
// format takes several images is left to the codec's start_image().
Result<void> WriterBase::next_image(const ImageInfo &info)
{
    if (m_failure) {
        return *m_failure;
    }
    if (m_finished) {
        return make_error(m_name, "image started after finish");
    }
    if (m_rows_written != m_info.height) {
        return make_error(m_name, "only " + std::to_string(m_rows_written) + " of " + std::to_string(m_info.height) +
                                      " rows were written");
    }
    // The new image must fit the same file name's format as the first did. A refusal here is not
    // remembered and nothing has been started, so the writer can go on with another image or
    // finish.
    if (Result<const Format *> format = check_writable(m_name, info); !format) {
        return format.error();
    }
    if (auto what = start_image(info)) {
        m_failure = make_error(m_name, *what);
        return *m_failure;
    }
    // Replaced only after start_image() succeeds; during that call m_info still describes the
    // image just completed.
    m_info = info;
    m_rows_written = 0;
    return {};
}

} // namespace detail

namespace {

using detail::FilePtr;
using detail::Format;
using detail::make_error;

// Every format, in the order inputs are recognised and extensions listed.
constexpr const Format *kFormats[] = {&detail::pnm_format,  &detail::pam_format,  &detail::png_format,
                                      &detail::tiff_format, &detail::jpeg_format, &detail::gif_format,
                                      &detail::webp_format};

// Extensions separated by spaces, in the order of kFormats; each format's list ends at an entry
// whose text is null.
std::string supported_extensions()
{
    std::string list;
    for (const Format *format : kFormats) {
        for (const Format::Extension *extension = format->extensions; extension->text != nullptr; ++extension) {
            if (!list.empty()) {
                list.push_back(' ');
            }
            list.append(extension->text);
        }
    }
    return list;
}

// "PNM, PAM, PNG, TIFF or JPEG".
std::string readable_formats()
{
    std::vector<std::string> names;
    for (const Format *format : kFormats) {
        // A format without a sniff function cannot be recognised from its first bytes, so it is
        // not offered as an input.
        if (format->sniff != nullptr) {
            names.emplace_back(format->name);
        }
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            list.append(i + 1 == names.size() ? " or " : ", ");
        }
        list.append(names[i]);
    }
    return list;
}

// The extension of the last path component including its dot, or "".
std::string extension_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot in a directory name ("out.d/image") or at the start of the file name (".ppm") does not
    // begin an extension. Of several dots the last counts: "a.b.ppm" gives ".ppm".
    if (dot == std::string::npos || dot <= name_start) {
        return "";
    }
    return path.substr(dot);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower_case(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Guards against numbers cast to PixelType, which the enum itself does not restrict.
bool is_valid_type(PixelType type)
{
    const int value = static_cast<int>(type);
    return value >= static_cast<int>(PixelType::Bilevel) && value <= static_cast<int>(PixelType::Cmyk);
}

} // namespace

// Opens the file, recognises the format from its first bytes, puts the stream back to its start
// and hands it to the codec. Going back takes a seek, a prepended stream or a temporary copy,
// depending on what the input allows and the format needs.
Result<std::unique_ptr<ImageReader>> open_image(const std::string &file_path)
{
    const bool standard_input = file_path == "-";
    const std::string path = standard_input ? "standard input" : file_path;
    errno = 0;
    FilePtr file;
    if (standard_input) {
        // A duplicate of the descriptor is wrapped, so closing the reader's file leaves the
        // process's standard input open. When fdopen() fails nothing owns the duplicate, and it is
        // closed by hand.
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        file.reset(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
        if (fd >= 0 && !file) {
            ::close(fd);
        }
    } else {
        file.reset(std::fopen(path.c_str(), "rb"));
    }
    if (!file) {
        return make_error(path, "cannot open: " + detail::errno_text(errno != 0 ? errno : EIO));
    }
    // A stream that cannot seek is read unbuffered up to the head, so that
    // the rest is still in the descriptor for the prepended stream.
    struct stat status {};
    if (::fstat(fileno(file.get()), &status) == 0 && !S_ISREG(status.st_mode)) {
        // Has to come before the first read: setvbuf() may not be used once the stream has been
        // operated on.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }
    uint8_t head[12] = {};
    errno = 0;
    const size_t size = std::fread(head, 1, sizeof head, file.get());
    // Fewer than 12 bytes is no error in itself, as a tiny file can be a whole image; only a real
    // read error ends here.
    if (size < sizeof head && std::ferror(file.get()) != 0) {
        return detail::stopped_error(make_error(path, "cannot read: " + detail::errno_text(errno != 0 ? errno : EIO)));
    }
    if (size == 0) {
        return make_error(path, "file is empty");
    }
    const Format *format = nullptr;
    // The first format in kFormats that accepts the head wins; `size` tells it how many bytes are
    // real.
    for (const Format *candidate : kFormats) {
        if (format == nullptr && candidate->sniff != nullptr && candidate->sniff(head, size)) {
            format = candidate;
        }
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        // ESPIPE means the input cannot seek, which is handled below; any other reason is a true
        // failure.
        if (errno != ESPIPE) {
            return make_error(path, "cannot read: " + detail::errno_text(errno != 0 ? errno : EIO));
        }
        // A pipe cannot go back: the head goes in front of the rest of the
        // stream instead, for the formats read straight through. A TIFF is
        // read with seeks, so it is copied into a temporary file first.
        if (format == &detail::tiff_format) {
            Result<FilePtr> spooled = detail::spool(head, size, std::move(file), path);
            if (!spooled) {
                return spooled.error();
            }
            file = std::move(spooled).value();
        } else {
            file = detail::prepend(head, size, std::move(file));
        }
        // The head is at most 12 bytes and fits the prepended stream, so a null from prepend()
        // comes from a stream that could not be allocated.
        if (!file) {
            return make_error(path, "cannot read: out of memory");
        }
    }
    if (format == nullptr) {
        return make_error(path, "unknown image format (not " + readable_formats() + ")");
    }
    Result<std::unique_ptr<ImageReader>> reader = format->open(std::move(file), path);
    if (!reader) {
        return detail::stopped_error(reader.error());
    }
    return reader;
}

// The same recognition for bytes delivered by a function. Nothing can be sought here, so the head
// is always replayed in front of what `read` gives next.
Result<std::unique_ptr<ImageReader>> open_image_reading(ReadFunction read, const std::string &name)
{
    uint8_t head[12] = {};
    size_t size = 0;
    // The function may return fewer bytes than asked for, as a pipe does, so the head is gathered
    // over several calls until it is full or the input ends.
    while (size < sizeof head) {
        const ssize_t got = read(head + size, sizeof head - size);
        if (got < 0) {
            return make_error(name, "cannot read: " + detail::errno_text(errno != 0 ? errno : EIO));
        }
        if (got == 0) {
            break;
        }
        size += static_cast<size_t>(got);
    }
    if (size == 0) {
        return make_error(name, "file is empty");
    }
    const Format *format = nullptr;
    for (const Format *candidate : kFormats) {
        if (format == nullptr && candidate->sniff != nullptr && candidate->sniff(head, size)) {
            format = candidate;
        }
    }
    if (format == nullptr) {
        return make_error(name, "unknown image format (not " + readable_formats() + ")");
    }
    // open_image() can spool a TIFF to a temporary file; this path has no such step and refuses it
    // by name.
    if (format == &detail::tiff_format) {
        return make_error(name, "a TIFF is read with seeks, not as a stream");
    }
    FilePtr file = detail::prepend(head, size, std::move(read));
    if (!file) {
        return make_error(name, "cannot read: out of memory");
    }
    return format->open(std::move(file), name);
}

// Takes the extension without its dot, in either case: "PPM" matches a listed ".ppm", while ".ppm"
// itself does not match.
bool is_output_extension(const std::string &extension)
{
    const std::string wanted = lower_case(extension);
    for (const Format *format : kFormats) {
        for (const Format::Extension *known = format->extensions; known->text != nullptr; ++known) {
            if (known->text[0] == '.' && wanted == known->text + 1) {
                return true;
            }
        }
    }
    return false;
}

namespace {

struct FoundExtension {
    const Format *format = nullptr;
    const Format::Extension *kind = nullptr;
};

// Finds both the format and the entry for the extension, because one format's extensions may hold
// different pixel types. On success both pointers are set, and they point into the static format
// tables.
Result<FoundExtension> find_extension(const std::string &name)
{
    const std::string extension = extension_of(name);
    FoundExtension found;
    for (const Format *candidate : kFormats) {
        for (const Format::Extension *known = candidate->extensions; known->text != nullptr; ++known) {
            if (lower_case(extension) == known->text) {
                found = {candidate, known};
            }
        }
    }
    if (found.kind == nullptr) {
        if (extension.empty()) {
            return make_error(name, "output file name has no extension (supported: " + supported_extensions() + ")");
        }
        return make_error(name,
                          "unknown output format '" + extension + "' (supported: " + supported_extensions() + ")");
    }
    return found;
}

} // namespace

// What an output name can hold, gathered without an image, so a caller can plan conversions before
// check_writable() judges the result. `kinds` comes from the extension, the other abilities from
// its format; the extension keeps the case it was written in.
Result<OutputKinds> output_kinds(const std::string &name)
{
    Result<FoundExtension> found = find_extension(name);
    if (!found) {
        return found.error();
    }
    OutputKinds kinds;
    kinds.extension = extension_of(name);
    kinds.format = found->format->name;
    kinds.kinds = found->kind->kinds;
    kinds.alpha = found->format->alpha;
    kinds.transparency = found->format->transparency;
    kinds.alpha_kind = found->format->alpha_kind;
    kinds.several_images = found->format->several_images;
    kinds.images_apart = found->format->images_apart;
    kinds.samples = found->format->samples;
    kinds.any_maxval = found->format->any_maxval;
    kinds.extra_channels = found->format->extra_channels;
    return kinds;
}

// Lists extensions that hold every kind asked for, not just one of them: with the grey and RGB
// bits set, an extension for RGB alone is left out. The result is empty when none qualifies.
std::string extensions_holding(unsigned kinds, bool alpha)
{
    std::string list;
    for (const Format *format : kFormats) {
        for (const Format::Extension *extension = format->extensions; extension->text != nullptr; ++extension) {
            if ((extension->kinds & kinds) == kinds && (!alpha || format->alpha)) {
                if (!list.empty()) {
                    list.push_back(' ');
                }
                list.append(extension->text);
            }
        }
    }
    return list;
}

namespace detail {

// Decides from the name and the image's description alone, without touching a file. Both create
// functions and WriterBase::next_image() rely on it, so codecs start from an image that passed
// these rules. The general rules come first and the format's own refusal last.
Result<const Format *> check_writable(const std::string &name, const ImageInfo &info)
{
    const std::string extension = extension_of(name);
    Result<FoundExtension> found = find_extension(name);
    if (!found) {
        return found.error();
    }
    const Format *format = found->format;
    const Format::Extension *kind = found->kind;
    if (!is_valid_type(info.type)) {
        return make_error(name, "invalid pixel type " + std::to_string(static_cast<int>(info.type)));
    }
    if (auto what = detail::check_dimensions(info.type, info.width, info.height)) {
        return make_error(name, *what);
    }
    if ((kind->kinds & detail::kind_bit(info.type)) == 0) {
        return make_error(name, "cannot write " + describe(info.type) + " as " + extension);
    }
    if (is_wide(info)) {
        if (info.type != PixelType::Grey && info.type != PixelType::Rgb && info.type != PixelType::Cmyk) {
            return make_error(name, describe_samples(info) + " samples go only with grey, RGB or CMYK, not " +
                                        describe(info.type));
        }
        // `samples` has one bit per SampleFormat, at the position of its numeric value. An 8-bit
        // image with extra channels is tested here too.
        if ((format->samples & (1u << static_cast<int>(info.sample))) == 0) {
            return make_error(name, "cannot write " + describe_samples(info) + " samples as " + extension);
        }
        // A maxval other than 65535 needs a format that can record it; elsewhere the samples would
        // be read back at the wrong scale.
        if (info.sample == SampleFormat::U16 && info.maxval != 65535 && !format->any_maxval) {
            return make_error(name,
                              "cannot write samples of maxval " + std::to_string(info.maxval) + " as " + extension);
        }
        if (info.extra_channels > 0 && !format->extra_channels) {
            return make_error(name, "cannot write extra channels as " + extension);
        }
        // Takes effect for formats with any_maxval, the others having been refused above: 255 is
        // rejected because such samples fit 8 bits, 1023 passes.
        if (info.sample == SampleFormat::U16 && (info.maxval < 256 || info.maxval > 65535)) {
            return make_error(name, "invalid maxval " + std::to_string(info.maxval) + " for 16-bit samples");
        }
    }
    if (info.has_alpha) {
        if (info.type != PixelType::Grey && info.type != PixelType::Rgb) {
            return make_error(name, "alpha is only supported with grey or RGB, not " + describe(info.type));
        }
        if (!format->alpha) {
            return make_error(name, "cannot write " + describe(info.type) + " with alpha as " + extension);
        }
    }
    // Transparency held in the palette or as one key colour is separate from an alpha plane, and
    // formats support it separately.
    if (!info.palette_alpha.empty() || info.colour_key) {
        if (!format->transparency) {
            return make_error(name, std::string("cannot write ") +
                                        (info.colour_key ? "a colour key" : "a palette's transparency") + " as " +
                                        extension);
        }
        if (info.colour_key && (info.has_alpha || info.type == PixelType::Indexed || info.type == PixelType::Cmyk)) {
            return make_error(name, "a colour key goes only with bilevel, grey or RGB without alpha");
        }
        // The list of opacities may be shorter than the palette but not longer, as an extra one
        // would belong to no entry.
        if (!info.palette_alpha.empty() &&
            (info.type != PixelType::Indexed || info.palette_alpha.size() > info.palette.size())) {
            return make_error(name, "palette opacities go only with an indexed image, one per entry at most");
        }
    }
    // A pixel of an indexed row is one byte, so it cannot name more than 256 entries.
    if (info.type == PixelType::Indexed && (info.palette.empty() || info.palette.size() > 256)) {
        return make_error(name, "an indexed image needs 1 to 256 palette entries, not " +
                                    std::to_string(info.palette.size()));
    }
    if (format->refuses != nullptr) {
        if (auto what = format->refuses(info)) {
            return make_error(name, *what);
        }
    }
    return format;
}

} // namespace detail

// `path` is where the bytes go, while the other name picks the format and appears in the messages,
// so the output can be written under a temporary name.
Result<std::unique_ptr<ImageWriter>> create_image(const std::string &path, const std::string &format_path_for_extension,
                                                  const ImageInfo &info, const WriteOptions &options)
{
    const std::string &name = format_path_for_extension;
    // Comes before fopen(), which empties an existing file: an image the format cannot hold leaves
    // that file as it was.
    Result<const Format *> checked = detail::check_writable(name, info);
    if (!checked) {
        return checked.error();
    }
    const Format *format = checked.value();
    if (options.webp_quality && (*options.webp_quality < 1 || *options.webp_quality > 100)) {
        return make_error(name, "WebP quality " + std::to_string(*options.webp_quality) + " is not 1 to 100");
    }
    // A file is opened for reading too: a TIFF of several pages reads its
    // directories back to link the next one in. A pipe is only written.
    struct stat status {};
    // A path that stat() cannot find counts as a plain file, since fopen() will create it.
    const bool plain_file = ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), plain_file ? "w+b" : "wb"));
    if (!file) {
        return make_error(name, "cannot create '" + path + "': " + detail::errno_text(errno != 0 ? errno : EIO));
    }
    if (options.jpeg_quality < 1 || options.jpeg_quality > 100) {
        return make_error(name, "JPEG quality " + std::to_string(options.jpeg_quality) + " is not 1 to 100");
    }
    return format->create(std::move(file), name, info, options);
}

// Applies to the whole process and to sizes checked after the call; images already open are not
// checked again.
void set_frame_limits(bool apply) { detail::g_frame_limits = apply; }

namespace {

// A write-only stream appending to a MemoryFile (the cookie). Its bytes
// grow only when the file outgrows every file before it.
ssize_t append_to_memory(void *cookie, const char *buffer, size_t size)
{
    auto *file = static_cast<MemoryFile *>(cookie);
    // `bytes.size()` is the room available and `size` the part written. With 100 bytes of room, 90
    // written and 20 to come, 10 < 20 and the room becomes max(110, 200) = 200. At least doubling
    // keeps many small writes from copying the file each time.
    if (file->bytes.size() - file->size < size) {
        try {
            file->bytes.resize(std::max(file->size + size, file->bytes.size() * 2));
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            return -1;
        }
    }
    std::memcpy(file->bytes.data() + file->size, buffer, size);
    file->size += size;
    return static_cast<ssize_t>(size);
}

} // namespace

// `memory` is used through a pointer for as long as the writer's stream is open, so it must
// outlive the writer. Since the stream buffers, `size` is final only once the stream has been
// flushed or closed.
Result<std::unique_ptr<ImageWriter>> create_image_in_memory(MemoryFile &memory,
                                                            const std::string &format_path_for_extension,
                                                            const ImageInfo &info, const WriteOptions &options)
{
    const std::string &name = format_path_for_extension;
    Result<const Format *> checked = detail::check_writable(name, info);
    if (!checked) {
        return checked.error();
    }
    const Format *format = checked.value();
    if (!format->images_apart) {
        return make_error(name, "this format is not written to memory");
    }
    // Starts a new file but keeps the allocated bytes, so reusing one MemoryFile for many images
    // soon stops allocating. Bytes beyond `size` are left over from earlier files.
    memory.size = 0;
    // No seek callback, so a codec must write straight through. No close callback either: closing
    // the stream leaves the bytes with the caller.
    cookie_io_functions_t functions = {nullptr, append_to_memory, nullptr, nullptr};
    FilePtr file(fopencookie(&memory, "wb", functions));
    if (!file) {
        return make_error(name, "cannot write to memory: " + detail::errno_text(errno != 0 ? errno : ENOMEM));
    }
    return format->create(std::move(file), name, info, options);
}

} // namespace host::formats
