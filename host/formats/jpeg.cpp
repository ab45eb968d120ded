// JPEG through libjpeg. Reads grey, YCbCr/RGB (as RGB) and CMYK/YCCK (as
// CMYK ink amounts) one scanline at a time; writes grey, RGB (4:4:4) and
// CMYK at the quality asked for (92 unless told). CMYK files carrying the APP14 colour-transform marker store inverted
// samples (0 = full ink), so they are inverted on reading, and CMYK is
// written the same way with that marker. libjpeg reports errors by longjmp,
// so every libjpeg call goes through guarded() in this file; its warnings
// (corrupt data) are errors here, and an early end of file is an error
// rather than the library's grey padding. Density, ICC profile (APP2), Exif
// orientation (APP1) and comments are carried.
#include "codecs.h"
#include "stop.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace host::formats::detail {
namespace {

// Far more scans than any encoder makes; a file with thousands of tiny
// progressive scans only costs decoding time.
constexpr int max_progressive_scans = 1000;
constexpr size_t io_buffer_bytes = 64 * 1024;

struct JpegErrors {
    jpeg_error_mgr manager; // first, so libjpeg's pointer converts back
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64] = {};
};

JpegErrors &errors_of(j_common_ptr info) { return *reinterpret_cast<JpegErrors *>(info->err); }

[[noreturn]] void fail_with(j_common_ptr info, const char *message)
{
    JpegErrors &errors = errors_of(info);
    if (errors.message[0] == '\0') {
        std::snprintf(errors.message, sizeof errors.message, "%s", message);
    }
    std::longjmp(errors.jump, 1);
}

[[noreturn]] void on_jpeg_error(j_common_ptr info)
{
    // Without backing store, libjpeg says this when a progressive image's
    // coefficients exceed max_memory_to_use.
    if (info->err->msg_code == JERR_NO_BACKING_STORE || info->err->msg_code == JERR_OUT_OF_MEMORY) {
        fail_with(info, "image too large to hold in memory");
    }
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    fail_with(info, text);
}

void on_jpeg_message(j_common_ptr info, int level)
{
    // Level -1 is a warning about corrupt data; higher levels are traces.
    if (level < 0) {
        on_jpeg_error(info);
    }
}

void set_up_errors(JpegErrors &errors)
{
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_jpeg_error;
    errors.manager.emit_message = on_jpeg_message;
}

void check_scan_count(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > max_progressive_scans) {
        fail_with(info, "too many progressive scans");
    }
}

struct JpegSource {
    jpeg_source_mgr manager; // first, so libjpeg's pointer converts back
    std::FILE *file = nullptr;
    uint8_t buffer[io_buffer_bytes];
};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<JpegSource *>(info->src);
    // A stop signal ends an endless run of markers here.
    if (stop::requested()) {
        fail_with(reinterpret_cast<j_common_ptr>(info), "interrupted");
    }
    errno = 0;
    const size_t got = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
    if (got == 0) {
        if (std::ferror(source->file) != 0) {
            char text[200];
            std::snprintf(text, sizeof text, "read error: %s", std::strerror(errno != 0 ? errno : EIO));
            fail_with(reinterpret_cast<j_common_ptr>(info), text);
        }
        fail_with(reinterpret_cast<j_common_ptr>(info), "file is truncated");
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void skip_input_data(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<JpegSource *>(info->src);
    if (count <= 0) {
        return;
    }
    auto remaining = static_cast<size_t>(count);
    while (remaining > source->manager.bytes_in_buffer) {
        remaining -= source->manager.bytes_in_buffer;
        fill_input_buffer(info);
    }
    source->manager.next_input_byte += remaining;
    source->manager.bytes_in_buffer -= remaining;
}

void term_source(j_decompress_ptr) {}

// Where a COM segment's text goes: read by read_comment straight into the
// reader's texts, within their bounds, rather than kept by libjpeg (which
// would keep every one of an endless run of them).
struct CommentSink {
    TextCollector *texts = nullptr;
    uint8_t data[65535] = {};
};

// One byte of the segment being read, from libjpeg's source.
uint8_t next_segment_byte(j_decompress_ptr info)
{
    jpeg_source_mgr *source = info->src;
    if (source->bytes_in_buffer == 0) {
        (*source->fill_input_buffer)(info);
    }
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// libjpeg's processor of COM segments (client_data is the CommentSink). It
// holds no C++ object across a read, which may longjmp.
boolean read_comment(j_decompress_ptr info)
{
    auto *sink = static_cast<CommentSink *>(info->client_data);
    const unsigned high = next_segment_byte(info);
    const unsigned length = high << 8 | next_segment_byte(info);
    if (length < 2) {
        fail_with(reinterpret_cast<j_common_ptr>(info), "invalid COM segment length");
    }
    const size_t size = length - 2;
    for (size_t i = 0; i < size; ++i) {
        sink->data[i] = next_segment_byte(info);
    }
    sink->texts->add("Comment", std::string(reinterpret_cast<const char *>(sink->data), size));
    return TRUE;
}

struct JpegDestination {
    jpeg_destination_mgr manager; // first, so libjpeg's pointer converts back
    std::FILE *file = nullptr;
    uint8_t buffer[io_buffer_bytes];
};

void write_or_fail(j_compress_ptr info, const uint8_t *bytes, size_t count)
{
    auto *destination = reinterpret_cast<JpegDestination *>(info->dest);
    errno = 0;
    if (std::fwrite(bytes, 1, count, destination->file) != count) {
        char text[200];
        std::snprintf(text, sizeof text, "write error: %s", std::strerror(errno != 0 ? errno : EIO));
        fail_with(reinterpret_cast<j_common_ptr>(info), text);
    }
}

void init_destination(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<JpegDestination *>(info->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = sizeof destination->buffer;
}

boolean empty_output_buffer(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<JpegDestination *>(info->dest);
    write_or_fail(info, destination->buffer, sizeof destination->buffer);
    init_destination(info);
    return TRUE;
}

void term_destination(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<JpegDestination *>(info->dest);
    write_or_fail(info, destination->buffer, sizeof destination->buffer - destination->manager.free_in_buffer);
}

// Runs a libjpeg action; returns false if libjpeg raised an error, whose
// text is then in `errors`. The action must not own C++ objects.
template <class Action> bool guarded(JpegErrors &errors, Action &&action)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    action();
    return true;
}

std::string jpeg_message(const JpegErrors &errors)
{
    return errors.message[0] != '\0' ? errors.message : "libjpeg failed";
}

class JpegReader final : public ReaderBase {
public:
    JpegReader(FilePtr file, const std::string &path) : ReaderBase(path, ImageInfo{}), m_file(std::move(file))
    {
        set_up_errors(m_errors);
        m_decompress.err = &m_errors.manager;
        m_source.file = m_file.get();
        m_source.manager.init_source = init_source;
        m_source.manager.fill_input_buffer = fill_input_buffer;
        m_source.manager.skip_input_data = skip_input_data;
        m_source.manager.resync_to_restart = jpeg_resync_to_restart;
        m_source.manager.term_source = term_source;
        m_source.manager.next_input_byte = nullptr;
        m_source.manager.bytes_in_buffer = 0;
        m_progress.progress_monitor = check_scan_count;
    }

    ~JpegReader() override
    {
        if (m_created) {
            jpeg_destroy_decompress(&m_decompress);
        }
    }

    // Reads the header and starts decoding; returns why the file is
    // refused, or nothing.
    std::optional<std::string> open()
    {
        if (!guarded(m_errors, [&] {
                jpeg_create_decompress(&m_decompress);
                m_created = true;
                m_decompress.src = &m_source.manager;
                m_decompress.progress = &m_progress;
                // A progressive file is buffered whole by libjpeg.
                m_decompress.mem->max_memory_to_use = static_cast<long>(max_buffered_bytes);
                m_decompress.client_data = &m_comments;
                jpeg_set_marker_processor(&m_decompress, JPEG_COM, read_comment);
                jpeg_save_markers(&m_decompress, JPEG_APP0 + 1, 0xFFFF); // Exif
                jpeg_save_markers(&m_decompress, JPEG_APP0 + 2, 0xFFFF); // ICC profile
                jpeg_read_header(&m_decompress, TRUE);
            })) {
            return jpeg_message(m_errors);
        }
        switch (m_decompress.jpeg_color_space) {
        case JCS_GRAYSCALE:
            m_info.type = PixelType::Grey;
            m_decompress.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            m_info.type = PixelType::Rgb;
            m_decompress.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            m_info.type = PixelType::Cmyk;
            m_decompress.out_color_space = JCS_CMYK;
            m_inverted = m_decompress.saw_Adobe_marker != 0;
            break;
        default:
            return "JPEG colour space " + std::to_string(static_cast<int>(m_decompress.jpeg_color_space)) +
                   " is not supported (only grey, YCbCr, RGB, CMYK or YCCK)";
        }
        m_texts.note_dropped(m_info.conversions);
        if (auto what = check_image_limits(m_info.type, m_decompress.image_width, m_decompress.image_height)) {
            return what;
        }
        m_info.width = static_cast<int32_t>(m_decompress.image_width);
        m_info.height = static_cast<int32_t>(m_decompress.image_height);
        if (!guarded(m_errors, [&] { read_metadata(); })) {
            return jpeg_message(m_errors);
        }
        // A progressive file's coefficients are buffered whole by libjpeg.
        m_info.decoded_whole = jpeg_has_multiple_scans(&m_decompress) != 0;
        if (!guarded(m_errors, [&] { jpeg_start_decompress(&m_decompress); })) {
            return jpeg_message(m_errors);
        }
        const size_t decoded_row_bytes =
            static_cast<size_t>(m_decompress.output_width) * static_cast<size_t>(m_decompress.output_components);
        if (m_decompress.output_width != m_decompress.image_width ||
            m_decompress.output_height != m_decompress.image_height ||
            decoded_row_bytes != row_bytes(m_info.type, m_info.width)) {
            return std::string("unexpected decoded image size");
        }
        return std::nullopt;
    }

protected:
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *) override
    {
        JSAMPROW row = pixels;
        JDIMENSION decoded = 0;
        if (!guarded(m_errors, [&] { decoded = jpeg_read_scanlines(&m_decompress, &row, 1); })) {
            return jpeg_message(m_errors);
        }
        if (decoded != 1) {
            return std::string("no scanline decoded");
        }
        if (m_inverted) {
            invert_bytes(pixels, row_bytes(m_info.type, m_info.width));
        }
        if (row_index() + 1 == m_info.height) {
            // Reading to the end marker checks the data after the last row.
            if (!guarded(m_errors, [&] { jpeg_finish_decompress(&m_decompress); })) {
                return jpeg_message(m_errors);
            }
        }
        return std::nullopt;
    }

private:
    // Density, ICC profile, Exif orientation and comments; inside guarded().
    void read_metadata()
    {
        Metadata &metadata = m_info.metadata;
        if (m_decompress.saw_JFIF_marker != 0 && m_decompress.X_density > 0 && m_decompress.Y_density > 0) {
            metadata.x_resolution = m_decompress.X_density;
            metadata.y_resolution = m_decompress.Y_density;
            metadata.resolution_unit = m_decompress.density_unit == 1   ? Metadata::Unit::Inch
                                       : m_decompress.density_unit == 2 ? Metadata::Unit::Centimetre
                                                                        : Metadata::Unit::None;
            // 1:1 without a unit is what every encoder writes by default.
            if (metadata.resolution_unit == Metadata::Unit::None && metadata.x_resolution == metadata.y_resolution) {
                metadata.x_resolution = metadata.y_resolution = 0;
            }
        }
        JOCTET *profile = nullptr;
        unsigned int profile_bytes = 0;
        if (jpeg_read_icc_profile(&m_decompress, &profile, &profile_bytes) != 0 && profile != nullptr) {
            metadata.icc_profile.assign(profile, profile + profile_bytes);
        }
        std::free(profile);
        static constexpr uint8_t exif_id[6] = {'E', 'x', 'i', 'f', 0, 0};
        for (jpeg_saved_marker_ptr marker = m_decompress.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker == JPEG_APP0 + 1 && marker->data_length > sizeof exif_id &&
                std::memcmp(marker->data, exif_id, sizeof exif_id) == 0 && metadata.orientation == 0) {
                metadata.orientation =
                    exif_orientation(marker->data + sizeof exif_id, marker->data_length - sizeof exif_id);
            }
        }
    }

    FilePtr m_file;
    JpegErrors m_errors;
    JpegSource m_source;
    TextCollector m_texts{m_info.metadata.texts};
    CommentSink m_comments{&m_texts};
    jpeg_progress_mgr m_progress{};
    jpeg_decompress_struct m_decompress{};
    bool m_created = false;
    bool m_inverted = false;
};

class JpegWriter final : public WriterBase {
public:
    JpegWriter(FilePtr file, const std::string &name, const ImageInfo &info, int quality)
        : WriterBase(name, info), m_file(std::move(file)), m_quality(quality)
    {
        set_up_errors(m_errors);
        m_compress.err = &m_errors.manager;
        m_destination.file = m_file.get();
        m_destination.manager.init_destination = init_destination;
        m_destination.manager.empty_output_buffer = empty_output_buffer;
        m_destination.manager.term_destination = term_destination;
        m_row.resize(row_bytes(info.type, info.width));
    }

    ~JpegWriter() override
    {
        if (m_created) {
            jpeg_destroy_compress(&m_compress);
        }
    }

    // Sets up the compressor and writes the header; returns why it could
    // not, or nothing.
    std::optional<std::string> open()
    {
        J_COLOR_SPACE colour_space = JCS_GRAYSCALE;
        int components = 1;
        switch (m_info.type) {
        case PixelType::Grey: break;
        case PixelType::Rgb:
            colour_space = JCS_RGB;
            components = 3;
            break;
        case PixelType::Cmyk:
            colour_space = JCS_CMYK;
            components = 4;
            break;
        case PixelType::Bilevel:
        case PixelType::Indexed: return "cannot write " + describe(m_info.type) + " as JPEG";
        }
        const auto width = static_cast<JDIMENSION>(m_info.width);
        const auto height = static_cast<JDIMENSION>(m_info.height);
        if (!guarded(m_errors, [&] {
                jpeg_create_compress(&m_compress);
                m_created = true;
                m_compress.dest = &m_destination.manager;
                m_compress.image_width = width;
                m_compress.image_height = height;
                m_compress.input_components = components;
                m_compress.in_color_space = colour_space;
                jpeg_set_defaults(&m_compress);
                if (colour_space == JCS_CMYK) {
                    // Plain CMYK, flagged by the APP14 marker libjpeg adds.
                    jpeg_set_colorspace(&m_compress, JCS_CMYK);
                }
                if (colour_space == JCS_RGB) {
                    // Full-resolution chroma: effects leave sharp colour edges.
                    m_compress.comp_info[0].h_samp_factor = 1;
                    m_compress.comp_info[0].v_samp_factor = 1;
                }
                jpeg_set_quality(&m_compress, m_quality, TRUE);
                set_density();
                jpeg_start_compress(&m_compress, TRUE);
                write_markers();
            })) {
            return jpeg_message(m_errors);
        }
        return std::nullopt;
    }

protected:
    void set_density()
    {
        const Metadata &metadata = m_info.metadata;
        if (metadata.x_resolution <= 0 || metadata.y_resolution <= 0) {
            return;
        }
        const auto density = [](double value) { return static_cast<UINT16>(std::clamp(value + 0.5, 1.0, 65535.0)); };
        m_compress.X_density = density(metadata.x_resolution);
        m_compress.Y_density = density(metadata.y_resolution);
        m_compress.density_unit = metadata.resolution_unit == Metadata::Unit::Inch         ? 1
                                  : metadata.resolution_unit == Metadata::Unit::Centimetre ? 2
                                                                                           : 0;
    }

    // After the header: Exif orientation, ICC profile, comments.
    void write_markers()
    {
        const Metadata &metadata = m_info.metadata;
        if (metadata.orientation != 0) {
            std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
            const std::vector<uint8_t> exif = exif_with_orientation(metadata.orientation);
            app1.insert(app1.end(), exif.begin(), exif.end());
            jpeg_write_marker(&m_compress, JPEG_APP0 + 1, app1.data(), static_cast<unsigned int>(app1.size()));
        }
        if (!metadata.icc_profile.empty()) {
            jpeg_write_icc_profile(&m_compress, metadata.icc_profile.data(),
                                   static_cast<unsigned int>(metadata.icc_profile.size()));
        }
        for (const Metadata::Text &text : metadata.texts) {
            // A marker holds at most 65533 bytes.
            const size_t bytes = std::min<size_t>(text.value.size(), 65533);
            jpeg_write_marker(&m_compress, JPEG_COM, reinterpret_cast<const JOCTET *>(text.value.data()),
                              static_cast<unsigned int>(bytes));
        }
    }

    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *) override
    {
        std::memcpy(m_row.data(), pixels, m_row.size());
        if (m_info.type == PixelType::Cmyk) {
            invert_bytes(m_row.data(), m_row.size());
        }
        JSAMPROW row = m_row.data();
        if (!guarded(m_errors, [&] { jpeg_write_scanlines(&m_compress, &row, 1); })) {
            return jpeg_message(m_errors);
        }
        return std::nullopt;
    }

    std::optional<std::string> finish_file() override
    {
        if (!guarded(m_errors, [&] { jpeg_finish_compress(&m_compress); })) {
            return jpeg_message(m_errors);
        }
        return close_written_file(std::move(m_file));
    }

private:
    FilePtr m_file;
    int m_quality;
    JpegErrors m_errors;
    JpegDestination m_destination;
    jpeg_compress_struct m_compress{};
    bool m_created = false;
    std::vector<uint8_t> m_row;
};

} // namespace

namespace {

Result<std::unique_ptr<ImageReader>> open_jpeg(FilePtr file, const std::string &path)
{
    return opened(std::make_unique<JpegReader>(std::move(file), path), path);
}

Result<std::unique_ptr<ImageWriter>> create_jpeg(FilePtr file, const std::string &name, const ImageInfo &info,
                                                 const WriteOptions &options)
{
    return opened(std::make_unique<JpegWriter>(std::move(file), name, info, options.jpeg_quality), name);
}

bool sniff_jpeg(const uint8_t *head, size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

constexpr unsigned jpeg_kinds = kind_bit(PixelType::Grey) | kind_bit(PixelType::Rgb) | kind_bit(PixelType::Cmyk);

} // namespace

const Format jpeg_format = {"JPEG",    sniff_jpeg, {{".jpg", jpeg_kinds}, {".jpeg", jpeg_kinds}, {nullptr, 0}},
                            false,     false,      false,
                            open_jpeg, create_jpeg};

} // namespace host::formats::detail
