// GIF through giflib. Reads a still file's frame as an indexed image with
// its colour table, the graphic control block's transparent colour as the
// palette's one fully transparent entry, and comments as texts. A file of
// several frames (an animation) is a stream: each frame is composed onto
// the whole canvas (over the frames before, which leave as their disposal
// says) and read as an image, with its delay and the loop count. Writes
// bilevel, grey (a 256-level grey table) and indexed images as frames, with
// a palette's one transparent entry or a grey colour key as the transparent
// colour; several images make an animation. The reader first walks all of
// the file's records, keeping their bytes, so the sizes, the palette and
// the frames are known before any pixel is decoded; a still frame is then
// decoded from the kept bytes row by row (an interlaced frame pass by pass
// into the host's row store), an animation's frames one at a time onto the
// canvas. giflib reports errors by return value; its structures stay in
// this file.
#include "codecs.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace host::formats::detail {
namespace {

// Comments kept from a file, in bytes all together; the rest are left out
// with a note.
constexpr size_t max_comment_bytes = size_t{1} << 16;

// LZW codes are at least one bit and stand for at most 4096 pixels, so a
// frame's data of N bytes holds at most N x 8 x 4096 pixels; a header
// declaring more is refused before anything is allocated for it.
constexpr uint64_t max_pixels_per_data_byte = 8 * 4096;

// The most a GIF's screen or frame measures in each direction.
constexpr int64_t gif_max_side = 65535;

// Where giflib's read callback takes its bytes from: the file, keeping
// every byte while `keep` is set, or the bytes kept before.
struct GifInput {
    std::FILE *file = nullptr;
    std::vector<uint8_t> kept;
    bool keep = false;
    size_t at = 0;       // reading back `kept` when file is null
    size_t consumed = 0; // bytes handed to giflib
    bool short_read = false;
    int read_errno = 0;
    int32_t frames_seen = 0; // while walking the file: frames passed
};

int read_gif(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *input = static_cast<GifInput *>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    const auto wanted = static_cast<size_t>(length);
    size_t got = 0;
    if (input->file != nullptr) {
        errno = 0;
        got = std::fread(buffer, 1, wanted, input->file);
        if (got < wanted && std::ferror(input->file) != 0) {
            input->read_errno = errno != 0 ? errno : EIO;
        }
        if (input->keep) {
            if (input->kept.size() + got > max_buffered_bytes) {
                input->read_errno = EFBIG;
                return 0;
            }
            input->kept.insert(input->kept.end(), buffer, buffer + got);
        }
    } else {
        got = std::min(wanted, input->kept.size() - input->at);
        std::memcpy(buffer, input->kept.data() + input->at, got);
        input->at += got;
    }
    if (got < wanted) {
        input->short_read = true;
    }
    return static_cast<int>(got);
}

struct GifCloser {
    void operator()(GifFileType *gif) const
    {
        if (gif != nullptr) {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// What went wrong, from the input's own record first (a short or failed
// read), else from giflib's error code.
std::string gif_message(const GifInput &input, int error)
{
    if (input.read_errno == EFBIG) {
        return std::string(input.frames_seen > 0 ? "animation" : "first frame") +
               " too large to hold in memory (more than " + std::to_string(max_buffered_bytes) + " bytes)";
    }
    if (input.read_errno != 0) {
        return "read error: " + errno_text(input.read_errno);
    }
    if (input.short_read) {
        return "file is truncated";
    }
    const char *text = GifErrorString(error);
    return text != nullptr ? text : "giflib failed";
}

// Where the rows of an interlaced frame's passes lie: rows offset,
// offset + step, ...
constexpr int pass_offset[4] = {0, 4, 2, 1};
constexpr int pass_step[4] = {8, 8, 4, 2};

class GifReader final : public ReaderBase {
public:
    GifReader(FilePtr file, const std::string &path) : ReaderBase(path, ImageInfo{}), m_file(std::move(file)) {}

    // Walks the records to the end of the first frame and sets up decoding;
    // returns why the file is refused, or nothing.
    std::optional<std::string> open()
    {
        if (auto what = scan()) {
            return what;
        }
        m_file.reset();
        // Decoding reads the kept bytes again from their start.
        m_input.file = nullptr;
        m_input.at = 0;
        m_input.short_read = false;
        int error = 0;
        m_gif.reset(DGifOpen(&m_input, read_gif, &error));
        if (!m_gif) {
            return gif_message(m_input, error);
        }
        if (m_frame_count > 1) {
            return open_animation();
        }
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(m_gif.get(), &type) == GIF_ERROR) {
                return gif_message(m_input, m_gif->Error);
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                break;
            }
            if (type != EXTENSION_RECORD_TYPE || !skip_extension(m_gif.get())) {
                return gif_message(m_input, m_gif->Error);
            }
        }
        if (DGifGetImageDesc(m_gif.get()) == GIF_ERROR) {
            return gif_message(m_input, m_gif->Error);
        }
        m_line.resize(static_cast<size_t>(m_frame_width));
        return std::nullopt;
    }

    Result<void> read_all(RowStore &store) override
    {
        if (!m_interlaced || m_frame_count > 1) {
            return ImageReader::read_all(store);
        }
        // The first pass's rows are appended in order with the rows of
        // later passes as placeholders, which those passes then replace,
        // so only a row is held here.
        std::vector<uint8_t> row(width());
        for (int pass = 0; pass < 4; ++pass) {
            for (int32_t y = 0; y < m_info.height; ++y) {
                const int32_t frame_row = y - m_frame_top;
                const bool in_frame = frame_row >= 0 && frame_row < m_frame_height;
                const bool in_pass = in_frame && pass_of(frame_row) == pass;
                if (!in_pass) {
                    if (pass == 0) {
                        std::fill(row.begin(), row.end(), m_fill_index);
                        if (Result<void> stored = store.append(row.data(), nullptr); !stored) {
                            return stored.error();
                        }
                    }
                    continue;
                }
                if (auto what = decode_line(row.data())) {
                    return make_error(path(), *what + " (pass " + std::to_string(pass + 1) + ", row " +
                                                  std::to_string(y + 1) + ")");
                }
                Result<void> stored =
                    pass == 0 ? store.append(row.data(), nullptr) : store.store(y, row.data(), nullptr);
                if (!stored) {
                    return stored.error();
                }
            }
        }
        return {};
    }

    // An animation's frames are its images, in order, each composed onto
    // the canvas.
    Result<bool> next_image() override
    {
        if (m_frame_count <= 1) {
            return ImageReader::next_image();
        }
        if (!image_read()) {
            return make_error(path(), "the frame's rows have not all been read");
        }
        bool found = false;
        if (auto what = next_frame(found)) {
            return stopped_error(make_error(path(), "frame " + std::to_string(m_frame_index + 1) + ": " + *what));
        }
        return found;
    }

protected:
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) override
    {
        if (m_frame_count > 1) {
            const size_t bytes = row_bytes(m_info.type, m_info.width);
            const auto y = static_cast<size_t>(row_index());
            std::memcpy(pixels, m_image.data() + y * bytes, bytes);
            if (alpha != nullptr) {
                std::memcpy(alpha, m_alpha.data() + y * width(), width());
            }
            return std::nullopt;
        }
        const int32_t frame_row = row_index() - m_frame_top;
        if (frame_row < 0 || frame_row >= m_frame_height) {
            std::fill(pixels, pixels + width(), m_fill_index);
            return std::nullopt;
        }
        if (!m_interlaced) {
            return decode_line(pixels);
        }
        if (m_frame.empty()) {
            if (auto what = decode_whole_frame()) {
                return what;
            }
        }
        place(m_frame.data() + static_cast<size_t>(frame_row) * m_line.size(), pixels);
        return std::nullopt;
    }

private:
    size_t width() const { return static_cast<size_t>(m_info.width); }

    static int pass_of(int32_t frame_row)
    {
        return frame_row % 8 == 0 ? 0 : frame_row % 8 == 4 ? 1 : frame_row % 4 == 2 ? 2 : 3;
    }

    // Reads the extension whose record type was just read, keeping a first
    // frame's transparent colour and the comments; returns false on an
    // error, which is then in the GifFileType.
    bool read_extension(GifFileType *gif, bool before_first_frame)
    {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && before_first_frame && block != nullptr) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                m_transparent = control.TransparentColor;
            }
        }
        // The loop block: an application block named NETSCAPE2.0 (or
        // ANIMEXTS1.0) whose sub-block 1 holds the loop count.
        const bool loop_block =
            code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
            (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        bool first_block = true;
        std::string comment;
        while (block != nullptr) {
            if (code == COMMENT_EXT_FUNC_CODE) {
                comment.append(reinterpret_cast<const char *>(block + 1), block[0]);
            }
            if (loop_block && !first_block && block[0] >= 3 && block[1] == 1 && !m_loop_count) {
                m_loop_count = static_cast<uint16_t>(block[2] | block[3] << 8);
            }
            first_block = false;
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                return false;
            }
        }
        if (code == COMMENT_EXT_FUNC_CODE) {
            if (m_comment_bytes + comment.size() <= max_comment_bytes) {
                m_comment_bytes += comment.size();
                m_info.metadata.texts.push_back({"Comment", std::move(comment)});
            } else {
                m_comments_left_out = true;
            }
        }
        return true;
    }

    static bool skip_extension(GifFileType *gif)
    {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            return false;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                return false;
            }
        }
        return true;
    }

    // The first pass over the file: header, extensions, the first frame's
    // descriptor and data (kept), then whether another frame follows.
    std::optional<std::string> scan()
    {
        m_input.file = m_file.get();
        m_input.keep = true;
        int error = 0;
        GifPtr gif(DGifOpen(&m_input, read_gif, &error));
        if (!gif) {
            return gif_message(m_input, error);
        }
        bool seen_frame = false;
        uint64_t data_bytes = 0;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            if (type == TERMINATE_RECORD_TYPE) {
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                if (!read_extension(gif.get(), !seen_frame)) {
                    return gif_message(m_input, gif->Error);
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) {
                return gif_message(m_input, gif->Error);
            }
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            if (seen_frame) {
                if (auto what = take_later_frame(gif.get())) {
                    return what;
                }
                continue;
            }
            if (auto what = take_frame(gif.get())) {
                return what;
            }
            int code_size = 0;
            GifByteType *block = nullptr;
            if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            while (block != nullptr) {
                data_bytes += block[0];
                if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
                    return gif_message(m_input, gif->Error);
                }
            }
            seen_frame = true;
            m_frame_count = 1;
            m_input.frames_seen = 1;
        }
        if (!seen_frame) {
            return std::string("the file holds no image");
        }
        const uint64_t pixels = static_cast<uint64_t>(m_frame_width) * static_cast<uint64_t>(m_frame_height);
        if (pixels > data_bytes * max_pixels_per_data_byte) {
            return "the first frame declares " + std::to_string(m_frame_width) + " x " +
                   std::to_string(m_frame_height) + " pixels, more than its " + std::to_string(data_bytes) +
                   " bytes of image data can hold";
        }
        if (auto what = take_palette(gif.get())) {
            return what;
        }
        if (m_frame_count > 1) {
            if (auto what = check_canvas()) {
                return what;
            }
        }
        if (m_comments_left_out) {
            m_info.conversions.push_back("comments beyond the first " + std::to_string(max_comment_bytes) +
                                         " bytes left out");
        }
        return std::nullopt;
    }

    // A frame after the first, met while walking the file: its data is
    // looked at only, and the canvas grows to hold it.
    std::optional<std::string> take_later_frame(GifFileType *gif)
    {
        const GifImageDesc &frame = gif->Image;
        const std::string name = "frame " + std::to_string(m_frame_count + 1);
        if (frame.Width <= 0 || frame.Height <= 0) {
            return name + " is empty (" + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                   " pixels)";
        }
        if (frame.ColorMap == nullptr && gif->SColorMap == nullptr) {
            return name + " has no colour table";
        }
        m_canvas_width = std::max<int64_t>(m_canvas_width, int64_t{frame.Left} + frame.Width);
        m_canvas_height = std::max<int64_t>(m_canvas_height, int64_t{frame.Top} + frame.Height);
        if (m_canvas_width > gif_max_side || m_canvas_height > gif_max_side) {
            return name + " reaches beyond the largest GIF screen (" + std::to_string(m_canvas_width) + " x " +
                   std::to_string(m_canvas_height) + " pixels)";
        }
        int code_size = 0;
        GifByteType *block = nullptr;
        uint64_t data_bytes = 0;
        if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) {
            return gif_message(m_input, gif->Error);
        }
        while (block != nullptr) {
            data_bytes += block[0];
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
        }
        const uint64_t pixels = static_cast<uint64_t>(frame.Width) * static_cast<uint64_t>(frame.Height);
        if (pixels > data_bytes * max_pixels_per_data_byte) {
            return name + " declares " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                   " pixels, more than its " + std::to_string(data_bytes) + " bytes of image data can hold";
        }
        ++m_frame_count;
        m_input.frames_seen = m_frame_count;
        return std::nullopt;
    }

    // An animation's canvas holds every frame; it is composed whole, so it
    // must fit in memory with the frame being drawn and the image given out.
    std::optional<std::string> check_canvas()
    {
        if (auto what = check_dimensions(PixelType::Indexed, m_canvas_width, m_canvas_height)) {
            return what;
        }
        if (auto what = check_image_limits(PixelType::Indexed, m_canvas_width, m_canvas_height)) {
            return what;
        }
        // Canvas, saved canvas, frame, RGB image and alpha: 16 bytes a pixel at most.
        if (static_cast<uint64_t>(m_canvas_width) * static_cast<uint64_t>(m_canvas_height) * 16 > max_buffered_bytes) {
            return "animation canvas too large to hold in memory (" + std::to_string(m_canvas_width) + " x " +
                   std::to_string(m_canvas_height) + ")";
        }
        return std::nullopt;
    }

    // Packs a colour and an opacity (0 or 255) into one canvas pixel.
    static constexpr uint32_t pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
    }

    // Sets up composing an animation: the canvas starts as the first
    // frame's surroundings would be read in a still image, transparent when
    // the first frame has a transparent colour, else the background colour;
    // then the first frame is composed.
    std::optional<std::string> open_animation()
    {
        const PaletteEntry fill = m_info.palette[m_fill_index];
        const bool transparent = !m_info.palette_alpha.empty();
        m_background = transparent ? 0 : pack(fill.r, fill.g, fill.b, 255);
        m_info.width = static_cast<int32_t>(m_canvas_width);
        m_info.height = static_cast<int32_t>(m_canvas_height);
        m_canvas.assign(static_cast<size_t>(m_info.width) * static_cast<size_t>(m_info.height), m_background);
        m_first_metadata = m_info.metadata;
        m_first_conversions = m_info.conversions;
        m_frame_index = -1;
        bool found = false;
        if (auto what = next_frame(found)) {
            return "frame 1: " + *what;
        }
        if (!found) {
            return std::string("the file holds no image");
        }
        return std::nullopt;
    }

    // Reads the records up to the next frame, undoes the frame before as its
    // disposal asks, and composes this one; `found` is false at the end of
    // the file.
    std::optional<std::string> next_frame(bool &found)
    {
        GifFileType *gif = m_gif.get();
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        found = false;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            if (type == TERMINATE_RECORD_TYPE) {
                return std::nullopt;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                break;
            }
            int code = 0;
            GifByteType *block = nullptr;
            if (type != EXTENSION_RECORD_TYPE || DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    return gif_message(m_input, gif->Error);
                }
            }
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            return gif_message(m_input, gif->Error);
        }
        ++m_frame_index;
        const GifImageDesc &frame = gif->Image;
        const ColorMapObject *map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (map == nullptr || map->ColorCount < 1 || map->ColorCount > 256) {
            return std::string("the frame has no colour table");
        }
        const auto canvas_width = static_cast<size_t>(m_info.width);
        // The frame before leaves as its disposal says.
        if (m_frame_index > 0 && (m_disposal == DISPOSE_BACKGROUND || m_disposal == DISPOSE_PREVIOUS)) {
            for (size_t y = 0; y < m_rect_height; ++y) {
                uint32_t *row = m_canvas.data() + (m_rect_top + y) * canvas_width + m_rect_left;
                if (m_disposal == DISPOSE_BACKGROUND) {
                    std::fill(row, row + m_rect_width, m_background);
                } else {
                    std::memcpy(row, m_saved.data() + y * m_rect_width, m_rect_width * sizeof(uint32_t));
                }
            }
        }
        m_disposal = control.DisposalMode;
        m_rect_left = static_cast<size_t>(frame.Left);
        m_rect_top = static_cast<size_t>(frame.Top);
        m_rect_width = static_cast<size_t>(frame.Width);
        m_rect_height = static_cast<size_t>(frame.Height);
        if (m_disposal == DISPOSE_PREVIOUS) {
            m_saved.resize(m_rect_width * m_rect_height);
            for (size_t y = 0; y < m_rect_height; ++y) {
                std::memcpy(m_saved.data() + y * m_rect_width,
                            m_canvas.data() + (m_rect_top + y) * canvas_width + m_rect_left,
                            m_rect_width * sizeof(uint32_t));
            }
        }
        // The frame's indices, rows in order whether interlaced or not.
        m_frame.resize(m_rect_width * m_rect_height);
        const auto height = static_cast<int>(m_rect_height);
        for (int pass = frame.Interlace ? 0 : 3; pass < 4; ++pass) {
            const int offset = frame.Interlace ? pass_offset[pass] : 0;
            const int step = frame.Interlace ? pass_step[pass] : 1;
            for (int y = offset; y < height; y += step) {
                if (DGifGetLine(gif, m_frame.data() + static_cast<size_t>(y) * m_rect_width, frame.Width) ==
                    GIF_ERROR) {
                    return gif_message(m_input, gif->Error);
                }
            }
        }
        if (auto what = compose(*map, control)) {
            return what;
        }
        found = true;
        return std::nullopt;
    }

    // Draws the decoded frame onto the canvas (its transparent colour lets
    // the canvas show through) and gives the canvas out as this image:
    // indexed with the frame's own colour table, the frame's pixels keeping
    // their indices and the canvas's other colours added after them; with
    // the canvas's colours alone when they do not fit beside it; as RGB
    // when more than 256 colours show.
    std::optional<std::string> compose(const ColorMapObject &map, const GraphicsControlBlock &control)
    {
        const auto entries = static_cast<size_t>(map.ColorCount);
        const int transparent = control.TransparentColor >= 0 && static_cast<size_t>(control.TransparentColor) < entries
                                    ? control.TransparentColor
                                    : -1;
        const auto canvas_width = static_cast<size_t>(m_info.width);
        const size_t pixels = m_canvas.size();
        for (size_t y = 0; y < m_rect_height; ++y) {
            const uint8_t *line = m_frame.data() + y * m_rect_width;
            uint32_t *row = m_canvas.data() + (m_rect_top + y) * canvas_width + m_rect_left;
            for (size_t x = 0; x < m_rect_width; ++x) {
                if (line[x] >= entries) {
                    return "palette index " + std::to_string(line[x]) + " is beyond the " + std::to_string(entries) +
                           "-entry palette";
                }
                if (line[x] != transparent) {
                    const GifColorType &colour = map.Colors[line[x]];
                    row[x] = pack(colour.Red, colour.Green, colour.Blue, 255);
                }
            }
        }
        ImageInfo info;
        info.page_count = m_frame_count;
        info.animation = ImageInfo::Animation{control.DelayTime * 10, m_loop_count};
        if (m_frame_index == 0) {
            info.metadata = m_first_metadata;
            info.conversions = m_first_conversions;
        }
        info.width = m_info.width;
        info.height = m_info.height;
        info.type = PixelType::Indexed;
        for (size_t i = 0; i < entries; ++i) {
            info.palette.push_back({map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue});
        }
        m_image.resize(pixels);
        m_alpha.clear();
        // First the frame's own table: its pixels keep their indices, and
        // other pixels take the first entry of their colour (the fill
        // entry first, as a still image's surroundings do).
        std::unordered_map<uint32_t, uint8_t> index;
        const auto add_entry = [&](size_t i) {
            const PaletteEntry &entry = info.palette[i];
            if (static_cast<int>(i) != transparent) {
                index.emplace(pack(entry.r, entry.g, entry.b, 255), static_cast<uint8_t>(i));
            }
        };
        if (m_fill_index < entries) {
            add_entry(m_fill_index);
        }
        for (size_t i = 0; i < entries; ++i) {
            add_entry(i);
        }
        if (transparent >= 0) {
            index.emplace(0u, static_cast<uint8_t>(transparent));
        }
        bool fits = true;
        for (size_t p = 0; p < pixels && fits; ++p) {
            const size_t y = p / canvas_width;
            const size_t x = p % canvas_width;
            if (y >= m_rect_top && y < m_rect_top + m_rect_height && x >= m_rect_left &&
                x < m_rect_left + m_rect_width) {
                const uint8_t v = m_frame[(y - m_rect_top) * m_rect_width + (x - m_rect_left)];
                if (v != transparent) {
                    m_image[p] = v;
                    continue;
                }
            }
            fits = give_index(info, index, m_canvas[p], m_image[p]);
        }
        if (!fits) {
            // The canvas's colours alone, in the order they first show.
            info.palette.clear();
            index.clear();
            fits = true;
            for (size_t p = 0; p < pixels && fits; ++p) {
                fits = give_index(info, index, m_canvas[p], m_image[p]);
            }
        }
        if (!fits) {
            info.palette.clear();
            info.type = PixelType::Rgb;
            m_image.resize(pixels * 3);
            m_alpha.resize(pixels);
            for (size_t p = 0; p < pixels; ++p) {
                const uint32_t c = m_canvas[p];
                m_image[3 * p] = static_cast<uint8_t>(c);
                m_image[3 * p + 1] = static_cast<uint8_t>(c >> 8);
                m_image[3 * p + 2] = static_cast<uint8_t>(c >> 16);
                m_alpha[p] = static_cast<uint8_t>(c >> 24);
                info.has_alpha = info.has_alpha || m_alpha[p] != 255;
            }
            if (!info.has_alpha) {
                m_alpha.clear();
            }
        } else {
            // Entries with no opacity of their own are opaque.
            const auto found = index.find(0u);
            if (found != index.end()) {
                info.palette_alpha.assign(info.palette.size(), 255);
                info.palette_alpha[found->second] = 0;
            }
        }
        begin_image(std::move(info));
        return std::nullopt;
    }

    // Takes a canvas pixel; sets `out` to its palette entry, adding one
    // (black for transparent) when its colour has none. Returns false when
    // the palette is full.
    static bool give_index(ImageInfo &info, std::unordered_map<uint32_t, uint8_t> &index, uint32_t pixel, uint8_t &out)
    {
        const uint32_t key = (pixel >> 24) == 0 ? 0u : pixel;
        if (const auto found = index.find(key); found != index.end()) {
            out = found->second;
            return true;
        }
        if (info.palette.size() == 256) {
            return false;
        }
        out = static_cast<uint8_t>(info.palette.size());
        index.emplace(key, out);
        info.palette.push_back(
            {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16)});
        return true;
    }

    // The first frame's place and the image's size: the screen, grown to
    // hold the whole frame if it reaches beyond it.
    std::optional<std::string> take_frame(GifFileType *gif)
    {
        const GifImageDesc &frame = gif->Image;
        if (frame.Width <= 0 || frame.Height <= 0) {
            return "the first frame is empty (" + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                   " pixels)";
        }
        const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
        const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
        if (width > gif_max_side || height > gif_max_side) {
            return "the first frame reaches beyond the largest GIF screen (" + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels)";
        }
        if (auto what = check_dimensions(PixelType::Indexed, width, height)) {
            return what;
        }
        if (auto what = check_image_limits(PixelType::Indexed, width, height)) {
            return what;
        }
        m_info.type = PixelType::Indexed;
        m_info.width = static_cast<int32_t>(width);
        m_info.height = static_cast<int32_t>(height);
        m_canvas_width = width;
        m_canvas_height = height;
        m_frame_left = frame.Left;
        m_frame_top = frame.Top;
        m_frame_width = frame.Width;
        m_frame_height = frame.Height;
        m_interlaced = frame.Interlace;
        const ColorMapObject *map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (map == nullptr || map->ColorCount < 1 || map->ColorCount > 256) {
            return std::string("the first frame has no colour table");
        }
        for (int i = 0; i < map->ColorCount; ++i) {
            m_info.palette.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        }
        return std::nullopt;
    }

    // The transparent entry and what fills the image around a frame that
    // does not cover it: transparent where the frame has a transparent
    // colour, else the screen's background colour.
    std::optional<std::string> take_palette(GifFileType *gif)
    {
        const size_t entries = m_info.palette.size();
        const bool transparent = m_transparent >= 0 && static_cast<size_t>(m_transparent) < entries;
        if (transparent) {
            m_info.palette_alpha.assign(entries, 255);
            m_info.palette_alpha[static_cast<size_t>(m_transparent)] = 0;
            m_fill_index = static_cast<uint8_t>(m_transparent);
        } else if (gif->SBackGroundColor >= 0 && static_cast<size_t>(gif->SBackGroundColor) < entries) {
            m_fill_index = static_cast<uint8_t>(gif->SBackGroundColor);
        }
        return std::nullopt;
    }

    // Decodes the frame's next line and places it in an image row.
    std::optional<std::string> decode_line(uint8_t *pixels)
    {
        if (DGifGetLine(m_gif.get(), m_line.data(), m_frame_width) == GIF_ERROR) {
            return gif_message(m_input, m_gif->Error);
        }
        return place(m_line.data(), pixels);
    }

    // Takes a frame line; writes the image row holding it, checking its
    // indices against the palette.
    std::optional<std::string> place(const uint8_t *line, uint8_t *pixels) const
    {
        for (size_t x = 0; x < m_line.size(); ++x) {
            if (line[x] >= m_info.palette.size()) {
                return "palette index " + std::to_string(line[x]) + " is beyond the " +
                       std::to_string(m_info.palette.size()) + "-entry palette";
            }
        }
        std::fill(pixels, pixels + width(), m_fill_index);
        std::memcpy(pixels + m_frame_left, line, m_line.size());
        return std::nullopt;
    }

    // An interlaced frame read row by row: decoded whole on the first row.
    std::optional<std::string> decode_whole_frame()
    {
        const size_t line = m_line.size();
        const auto height = static_cast<size_t>(m_frame_height);
        if (line > max_buffered_bytes / height) {
            return "interlaced frame too large to hold in memory (" + std::to_string(m_frame_width) + " x " +
                   std::to_string(m_frame_height) + ")";
        }
        m_frame.resize(line * height);
        for (int pass = 0; pass < 4; ++pass) {
            for (size_t y = static_cast<size_t>(pass_offset[pass]); y < height;
                 y += static_cast<size_t>(pass_step[pass])) {
                if (DGifGetLine(m_gif.get(), m_frame.data() + y * line, m_frame_width) == GIF_ERROR) {
                    return gif_message(m_input, m_gif->Error);
                }
            }
        }
        return std::nullopt;
    }

    FilePtr m_file;
    GifInput m_input;
    GifPtr m_gif;
    int m_transparent = NO_TRANSPARENT_COLOR;
    int32_t m_frame_left = 0;
    int32_t m_frame_top = 0;
    int m_frame_width = 0;
    int32_t m_frame_height = 0;
    bool m_interlaced = false;
    uint8_t m_fill_index = 0;
    size_t m_comment_bytes = 0;
    bool m_comments_left_out = false;
    std::vector<uint8_t> m_line;
    std::vector<uint8_t> m_frame; // an interlaced frame, when read by read_row; an animation's frame
    // An animation: the frames the file holds, the loop count, and the
    // canvas the frames are composed on (RGBA packed by pack()).
    int32_t m_frame_count = 0;
    std::optional<uint16_t> m_loop_count;
    int64_t m_canvas_width = 0;
    int64_t m_canvas_height = 0;
    int32_t m_frame_index = -1;
    Metadata m_first_metadata;
    std::vector<std::string> m_first_conversions;
    uint32_t m_background = 0;
    std::vector<uint32_t> m_canvas;
    // The frame last drawn: its rectangle, its disposal, and for
    // DISPOSE_PREVIOUS the canvas under it.
    int m_disposal = DISPOSAL_UNSPECIFIED;
    size_t m_rect_left = 0;
    size_t m_rect_top = 0;
    size_t m_rect_width = 0;
    size_t m_rect_height = 0;
    std::vector<uint32_t> m_saved;
    // The composed image given out: rows in the image's layout, and alpha
    // rows when it is RGB with transparency.
    std::vector<uint8_t> m_image;
    std::vector<uint8_t> m_alpha;
};

// Takes a palette's opacities; returns the one fully transparent entry, -1
// for none, or -2 when they are not all opaque but that one.
int transparent_entry(const std::vector<uint8_t> &palette_alpha)
{
    int found = -1;
    for (size_t i = 0; i < palette_alpha.size(); ++i) {
        if (palette_alpha[i] == 255) {
            continue;
        }
        if (palette_alpha[i] != 0 || found >= 0) {
            return -2;
        }
        found = static_cast<int>(i);
    }
    return found;
}

std::optional<std::string> gif_refuses(const ImageInfo &info)
{
    if (info.width > gif_max_side || info.height > gif_max_side) {
        return "GIF holds at most " + std::to_string(gif_max_side) + " pixels a side, not " +
               std::to_string(info.width) + " x " + std::to_string(info.height);
    }
    if (transparent_entry(info.palette_alpha) == -2) {
        return std::string("GIF holds one fully transparent palette entry, not partial or several transparent "
                           "entries; write .png instead");
    }
    return std::nullopt;
}

// Where giflib's write callback puts its bytes.
struct GifOutput {
    std::FILE *file = nullptr;
    int write_errno = 0;
};

int write_gif(GifFileType *gif, const GifByteType *bytes, int length)
{
    auto *output = static_cast<GifOutput *>(gif->UserData);
    errno = 0;
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(length), output->file);
    if (written != static_cast<size_t>(length) && output->write_errno == 0) {
        output->write_errno = errno != 0 ? errno : EIO;
    }
    return static_cast<int>(written);
}

class GifWriter final : public WriterBase {
public:
    GifWriter(FilePtr file, const std::string &name, const ImageInfo &info)
        : WriterBase(name, info), m_file(std::move(file))
    {
        m_output.file = m_file.get();
    }

    ~GifWriter() override
    {
        if (m_gif != nullptr) {
            int ignored = 0;
            EGifCloseFile(m_gif, &ignored);
        }
    }

    // Writes everything before the pixels; returns why it could not, or
    // nothing.
    std::optional<std::string> open()
    {
        std::vector<GifColorType> colours;
        int bits = 0;
        if (auto what = colour_table(m_info, colours, bits)) {
            return what;
        }
        int error = 0;
        m_gif = EGifOpen(&m_output, write_gif, &error);
        if (m_gif == nullptr) {
            return std::string(GifErrorString(error));
        }
        EGifSetGifVersion(m_gif, true);
        ColorMapObject *map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
        if (map == nullptr) {
            return std::string("out of memory");
        }
        const int put = EGifPutScreenDesc(m_gif, m_info.width, m_info.height, bits, 0, map);
        GifFreeMapObject(map);
        if (put == GIF_ERROR) {
            return message();
        }
        m_screen_colours = colours;
        if (m_info.animation && m_info.animation->loop_count && !put_loop_count(*m_info.animation->loop_count)) {
            return message();
        }
        for (const Metadata::Text &text : m_info.metadata.texts) {
            if (!put_comment(text.value)) {
                return message();
            }
        }
        if (auto what = put_frame(m_info, nullptr)) {
            return what;
        }
        m_row.resize(static_cast<size_t>(m_info.width));
        return std::nullopt;
    }

protected:
    // Another frame of an animation: the size of the first, with a colour
    // table of its own when it differs from the first frame's.
    std::optional<std::string> start_image(const ImageInfo &info) override
    {
        if (info.width != m_info.width || info.height != m_info.height) {
            return "the frames of a GIF have the first frame's size (" + std::to_string(m_info.width) + " x " +
                   std::to_string(m_info.height) + "), not " + std::to_string(info.width) + " x " +
                   std::to_string(info.height);
        }
        std::vector<GifColorType> colours;
        int bits = 0;
        if (auto what = colour_table(info, colours, bits)) {
            return what;
        }
        const bool same = colours.size() == m_screen_colours.size() &&
                          std::equal(colours.begin(), colours.end(), m_screen_colours.begin(),
                                     [](const GifColorType &a, const GifColorType &b) {
                                         return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
                                     });
        if (same) {
            return put_frame(info, nullptr);
        }
        ColorMapObject *map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
        if (map == nullptr) {
            return std::string("out of memory");
        }
        std::optional<std::string> what = put_frame(info, map);
        GifFreeMapObject(map);
        return what;
    }

    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *) override
    {
        const auto width = static_cast<size_t>(m_info.width);
        if (m_info.type == PixelType::Bilevel) {
            for (size_t x = 0; x < width; ++x) {
                m_row[x] = static_cast<uint8_t>((pixels[x / 8] >> (7 - x % 8)) & 1);
            }
        } else {
            if (m_info.type == PixelType::Indexed) {
                for (size_t x = 0; x < width; ++x) {
                    if (pixels[x] >= m_info.palette.size()) {
                        return "palette index " + std::to_string(pixels[x]) + " is beyond the " +
                               std::to_string(m_info.palette.size()) + "-entry palette";
                    }
                }
            }
            // giflib masks the line in place, so it gets a copy.
            std::memcpy(m_row.data(), pixels, width);
        }
        if (EGifPutLine(m_gif, m_row.data(), m_info.width) == GIF_ERROR) {
            return message();
        }
        return std::nullopt;
    }

    std::optional<std::string> finish_file() override
    {
        int error = 0;
        GifFileType *gif = m_gif;
        m_gif = nullptr;
        if (EGifCloseFile(gif, &error) == GIF_ERROR) {
            return message(error);
        }
        return close_written_file(std::move(m_file));
    }

private:
    // Takes an image; sets `colours` to its colour table (a power of two
    // entries, at least 2) and `bits` to its size's exponent.
    static std::optional<std::string> colour_table(const ImageInfo &info, std::vector<GifColorType> &colours, int &bits)
    {
        switch (info.type) {
        case PixelType::Bilevel: colours = {{0, 0, 0}, {255, 255, 255}}; break;
        case PixelType::Grey:
            for (int level = 0; level < 256; ++level) {
                const auto byte = static_cast<GifByteType>(level);
                colours.push_back({byte, byte, byte});
            }
            break;
        case PixelType::Indexed:
            for (const PaletteEntry &entry : info.palette) {
                colours.push_back({entry.r, entry.g, entry.b});
            }
            break;
        case PixelType::Rgb:
        case PixelType::Cmyk: return "cannot write " + describe(info.type) + " as GIF";
        }
        size_t entries = 2;
        bits = 1;
        while (entries < colours.size()) {
            entries *= 2;
            ++bits;
        }
        colours.resize(entries, GifColorType{0, 0, 0});
        return std::nullopt;
    }

    // Writes a frame's control block (when it has a transparent colour or
    // is one of several) and its descriptor, with `map` as its own colour
    // table (null: the screen's). A frame of several leaves the background
    // behind it, so that what the next one leaves transparent does not show
    // it.
    std::optional<std::string> put_frame(const ImageInfo &info, const ColorMapObject *map)
    {
        int transparent = NO_TRANSPARENT_COLOR;
        if (info.colour_key) {
            transparent = info.type == PixelType::Bilevel ? (info.colour_key->r >= 128 ? 1 : 0) : info.colour_key->r;
        }
        if (const int entry = transparent_entry(info.palette_alpha); entry >= 0) {
            transparent = entry;
        }
        const bool several = info.animation.has_value() || info.page_count > 1 || map != nullptr || m_frames > 0;
        if (transparent != NO_TRANSPARENT_COLOR || several) {
            GraphicsControlBlock control{};
            control.DisposalMode = several ? DISPOSE_BACKGROUND : DISPOSAL_UNSPECIFIED;
            // Hundredths of a second, rounded to nearest.
            const int32_t delay = info.animation ? info.animation->delay_ms : 0;
            control.DelayTime = static_cast<int>(std::clamp<int64_t>((int64_t{delay} + 5) / 10, 0, 65535));
            control.TransparentColor = transparent;
            GifByteType extension[4] = {};
            const size_t bytes = EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(bytes), extension) == GIF_ERROR) {
                return message();
            }
        }
        // giflib drops the frame before's own table without freeing it when
        // a frame has none, so it is freed here.
        if (map == nullptr && m_gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(m_gif->Image.ColorMap);
            m_gif->Image.ColorMap = nullptr;
        }
        if (EGifPutImageDesc(m_gif, 0, 0, info.width, info.height, false, map) == GIF_ERROR) {
            return message();
        }
        ++m_frames;
        return std::nullopt;
    }

    // The loop block: how many times the animation plays.
    bool put_loop_count(uint16_t loops)
    {
        static constexpr char name[] = "NETSCAPE2.0";
        const GifByteType count[3] = {1, static_cast<GifByteType>(loops & 0xff), static_cast<GifByteType>(loops >> 8)};
        return EGifPutExtensionLeader(m_gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
               EGifPutExtensionBlock(m_gif, 11, name) != GIF_ERROR &&
               EGifPutExtensionBlock(m_gif, 3, count) != GIF_ERROR && EGifPutExtensionTrailer(m_gif) != GIF_ERROR;
    }

    // A comment as one extension of up to 255-byte blocks.
    bool put_comment(const std::string &comment)
    {
        if (EGifPutExtensionLeader(m_gif, COMMENT_EXT_FUNC_CODE) == GIF_ERROR) {
            return false;
        }
        for (size_t at = 0; at < comment.size(); at += 255) {
            const size_t bytes = std::min<size_t>(255, comment.size() - at);
            if (EGifPutExtensionBlock(m_gif, static_cast<int>(bytes), comment.data() + at) == GIF_ERROR) {
                return false;
            }
        }
        return EGifPutExtensionTrailer(m_gif) != GIF_ERROR;
    }

    std::string message(int error = 0) const
    {
        if (m_output.write_errno != 0) {
            return "write error: " + errno_text(m_output.write_errno);
        }
        const char *text = GifErrorString(m_gif != nullptr ? m_gif->Error : error);
        return text != nullptr ? text : "giflib failed";
    }

    FilePtr m_file;
    GifOutput m_output;
    GifFileType *m_gif = nullptr;
    std::vector<uint8_t> m_row;
    std::vector<GifColorType> m_screen_colours; // the first frame's, the file's colour table
    int32_t m_frames = 0;                       // frames begun
};

Result<std::unique_ptr<ImageReader>> open_gif(FilePtr file, const std::string &path)
{
    return opened(std::make_unique<GifReader>(std::move(file), path), path);
}

Result<std::unique_ptr<ImageWriter>> create_gif(FilePtr file, const std::string &name, const ImageInfo &info,
                                                const WriteOptions &)
{
    return opened(std::make_unique<GifWriter>(std::move(file), name, info), name);
}

bool sniff_gif(const uint8_t *head, size_t size)
{
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

} // namespace

const Format gif_format = {
    "GIF",
    sniff_gif,
    {{".gif", kind_bit(PixelType::Bilevel) | kind_bit(PixelType::Grey) | kind_bit(PixelType::Indexed)}, {nullptr, 0}},
    false,
    true,
    false,
    open_gif,
    create_gif,
    gif_refuses,
    true};

} // namespace host::formats::detail
