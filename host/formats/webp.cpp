// WebP through libwebp. Reads a still image as RGB, or RGB with an alpha
// row when it has transparency or does not cover the canvas; an animation
// is a stream, each frame composed onto the canvas by libwebp's animation
// decoder and read as RGB (with alpha when a pixel is not opaque), with its
// duration and the loop count. The ICC profile and the Exif orientation are
// kept. Writes RGB or RGB with alpha, lossless unless a quality is given
// (then lossy at that quality), keeping the colours under fully transparent
// pixels, with the ICC profile and orientation in their chunks; several
// images make an animation, each frame shown for its delay. libwebp works
// on whole images: the reader holds the file and decodes a frame whole on
// its first row, the writer collects the rows and encodes them when the
// last has come. libwebp's structures stay in this file.
#include "codecs.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace host::formats::detail {
namespace {

// The largest ICC profile kept; a larger one is left out with a note.
constexpr size_t max_icc_profile_bytes = size_t{1} << 24;

// The most a WebP image measures in each direction.
constexpr int64_t webp_max_side = WEBP_MAX_DIMENSION;

// Takes an open file; reads the rest of it into `bytes`, at most `limit`
// bytes. A regular file's size is checked before anything is allocated.
// Returns why it could not, or nothing.
std::optional<std::string> read_whole_file(std::FILE *file, size_t limit, std::vector<uint8_t> &bytes)
{
    const auto too_large = [limit] {
        return "file too large to hold in memory (more than " + std::to_string(limit) + " bytes)";
    };
    struct stat status {};
    const int fd = ::fileno(file);
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const long at = std::ftell(file);
        const auto remaining = static_cast<uint64_t>(std::max<int64_t>(0, status.st_size - std::max(0L, at)));
        if (remaining > limit) {
            return too_large();
        }
        bytes.reserve(static_cast<size_t>(remaining));
    }
    uint8_t chunk[64 * 1024];
    for (;;) {
        errno = 0;
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes.size() + got > limit) {
            return too_large();
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(file) != 0) {
                return "read error: " + errno_text(errno != 0 ? errno : EIO);
            }
            return std::nullopt;
        }
    }
}

std::string status_text(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "not a valid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "file is truncated";
    }
    return "libwebp failed (status " + std::to_string(static_cast<int>(status)) + ")";
}

struct DemuxDeleter {
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

class WebpReader final : public ReaderBase {
public:
    WebpReader(FilePtr file, const std::string &path) : ReaderBase(path, ImageInfo{}), m_file(std::move(file)) {}

    // Reads the file and its header chunks; returns why the file is
    // refused, or nothing. The pixels are decoded on the first row.
    std::optional<std::string> open()
    {
        if (auto what = read_whole_file(m_file.get(), max_buffered_bytes, m_data)) {
            return what;
        }
        m_file.reset();
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(m_data.data(), m_data.size(), &features);
        if (status != VP8_STATUS_OK) {
            return status_text(status);
        }
        const WebPData data = {m_data.data(), m_data.size()};
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        DemuxPtr demux(WebPDemuxPartial(&data, &state));
        if (!demux || state == WEBP_DEMUX_PARSE_ERROR) {
            return std::string("not a valid WebP file");
        }
        if (state != WEBP_DEMUX_DONE) {
            return std::string("file is truncated");
        }
        const int64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        const int64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        const uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        WebPIterator frame{};
        if (frames < 1 || WebPDemuxGetFrame(demux.get(), 1, &frame) == 0) {
            return std::string("the file holds no image");
        }
        m_frame_left = frame.x_offset;
        m_frame_top = frame.y_offset;
        m_frame_width = frame.width;
        m_frame_height = frame.height;
        m_bitstream_at = static_cast<size_t>(frame.fragment.bytes - m_data.data());
        m_bitstream_bytes = frame.fragment.size;
        const bool frame_alpha = frame.has_alpha != 0;
        const bool complete = frame.complete != 0;
        WebPDemuxReleaseIterator(&frame);
        if (!complete) {
            return std::string("file is truncated");
        }
        if (auto what = check_dimensions(PixelType::Rgb, width, height)) {
            return what;
        }
        if (auto what = check_image_limits(PixelType::Rgb, width, height)) {
            return what;
        }
        m_info.type = PixelType::Rgb;
        m_info.width = static_cast<int32_t>(width);
        m_info.height = static_cast<int32_t>(height);
        if (m_frame_width <= 0 || m_frame_height <= 0 || m_frame_left < 0 || m_frame_top < 0 ||
            int64_t{m_frame_left} + m_frame_width > width || int64_t{m_frame_top} + m_frame_height > height) {
            return std::string("the first frame lies outside the canvas");
        }
        const bool covers = m_frame_left == 0 && m_frame_top == 0 && m_frame_width == width && m_frame_height == height;
        m_info.has_alpha = frame_alpha || !covers;
        m_channels = m_info.has_alpha ? 4 : 3;
        if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * m_channels > max_buffered_bytes) {
            return "image too large to hold in memory (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        }
        read_metadata(demux.get());
        if (frames > 1) {
            return open_animation(demux.get(), frames);
        }
        return std::nullopt;
    }

    // An animation's frames are its images, in order, each composed onto
    // the canvas.
    Result<bool> next_image() override
    {
        if (!m_animation) {
            return ImageReader::next_image();
        }
        if (!image_read()) {
            return make_error(path(), "the frame's rows have not all been read");
        }
        if (WebPAnimDecoderHasMoreFrames(m_animation.get()) == 0) {
            m_animation.reset();
            m_data = {};
            return false;
        }
        if (auto what = next_frame()) {
            return make_error(path(), "frame " + std::to_string(m_frame_index + 1) + ": " + *what);
        }
        return true;
    }

protected:
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) override
    {
        if (m_animation) {
            const uint8_t *decoded = m_canvas + static_cast<size_t>(row_index()) * width() * 4;
            for (size_t x = 0; x < width(); ++x) {
                std::memcpy(pixels + 3 * x, decoded + 4 * x, 3);
            }
            if (alpha != nullptr) {
                for (size_t x = 0; x < width(); ++x) {
                    alpha[x] = decoded[4 * x + 3];
                }
            }
            return std::nullopt;
        }
        if (m_image.empty()) {
            if (auto what = decode()) {
                return what;
            }
        }
        const size_t row = static_cast<size_t>(row_index()) * width() * m_channels;
        const uint8_t *decoded = m_image.data() + row;
        if (m_channels == 3) {
            std::memcpy(pixels, decoded, width() * 3);
        } else {
            for (size_t x = 0; x < width(); ++x) {
                std::memcpy(pixels + 3 * x, decoded + 4 * x, 3);
                alpha[x] = decoded[4 * x + 3];
            }
        }
        if (row_index() + 1 == m_info.height) {
            m_image = {};
            m_data = {};
        }
        return std::nullopt;
    }

private:
    size_t width() const { return static_cast<size_t>(m_info.width); }

    // Sets up decoding an animation frame by frame onto its canvas, and
    // decodes the first frame. The frames' durations and the loop count
    // come from the container.
    std::optional<std::string> open_animation(WebPDemuxer *demux, uint32_t frames)
    {
        const uint64_t pixels = static_cast<uint64_t>(m_info.width) * static_cast<uint64_t>(m_info.height);
        // The decoder's canvas and the canvas before it, 4 bytes a pixel each.
        if (pixels * 8 > max_buffered_bytes) {
            return "animation canvas too large to hold in memory (" + std::to_string(m_info.width) + " x " +
                   std::to_string(m_info.height) + ")";
        }
        m_frame_count = static_cast<int32_t>(std::min<uint32_t>(frames, INT32_MAX));
        m_loop_count = static_cast<uint16_t>(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT));
        for (uint32_t i = 1; i <= frames; ++i) {
            WebPIterator frame{};
            if (WebPDemuxGetFrame(demux, static_cast<int>(i), &frame) == 0) {
                return "frame " + std::to_string(i) + " cannot be read";
            }
            m_durations.push_back(frame.duration);
            const bool complete = frame.complete != 0;
            WebPDemuxReleaseIterator(&frame);
            if (!complete) {
                return std::string("file is truncated");
            }
        }
        WebPAnimDecoderOptions options;
        if (WebPAnimDecoderOptionsInit(&options) == 0) {
            return std::string("libwebp version mismatch");
        }
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData data = {m_data.data(), m_data.size()};
        m_animation.reset(WebPAnimDecoderNew(&data, &options));
        if (!m_animation) {
            return std::string("not a valid WebP animation");
        }
        m_first_metadata = m_info.metadata;
        m_first_conversions = m_info.conversions;
        m_frame_index = -1;
        if (auto what = next_frame()) {
            return "frame 1: " + *what;
        }
        return std::nullopt;
    }

    // Decodes the next frame onto the canvas; it is RGB, with alpha when a
    // pixel of the canvas is not opaque.
    std::optional<std::string> next_frame()
    {
        uint8_t *canvas = nullptr;
        int timestamp = 0;
        if (WebPAnimDecoderGetNext(m_animation.get(), &canvas, &timestamp) == 0) {
            return std::string("not a valid WebP bitstream");
        }
        ++m_frame_index;
        m_canvas = canvas;
        ImageInfo info;
        info.type = PixelType::Rgb;
        info.width = m_info.width;
        info.height = m_info.height;
        info.page_count = m_frame_count;
        info.animation = ImageInfo::Animation{m_durations[static_cast<size_t>(m_frame_index)], m_loop_count};
        if (m_frame_index == 0) {
            info.metadata = m_first_metadata;
            info.conversions = m_first_conversions;
        }
        const size_t pixels = width() * static_cast<size_t>(info.height);
        for (size_t p = 0; p < pixels && !info.has_alpha; ++p) {
            info.has_alpha = canvas[4 * p + 3] != 255;
        }
        begin_image(std::move(info));
        return std::nullopt;
    }

    // ICC profile and Exif orientation.
    void read_metadata(WebPDemuxer *demux)
    {
        const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
        WebPChunkIterator chunk{};
        if ((flags & ICCP_FLAG) != 0 && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk) != 0) {
            if (chunk.chunk.size <= max_icc_profile_bytes) {
                m_info.metadata.icc_profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            } else {
                m_info.conversions.push_back("ICC profile of " + std::to_string(chunk.chunk.size) +
                                             " bytes left out (more than " + std::to_string(max_icc_profile_bytes) +
                                             ")");
            }
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        if ((flags & EXIF_FLAG) != 0 && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk) != 0) {
            // Some writers put JPEG's "Exif\0\0" before the TIFF header.
            static constexpr uint8_t exif_id[6] = {'E', 'x', 'i', 'f', 0, 0};
            const uint8_t *block = chunk.chunk.bytes;
            size_t size = chunk.chunk.size;
            if (size > sizeof exif_id && std::memcmp(block, exif_id, sizeof exif_id) == 0) {
                block += sizeof exif_id;
                size -= sizeof exif_id;
            }
            m_info.metadata.orientation = exif_orientation(block, size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }

    // Decodes the first frame into its place on a transparent canvas.
    std::optional<std::string> decode()
    {
        const size_t stride = width() * m_channels;
        m_image.assign(stride * static_cast<size_t>(m_info.height), 0);
        WebPDecoderConfig config;
        if (WebPInitDecoderConfig(&config) == 0) {
            return std::string("libwebp version mismatch");
        }
        config.output.colorspace = m_channels == 4 ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        const size_t at = static_cast<size_t>(m_frame_top) * stride + static_cast<size_t>(m_frame_left) * m_channels;
        config.output.u.RGBA.rgba = m_image.data() + at;
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = m_image.size() - at;
        const VP8StatusCode status = WebPDecode(m_data.data() + m_bitstream_at, m_bitstream_bytes, &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) {
            return status_text(status);
        }
        if (config.input.width != m_frame_width || config.input.height != m_frame_height) {
            return std::string("the first frame's bitstream does not match its declared size");
        }
        return std::nullopt;
    }

    FilePtr m_file;
    std::vector<uint8_t> m_data; // the whole file, until the last row
    size_t m_bitstream_at = 0;   // the first frame's bitstream within m_data
    size_t m_bitstream_bytes = 0;
    int m_frame_left = 0;
    int m_frame_top = 0;
    int m_frame_width = 0;
    int m_frame_height = 0;
    size_t m_channels = 3;
    std::vector<uint8_t> m_image; // decoded on the first row
    // An animation: its decoder over m_data, the frames' durations, the
    // loop count, and the canvas of the frame being read (the decoder's).
    struct AnimDecoderDeleter {
        void operator()(WebPAnimDecoder *decoder) const { WebPAnimDecoderDelete(decoder); }
    };
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> m_animation;
    std::vector<int32_t> m_durations;
    int32_t m_frame_count = 1;
    uint16_t m_loop_count = 0;
    int32_t m_frame_index = -1;
    const uint8_t *m_canvas = nullptr;
    Metadata m_first_metadata;
    std::vector<std::string> m_first_conversions;
};

std::string encoding_error_text(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while encoding";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "image size not allowed in WebP";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "encoded image too large for WebP (4 GiB)";
    default: return "libwebp could not encode the image (error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

class WebpWriter final : public WriterBase {
public:
    WebpWriter(FilePtr file, const std::string &name, const ImageInfo &info, std::optional<int> quality)
        : WriterBase(name, info), m_file(std::move(file)), m_quality(quality)
    {
        WebPPictureInit(&m_picture);
    }

    ~WebpWriter() override
    {
        WebPPictureFree(&m_picture);
        if (m_encoder != nullptr) {
            WebPAnimEncoderDelete(m_encoder);
        }
    }

    // Checks what WebP can hold; returns why it cannot, or nothing.
    std::optional<std::string> open()
    {
        if (m_info.type != PixelType::Rgb) {
            return "cannot write " + describe(m_info.type) + " as WebP";
        }
        if (WebPConfigInit(&m_config) == 0) {
            return std::string("libwebp version mismatch");
        }
        m_config.lossless = m_quality ? 0 : 1;
        if (m_quality) {
            m_config.quality = static_cast<float>(*m_quality);
        }
        // Colours under fully transparent pixels are the effect's too.
        m_config.exact = 1;
        if (WebPValidateConfig(&m_config) == 0) {
            return std::string("invalid WebP encoder settings");
        }
        return std::nullopt;
    }

protected:
    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (row_index() == 0) {
            m_picture.use_argb = 1;
            m_picture.width = m_info.width;
            m_picture.height = m_info.height;
            if (WebPPictureAlloc(&m_picture) == 0) {
                return std::string("out of memory for the image");
            }
        }
        uint32_t *out = m_picture.argb + static_cast<size_t>(row_index()) * static_cast<size_t>(m_picture.argb_stride);
        for (size_t x = 0; x < static_cast<size_t>(m_info.width); ++x) {
            const uint32_t opacity = alpha != nullptr ? alpha[x] : 255u;
            out[x] = opacity << 24 | uint32_t{pixels[3 * x]} << 16 | uint32_t{pixels[3 * x + 1]} << 8 |
                     uint32_t{pixels[3 * x + 2]};
        }
        return std::nullopt;
    }

    // Another frame of an animation, the size of the first: the frame
    // before goes to the animation encoder, shown for its delay.
    std::optional<std::string> start_image(const ImageInfo &info) override
    {
        if (info.width != m_info.width || info.height != m_info.height) {
            return "the frames of a WebP animation have the first frame's size (" + std::to_string(m_info.width) +
                   " x " + std::to_string(m_info.height) + "), not " + std::to_string(info.width) + " x " +
                   std::to_string(info.height);
        }
        if (info.type != PixelType::Rgb) {
            return "cannot write " + describe(info.type) + " as WebP";
        }
        if (m_encoder == nullptr) {
            WebPAnimEncoderOptions options;
            if (WebPAnimEncoderOptionsInit(&options) == 0) {
                return std::string("libwebp version mismatch");
            }
            // A GIF that records no loop count plays once; an image that is
            // no animation frame leaves libwebp's default, for ever.
            if (m_info.animation) {
                options.anim_params.loop_count = m_info.animation->loop_count.value_or(1);
            }
            m_first_metadata = m_info.metadata;
            m_encoder = WebPAnimEncoderNew(m_info.width, m_info.height, &options);
            if (m_encoder == nullptr) {
                return std::string("out of memory for the animation");
            }
        }
        return add_frame();
    }

    std::optional<std::string> finish_file() override
    {
        if (m_encoder != nullptr) {
            return finish_animation();
        }
        WebPMemoryWriter encoded;
        WebPMemoryWriterInit(&encoded);
        m_picture.writer = WebPMemoryWrite;
        m_picture.custom_ptr = &encoded;
        const bool ok = WebPEncode(&m_config, &m_picture) != 0;
        const WebPEncodingError error = m_picture.error_code;
        WebPPictureFree(&m_picture);
        if (!ok) {
            WebPMemoryWriterClear(&encoded);
            return encoding_error_text(error);
        }
        std::optional<std::string> what = write_file(encoded.mem, encoded.size);
        WebPMemoryWriterClear(&encoded);
        if (what) {
            return what;
        }
        return close_written_file(std::move(m_file));
    }

private:
    // How long the image being written shows, in milliseconds. The encoder
    // takes no frame of no duration: a frame that records none (a GIF's
    // delay 0, an image that is no animation frame) shows for 100 ms, as
    // players show such GIF frames.
    int32_t delay_ms() const
    {
        const int32_t delay = m_info.animation ? m_info.animation->delay_ms : 0;
        return delay > 0 ? delay : 100;
    }

    // Hands the picture written to the animation encoder; the next
    // picture starts empty.
    std::optional<std::string> add_frame()
    {
        if (WebPAnimEncoderAdd(m_encoder, &m_picture, m_timestamp_ms, &m_config) == 0) {
            const WebPEncodingError error = m_picture.error_code;
            const char *text = WebPAnimEncoderGetError(m_encoder);
            return error != VP8_ENC_OK ? encoding_error_text(error)
                                       : std::string(text != nullptr && *text != '\0' ? text : "libwebp failed");
        }
        if (m_timestamp_ms > INT32_MAX - delay_ms()) {
            return std::string("the animation lasts longer than WebP can time (2^31 ms)");
        }
        m_timestamp_ms += delay_ms();
        WebPPictureFree(&m_picture);
        WebPPictureInit(&m_picture);
        return std::nullopt;
    }

    // The last frame, the animation assembled and written.
    std::optional<std::string> finish_animation()
    {
        if (auto what = add_frame()) {
            return what;
        }
        WebPData assembled = {nullptr, 0};
        if (WebPAnimEncoderAdd(m_encoder, nullptr, m_timestamp_ms, nullptr) == 0 ||
            WebPAnimEncoderAssemble(m_encoder, &assembled) == 0) {
            const char *text = WebPAnimEncoderGetError(m_encoder);
            WebPDataClear(&assembled);
            return std::string(text != nullptr && *text != '\0' ? text : "libwebp could not assemble the animation");
        }
        std::optional<std::string> what = write_file(assembled.bytes, assembled.size, true);
        WebPDataClear(&assembled);
        if (what) {
            return what;
        }
        return close_written_file(std::move(m_file));
    }

    // Writes the encoded image or animation, in a container with the ICC
    // profile and orientation chunks when there are any (the first image's).
    std::optional<std::string> write_file(const uint8_t *bytes, size_t size, bool animation = false)
    {
        const Metadata &metadata = m_first_metadata ? *m_first_metadata : m_info.metadata;
        if (metadata.icc_profile.empty() && metadata.orientation == 0) {
            return write_bytes(bytes, size);
        }
        const WebPData image = {bytes, size};
        WebPMux *mux = animation ? WebPMuxCreate(&image, 1) : WebPMuxNew();
        if (mux == nullptr) {
            return std::string("out of memory");
        }
        const std::vector<uint8_t> exif =
            metadata.orientation != 0 ? exif_with_orientation(metadata.orientation) : std::vector<uint8_t>{};
        const WebPData icc = {metadata.icc_profile.data(), metadata.icc_profile.size()};
        const WebPData exif_data = {exif.data(), exif.size()};
        WebPData assembled = {nullptr, 0};
        const bool ok = (animation || WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK) &&
                        (icc.size == 0 || WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK) &&
                        (exif_data.size == 0 || WebPMuxSetChunk(mux, "EXIF", &exif_data, 0) == WEBP_MUX_OK) &&
                        WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        std::optional<std::string> what = ok ? write_bytes(assembled.bytes, assembled.size)
                                             : std::optional<std::string>("could not add the metadata chunks");
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
        return what;
    }

    std::optional<std::string> write_bytes(const uint8_t *bytes, size_t size)
    {
        errno = 0;
        if (std::fwrite(bytes, 1, size, m_file.get()) != size) {
            return "write error: " + errno_text(errno != 0 ? errno : EIO);
        }
        return std::nullopt;
    }

    FilePtr m_file;
    std::optional<int> m_quality;
    WebPConfig m_config{};
    WebPPicture m_picture{};
    // An animation, once a second image starts: its encoder, the time the
    // next frame starts, and the first image's metadata.
    WebPAnimEncoder *m_encoder = nullptr;
    int m_timestamp_ms = 0;
    std::optional<Metadata> m_first_metadata;
};

std::optional<std::string> webp_refuses(const ImageInfo &info)
{
    if (info.width > webp_max_side || info.height > webp_max_side) {
        return "WebP holds at most " + std::to_string(webp_max_side) + " pixels a side, not " +
               std::to_string(info.width) + " x " + std::to_string(info.height);
    }
    return std::nullopt;
}

Result<std::unique_ptr<ImageReader>> open_webp(FilePtr file, const std::string &path)
{
    return opened(std::make_unique<WebpReader>(std::move(file), path), path);
}

Result<std::unique_ptr<ImageWriter>> create_webp(FilePtr file, const std::string &name, const ImageInfo &info,
                                                 const WriteOptions &options)
{
    return opened(std::make_unique<WebpWriter>(std::move(file), name, info, options.webp_quality), name);
}

bool sniff_webp(const uint8_t *head, size_t size)
{
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

} // namespace

const Format webp_format = {"WebP",    sniff_webp,  {{".webp", kind_bit(PixelType::Rgb)}, {nullptr, 0}},
                            true,      false,       false,
                            open_webp, create_webp, webp_refuses,
                            true};

} // namespace host::formats::detail
