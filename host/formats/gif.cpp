// GIF through giflib. Reads the first frame of a file as an indexed image
// with its colour table, the graphic control block's transparent colour as
// the palette's one fully transparent entry, and comments as texts; a file
// holding more frames (an animation) is read the same way, with a note that
// the other frames are not run. Writes bilevel, grey (a 256-level grey
// table) and indexed images as one frame, with a palette's one transparent
// entry or a grey colour key as the transparent colour. The reader first
// walks the file's records up to the end of the first frame, keeping those
// bytes, so the sizes, the palette and whether more frames follow are known
// before any pixel is decoded; the pixels are then decoded from the kept
// bytes row by row (an interlaced frame pass by pass into the host's row
// store). giflib reports errors by return value; its structures stay in
// this file.
#include "codecs.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
        return "first frame too large to hold in memory (more than " + std::to_string(max_buffered_bytes) + " bytes)";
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
        if (!m_interlaced) {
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

protected:
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *) override
    {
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
        std::string comment;
        while (block != nullptr) {
            if (code == COMMENT_EXT_FUNC_CODE) {
                comment.append(reinterpret_cast<const char *>(block + 1), block[0]);
            }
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
        bool more_frames = false;
        uint64_t data_bytes = 0;
        while (!more_frames) {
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
            if (seen_frame) {
                more_frames = true;
                break;
            }
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                return gif_message(m_input, gif->Error);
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
            // What follows the first frame is only looked at, not kept.
            m_input.keep = false;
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
        if (more_frames) {
            m_info.conversions.push_back("the file holds more than one frame (an animation): only the first frame "
                                         "is read and run, the other frames are not");
        }
        if (m_comments_left_out) {
            m_info.conversions.push_back("comments beyond the first " + std::to_string(max_comment_bytes) +
                                         " bytes left out");
        }
        return std::nullopt;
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
    std::vector<uint8_t> m_frame; // an interlaced frame, when read by read_row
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
        int transparent = NO_TRANSPARENT_COLOR;
        switch (m_info.type) {
        case PixelType::Bilevel: colours = {{0, 0, 0}, {255, 255, 255}}; break;
        case PixelType::Grey:
            for (int level = 0; level < 256; ++level) {
                const auto byte = static_cast<GifByteType>(level);
                colours.push_back({byte, byte, byte});
            }
            break;
        case PixelType::Indexed:
            for (const PaletteEntry &entry : m_info.palette) {
                colours.push_back({entry.r, entry.g, entry.b});
            }
            break;
        case PixelType::Rgb:
        case PixelType::Cmyk: return "cannot write " + describe(m_info.type) + " as GIF";
        }
        if (m_info.colour_key) {
            transparent =
                m_info.type == PixelType::Bilevel ? (m_info.colour_key->r >= 128 ? 1 : 0) : m_info.colour_key->r;
        }
        if (const int entry = transparent_entry(m_info.palette_alpha); entry >= 0) {
            transparent = entry;
        }
        // A colour table has a power of two entries, at least 2.
        size_t entries = 2;
        int bits = 1;
        while (entries < colours.size()) {
            entries *= 2;
            ++bits;
        }
        colours.resize(entries, GifColorType{0, 0, 0});
        int error = 0;
        m_gif = EGifOpen(&m_output, write_gif, &error);
        if (m_gif == nullptr) {
            return std::string(GifErrorString(error));
        }
        EGifSetGifVersion(m_gif, true);
        ColorMapObject *map = GifMakeMapObject(static_cast<int>(entries), colours.data());
        if (map == nullptr) {
            return std::string("out of memory");
        }
        const int put = EGifPutScreenDesc(m_gif, m_info.width, m_info.height, bits, 0, map);
        GifFreeMapObject(map);
        if (put == GIF_ERROR) {
            return message();
        }
        for (const Metadata::Text &text : m_info.metadata.texts) {
            if (!put_comment(text.value)) {
                return message();
            }
        }
        if (transparent != NO_TRANSPARENT_COLOR) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.DelayTime = 0;
            control.TransparentColor = transparent;
            GifByteType extension[4] = {};
            const size_t bytes = EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(bytes), extension) == GIF_ERROR) {
                return message();
            }
        }
        if (EGifPutImageDesc(m_gif, 0, 0, m_info.width, m_info.height, false, nullptr) == GIF_ERROR) {
            return message();
        }
        m_row.resize(static_cast<size_t>(m_info.width));
        return std::nullopt;
    }

protected:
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
    gif_refuses};

} // namespace host::formats::detail
