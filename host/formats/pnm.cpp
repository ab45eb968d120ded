// PNM files: PBM, PGM and PPM, binary (P4, P5, P6) and plain (P1, P2, P3),
// and PAM (P7) with the BLACKANDWHITE, GRAYSCALE, RGB and CMYK tuple types,
// plus GRAYSCALE_ALPHA and RGB_ALPHA carried as an alpha row and a DEPTH past
// the tuple type's as extra channels. Samples of two bytes (maxval above 255)
// are kept as 16-bit words at their maxval; smaller maxvals are rescaled to
// 0..255 with rounding (the reader says so in the image's conversions);
// files are written binary with maxval 255, or a 16-bit image's own. The
// raster follows the header row by row,
// so both directions stream straight through stdio.
#include "codecs.h"
#include "stop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace host::formats::detail {
namespace {

// How the file stores a row relative to the frame layout.
enum class RowLayout {
    Same,         // bytes as in the frame (P5, P6, PAM grey, RGB, CMYK)
    PbmBits,      // packed bits with 1 = black
    PamBitBytes,  // one byte 0 or 1 per pixel, 1 = white
    PamWithAlpha, // colour samples interleaved with an alpha sample
    Wide,         // samples of two bytes (maxval above 255) or extra channels, each sample on its own
};

constexpr int end_of_file = EOF;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads the header of P4, P5 and P6 files, where '#' starts a comment that
// runs to the end of the line and counts as whitespace.
class HeaderScanner {
public:
    HeaderScanner(std::FILE *file, TextCollector &comments) : m_file(file), m_comments(comments) {}

    // Reads one decimal number and the single character ending it. Returns
    // the number, or a reason when the header is malformed or cut short.
    // Numbers above `largest` are clamped to largest + 1.
    Result<int64_t> read_number(const char *what, int64_t largest)
    {
        int c = skip_space();
        if (c == end_of_file) {
            return eof_error();
        }
        if (!is_digit(c)) {
            return Error{std::string("invalid header: expected a number for the ") + what};
        }
        int64_t value = 0;
        while (is_digit(c)) {
            if (value <= largest) {
                value = value * 10 + (c - '0');
            }
            c = next_char(m_file);
        }
        if (c == '#') {
            skip_comment();
        } else if (c == end_of_file) {
            return eof_error();
        } else if (!is_space(c)) {
            return Error{std::string("invalid header: unexpected character after the ") + what};
        }
        return value > largest ? largest + 1 : value;
    }

private:
    int skip_space()
    {
        for (;;) {
            const int c = next_char(m_file);
            if (c == '#') {
                skip_comment();
            } else if (!is_space(c)) {
                return c;
            }
        }
    }

    // Keeps the comment's text (without "#" and one space after it).
    void skip_comment()
    {
        std::string text;
        for (int c = next_char(m_file); c != '\n' && c != '\r' && c != end_of_file; c = next_char(m_file)) {
            if (text.size() < 4096) {
                text.push_back(static_cast<char>(c));
            }
        }
        m_comments.add("Comment", text.rfind(' ', 0) == 0 ? text.substr(1) : text);
    }

    Error eof_error() const
    {
        if (std::ferror(m_file) != 0) {
            return Error{"read error: " + errno_text(errno != 0 ? errno : EIO)};
        }
        return Error{"file is truncated (in the header)"};
    }

    std::FILE *m_file;
    TextCollector &m_comments;
};

struct PnmHeader {
    ImageInfo info;
    RowLayout layout = RowLayout::Same;
    size_t file_row_bytes = 0;   // binary files only
    bool plain = false;          // samples written as decimal text (P1, P2, P3)
    uint32_t maxval = 255;       // 1 for bilevel
    size_t depth = 1;            // samples per pixel in the file
    bool ones_are_black = false; // PBM's bilevel samples
};

// Takes a header whose maxval is not the frames' scale: samples of two
// bytes (maxval above 255) are kept as they are, at their maxval; smaller
// scales are rescaled to 0..255, and the conversion is recorded.
void note_rescaling(PnmHeader &header)
{
    header.info.maxval_recorded = true;
    if (header.info.type == PixelType::Bilevel || header.maxval == 255) {
        return;
    }
    if (header.maxval > 255) {
        header.info.sample = SampleFormat::U16;
        header.info.maxval = header.maxval;
        return;
    }
    header.info.conversions.push_back("samples rescaled from maxval " + std::to_string(header.maxval) +
                                      " to 255, v x 255 / " + std::to_string(header.maxval) + " rounded");
}

constexpr int64_t largest_dimension = int64_t{1} << 40; // beyond any int32_t; clamps header numbers

Result<PnmHeader> read_classic_header(std::FILE *file, char kind)
{
    PnmHeader header;
    TextCollector comments(header.info.metadata.texts);
    HeaderScanner scanner(file, comments);
    auto width = scanner.read_number("width", largest_dimension);
    if (!width.ok()) {
        return width.error();
    }
    auto height = scanner.read_number("height", largest_dimension);
    if (!height.ok()) {
        return height.error();
    }
    header.plain = kind >= '1' && kind <= '3';
    if (kind == '1' || kind == '4') {
        header.info.type = PixelType::Bilevel;
        header.layout = RowLayout::PbmBits;
        header.maxval = 1;
        header.ones_are_black = true;
    } else {
        auto maxval = scanner.read_number("maxval", largest_dimension);
        if (!maxval.ok()) {
            return maxval.error();
        }
        if (maxval.value() < 1 || maxval.value() > 65535) {
            return Error{"invalid maxval " + std::to_string(maxval.value())};
        }
        header.maxval = static_cast<uint32_t>(maxval.value());
        header.info.type = kind == '2' || kind == '5' ? PixelType::Grey : PixelType::Rgb;
        header.depth = header.info.type == PixelType::Rgb ? 3 : 1;
    }
    if (auto what = check_image_limits(header.info.type, width.value(), height.value())) {
        return Error{*what};
    }
    header.info.width = static_cast<int32_t>(width.value());
    header.info.height = static_cast<int32_t>(height.value());
    header.file_row_bytes = header.info.type == PixelType::Bilevel
                                ? row_bytes(PixelType::Bilevel, header.info.width)
                                : static_cast<size_t>(header.info.width) * header.depth * (header.maxval > 255 ? 2 : 1);
    note_rescaling(header);
    comments.note_dropped(header.info.conversions);
    return header;
}

// Reads one PAM header line without its end; false at end of file, even
// after part of a line, since the header must end with a complete line.
bool read_line(std::FILE *file, std::string &line, bool &too_long)
{
    constexpr size_t longest_line = 1024;
    line.clear();
    too_long = false;
    for (;;) {
        const int c = next_char(file);
        if (c == end_of_file) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (line.size() >= longest_line) {
            too_long = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

std::string trim(const std::string &text)
{
    size_t first = 0;
    while (first < text.size() && is_space(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    size_t last = text.size();
    while (last > first && is_space(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// Parses the decimal value of a PAM header field; -1 if it is not a number.
int64_t parse_field_number(const std::string &text)
{
    if (text.empty()) {
        return -1;
    }
    int64_t value = 0;
    for (char c : text) {
        if (!is_digit(static_cast<unsigned char>(c))) {
            return -1;
        }
        if (value <= largest_dimension) {
            value = value * 10 + (c - '0');
        }
    }
    return value;
}

struct TupleKind {
    const char *name;
    int64_t depth;
    PixelType type;
    bool alpha;
};

constexpr TupleKind tuple_kinds[] = {
    {"BLACKANDWHITE", 1, PixelType::Bilevel, false},
    {"GRAYSCALE", 1, PixelType::Grey, false},
    {"RGB", 3, PixelType::Rgb, false},
    {"CMYK", 4, PixelType::Cmyk, false},
    {"GRAYSCALE_ALPHA", 2, PixelType::Grey, true},
    {"RGB_ALPHA", 4, PixelType::Rgb, true},
};

Result<PnmHeader> read_pam_header(std::FILE *file)
{
    // The magic number must end its own line.
    const int after_magic = std::getc(file);
    if (after_magic != '\n' && after_magic != '\r' && after_magic != ' ' && after_magic != '\t') {
        return Error{"invalid PAM header: P7 must be followed by a newline"};
    }
    if (after_magic == '\r' || after_magic == ' ' || after_magic == '\t') {
        std::string rest;
        bool too_long = false;
        read_line(file, rest, too_long);
        if (!trim(rest).empty()) {
            return Error{"invalid PAM header: P7 must be followed by a newline"};
        }
    }
    std::vector<Metadata::Text> texts;
    TextCollector comments(texts);
    int64_t width = -1;
    int64_t height = -1;
    int64_t depth = -1;
    int64_t maxval = -1;
    std::string tuple_type;
    bool ended = false;
    std::string line;
    bool too_long = false;
    while (read_line(file, line, too_long)) {
        if (too_long) {
            return Error{"invalid PAM header: line too long"};
        }
        const std::string text = trim(line);
        if (!text.empty() && text[0] == '#') {
            comments.add("Comment", trim(text.substr(1)));
            continue;
        }
        if (text.empty()) {
            continue;
        }
        const size_t key_end = text.find_first_of(" \t");
        const std::string key = text.substr(0, key_end);
        const std::string value = key_end == std::string::npos ? "" : trim(text.substr(key_end));
        if (key == "ENDHDR") {
            ended = true;
            break;
        }
        if (key == "TUPLTYPE") {
            if (!tuple_type.empty() && !value.empty()) {
                tuple_type += ' ';
            }
            tuple_type += value;
            continue;
        }
        int64_t *field = key == "WIDTH"    ? &width
                         : key == "HEIGHT" ? &height
                         : key == "DEPTH"  ? &depth
                         : key == "MAXVAL" ? &maxval
                                           : nullptr;
        if (field == nullptr) {
            return Error{"invalid PAM header: unknown field '" + key.substr(0, 40) + "'"};
        }
        *field = parse_field_number(value);
        if (*field < 0) {
            return Error{"invalid PAM header: " + key + " is not a number"};
        }
    }
    if (!ended) {
        if (std::ferror(file) != 0) {
            return Error{"read error: " + errno_text(errno != 0 ? errno : EIO)};
        }
        return Error{"file is truncated (in the header)"};
    }
    for (const auto &[field, key] : {std::pair{width, "WIDTH"}, std::pair{height, "HEIGHT"}, std::pair{depth, "DEPTH"},
                                     std::pair{maxval, "MAXVAL"}}) {
        if (field < 0) {
            return Error{std::string("invalid PAM header: no ") + key};
        }
    }
    if (maxval < 1 || maxval > 65535) {
        return Error{"invalid maxval " + std::to_string(maxval)};
    }
    if (tuple_type.empty()) {
        // Without a tuple type, one or three channels can only be grey or RGB.
        if (depth == 1) {
            tuple_type = maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE";
        } else if (depth == 3) {
            tuple_type = "RGB";
        } else {
            return Error{"PAM header has no TUPLTYPE for DEPTH " + std::to_string(depth)};
        }
    }
    const TupleKind *kind = nullptr;
    for (const auto &candidate : tuple_kinds) {
        if (tuple_type == candidate.name) {
            kind = &candidate;
        }
    }
    if (kind == nullptr) {
        return Error{"PAM tuple type '" + tuple_type.substr(0, 40) +
                     "' is not supported (only BLACKANDWHITE, GRAYSCALE, RGB, CMYK, GRAYSCALE_ALPHA or RGB_ALPHA)"};
    }
    // Channels past the tuple type's are extra channels of their own.
    if (depth < kind->depth || (depth > kind->depth && kind->type == PixelType::Bilevel)) {
        return Error{"PAM tuple type " + tuple_type + " needs DEPTH " + std::to_string(kind->depth) + ", not " +
                     std::to_string(depth)};
    }
    if (kind->type == PixelType::Bilevel && maxval != 1) {
        return Error{"PAM tuple type BLACKANDWHITE needs MAXVAL 1, not " + std::to_string(maxval)};
    }
    PnmHeader header;
    header.info.type = kind->type;
    header.info.has_alpha = kind->alpha;
    header.info.extra_channels = static_cast<int32_t>(depth - kind->depth);
    header.info.metadata.texts = std::move(texts);
    comments.note_dropped(header.info.conversions);
    if (auto what = check_image_limits(kind->type, width, height)) {
        return Error{*what};
    }
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(depth) > max_row_bytes) {
        return Error{"image width " + std::to_string(width) + " is too large"};
    }
    header.info.width = static_cast<int32_t>(width);
    header.info.height = static_cast<int32_t>(height);
    header.layout = kind->type == PixelType::Bilevel ? RowLayout::PamBitBytes
                    : kind->alpha                    ? RowLayout::PamWithAlpha
                                                     : RowLayout::Same;
    header.maxval = static_cast<uint32_t>(maxval);
    header.depth = static_cast<size_t>(depth);
    header.file_row_bytes = static_cast<size_t>(width) * static_cast<size_t>(depth) * (maxval > 255 ? 2 : 1);
    note_rescaling(header);
    return header;
}

Result<PnmHeader> read_header(std::FILE *file, const std::string &path);

class PnmReader final : public ReaderBase {
public:
    PnmReader(FilePtr file, const std::string &path, PnmHeader header)
        : ReaderBase(path, ImageInfo{}), m_file(std::move(file))
    {
        take_header(std::move(header));
    }

    // Whitespace may follow an image, and another image may follow that
    // (what a PNM stream is); any other byte is refused.
    Result<bool> next_image() override
    {
        if (!image_read()) {
            return make_error(path(), "the image's rows have not all been read");
        }
        std::FILE *file = m_file.get();
        const off_t end = ftello(file);
        int c = next_char(file);
        while (is_space(c)) {
            c = next_char(file);
        }
        if (c == end_of_file) {
            if (std::ferror(file) != 0) {
                return stopped_error(make_error(path(), "read error: " + errno_text(errno != 0 ? errno : EIO)));
            }
            if (stop::requested()) {
                return stopped_error(make_error(path(), "interrupted"));
            }
            return false;
        }
        if (c != 'P') {
            return make_error(path(), end >= 0
                                          ? "data after the end of the image, which ends at byte " + std::to_string(end)
                                          : std::string("data after the end of the image"));
        }
        std::ungetc(c, file);
        Result<PnmHeader> header = read_header(file, path());
        if (!header) {
            return header.error();
        }
        begin_image(ImageInfo{});
        take_header(std::move(header).value());
        return true;
    }

private:
    void take_header(PnmHeader header)
    {
        begin_image(std::move(header.info));
        m_layout = header.layout;
        m_file_row_bytes = header.file_row_bytes;
        m_plain = header.plain;
        m_maxval = header.maxval;
        m_depth = header.depth;
        m_ones_are_black = header.ones_are_black;
        // Binary rows at the frames' scale go straight in (or through the
        // small layout changes below); everything else is read sample by
        // sample and rescaled.
        m_by_sample = m_plain || (m_maxval != 255 && m_info.type != PixelType::Bilevel) || is_wide(m_info);
        m_samples.clear();
        m_file_row.clear();
        m_chunk_at = m_chunk_end = 0;
        m_chunk_failure.clear();
        if (m_by_sample) {
            m_samples.resize(static_cast<size_t>(m_info.width) * m_depth);
            if (!m_plain) {
                m_file_row.resize(m_file_row_bytes);
            }
        } else if (m_layout == RowLayout::PamBitBytes || m_layout == RowLayout::PamWithAlpha) {
            m_file_row.resize(m_file_row_bytes);
        }
    }

protected:
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) override
    {
        if (m_by_sample) {
            return read_samples(pixels, alpha);
        }
        // Rows stored as in the frame, or as inverted bits, go straight in.
        const bool direct = m_layout == RowLayout::Same || m_layout == RowLayout::PbmBits;
        uint8_t *target = direct ? pixels : m_file_row.data();
        if (auto what = read_bytes(target, m_file_row_bytes)) {
            return what;
        }
        const auto width = static_cast<size_t>(m_info.width);
        switch (m_layout) {
        case RowLayout::Same:
        case RowLayout::Wide: break; // wide rows are read sample by sample
        case RowLayout::PbmBits:
            invert_bytes(pixels, m_file_row_bytes);
            clear_pad_bits(pixels, m_info.width);
            break;
        case RowLayout::PamBitBytes:
            std::memset(pixels, 0, row_bytes(PixelType::Bilevel, m_info.width));
            for (size_t x = 0; x < width; ++x) {
                const uint8_t sample = m_file_row[x];
                if (sample > 1) {
                    return "sample value " + std::to_string(sample) + " exceeds maxval 1";
                }
                pixels[x / 8] |= static_cast<uint8_t>(sample << (7 - x % 8));
            }
            break;
        case RowLayout::PamWithAlpha: {
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            const uint8_t *in = m_file_row.data();
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    *pixels++ = *in++;
                }
                alpha[x] = *in++;
            }
            break;
        }
        }
        return std::nullopt;
    }

private:
    // Takes where the row read_next is reading goes and the bytes of a row
    // in the file. The raster is read a chunk of whole rows at a time,
    // never past the image's last row (what follows is not this image's):
    // a read per row would cost more than the copy out of the chunk.
    std::optional<std::string> read_bytes(uint8_t *target, size_t count)
    {
        if (m_chunk_at == m_chunk_end) {
            const auto rows_left = static_cast<size_t>(m_info.height - row_index());
            const size_t rows = std::clamp<size_t>(chunk_bytes / count, 1, std::max<size_t>(rows_left, 1));
            m_chunk.resize(rows * count);
            errno = 0;
            m_chunk_at = 0;
            m_chunk_end = std::fread(m_chunk.data(), 1, m_chunk.size(), m_file.get());
            if (m_chunk_end != m_chunk.size()) {
                m_chunk_failure = std::ferror(m_file.get()) != 0 ? "read error: " + errno_text(errno != 0 ? errno : EIO)
                                                                 : std::string("file is truncated");
            }
        }
        if (m_chunk_end - m_chunk_at < count) {
            return m_chunk_failure;
        }
        std::memcpy(target, m_chunk.data() + m_chunk_at, count);
        m_chunk_at += count;
        return std::nullopt;
    }

    // One sample of a plain file: a decimal number after whitespace (and
    // comments), or for PBM a single digit that needs no space after it.
    std::optional<std::string> read_plain_sample(uint32_t &sample)
    {
        std::FILE *file = m_file.get();
        int c = next_char(file);
        while (is_space(c) || c == '#') {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != end_of_file) {
                    c = next_char(file);
                }
            }
            c = next_char(file);
        }
        if (c == end_of_file) {
            if (std::ferror(file) != 0) {
                return "read error: " + errno_text(errno != 0 ? errno : EIO);
            }
            return std::string("file is truncated");
        }
        if (!is_digit(c)) {
            return std::string("invalid plain PNM data: expected a number");
        }
        uint64_t value = static_cast<uint64_t>(c - '0');
        if (m_info.type != PixelType::Bilevel) {
            for (c = next_char(file); is_digit(c); c = next_char(file)) {
                value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 32);
            }
            if (c != end_of_file) {
                std::ungetc(c, file);
            }
        }
        sample = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
        return std::nullopt;
    }

    std::optional<std::string> read_samples(uint8_t *pixels, uint8_t *alpha)
    {
        if (m_plain) {
            for (uint32_t &sample : m_samples) {
                if (auto what = read_plain_sample(sample)) {
                    return what;
                }
            }
        } else {
            if (auto what = read_bytes(m_file_row.data(), m_file_row_bytes)) {
                return what;
            }
            const bool wide = m_maxval > 255;
            if (wide && m_depth == colour_channels()) {
                // Colours only: big-endian words to native ones, checked.
                return swap_words(pixels);
            }
            for (size_t i = 0; i < m_samples.size(); ++i) {
                m_samples[i] = wide ? uint32_t{m_file_row[2 * i]} << 8 | m_file_row[2 * i + 1] : m_file_row[i];
            }
        }
        for (uint32_t sample : m_samples) {
            if (sample > m_maxval) {
                return "sample value " + std::to_string(sample) + " exceeds maxval " + std::to_string(m_maxval);
            }
        }
        const auto width = static_cast<size_t>(m_info.width);
        if (m_info.type == PixelType::Bilevel) {
            std::memset(pixels, 0, row_bytes(PixelType::Bilevel, m_info.width));
            for (size_t x = 0; x < width; ++x) {
                const bool white = (m_samples[x] != 0) != m_ones_are_black;
                pixels[x / 8] |= static_cast<uint8_t>((white ? 1 : 0) << (7 - x % 8));
            }
            return std::nullopt;
        }
        // Per pixel the colours, alpha, then the extra channels; 16-bit
        // samples as they are, smaller scales rescaled to 8 bits.
        const auto extras = static_cast<size_t>(m_info.extra_channels);
        const size_t colours = m_depth - extras - (m_info.has_alpha ? 1 : 0);
        const size_t channels = colours + extras;
        const bool words = m_info.sample == SampleFormat::U16;
        const auto put = [&](uint8_t *row, size_t i, uint32_t sample) {
            if (words) {
                put_native_word(row, i, static_cast<uint16_t>(sample));
            } else {
                row[i] = rescale_sample(sample, m_maxval);
            }
        };
        const uint32_t *in = m_samples.data();
        for (size_t x = 0; x < width; ++x) {
            for (size_t c = 0; c < colours; ++c) {
                put(pixels, x * channels + c, *in++);
            }
            if (m_info.has_alpha) {
                put(alpha, x, *in++);
            }
            for (size_t e = 0; e < extras; ++e) {
                put(pixels, x * channels + colours + e, *in++);
            }
        }
        return std::nullopt;
    }

    size_t colour_channels() const
    {
        return m_info.type == PixelType::Rgb ? 3 : m_info.type == PixelType::Cmyk ? 4 : 1;
    }

    std::optional<std::string> swap_words(uint8_t *pixels) const
    {
        const uint8_t *in = m_file_row.data();
        const size_t count = m_file_row_bytes / 2;
        unsigned largest = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto value = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
            largest = std::max<unsigned>(largest, value);
            put_native_word(pixels, i, value);
        }
        for (size_t i = 0; largest > m_maxval && i < count; ++i) {
            const unsigned value = native_word(pixels, i);
            if (value > m_maxval) {
                return "sample value " + std::to_string(value) + " exceeds maxval " + std::to_string(m_maxval);
            }
        }
        return std::nullopt;
    }

    FilePtr m_file;
    RowLayout m_layout = RowLayout::Same;
    size_t m_file_row_bytes = 0;
    bool m_plain = false;
    uint32_t m_maxval = 255;
    size_t m_depth = 1;
    bool m_ones_are_black = false;
    bool m_by_sample = false;
    std::vector<uint8_t> m_file_row;
    std::vector<uint32_t> m_samples;
    static constexpr size_t chunk_bytes = size_t{1} << 20;
    std::vector<uint8_t> m_chunk; // raster rows read ahead, m_chunk_at to m_chunk_end not yet taken
    size_t m_chunk_at = 0;
    size_t m_chunk_end = 0;
    std::string m_chunk_failure; // why the last chunk came short
};

enum class Variant { Classic, Pam };

struct WrittenHeader;
Result<WrittenHeader> written_header(const ImageInfo &info, Variant variant);

// Images of a stream follow one another in the file, each with its header.
class PnmWriter final : public WriterBase {
public:
    PnmWriter(FilePtr file, const std::string &name, const ImageInfo &info, Variant variant, RowLayout layout)
        : WriterBase(name, info), m_buffer(write_buffer_bytes), m_file(std::move(file)), m_variant(variant)
    {
        // Rows go out in large writes: a system call per row would cost
        // more than the copy into the buffer.
        std::setvbuf(m_file.get(), m_buffer.data(), _IOFBF, m_buffer.size());
        take_layout(info, layout);
    }

    std::optional<std::string> write_header(const std::string &header)
    {
        return write_bytes(header.data(), header.size());
    }

    Result<void> flush() override
    {
        if (std::fflush(m_file.get()) != 0) {
            return Error{"write error: " + errno_text(errno != 0 ? errno : EIO)};
        }
        return {};
    }

protected:
    std::optional<std::string> start_image(const ImageInfo &info) override;

private:
    void take_layout(const ImageInfo &info, RowLayout layout)
    {
        m_layout = layout;
        m_file_row.clear();
        const auto width = static_cast<size_t>(info.width);
        switch (layout) {
        case RowLayout::Same: m_file_row_bytes = row_bytes(info.type, info.width); break;
        case RowLayout::PbmBits: m_file_row_bytes = row_bytes(PixelType::Bilevel, info.width); break;
        case RowLayout::PamBitBytes: m_file_row_bytes = width; break;
        case RowLayout::PamWithAlpha: m_file_row_bytes = width * (info.type == PixelType::Rgb ? 4 : 2); break;
        case RowLayout::Wide: m_file_row_bytes = pixel_row_bytes(info) + alpha_row_bytes(info); break;
        }
        if (layout != RowLayout::Same) {
            m_file_row.resize(m_file_row_bytes);
        }
    }

protected:
    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *alpha) override
    {
        const auto width = static_cast<size_t>(m_info.width);
        switch (m_layout) {
        case RowLayout::Same: return write_bytes(pixels, m_file_row_bytes);
        case RowLayout::PbmBits:
            std::memcpy(m_file_row.data(), pixels, m_file_row_bytes);
            invert_bytes(m_file_row.data(), m_file_row_bytes);
            clear_pad_bits(m_file_row.data(), m_info.width);
            break;
        case RowLayout::PamBitBytes:
            for (size_t x = 0; x < width; ++x) {
                m_file_row[x] = static_cast<uint8_t>((pixels[x / 8] >> (7 - x % 8)) & 1);
            }
            break;
        case RowLayout::PamWithAlpha: {
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            uint8_t *out = m_file_row.data();
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    *out++ = *pixels++;
                }
                *out++ = alpha[x];
            }
            break;
        }
        case RowLayout::Wide: write_wide(pixels, alpha); break;
        }
        return write_bytes(m_file_row.data(), m_file_row_bytes);
    }

    std::optional<std::string> finish_file() override { return close_written_file(std::move(m_file)); }

    // Per pixel the colours, alpha, then the extra channels; words
    // big-endian.
    void write_wide(const uint8_t *pixels, const uint8_t *alpha)
    {
        const auto width = static_cast<size_t>(m_info.width);
        const auto extras = static_cast<size_t>(m_info.extra_channels);
        const size_t colours = m_info.type == PixelType::Rgb ? 3 : m_info.type == PixelType::Cmyk ? 4 : 1;
        const size_t channels = colours + extras;
        const bool words = m_info.sample == SampleFormat::U16;
        uint8_t *out = m_file_row.data();
        if (words && !m_info.has_alpha && extras == 0) {
            for (size_t i = 0; i < width * colours; ++i) {
                const uint16_t word = native_word(pixels, i);
                out[2 * i] = static_cast<uint8_t>(word >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(word);
            }
            return;
        }
        const auto put = [&](const uint8_t *row, size_t i) {
            if (words) {
                const uint16_t word = native_word(row, i);
                *out++ = static_cast<uint8_t>(word >> 8);
                *out++ = static_cast<uint8_t>(word);
            } else {
                *out++ = row[i];
            }
        };
        for (size_t x = 0; x < width; ++x) {
            for (size_t c = 0; c < colours; ++c) {
                put(pixels, x * channels + c);
            }
            if (m_info.has_alpha) {
                put(alpha, x);
            }
            for (size_t e = 0; e < extras; ++e) {
                put(pixels, x * channels + colours + e);
            }
        }
    }

private:
    std::optional<std::string> write_bytes(const void *bytes, size_t count)
    {
        errno = 0;
        if (std::fwrite(bytes, 1, count, m_file.get()) != count) {
            return "write error: " + errno_text(errno != 0 ? errno : EIO);
        }
        return std::nullopt;
    }

    static constexpr size_t write_buffer_bytes = size_t{1} << 20;
    std::vector<char> m_buffer; // the stream's buffer, so declared before it: it outlives the stream
    FilePtr m_file;
    Variant m_variant;
    RowLayout m_layout = RowLayout::Same;
    size_t m_file_row_bytes = 0;
    std::vector<uint8_t> m_file_row;
};

} // namespace

namespace {

// Reads a header from its magic number on; for a regular file, checks that
// the rest of the file can hold the raster the header declares.
Result<PnmHeader> read_header(std::FILE *file, const std::string &path)
{
    char magic[2] = {};
    if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P') {
        return make_error(path, "not a PNM file");
    }
    if (magic[1] < '1' || magic[1] > '7') {
        return make_error(path, "not a PNM file");
    }
    auto header = magic[1] == '7' ? read_pam_header(file) : read_classic_header(file, magic[1]);
    if (!header.ok()) {
        return make_error(path, header.error().message);
    }
    // The raster follows the header uncompressed, so a regular file must be
    // long enough for the size the header declares before anything is
    // allocated for it.
    struct stat status {};
    const off_t raster_start = ftello(file);
    if (!header.value().plain && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && raster_start >= 0) {
        const uint64_t declared =
            static_cast<uint64_t>(header.value().file_row_bytes) * static_cast<uint64_t>(header.value().info.height);
        const auto present = static_cast<uint64_t>(std::max<off_t>(status.st_size - raster_start, 0));
        if (present < declared) {
            return make_error(path,
                              "file is truncated: the header declares " + std::to_string(header.value().info.width) +
                                  " x " + std::to_string(header.value().info.height) + " pixels, " +
                                  std::to_string(declared) + " bytes, but only " + std::to_string(present) + " follow");
        }
    }
    return header;
}

Result<std::unique_ptr<ImageReader>> open_pnm(FilePtr file, const std::string &path)
{
    Result<PnmHeader> header = read_header(file.get(), path);
    if (!header) {
        return header.error();
    }
    return std::make_unique<PnmReader>(std::move(file), path, std::move(header).value());
}

// An image's header and the layout of its rows in the file; an error for
// what the variant cannot hold.
struct WrittenHeader {
    std::string text;
    RowLayout layout = RowLayout::Same;
};

Result<WrittenHeader> written_header(const ImageInfo &info, Variant variant)
{
    const std::string size = std::to_string(info.width) + " " + std::to_string(info.height) + "\n";
    std::string header;
    RowLayout layout = RowLayout::Same;
    if (variant == Variant::Pam) {
        const char *tuple_type = "GRAYSCALE";
        int depth = 1;
        int maxval = 255;
        switch (info.type) {
        case PixelType::Bilevel:
            tuple_type = "BLACKANDWHITE";
            maxval = 1;
            layout = RowLayout::PamBitBytes;
            break;
        case PixelType::Grey:
            tuple_type = info.has_alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE";
            depth = info.has_alpha ? 2 : 1;
            break;
        case PixelType::Rgb:
            tuple_type = info.has_alpha ? "RGB_ALPHA" : "RGB";
            depth = info.has_alpha ? 4 : 3;
            break;
        case PixelType::Cmyk:
            tuple_type = "CMYK";
            depth = 4;
            break;
        case PixelType::Indexed: return Error{"cannot write indexed as PAM"};
        }
        if (info.has_alpha) {
            layout = RowLayout::PamWithAlpha;
        }
        if (is_wide(info)) {
            layout = RowLayout::Wide;
            depth += info.extra_channels;
            maxval = static_cast<int>(info.maxval);
        }
        header = "P7\nWIDTH " + std::to_string(info.width) + "\nHEIGHT " + std::to_string(info.height) + "\nDEPTH " +
                 std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tuple_type +
                 "\nENDHDR\n";
    } else {
        switch (info.type) {
        case PixelType::Bilevel:
            header = "P4\n" + size;
            layout = RowLayout::PbmBits;
            break;
        case PixelType::Grey: header = "P5\n" + size + std::to_string(info.maxval) + "\n"; break;
        case PixelType::Rgb: header = "P6\n" + size + std::to_string(info.maxval) + "\n"; break;
        case PixelType::Indexed:
        case PixelType::Cmyk: return Error{"cannot write " + describe(info.type) + " as PNM"};
        }
        if (is_wide(info)) {
            layout = RowLayout::Wide;
        }
    }
    // Texts as comment lines after the magic number, one per line of text.
    std::string comments;
    for (const Metadata::Text &text : info.metadata.texts) {
        size_t start = 0;
        while (start <= text.value.size()) {
            const size_t end = std::min(text.value.find_first_of("\r\n", start), text.value.size());
            comments += "# " + text.value.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    header.insert(3, comments);
    return WrittenHeader{header, layout};
}

std::optional<std::string> PnmWriter::start_image(const ImageInfo &info)
{
    Result<WrittenHeader> header = written_header(info, m_variant);
    if (!header) {
        return header.error().message;
    }
    take_layout(info, header->layout);
    return write_header(header->text);
}

Result<std::unique_ptr<ImageWriter>> create_pnm(FilePtr file, const std::string &name, const ImageInfo &info,
                                                Variant variant)
{
    Result<WrittenHeader> header = written_header(info, variant);
    if (!header) {
        return make_error(name, header.error().message);
    }
    auto writer = std::make_unique<PnmWriter>(std::move(file), name, info, variant, header->layout);
    if (auto what = writer->write_header(header->text)) {
        return make_error(name, *what);
    }
    return writer;
}

Result<std::unique_ptr<ImageWriter>> create_classic(FilePtr file, const std::string &name, const ImageInfo &info,
                                                    const WriteOptions &)
{
    return create_pnm(std::move(file), name, info, Variant::Classic);
}

Result<std::unique_ptr<ImageWriter>> create_pam(FilePtr file, const std::string &name, const ImageInfo &info,
                                                const WriteOptions &)
{
    return create_pnm(std::move(file), name, info, Variant::Pam);
}

bool sniff_classic(const uint8_t *head, size_t size)
{
    return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

bool sniff_pam(const uint8_t *head, size_t size) { return size >= 2 && head[0] == 'P' && head[1] == '7'; }

} // namespace

const Format pnm_format = {
    "PNM",
    sniff_classic,
    {{".pbm", kind_bit(PixelType::Bilevel)},
     {".pgm", kind_bit(PixelType::Grey)},
     {".ppm", kind_bit(PixelType::Rgb)},
     {".pnm", kind_bit(PixelType::Bilevel) | kind_bit(PixelType::Grey) | kind_bit(PixelType::Rgb)},
     {nullptr, 0}},
    false,
    false,
    false,
    open_pnm,
    create_classic,
    nullptr,
    true,
    sample_bit(SampleFormat::U8) | sample_bit(SampleFormat::U16),
    true,
    false,
    true};

const Format pam_format = {"PAM",
                           sniff_pam,
                           {{".pam", kind_bit(PixelType::Bilevel) | kind_bit(PixelType::Grey) |
                                         kind_bit(PixelType::Rgb) | kind_bit(PixelType::Cmyk)},
                            {nullptr, 0}},
                           true,
                           false,
                           false,
                           open_pnm,
                           create_pam,
                           nullptr,
                           true,
                           sample_bit(SampleFormat::U8) | sample_bit(SampleFormat::U16),
                           true,
                           true,
                           true};

} // namespace host::formats::detail
