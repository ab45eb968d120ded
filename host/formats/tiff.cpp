// TIFF through libtiff. Reads the first image of a file: 1-bit bilevel
// (MinIsWhite or MinIsBlack), 8-bit grey, palette images of 1 to 8 bits,
// 8-bit RGB (also JPEG-compressed YCbCr, converted by libtiff) and 8-bit
// CMYK, all with interleaved samples; grey, RGB and CMYK of 16 bits and
// of 32-bit float are kept at their precision, an associated or
// unassociated alpha sample beside grey or RGB becomes the alpha row (its
// kind is kept, and written back as it was), and any further extra samples
// are extra channels. Strip images stream one scanline at a
// time; tiled images hold one band of tiles. Writes bilevel as MinIsWhite
// with CCITT Group 4 and the rest with LZW (plus horizontal prediction for
// continuous tone). libtiff talks to the FILE* through the procs below so
// every read, write and close failure is seen; its messages come through
// per-file handlers, never stderr. Orientation, resolution, ICC profile and
// description are carried.
#include "codecs.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

namespace host::formats::detail {
namespace {

// What libtiff's callbacks share with the reader or writer.
struct TiffIo {
    // Owned by the reader or writer that holds this struct; the callbacks only use it. It must
    // stay open until TIFFClose has returned, because closing a file being written can still write
    // to it.
    std::FILE *file = nullptr;
    const char *name = "";
    bool writing = false;           // opened to write a new file
    // Set only around the pixel decoding in read_next, so that on_tiff_warning can tell damaged
    // pixel data from remarks about tags.
    bool decoding = false;          // warnings while decoding pixels count as errors
    // Set by read_tiff on a short read without a stream error. read_next clears it before each
    // row, so what it says then belongs to that row.
    bool hit_end = false;           // a read stopped at the end of the file
    // Unlike library_message this is not cleared between rows or pages, so after one I/O failure
    // every later check of it fails too.
    char io_message[256] = {};      // the first read, write or seek failure
    char library_message[256] = {}; // the first error libtiff reported
};

// Keeps the first message; the module (a libtiff function name) is left
// out, the text says enough.
void record(char (&target)[256], const char *name, const char *format, va_list arguments)
{
    // The first message is nearest to the cause; what libtiff reports afterwards tends to follow
    // from it. An empty first byte is what marks the buffer as free.
    if (target[0] != '\0') {
        return;
    }
    std::vsnprintf(target, sizeof target, format, arguments);
    // Many messages start with the file's name, which the codec's own
    // message puts in front already.
    const size_t name_length = std::strlen(name);
    // With the name "a.tif", the text "a.tif: bad tag" becomes "bad tag". A name longer than the
    // buffer cannot match, since the comparison stops at the terminator of the cut text, so the
    // two index reads stay in range.
    if (name_length > 0 && std::strncmp(target, name, name_length) == 0 && target[name_length] == ':' &&
        target[name_length + 1] == ' ') {
        // The source and target overlap, hence memmove; the extra byte carries the terminator
        // along.
        std::memmove(target, target + name_length + 2, std::strlen(target + name_length + 2) + 1);
    }
    // One line: libtiff messages may carry newlines.
    for (char &c : target) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
}

// A nonzero result tells libtiff that the message is dealt with, so it does not go on to the
// global handlers.
int on_tiff_error(TIFF *, void *user_data, const char *, const char *format, va_list arguments)
{
    auto *io = static_cast<TiffIo *>(user_data);
    record(io->library_message, io->name, format, arguments);
    return 1;
}

int on_tiff_warning(TIFF *, void *user_data, const char *, const char *format, va_list arguments)
{
    auto *io = static_cast<TiffIo *>(user_data);
    // A warning while decoding means damaged pixel data (a premature end of
    // a fax strip, say); elsewhere it concerns tags the codec does not use.
    if (io->decoding) {
        record(io->library_message, io->name, format, arguments);
    }
    return 1;
}

// Hands libtiff the number of bytes really read and leaves the cause of a short read in the
// TiffIo: io_message for a stream error, hit_end for the end of the file. The callers need both,
// since libtiff itself sees only a count that is too small.
tmsize_t read_tiff(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *io = static_cast<TiffIo *>(handle);
    if (size <= 0) {
        return 0;
    }
    // fread need not set errno when it fails. Starting from zero keeps a stale value out of the
    // message, and EIO stands in when nothing was set.
    errno = 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), io->file);
    if (got < static_cast<size_t>(size)) {
        if (std::ferror(io->file) != 0) {
            if (io->io_message[0] == '\0') {
                std::snprintf(io->io_message, sizeof io->io_message, "read error: %s",
                              std::strerror(errno != 0 ? errno : EIO));
            }
            // The failure is already recorded in io_message, so the stream's own flag can go; left
            // set, it would make a later read that merely stops at the end of the file look like a
            // stream error.
            std::clearerr(io->file);
        } else {
            io->hit_end = true;
        }
    }
    return static_cast<tmsize_t>(got);
}

// Only the first failure is recorded. The count goes back to libtiff as it is, and the writer
// checks io_message after its own libtiff calls, so a failure is noticed even where libtiff's
// result does not show it.
tmsize_t write_tiff(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *io = static_cast<TiffIo *>(handle);
    if (size <= 0) {
        return 0;
    }
    errno = 0;
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(size), io->file);
    if (written < static_cast<size_t>(size) && io->io_message[0] == '\0') {
        std::snprintf(io->io_message, sizeof io->io_message, "write error: %s",
                      std::strerror(errno != 0 ? errno : EIO));
    }
    return static_cast<tmsize_t>(written);
}

toff_t seek_tiff(thandle_t handle, toff_t offset, int whence)
{
    auto *io = static_cast<TiffIo *>(handle);
    constexpr auto failed = static_cast<toff_t>(-1);
    // toff_t is unsigned and off_t signed: an offset above the off_t maximum, which a damaged file
    // can hold, would turn negative in the cast below. It is refused without a message, as the
    // file's contents and not the device are to blame.
    if (whence == SEEK_SET && offset > static_cast<toff_t>(std::numeric_limits<off_t>::max())) {
        return failed;
    }
    errno = 0;
    if (fseeko(io->file, static_cast<off_t>(offset), whence) != 0) {
        // Seeking a write stream flushes it, so this may be a full disk.
        if (errno != EINVAL && io->io_message[0] == '\0') {
            std::snprintf(io->io_message, sizeof io->io_message, "%s error: %s", io->writing ? "write" : "seek",
                          std::strerror(errno != 0 ? errno : EIO));
        }
        return failed;
    }
    // libtiff expects the new absolute position, whatever whence was, and all bits set for
    // failure.
    const off_t position = ftello(io->file);
    return position < 0 ? failed : static_cast<toff_t>(position);
}

// The FILE* belongs to the reader or writer, which closes it afterwards.
int close_tiff(thandle_t) { return 0; }

// Asks the descriptor, so the stream's position does not move. A failure gives 0, as there is no
// other way to report it here.
toff_t size_tiff(thandle_t handle)
{
    auto *io = static_cast<TiffIo *>(handle);
    struct stat status {};
    if (fstat(fileno(io->file), &status) != 0 || status.st_size < 0) {
        return 0;
    }
    return static_cast<toff_t>(status.st_size);
}

// Zero means that the file cannot be mapped, so libtiff takes its data through read_tiff, where
// short reads and errors are noticed. A mapping would go round those checks.
int map_tiff(thandle_t, void **, toff_t *) { return 0; }

void unmap_tiff(thandle_t, void *, toff_t) {}

// Opens libtiff on an already open file with this file's handlers.
TIFF *open_client(TiffIo &io, const char *mode)
{
    // Handlers for messages that have no file to go with: nothing reaches
    // stderr. Per-file handlers below take everything else.
    static const bool silenced = [] {
        // These two handlers are global to the process. The static initialiser runs this once, on
        // the first open, even when several threads open files at the same time.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    // Caps each single allocation inside libtiff, so that a damaged tag with a huge count fails
    // there with an error and does not exhaust memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_buffered_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &io);
    // libtiff keeps the address of io and passes it to every callback until TIFFClose, so the
    // TiffIo must neither move nor die before that.
    TIFF *tiff = TIFFClientOpenExt(io.name, mode, &io, read_tiff, write_tiff, seek_tiff, close_tiff, size_tiff,
                                   map_tiff, unmap_tiff, options);
    // The open call has taken over the settings it needs, so the options can be freed whether it
    // succeeded or not.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Picks the message closest to the cause. A device failure comes before a short read, and a short
// read before libtiff's own words, because libtiff often describes a cut file only by what it
// could not decode. The fallback serves when nothing was recorded.
std::string tiff_message(const TiffIo &io, const char *fallback)
{
    if (io.io_message[0] != '\0') {
        return io.io_message;
    }
    if (io.hit_end) {
        return "file is truncated";
    }
    if (io.library_message[0] != '\0') {
        return io.library_message;
    }
    return fallback;
}

// Orientation, resolution, ICC profile and description of the current
// directory.
void read_metadata(TIFF *tiff, Metadata &metadata)
{
    uint16_t orientation = 0;
    // TIFF defines the orientations 1 to 8. Any other value leaves the metadata as it was, as if
    // the tag were absent.
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) != 0 && orientation >= 1 && orientation <= 8) {
        metadata.orientation = orientation;
    }
    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    // Resolution is taken only when both axes are present and positive; the comparisons also drop
    // a NaN. The unit is asked for with its default, so a file without the tag counts as inches.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 0 && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 0 && x > 0 &&
        y > 0) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.x_resolution = x;
        metadata.y_resolution = y;
        metadata.resolution_unit = unit == RESUNIT_CENTIMETER ? Metadata::Unit::Centimetre
                                   : unit == RESUNIT_INCH     ? Metadata::Unit::Inch
                                                              : Metadata::Unit::None;
    }
    uint32_t icc_bytes = 0;
    void *icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &icc_bytes, &icc) != 0 && icc != nullptr && icc_bytes > 0) {
        const auto *bytes = static_cast<const uint8_t *>(icc);
        // The profile and the description point into memory that libtiff owns and gives up with
        // the directory, so the bytes are copied here.
        metadata.icc_profile.assign(bytes, bytes + icc_bytes);
    }
    char *description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) != 0 && description != nullptr) {
        TextCollector texts(metadata.texts);
        texts.add("Description", description);
    }
}

// The same into the directory being written; false if libtiff refused.
bool write_metadata(TIFF *tiff, const Metadata &metadata)
{
    // Once one tag is refused, ok stays false and the && skips the remaining calls, so
    // library_message keeps the reason for that first refusal.
    bool ok = true;
    if (metadata.orientation != 0) {
        ok = ok && TIFFSetField(tiff, TIFFTAG_ORIENTATION, metadata.orientation) != 0;
    }
    if (metadata.x_resolution > 0 && metadata.y_resolution > 0) {
        const uint16_t unit = metadata.resolution_unit == Metadata::Unit::Centimetre ? RESUNIT_CENTIMETER
                              : metadata.resolution_unit == Metadata::Unit::Inch     ? RESUNIT_INCH
                                                                                     : RESUNIT_NONE;
        ok = ok && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(metadata.x_resolution)) != 0 &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(metadata.y_resolution)) != 0 &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit) != 0;
    }
    if (!metadata.icc_profile.empty()) {
        // libtiff takes the count and the pointer through a variable argument list, where nothing
        // converts types, so the count must be cast to exactly uint32_t.
        ok = ok && TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.icc_profile.size()),
                                metadata.icc_profile.data()) != 0;
    }
    // One description: the texts joined, a TIFF holds a single one.
    std::string description;
    for (const Metadata::Text &text : metadata.texts) {
        // Texts "a" and "b" give "a\nb". The newline depends on the joined string, not on the
        // position in the list, so leading empty texts add no blank lines.
        description += (description.empty() ? "" : "\n") + text.value;
    }
    if (!description.empty()) {
        ok = ok && TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) != 0;
    }
    return ok;
}

std::string bits_message(int bits)
{
    return std::to_string(bits) +
           "-bit samples are not supported (only 1, 8 or 16 bits or 32-bit float; 1 to 8 for palettes)";
}

// Turns the pages of a TIFF into rows of the program's own layout. open or next_image loads a
// directory, read_directory checks it and picks the strip or the tile path, and read_next then
// delivers the rows from top to bottom. A page must be read to its end before the next one is
// asked for.
class TiffReader final : public ReaderBase {
public:
    TiffReader(FilePtr file, const std::string &path)
        : ReaderBase(path, ImageInfo{}), m_file(std::move(file)), m_name(path)
    {
        // m_io holds plain pointers to the stream and to the characters of m_name, and libtiff in
        // turn holds a pointer to m_io. The object must therefore stay where it was built.
        m_io.file = m_file.get();
        m_io.name = m_name.c_str();
    }

    ~TiffReader() override
    {
        // This runs before the members are destroyed, so libtiff lets go of its handle while m_io
        // and m_file are still alive. close_tiff leaves the stream open, and m_file closes it
        // afterwards.
        if (m_tiff != nullptr) {
            TIFFClose(m_tiff);
        }
    }

    // Reads the first directory and sets up the row format; returns why the
    // image is refused, or nothing.
    std::optional<std::string> open()
    {
        // The "m" turns memory mapping off, in line with map_tiff, and "r" makes libtiff read the
        // first directory during the open.
        m_tiff = open_client(m_io, "rm");
        if (m_tiff == nullptr) {
            return tiff_message(m_io, "not a readable TIFF file");
        }
        // libtiff tolerates a directory cut short (a missing next-directory
        // offset, say); such a file is damaged, so it is refused.
        if (m_io.hit_end || m_io.io_message[0] != '\0') {
            return tiff_message(m_io, "file is truncated");
        }
        // The page count is stored as a signed 32-bit number, so a larger directory count is
        // clamped before the cast.
        m_page_count = static_cast<int32_t>(std::min<tdir_t>(TIFFNumberOfDirectories(m_tiff), INT32_MAX));
        return read_directory();
    }

    // Every page is an image of the file, read in order.
    Result<bool> next_image() override
    {
        if (!image_read()) {
            return make_error(path(), "the page's rows have not all been read");
        }
        // A zero result after a short read or an I/O failure is an error; any other zero ends the
        // pages.
        if (TIFFReadDirectory(m_tiff) == 0) {
            if (m_io.hit_end || m_io.io_message[0] != '\0') {
                return make_error(path(), tiff_message(m_io, "file is truncated"));
            }
            return false;
        }
        // The page starts from a fresh ImageInfo, as read_directory fills in only what the new
        // directory holds: has_alpha and the sample format, for example, are set but never reset
        // there.
        begin_image(ImageInfo{});
        // read_directory assigns m_invert only for grey and bilevel pages. A true left over from a
        // MinIsWhite page would invert an RGB page that follows it.
        m_invert = false;
        m_file_row.clear();
        m_band.reset();
        m_tile.reset();
        // The zero matters: read_next takes a nonzero m_tile_width as the sign of a tiled page,
        // and only open_tiles sets it.
        m_tile_width = m_tile_length = 0;
        m_tile_row_bytes = m_band_row_bytes = 0;
        if (auto what = read_directory()) {
            // libtiff counts directories from 0, the message counts pages from 1.
            return make_error(path(), "page " + std::to_string(TIFFCurrentDirectory(m_tiff) + 1) + ": " + *what);
        }
        return true;
    }

private:
    // Sets up the row format of the current directory; returns why the
    // image is refused, or nothing.
    std::optional<std::string> read_directory()
    {
        m_info.page_count = m_page_count;
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t bits = 1;
        uint16_t samples = 1;
        uint16_t photometric = 0;
        uint16_t planar = PLANARCONFIG_CONTIG;
        uint16_t sample_format = SAMPLEFORMAT_UINT;
        uint16_t compression = COMPRESSION_NONE;
        uint16_t extra_count = 0;
        uint16_t *extra_types = nullptr;
        if (TIFFGetField(m_tiff, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
            TIFFGetField(m_tiff, TIFFTAG_IMAGELENGTH, &height) == 0) {
            return std::string("TIFF image has no dimensions");
        }
        if (TIFFGetField(m_tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
            return std::string("TIFF image has no photometric interpretation");
        }
        // The Defaulted calls supply the value the TIFF standard gives an absent tag. Width,
        // height and photometric interpretation have no default, so a file without them was
        // refused above.
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_SAMPLEFORMAT, &sample_format);
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);

        // The first extra sample is the alpha row when it says it is alpha;
        // every other one is an extra channel.
        if (extra_count >= 1 &&
            (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA)) {
            m_info.has_alpha = true;
            m_info.alpha_kind =
                extra_types[0] == EXTRASAMPLE_ASSOCALPHA ? AlphaKind::Associated : AlphaKind::Unassociated;
        }
        // RGB with five samples, the first extra one marked as alpha, has extra_count 2: has_alpha
        // is set and one extra channel remains. Without the alpha mark both would be extra
        // channels.
        m_info.extra_channels = extra_count - (m_info.has_alpha ? 1 : 0);
        const bool real = sample_format == SAMPLEFORMAT_IEEEFP;
        if (sample_format != SAMPLEFORMAT_UINT && sample_format != SAMPLEFORMAT_VOID && !real) {
            return std::string("signed samples are not supported (only unsigned integers or floats)");
        }
        if (real && bits != 32) {
            return std::to_string(bits) + "-bit floating-point samples are not supported (only 32-bit floats)";
        }
        // With a single sample per pixel the separate and the interleaved layout are the same, so
        // such files pass.
        if (planar == PLANARCONFIG_SEPARATE && samples > 1) {
            return std::string("separate colour planes are not supported (only interleaved samples)");
        }
        int expected_samples = 1;
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (bits != 1 && bits != 8 && bits != 16 && !real) {
                return bits_message(bits);
            }
            m_info.type = bits == 1 ? PixelType::Bilevel : PixelType::Grey;
            // MinIsWhite stores 0 as white. read_next inverts these rows, so the frame has 0 as
            // black for both interpretations.
            m_invert = photometric == PHOTOMETRIC_MINISWHITE;
            break;
        case PHOTOMETRIC_PALETTE:
            if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || real) {
                return bits_message(bits);
            }
            m_info.type = PixelType::Indexed;
            break;
        case PHOTOMETRIC_RGB:
            m_info.type = PixelType::Rgb;
            expected_samples = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            if (compression != COMPRESSION_JPEG) {
                return std::string("YCbCr TIFF is only supported with JPEG compression");
            }
            // libjpeg inside libtiff converts to RGB and undoes subsampling.
            if (TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 0) {
                return tiff_message(m_io, "cannot convert YCbCr to RGB");
            }
            m_info.type = PixelType::Rgb;
            expected_samples = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t ink_set = INKSET_CMYK;
            TIFFGetFieldDefaulted(m_tiff, TIFFTAG_INKSET, &ink_set);
            if (ink_set != INKSET_CMYK) {
                return std::string("only CMYK separations are supported");
            }
            m_info.type = PixelType::Cmyk;
            expected_samples = 4;
            break;
        }
        default:
            return "photometric interpretation " + std::to_string(photometric) +
                   " is not supported (only bilevel, grey, palette, RGB, JPEG-compressed YCbCr or CMYK)";
        }
        if (m_info.type == PixelType::Rgb || m_info.type == PixelType::Cmyk) {
            // Eight bits always pass. 16-bit integers and 32-bit floats pass unless the image is
            // YCbCr; 32-bit integers are refused. The check on real above has already limited
            // floats to 32 bits.
            if (bits != 8 && ((bits != 16 && !real) || photometric == PHOTOMETRIC_YCBCR)) {
                return bits_message(bits);
            }
        }
        if (m_info.extra_channels > 0 && m_info.type != PixelType::Grey && m_info.type != PixelType::Rgb &&
            m_info.type != PixelType::Cmyk) {
            return "extra samples beside " + describe(m_info.type) +
                   " are not supported (only beside grey, RGB or CMYK)";
        }
        // invert_bytes works on bytes. For unsigned integers that equals maxval minus the value,
        // as 0x0102 becomes 0xFEFD, which is 65535 - 258; for the bits of a float it would give
        // nonsense.
        if (real && m_invert) {
            return std::string("MinIsWhite floating-point samples are not supported");
        }
        // Extra channels lie in the same row as the grey samples and would be inverted with them.
        // Alpha has a row of its own that the inversion does not touch, so it is allowed.
        if (m_invert && m_info.extra_channels > 0) {
            return std::string("MinIsWhite samples with extra channels are not supported");
        }
        if (m_info.has_alpha && m_info.type != PixelType::Grey && m_info.type != PixelType::Rgb) {
            return "alpha beside " + describe(m_info.type) + " is not supported (only beside grey or RGB)";
        }
        // The directory's counts must agree, since split_samples derives the place of every sample
        // from them. RGB with alpha and one extra channel needs 3 + 2 = 5.
        if (samples != expected_samples + extra_count) {
            return std::to_string(samples) + " samples per pixel are not supported for " + describe(m_info.type) +
                   (m_info.has_alpha ? " with alpha" : "");
        }
        if (real) {
            m_info.sample = SampleFormat::F32;
            m_info.maxval = 1;
        } else if (bits == 16) {
            m_info.sample = SampleFormat::U16;
            m_info.maxval = 65535;
        }
        if (auto what = check_image_limits(m_info.type, width, height)) {
            return what;
        }
        m_info.width = static_cast<int32_t>(width);
        m_info.height = static_cast<int32_t>(height);
        // Extra samples widen a row past what the pixel type's limits
        // bound: the whole row is checked before anything is allocated.
        if (static_cast<uint64_t>(width) * samples * (bits / 8u == 0 ? 1u : bits / 8u) > max_row_bytes) {
            return "image width " + std::to_string(width) + " with " + std::to_string(samples) +
                   " samples per pixel is too large (limit " + std::to_string(max_row_bytes) + " bytes per row)";
        }
        m_bits = bits;
        m_samples = samples;
        if (m_info.type == PixelType::Indexed) {
            if (auto what = read_colour_map()) {
                return what;
            }
        }
        read_metadata(m_tiff, m_info.metadata);
        // Rows are padded to whole bytes: 5 pixels of 4 bits are 20 bits and take 3 bytes.
        m_file_row_bytes = (static_cast<uint64_t>(width) * bits * samples + 7) / 8;
        if (TIFFIsTiled(m_tiff) != 0) {
            return open_tiles();
        }
        // TIFFReadScanline writes as many bytes as libtiff thinks a row has, with no size passed
        // to it. The buffer is sized from our own figure, so the two must agree before any row is
        // read.
        if (TIFFScanlineSize64(m_tiff) != m_file_row_bytes) {
            return tiff_message(m_io, "unexpected scanline size");
        }
        m_file_row.resize(m_file_row_bytes);
        return std::nullopt;
    }

protected:
    // Fetches one row in the file's layout, from a strip or from the current band of tiles, then
    // converts it to the frame's layout. Rows have to be asked for in order: the band is loaded
    // only at its first row, and compressed strips decode forwards.
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) override
    {
        const uint8_t *file_row = nullptr;
        // Only what this row's decoding reports counts against it.
        m_io.decoding = true;
        m_io.hit_end = false;
        m_io.library_message[0] = '\0';
        if (m_tile_width == 0) {
            const int status = TIFFReadScanline(m_tiff, m_file_row.data(), static_cast<uint32_t>(row_index()), 0);
            m_io.decoding = false;
            // The decoder can report damage and still return success, so the recorded messages
            // count as well as the status.
            if (status < 0 || m_io.library_message[0] != '\0' || m_io.io_message[0] != '\0') {
                return tiff_message(m_io, "cannot read scanline");
            }
            file_row = m_file_row.data();
        } else {
            // With tiles 256 rows long, row 600 is row 600 % 256 = 88 of the band that was loaded
            // at row 512.
            const uint32_t band_row = static_cast<uint32_t>(row_index()) % m_tile_length;
            if (band_row == 0) {
                auto what = read_band();
                m_io.decoding = false;
                if (what) {
                    return what;
                }
            }
            m_io.decoding = false;
            file_row = m_band.get() + band_row * m_band_row_bytes;
        }
        const size_t frame_row_bytes =
            m_info.type == PixelType::Bilevel ? row_bytes(m_info.type, m_info.width) : pixel_row_bytes(m_info);
        // Bilevel rows stay packed and take the plain copy below; only palette indices are spread
        // to one byte each. split_samples also handles 16-bit and float rows without alpha, where
        // it copies pixel by pixel.
        if (m_info.type == PixelType::Indexed && m_bits < 8) {
            unpack_indices(file_row, pixels);
        } else if (m_bits > 8 || m_info.has_alpha || m_info.extra_channels > 0) {
            split_samples(file_row, pixels, alpha);
        } else {
            std::memcpy(pixels, file_row, frame_row_bytes);
        }
        if (m_invert) {
            invert_bytes(pixels, frame_row_bytes);
        }
        // This comes after the inversion, which turns zero pad bits into ones. A row 10 pixels
        // wide has 2 bytes and so 6 pad bits at the end.
        if (m_info.type == PixelType::Bilevel) {
            clear_pad_bits(pixels, m_info.width);
        }
        return std::nullopt;
    }

private:
    // Colour maps hold 16-bit values; some writers store 8-bit values in
    // them instead, recognisable by no entry exceeding 255.
    std::optional<std::string> read_colour_map()
    {
        uint16_t *red = nullptr;
        uint16_t *green = nullptr;
        uint16_t *blue = nullptr;
        // libtiff hands out one array per colour with an entry for every possible index, so 4-bit
        // images have 16.
        const size_t entries = size_t{1} << m_bits;
        if (TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
            return std::string("palette image has no colour map");
        }
        bool eight_bit = true;
        for (size_t i = 0; i < entries; ++i) {
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255) {
                eight_bit = false;
            }
        }
        // The choice holds for the whole map, never for one entry. In a 16-bit map 0xFFFF becomes
        // 255 and 0x8080 becomes 128; in an 8-bit one 128 stays as it is.
        const int shift = eight_bit ? 0 : 8;
        for (size_t i = 0; i < entries; ++i) {
            m_info.palette.push_back({static_cast<uint8_t>(red[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                                      static_cast<uint8_t>(blue[i] >> shift)});
        }
        return std::nullopt;
    }

    std::optional<std::string> open_tiles()
    {
        // A missing tag leaves the member at zero, its starting value on every page, and the test
        // below refuses it.
        TIFFGetField(m_tiff, TIFFTAG_TILEWIDTH, &m_tile_width);
        TIFFGetField(m_tiff, TIFFTAG_TILELENGTH, &m_tile_length);
        if (m_tile_width == 0 || m_tile_length == 0) {
            return std::string("invalid tile size");
        }
        const uint64_t tile_row_bits = static_cast<uint64_t>(m_tile_width) * m_bits * m_samples;
        // read_band puts tiles side by side by byte offset, which works only if a tile's row ends
        // on a byte boundary. One-bit tiles 16 wide take 2 bytes; 12 wide would end in the middle
        // of a byte.
        if (tile_row_bits % 8 != 0) {
            return "tile width " + std::to_string(m_tile_width) + " does not fill whole bytes";
        }
        m_tile_row_bytes = tile_row_bits / 8;
        if (TIFFTileRowSize64(m_tiff) != m_tile_row_bytes) {
            return tiff_message(m_io, "unexpected tile row size");
        }
        // Rounded up, since the last tile may reach past the right edge: an image 600 wide with
        // tiles of 256 needs 3. In 8-bit RGB a band row is then 3 * 768 = 2304 bytes, more than
        // the 1800 the image uses.
        const uint64_t tiles_across = (static_cast<uint64_t>(m_info.width) + m_tile_width - 1) / m_tile_width;
        m_band_row_bytes = tiles_across * m_tile_row_bytes;
        const uint64_t tile_bytes = m_tile_row_bytes * m_tile_length;
        // Dividing the limit avoids an overflowing product, and the second test can subtract
        // because the first one passed. If tile_bytes itself overflowed, the first test refuses it
        // already: for a nonzero width, a band row is at least as long as a tile row.
        if (m_band_row_bytes > max_buffered_bytes / m_tile_length ||
            tile_bytes > max_buffered_bytes - m_band_row_bytes * m_tile_length) {
            return "tiles of " + std::to_string(m_tile_width) + " x " + std::to_string(m_tile_length) +
                   " are too large to hold in memory";
        }
        // TIFFReadTile fills a whole tile as libtiff measures it, so the buffer's size must match
        // that measure exactly.
        if (TIFFTileSize64(m_tiff) != tile_bytes) {
            return tiff_message(m_io, "unexpected tile size");
        }
        // Left uninitialised: a damaged file may claim huge tiles, and
        // untouched memory costs nothing until a tile really decodes.
        m_band.reset(new (std::nothrow) uint8_t[m_band_row_bytes * m_tile_length]);
        m_tile.reset(new (std::nothrow) uint8_t[tile_bytes]);
        if (!m_band || !m_tile) {
            return std::string("out of memory for a band of tiles");
        }
        return std::nullopt;
    }

    // Decodes the band of tiles that starts at the current row.
    std::optional<std::string> read_band()
    {
        const auto top = static_cast<uint32_t>(row_index());
        // The last band may be shorter than a tile: with 600 rows and tiles of 256 it starts at
        // 512 and has 88. Those rows alone are copied, although the whole tile is decoded.
        const uint32_t rows = std::min<uint32_t>(m_tile_length, static_cast<uint32_t>(m_info.height) - top);
        uint64_t band_offset = 0;
        // x cannot wrap around: a tile wider than the image ends the loop after one step, and
        // otherwise x and the tile width are both below 2^31.
        for (uint32_t x = 0; x < static_cast<uint32_t>(m_info.width); x += m_tile_width) {
            if (TIFFReadTile(m_tiff, m_tile.get(), x, top, 0, 0) < 0 || m_io.library_message[0] != '\0' ||
                m_io.io_message[0] != '\0') {
                return tiff_message(m_io, "cannot read tile");
            }
            for (uint32_t y = 0; y < rows; ++y) {
                // Whole tile rows are copied even at the right edge. The band is as wide as its
                // tiles together, and the columns past the image width are never passed on.
                std::memcpy(m_band.get() + y * m_band_row_bytes + band_offset, m_tile.get() + y * m_tile_row_bytes,
                            m_tile_row_bytes);
            }
            band_offset += m_tile_row_bytes;
        }
        return std::nullopt;
    }

    // Interleaved samples (in the machine's byte order, as libtiff hands
    // them over; colours, alpha, then the extra channels) to the colour row,
    // the extra channels after the colours, and the alpha row.
    void split_samples(const uint8_t *file_row, uint8_t *pixels, uint8_t *alpha) const
    {
        // Callers come here only with samples of 8, 16 or 32 bits, so this is 1, 2 or 4 and never
        // 0.
        const size_t bytes = m_bits / 8u;
        // For 16-bit RGB with alpha and one extra channel, m_samples is 5, channels 4, colours 3
        // and pixel_bytes 8. Each pixel then moves 6 bytes of colour, 2 bytes to the alpha row and
        // 2 bytes of extra channel. Without extra channels the last copy has length 0.
        const size_t channels = m_info.has_alpha ? m_samples - 1u : m_samples;
        const size_t colours = channels - static_cast<size_t>(m_info.extra_channels);
        const size_t pixel_bytes = channels * bytes;
        for (size_t x = 0; x < static_cast<size_t>(m_info.width); ++x) {
            std::memcpy(pixels, file_row, colours * bytes);
            file_row += colours * bytes;
            if (m_info.has_alpha) {
                std::memcpy(alpha + x * bytes, file_row, bytes);
                file_row += bytes;
            }
            std::memcpy(pixels + colours * bytes, file_row, pixel_bytes - colours * bytes);
            file_row += pixel_bytes - colours * bytes;
            pixels += pixel_bytes;
        }
    }

    void unpack_indices(const uint8_t *packed, uint8_t *indices) const
    {
        const unsigned per_byte = 8 / m_bits;
        const unsigned mask = (1u << m_bits) - 1;
        for (size_t x = 0; x < static_cast<size_t>(m_info.width); ++x) {
            // The leftmost pixel sits in the highest bits. With 2-bit indices, pixel 5 is in byte
            // 1 at position 1, so the shift is (4 - 1 - 1) * 2 = 4 and the mask is 3.
            const unsigned shift = (per_byte - 1 - static_cast<unsigned>(x % per_byte)) * m_bits;
            indices[x] = static_cast<uint8_t>((packed[x / per_byte] >> shift) & mask);
        }
    }

    FilePtr m_file;
    std::string m_name;
    TiffIo m_io;
    TIFF *m_tiff = nullptr;
    int32_t m_page_count = 1;
    uint16_t m_bits = 8;
    uint16_t m_samples = 1;
    bool m_invert = false;
    uint64_t m_file_row_bytes = 0;
    std::vector<uint8_t> m_file_row;
    // Zero means that the page is made of strips; see read_next.
    uint32_t m_tile_width = 0;
    uint32_t m_tile_length = 0;
    uint64_t m_tile_row_bytes = 0;
    uint64_t m_band_row_bytes = 0;
    // Rows of a whole line of tiles, m_tile_length of them, joined across the image. m_tile is
    // where each single tile is decoded before it is copied in here.
    std::unique_ptr<uint8_t[]> m_band;
    std::unique_ptr<uint8_t[]> m_tile;
};

// Writes pages of rows as a TIFF. Each page gets its directory before its first row, start_image
// closes one page and opens the next, and finish_file completes the file. An I/O failure stays in
// m_io and is reported by the next step that checks it.
class TiffWriter final : public WriterBase {
public:
    TiffWriter(FilePtr file, const std::string &name, const ImageInfo &info)
        : WriterBase(name, info), m_file(std::move(file)), m_name(name)
    {
        m_io.file = m_file.get();
        m_io.name = m_name.c_str();
        m_io.writing = true;
    }

    ~TiffWriter() override
    {
        // Reached with an open handle only if finish_file did not run. TIFFClose may still write
        // what is pending, so it has to happen while m_file and m_io exist, before the members are
        // destroyed.
        if (m_tiff != nullptr) {
            TIFFClose(m_tiff);
        }
    }

    // Sets up the directory; returns why it could not, or nothing.
    std::optional<std::string> open()
    {
        // Plain "w" makes a classic TIFF, with 32-bit offsets, and not a BigTIFF.
        m_tiff = open_client(m_io, "w");
        if (m_tiff == nullptr) {
            return tiff_message(m_io, "cannot start the TIFF file");
        }
        return set_up_directory();
    }

protected:
    // The page before is complete; the next one gets a directory of its own.
    std::optional<std::string> start_image(const ImageInfo &info) override
    {
        // This writes out the page's remaining data and its directory and leaves libtiff with an
        // empty one, so set_up_directory has to set every tag again. m_info must still describe
        // the finished page until then.
        if (TIFFWriteDirectory(m_tiff) == 0 || m_io.io_message[0] != '\0') {
            return tiff_message(m_io, "cannot complete the TIFF page");
        }
        m_info = info;
        return set_up_directory();
    }

private:
    // Sets up the directory of the image m_info describes.
    std::optional<std::string> set_up_directory()
    {
        uint16_t photometric = PHOTOMETRIC_MINISBLACK;
        uint16_t bits = 8;
        uint16_t samples = 1;
        uint16_t compression = COMPRESSION_LZW;
        uint16_t predictor = PREDICTOR_HORIZONTAL;
        switch (m_info.type) {
        case PixelType::Bilevel:
            // Fax convention: 0 = white, so the frame's bits are inverted.
            photometric = PHOTOMETRIC_MINISWHITE;
            bits = 1;
            compression = COMPRESSION_CCITT_T6;
            predictor = PREDICTOR_NONE;
            break;
        case PixelType::Grey: break;
        case PixelType::Indexed:
            photometric = PHOTOMETRIC_PALETTE;
            // Palette indices are labels, so the difference between neighbours says nothing and
            // horizontal prediction would not help LZW.
            predictor = PREDICTOR_NONE;
            break;
        case PixelType::Rgb:
            photometric = PHOTOMETRIC_RGB;
            samples = 3;
            break;
        case PixelType::Cmyk:
            photometric = PHOTOMETRIC_SEPARATED;
            samples = 4;
            break;
        }
        uint16_t sample_format = SAMPLEFORMAT_UINT;
        if (m_info.sample == SampleFormat::U16) {
            bits = 16;
        } else if (m_info.sample == SampleFormat::F32) {
            bits = 32;
            sample_format = SAMPLEFORMAT_IEEEFP;
            // Horizontal prediction stores integer differences between neighbours, which does not
            // suit the bit patterns of floats.
            predictor = PREDICTOR_NONE;
        }
        // Alpha first among the extra samples, then the extra channels.
        std::vector<uint16_t> extra_kinds;
        if (m_info.has_alpha) {
            extra_kinds.push_back(m_info.alpha_kind == AlphaKind::Associated ? EXTRASAMPLE_ASSOCALPHA
                                                                             : EXTRASAMPLE_UNASSALPHA);
        }
        for (int32_t e = 0; e < m_info.extra_channels; ++e) {
            extra_kinds.push_back(EXTRASAMPLE_UNSPECIFIED);
        }
        // The extra samples count as samples of the pixel: RGB with alpha and two extra channels
        // has 3 + 3 = 6, the same sum read_directory checks.
        samples = static_cast<uint16_t>(samples + extra_kinds.size());
        bool ok = TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(m_info.width)) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(m_info.height)) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, bits) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, samples) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, photometric) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
                  TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, compression) != 0;
        // The predictor tag belongs to the LZW codec and is unknown to libtiff until the
        // compression has been set, so it cannot move up into the list above.
        if (ok && predictor != PREDICTOR_NONE) {
            ok = TIFFSetField(m_tiff, TIFFTAG_PREDICTOR, predictor) != 0;
        }
        if (ok && m_info.type == PixelType::Cmyk) {
            ok = TIFFSetField(m_tiff, TIFFTAG_INKSET, INKSET_CMYK) != 0;
        }
        if (ok && sample_format != SAMPLEFORMAT_UINT) {
            ok = TIFFSetField(m_tiff, TIFFTAG_SAMPLEFORMAT, sample_format) != 0;
        }
        if (ok && !extra_kinds.empty()) {
            ok = TIFFSetField(m_tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra_kinds.size()),
                              extra_kinds.data()) != 0;
        }
        if (ok && m_info.type == PixelType::Indexed) {
            // libtiff reads 256 entries from each array because the indices are written with 8
            // bits. A shorter palette is padded with black, and one with more than 256 entries
            // would not fit.
            std::vector<uint16_t> red(256, 0);
            std::vector<uint16_t> green(256, 0);
            std::vector<uint16_t> blue(256, 0);
            for (size_t i = 0; i < m_info.palette.size(); ++i) {
                // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535 and 128 becomes
                // 0x8080, which read_colour_map shifts back to 128. Any nonzero value gives at
                // least 257, so the map is not mistaken for one of 8-bit values.
                red[i] = static_cast<uint16_t>(m_info.palette[i].r * 257);
                green[i] = static_cast<uint16_t>(m_info.palette[i].g * 257);
                blue[i] = static_cast<uint16_t>(m_info.palette[i].b * 257);
            }
            ok = TIFFSetField(m_tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()) != 0;
        }
        if (ok) {
            // The default strip size is worked out from the row size and the codec, so the
            // dimensions, bits, samples and compression must be set first.
            ok = TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(m_tiff, 0)) != 0;
        }
        if (ok) {
            ok = write_metadata(m_tiff, m_info.metadata);
        }
        if (!ok) {
            return tiff_message(m_io, "cannot set up the TIFF directory");
        }
        // One row as it goes to libtiff. Alpha arrives in a separate row but is stored between the
        // samples, so its bytes are added to those of the pixels.
        m_row.resize(m_info.type == PixelType::Bilevel || m_info.type == PixelType::Indexed
                         ? row_bytes(m_info.type, m_info.width)
                         : pixel_row_bytes(m_info) + alpha_row_bytes(m_info));
        return std::nullopt;
    }

protected:
    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (m_info.has_alpha || m_info.extra_channels > 0) {
            // Per pixel the colours, alpha, then the extra channels.
            const size_t bytes = hostkit::sample_bytes(m_info.sample);
            // Bytes of colour in one pixel: 6 for 16-bit RGB. The loop is the reverse of
            // split_samples; for 8-bit CMYK with one extra channel it copies 4 bytes and then 1,
            // and moves pixels on by 5.
            const size_t colours = (m_info.type == PixelType::Rgb ? 3 : m_info.type == PixelType::Cmyk ? 4 : 1) * bytes;
            const size_t extras = static_cast<size_t>(m_info.extra_channels) * bytes;
            uint8_t *out = m_row.data();
            for (size_t x = 0; x < static_cast<size_t>(m_info.width); ++x) {
                std::memcpy(out, pixels, colours);
                out += colours;
                if (m_info.has_alpha) {
                    std::memcpy(out, alpha + x * bytes, bytes);
                    out += bytes;
                }
                std::memcpy(out, pixels + colours, extras);
                out += extras;
                pixels += colours + extras;
            }
            return write_scanline();
        }
        if (m_info.type == PixelType::Indexed) {
            for (size_t x = 0; x < m_row.size(); ++x) {
                // The colour map is padded to 256 entries, so an index past the palette would
                // otherwise be written without complaint and show as black.
                if (pixels[x] >= m_info.palette.size()) {
                    return "palette index " + std::to_string(pixels[x]) + " is beyond the " +
                           std::to_string(m_info.palette.size()) + "-entry palette";
                }
            }
        }
        // libtiff may encode in place, so it always gets a copy.
        std::memcpy(m_row.data(), pixels, m_row.size());
        if (m_info.type == PixelType::Bilevel) {
            // Matches the MinIsWhite tag set in set_up_directory. It works on the copy, as the
            // caller's row is const.
            invert_bytes(m_row.data(), m_row.size());
        }
        return write_scanline();
    }

    std::optional<std::string> write_scanline()
    {
        if (TIFFWriteScanline(m_tiff, m_row.data(), static_cast<uint32_t>(row_index()), 0) < 0 ||
            m_io.io_message[0] != '\0') {
            return tiff_message(m_io, "cannot write scanline");
        }
        return std::nullopt;
    }

    std::optional<std::string> finish_file() override
    {
        // The order matters. The flush reports whether the last data and the directory went out,
        // which TIFFClose cannot do as it returns nothing; a write that fails during the close
        // shows only in io_message. The null pointer then keeps the destructor from closing a
        // second time.
        const bool flushed = TIFFFlush(m_tiff) != 0;
        TIFFClose(m_tiff);
        m_tiff = nullptr;
        if (!flushed || m_io.io_message[0] != '\0') {
            return tiff_message(m_io, "cannot complete the TIFF file");
        }
        // The stream is closed last, once libtiff has no more use for it; that close can itself
        // fail, when buffered bytes reach a full disk, and its result is the result of the whole
        // file.
        return close_written_file(std::move(m_file));
    }

private:
    FilePtr m_file;
    std::string m_name;
    TiffIo m_io;
    TIFF *m_tiff = nullptr;
    std::vector<uint8_t> m_row;
};

} // namespace

namespace {

Result<std::unique_ptr<ImageReader>> open_tiff(FilePtr file, const std::string &path)
{
    // The reader lives on the heap because libtiff will hold the address of its m_io; passing the
    // unique_ptr on does not move the object.
    return opened(std::make_unique<TiffReader>(std::move(file), path), path);
}

Result<std::unique_ptr<ImageWriter>> create_tiff(FilePtr file, const std::string &name, const ImageInfo &info,
                                                 const WriteOptions &)
{
    return opened(std::make_unique<TiffWriter>(std::move(file), name, info), name);
}

// Classic TIFF has version 42 after the byte-order mark, BigTIFF 43.
bool sniff_tiff(const uint8_t *head, size_t size)
{
    // The version is a 16-bit number in the file's own byte order: a little-endian file starts
    // with "II", 42, 0 and a big-endian one with "MM", 0, 42. The size test comes first so that a
    // shorter head is never read past its end.
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

constexpr unsigned every_kind = kind_bit(PixelType::Bilevel) | kind_bit(PixelType::Grey) |
                                kind_bit(PixelType::Indexed) | kind_bit(PixelType::Rgb) | kind_bit(PixelType::Cmyk);

} // namespace

// The values are matched to the members of Format by position. Several of them are plain bools, so
// two swapped entries would still compile.
const Format tiff_format = {"TIFF",
                            sniff_tiff,
                            {{".tif", every_kind}, {".tiff", every_kind}, {nullptr, 0}},
                            true,
                            false,
                            true,
                            open_tiff,
                            create_tiff,
                            nullptr,
                            true,
                            sample_bit(SampleFormat::U8) | sample_bit(SampleFormat::U16) |
                                sample_bit(SampleFormat::F32),
                            false,
                            true};

} // namespace host::formats::detail
