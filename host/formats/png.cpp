// PNG through libpng: 1-bit grey as bilevel, 2-, 4- and 8-bit grey as grey
// (low depths scaled up to 8 bits), palettes of any depth as indexed, 8-bit
// RGB, and grey or RGB with alpha delivered as a separate alpha row; 16-bit
// samples are kept as 16-bit words (and written back as 16 bits). A tRNS chunk is kept: a
// palette's opacities beside the palette, a colour key as the key colour. Plain
// images stream row by row; an interlaced one is decoded pass by pass into
// the host's row store (read_all), or whole on the first row by read_row. libpng reports errors by longjmp, so every
// libpng call goes through guarded() in this file and no C++ object lives in a frame it can skip.
#include "codecs.h"
#include "stop.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace host::formats::detail {
namespace {

// What libpng's callbacks share with the reader or writer.
struct PngIo {
    // Borrowed from the reader's or writer's FilePtr, which must stay open as long as libpng may
    // call back into this struct.
    std::FILE *file = nullptr;
    // Empty means no error so far; on_png_error tests the first character to decide whether it may
    // write here.
    char message[256] = {}; // the first error libpng or the I/O reported
    // Stays between 0 and max_libpng_bytes: allocate_counted adds a block's size after its check
    // and free_counted takes the same size off again. The headers themselves are not counted.
    size_t allocated = 0;   // bytes libpng holds (reading)
};

// Most bytes libpng may hold while reading: its rows and inflate state need
// well under a MiB, and text, profile and other chunks are each at most
// 8 MB; a header declaring a huge chunk, or many compressed ones, is
// refused rather than allocated (libpng drops such a chunk, or fails when it
// needs the memory).
constexpr size_t max_libpng_bytes = size_t{64} << 20;

// libpng's allocator while reading, counting what it holds in PngIo.
struct alignas(std::max_align_t) BlockHeader {
    // The size libpng asked for, without this header. free_counted needs it because libpng hands
    // back just a pointer. The struct's alignment makes its size a multiple of the strictest
    // alignment, so the block that follows it is aligned for any type.
    size_t size;
};

// Gets memory for libpng with a BlockHeader in front and returns the address just past that
// header. A null return is the refusal; libpng decides whether it can go on without the block.
png_voidp allocate_counted(png_structp png, png_alloc_size_t size)
{
    auto *io = static_cast<PngIo *>(png_get_mem_ptr(png));
    // Compared by subtraction so that a huge size cannot wrap round. With 60 MiB held, a request
    // for 5 MiB is refused (5 > 4) and one for 4 MiB passes. As allocated never exceeds the limit,
    // the difference cannot go below zero, and the sum passed to malloc below cannot overflow
    // either.
    if (size > max_libpng_bytes - io->allocated) {
        return nullptr;
    }
    auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) {
        return nullptr;
    }
    header->size = size;
    io->allocated += size;
    return header + 1;
}

// Steps back from libpng's pointer to the header that allocate_counted put before it, so it may be
// given blocks from that function and no others. Null is accepted and changes nothing.
void free_counted(png_structp png, png_voidp block)
{
    if (block == nullptr) {
        return;
    }
    auto *io = static_cast<PngIo *>(png_get_mem_ptr(png));
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    io->allocated -= header->size;
    std::free(header);
}

// libpng requires that an error handler does not return, so this ends in a jump back to the setjmp
// of the guarded() call that is running. The text is copied into PngIo first, because the message
// may lie in the frame of a callback that the jump discards.
void on_png_error(png_structp png, png_const_charp message)
{
    auto *io = static_cast<PngIo *>(png_get_error_ptr(png));
    // Later errors leave the first text alone, since the first is the cause and the rest may
    // follow from it.
    if (io->message[0] == '\0') {
        std::snprintf(io->message, sizeof io->message, "%s", message);
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp)
{
    // Warnings concern ancillary data the codec does not use.
}

// libpng expects exactly `length` bytes or no return at all, so a short read always ends in
// png_error, either as a read error or as a truncated file.
void read_png_data(png_structp png, png_bytep data, size_t length)
{
    auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
    // A stop signal ends an endless run of chunks here.
    if (stop::requested()) {
        png_error(png, "interrupted");
    }
    // Cleared so that a value left by some earlier call is not reported as this read's cause; if
    // fread sets none, the message falls back to EIO.
    errno = 0;
    if (std::fread(data, 1, length, io->file) != length) {
        if (std::ferror(io->file) != 0) {
            // A plain array, because png_error leaves this frame by longjmp and a std::string here
            // would never be destroyed.
            char text[200];
            std::snprintf(text, sizeof text, "read error: %s", std::strerror(errno != 0 ? errno : EIO));
            png_error(png, text);
        }
        png_error(png, "file is truncated");
    }
}

// Hands libpng's output to stdio. Success here may only mean that the bytes reached stdio's
// buffer, so flushing and closing the file have to be checked too.
void write_png_data(png_structp png, png_bytep data, size_t length)
{
    auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, io->file) != length) {
        char text[200];
        std::snprintf(text, sizeof text, "write error: %s", std::strerror(errno != 0 ? errno : EIO));
        png_error(png, text);
    }
}

void flush_png_data(png_structp png)
{
    auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(io->file) != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "write error: %s", std::strerror(errno != 0 ? errno : EIO));
        png_error(png, text);
    }
}

// Runs a libpng action; returns false if libpng raised an error, whose text
// is then in the PngIo. The action must not own C++ objects.
template <class Action> bool guarded(png_structp png, Action &&action)
{
    // setjmp returns 0 when called and the action runs; if libpng fails, on_png_error jumps back
    // here with a nonzero value. The jump target is set anew on each call, and it is dead once
    // guarded() has returned, so a libpng call that can fail must not be made outside one. Objects
    // in the caller's frame are not skipped by the jump and stay valid.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    action();
    return true;
}

// The fallback covers a failure that left no text in PngIo.
std::string png_message(const PngIo &io) { return io.message[0] != '\0' ? io.message : "libpng failed"; }

// Decodes one PNG. open() must succeed first: it fixes the row format and the size of
// m_decoded_row. Then the image is taken either whole through read_all() or row by row through
// read_next(), as both draw on the same libpng stream. Either way split() turns libpng's row into
// the frame's separate pixel and alpha rows.
class PngReader final : public ReaderBase {
public:
    PngReader(FilePtr file, const std::string &path) : ReaderBase(path, ImageInfo{}), m_file(std::move(file))
    {
        m_io.file = m_file.get();
    }

    // Runs before the members are destroyed, which matters because free_counted still updates m_io
    // while libpng releases its blocks. open() may have stopped at any point, so both pointers can
    // be null here.
    ~PngReader() override
    {
        if (m_png != nullptr) {
            png_destroy_read_struct(&m_png, m_png_info != nullptr ? &m_png_info : nullptr, nullptr);
        }
    }

    // Reads the header and sets up the row format; returns why the file is
    // refused, or nothing.
    std::optional<std::string> open()
    {
        // m_io is passed twice, as the error pointer for on_png_error and as the memory pointer
        // for the allocator pair, so the callbacks find the same struct by either way. Whatever
        // exists when open() returns early is released by the destructor.
        m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &m_io, on_png_error, on_png_warning, &m_io,
                                         allocate_counted, free_counted);
        if (m_png == nullptr) {
            return std::string("out of memory");
        }
        m_png_info = png_create_info_struct(m_png);
        if (m_png_info == nullptr) {
            return std::string("out of memory");
        }
        png_set_read_fn(m_png, &m_io, read_png_data);
        // Dimensions are checked below against the frame limits instead.
        png_set_user_limits(m_png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int bit_depth = 0;
        int colour_type = 0;
        int interlace = 0;
        bool has_transparency = false;
        // png_read_info reads up to the start of the image data, so palette, tRNS and metadata
        // chunks that come earlier are known from here on. The results go to variables of open(),
        // which outlive a jump.
        if (!guarded(m_png, [&] {
                png_read_info(m_png, m_png_info);
                png_get_IHDR(m_png, m_png_info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr,
                             nullptr);
                has_transparency = png_get_valid(m_png, m_png_info, PNG_INFO_tRNS) != 0;
            })) {
            return png_message(m_io);
        }
        m_wide = bit_depth == 16;
        // Taken before any transformation is requested, since read_transparency scales the key
        // itself from the file's own bit depth.
        if (has_transparency) {
            if (auto what = read_transparency(colour_type, bit_depth)) {
                return what;
            }
        }
        if (m_wide) {
            m_info.sample = SampleFormat::U16;
            m_info.maxval = 65535;
        }
        read_metadata();
        m_info.has_alpha = false;
        switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
            m_info.type = bit_depth == 1 ? PixelType::Bilevel : PixelType::Grey;
            // Makes libpng scale the samples to the full 8-bit range: 2-bit values are multiplied
            // by 85 (2 becomes 170) and 4-bit ones by 17 (5 becomes 85). 1-bit grey is left
            // packed, as bilevel rows are.
            if (bit_depth == 2 || bit_depth == 4) {
                png_set_expand_gray_1_2_4_to_8(m_png);
            }
            break;
        case PNG_COLOR_TYPE_PALETTE:
            m_info.type = PixelType::Indexed;
            // Spreads packed indices to a byte each without scaling them: they are positions in
            // the palette, not levels, so index 3 must stay 3.
            if (bit_depth < 8) {
                png_set_packing(m_png);
            }
            break;
        case PNG_COLOR_TYPE_RGB: m_info.type = PixelType::Rgb; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            m_info.type = PixelType::Grey;
            m_info.has_alpha = true;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            m_info.type = PixelType::Rgb;
            m_info.has_alpha = true;
            break;
        default: return "unsupported PNG colour type " + std::to_string(colour_type);
        }
        // Checked before the row buffers are sized, and while width and height are still unsigned.
        // libpng's own limit is set to the largest int32_t above, so the casts that follow cannot
        // overflow.
        if (auto what = check_image_limits(m_info.type, width, height)) {
            return what;
        }
        m_info.width = static_cast<int32_t>(width);
        m_info.height = static_cast<int32_t>(height);
        if (m_info.type == PixelType::Indexed) {
            png_colorp entries = nullptr;
            int count = 0;
            // At least one entry is required; read_all relies on this, because pixels that a pass
            // has not reached yet hold index 0 and must still get through the check in split().
            if (png_get_PLTE(m_png, m_png_info, &entries, &count) == 0 || count < 1 || count > 256) {
                return std::string("palette image has no palette");
            }
            for (int i = 0; i < count; ++i) {
                m_info.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
            }
            // Opacities past the palette's end mean nothing; missing ones are opaque.
            if (!m_info.palette_alpha.empty()) {
                m_info.palette_alpha.resize(m_info.palette.size(), 255);
            }
        }
        m_interlaced = interlace != PNG_INTERLACE_NONE;
        size_t decoded_row_bytes = 0;
        // The order counts: interlace handling must be asked for before png_read_update_info,
        // which settles the transformations, and png_get_rowbytes gives the size of a transformed
        // row only after that.
        if (!guarded(m_png, [&] {
                if (m_interlaced) {
                    png_set_interlace_handling(m_png);
                }
                png_read_update_info(m_png, m_png_info);
                decoded_row_bytes = png_get_rowbytes(m_png, m_png_info);
            })) {
            return png_message(m_io);
        }
        // The row size the rest of the class is written for, at 8 or 16 bits a sample. For 100
        // pixels of 16-bit RGB with alpha it is (300 + 100) * 2 = 800 bytes. If libpng's figure
        // differed, png_read_row would write past m_decoded_row or split() would read the samples
        // from the wrong places, so the file is refused.
        const size_t expected =
            (row_bytes(m_info.type, m_info.width) + (m_info.has_alpha ? width : 0)) * (m_wide ? 2 : 1);
        if (decoded_row_bytes != expected) {
            return "unexpected decoded row size " + std::to_string(decoded_row_bytes);
        }
        m_decoded_row.resize(expected);
        return std::nullopt;
    }

    // Fills the store in an order that depends on interlacing. For an interlaced image pass 0
    // appends every row once, top to bottom, and passes 1 to 6 load and replace rows already
    // there. A store must therefore allow rows to be read back, as HeldImage does when the image
    // is to be turned.
    Result<void> read_all(RowStore &store) override
    {
        if (!m_interlaced) {
            return ImageReader::read_all(store);
        }
        // Each of the seven passes fills some pixels of some rows; libpng
        // combines a pass's pixels into the row it is given and leaves the
        // others alone. So the store holds the image: a row is read back
        // from it, combined and stored again, and only one row lives here.
        std::vector<uint8_t> pixels(pixel_row_bytes(m_info));
        std::vector<uint8_t> alpha(alpha_row_bytes(m_info));
        // Null without alpha, which tells the store and split() that there is no alpha row.
        uint8_t *alpha_row = m_info.has_alpha ? alpha.data() : nullptr;
        // With interlace handling on, libpng counts a full image height of png_read_row calls for
        // each pass, so both loops run to their ends even where a pass touches few rows.
        for (int pass = 0; pass < 7; ++pass) {
            for (int32_t y = 0; y < m_info.height; ++y) {
                const auto row = static_cast<png_uint_32>(y);
                // Pass 0, for example, has pixels in rows 0, 8, 16 and so on, while the last pass
                // has them in rows 1, 3, 5.
                const bool in_pass = PNG_ROW_IN_INTERLACE_PASS(row, pass) != 0;
                if (!in_pass) {
                    // The call with no buffers still moves libpng on by one row; without it,
                    // libpng's row count and y would drift apart.
                    if (!guarded(m_png, [&] { png_read_row(m_png, nullptr, nullptr); })) {
                        return pass_error(pass, y);
                    }
                    // A row that pass 0 does not reach is appended as zeros to hold its place,
                    // since later passes may load and store only rows that exist. In an image 3
                    // rows high, pass 0 decodes row 0 and appends rows 1 and 2 blank. The buffers
                    // are cleared because they still hold the last decoded row.
                    if (pass == 0) {
                        std::fill(pixels.begin(), pixels.end(), uint8_t{0});
                        std::fill(alpha.begin(), alpha.end(), uint8_t{0});
                        if (Result<void> stored = store.append(pixels.data(), alpha_row); !stored) {
                            return stored.error();
                        }
                    }
                    continue;
                }
                if (pass == 0) {
                    // libpng writes only the pixels of this pass, so what the previous row left in
                    // the buffer would otherwise show through in the others.
                    std::fill(m_decoded_row.begin(), m_decoded_row.end(), uint8_t{0});
                } else {
                    if (Result<void> loaded = store.load(y, pixels.data(), alpha_row); !loaded) {
                        return loaded.error();
                    }
                    // The store keeps frame rows, but libpng merges into a row in its own layout,
                    // so the loaded row is converted back before the new pixels go in.
                    join(pixels.data(), alpha_row);
                }
                png_bytep decoded = m_decoded_row.data();
                // The buffer is given as the row and not as the display row, so libpng sets just
                // the pass's own pixels and does not spread them over neighbours that are still
                // missing.
                if (!guarded(m_png, [&] { png_read_row(m_png, decoded, nullptr); })) {
                    return pass_error(pass, y);
                }
                if (auto what = split(pixels.data(), alpha_row)) {
                    return make_error(path(), *what + " (pass " + std::to_string(pass + 1) + ", row " +
                                                  std::to_string(y + 1) + ")");
                }
                // Pass 0 creates the row and later passes replace it; appending again would give
                // the store more rows than the image has.
                Result<void> stored =
                    pass == 0 ? store.append(pixels.data(), alpha_row) : store.store(y, pixels.data(), alpha_row);
                if (!stored) {
                    return stored.error();
                }
            }
        }
        // Reads what follows the image data up to the end chunk, so that a file cut off or damaged
        // there is reported too.
        if (!guarded(m_png, [&] { png_read_end(m_png, nullptr); })) {
            return make_error(path(), png_message(m_io));
        }
        return {};
    }

protected:
    // Delivers the row at row_index(). A plain image is decoded one row at a time; an interlaced
    // one is complete only after its last pass, so the first call decodes it whole and later calls
    // copy from m_image.
    std::optional<std::string> read_next(uint8_t *pixels, uint8_t *alpha) override
    {
        const size_t decoded_row_bytes = m_decoded_row.size();
        const uint8_t *decoded = nullptr;
        if (m_interlaced) {
            if (!m_image) {
                if (auto what = read_whole_image(decoded_row_bytes)) {
                    return what;
                }
            }
            decoded = m_image.get() + static_cast<size_t>(row_index()) * decoded_row_bytes;
        } else {
            if (!guarded(m_png, [&] { png_read_row(m_png, m_decoded_row.data(), nullptr); })) {
                return png_message(m_io);
            }
            decoded = m_decoded_row.data();
        }
        // Split() always works from m_decoded_row, so a row of the whole image is copied there
        // first. A streamed row is there already, and memcpy must not be given overlapping ranges.
        if (decoded != m_decoded_row.data()) {
            std::memcpy(m_decoded_row.data(), decoded, decoded_row_bytes);
        }
        if (auto what = split(pixels, alpha)) {
            return what;
        }
        if (row_index() + 1 == m_info.height) {
            // Reading to the end checks the data after the last row too.
            if (!guarded(m_png, [&] { png_read_end(m_png, nullptr); })) {
                return png_message(m_io);
            }
        }
        return std::nullopt;
    }

private:
    size_t width() const { return static_cast<size_t>(m_info.width); }

    // Resolution, ICC profile and text chunks found before the image data.
    void read_metadata()
    {
        Metadata &metadata = m_info.metadata;
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = 0;
        // Values are stored per centimetre when the unit is the metre: 11811 pixels per metre
        // becomes 118.11. With no unit the two numbers mean just a ratio and are kept as they are.
        // A zero in either leaves the resolution unset.
        if (png_get_pHYs(m_png, m_png_info, &x, &y, &unit) != 0 && x > 0 && y > 0) {
            // Pixels per metre, or only the aspect.
            const bool metres = unit == PNG_RESOLUTION_METER;
            metadata.x_resolution = metres ? x / 100.0 : x;
            metadata.y_resolution = metres ? y / 100.0 : y;
            metadata.resolution_unit = metres ? Metadata::Unit::Centimetre : Metadata::Unit::None;
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_bytes = 0;
        if (png_get_iCCP(m_png, m_png_info, &name, &compression, &profile, &profile_bytes) != 0 && profile != nullptr) {
            // Copied, because the profile libpng returns belongs to its info struct and goes when
            // that is destroyed.
            metadata.icc_profile.assign(profile, profile + profile_bytes);
        }
        png_uint_32 exif_bytes = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(m_png, m_png_info, &exif_bytes, &exif) != 0 && exif != nullptr) {
            // Only reported here: the pixels keep their stored order, and ShownReader in
            // orientation.cpp turns them if it is laid over this reader.
            metadata.orientation = exif_orientation(exif, exif_bytes);
        }
        png_textp texts = nullptr;
        int count = 0;
        // Count stays 0 when there are no texts. Texts after the image data are not collected,
        // since png_read_end is later called without an info struct.
        png_get_text(m_png, m_png_info, &texts, &count);
        TextCollector collector(metadata.texts);
        for (int i = 0; i < count; ++i) {
            const char *text = texts[i].text != nullptr ? texts[i].text : "";
            // libpng gives the length of an international text in itxt_length and leaves
            // text_length at 0; other texts use text_length. An empty text has 0 in both.
            collector.add(texts[i].key,
                          std::string(text, texts[i].text_length > 0 ? texts[i].text_length : texts[i].itxt_length));
        }
        collector.note_dropped(m_info.conversions);
    }

    // The tRNS chunk as read from the file, before any transformation
    // (libpng drops or rescales it once the row format is updated).
    std::optional<std::string> read_transparency(int colour_type, int bit_depth)
    {
        png_bytep opacities = nullptr;
        int count = 0;
        png_color_16p key = nullptr;
        // Fills opacities and count for a palette image, and key for a grey or RGB one; the
        // branches below depend on which it is.
        if (png_get_tRNS(m_png, m_png_info, &opacities, &count, &key) == 0) {
            return std::nullopt;
        }
        if (colour_type == PNG_COLOR_TYPE_PALETTE) {
            if (opacities != nullptr && count > 0) {
                m_info.palette_alpha.assign(opacities, opacities + std::min(count, 256));
            }
            return std::nullopt;
        }
        if (key == nullptr) {
            return std::nullopt;
        }
        if (bit_depth == 16) {
            return std::string("a colour key (tRNS) in a 16-bit image cannot be kept at 8 bits; convert the "
                               "transparency to an alpha channel or the image to 8 bits first");
        }
        // The key at the file's depth, scaled as the samples are (1 to 255,
        // 3 to 255, 15 to 255); a bilevel key is 0 or 255 like its bits.
        const unsigned largest = (1u << bit_depth) - 1;
        // Follows the scaling of the samples, or the key would match no pixel: a 4-bit key of 5
        // gives 5 * 255 / 15 = 85, as its samples do. The chunk stores keys in 16 bits, so a value
        // beyond the depth is first cut to the largest sample; at 8 bits the rest leaves it
        // unchanged.
        const auto scaled = [largest](unsigned value) {
            return static_cast<uint8_t>(std::min(value, largest) * 255u / largest);
        };
        if (colour_type == PNG_COLOR_TYPE_GRAY) {
            const uint8_t level = scaled(key->gray);
            // Grey is stored as three equal parts, so that one key type serves both kinds; the
            // writer takes the red part back as the grey level.
            m_info.colour_key = PaletteEntry{level, level, level};
        } else {
            m_info.colour_key = PaletteEntry{scaled(key->red), scaled(key->green), scaled(key->blue)};
        }
        return std::nullopt;
    }

    // Pass and row are counted from 1 in the message, so pass 0, row 0 reads as "pass 1, row 1".
    Error pass_error(int pass, int32_t y) const
    {
        return stopped_error(make_error(path(), png_message(m_io) + " (pass " + std::to_string(pass + 1) + ", row " +
                                                    std::to_string(y + 1) + ")"));
    }

    // The decoded row (colour samples interleaved with alpha) from the
    // frame rows, and back; split also checks the row.
    void join(const uint8_t *pixels, const uint8_t *alpha)
    {
        // Must be the exact inverse of split(): read_all sends each row through both, up to once a
        // pass, and any difference would damage pixels that earlier passes had set.
        if (m_wide) {
            // Native words back to big-endian ones, alpha after the colours.
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            uint8_t *out = m_decoded_row.data();
            const auto put = [&out](uint16_t value) {
                *out++ = static_cast<uint8_t>(value >> 8);
                *out++ = static_cast<uint8_t>(value);
            };
            for (size_t x = 0; x < width(); ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    // The index counts 16-bit words, not bytes: in RGB, the green of pixel 2 is
                    // word 2 * 3 + 1 = 7.
                    put(native_word(pixels, x * colours + c));
                }
                if (m_info.has_alpha) {
                    put(native_word(alpha, x));
                }
            }
            return;
        }
        if (!m_info.has_alpha) {
            // Without alpha both layouts are the same, packed bilevel rows included, so the whole
            // row is copied at once.
            std::memcpy(m_decoded_row.data(), pixels, m_decoded_row.size());
            return;
        }
        const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
        uint8_t *out = m_decoded_row.data();
        for (size_t x = 0; x < width(); ++x) {
            for (size_t c = 0; c < colours; ++c) {
                *out++ = *pixels++;
            }
            *out++ = alpha[x];
        }
    }

    std::optional<std::string> split(uint8_t *pixels, uint8_t *alpha) const
    {
        const uint8_t *decoded = m_decoded_row.data();
        if (m_wide) {
            // Big-endian 16-bit samples, colours then alpha per pixel, to
            // native words.
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            // Takes two bytes, high one first, and moves on: 0x12, 0x34 gives 0x1234. The loops
            // below must therefore ask for samples in file order, colours before alpha.
            const auto next = [&decoded] {
                const auto value = static_cast<uint16_t>(decoded[0] << 8 | decoded[1]);
                decoded += 2;
                return value;
            };
            for (size_t x = 0; x < width(); ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    put_native_word(pixels, x * colours + c, next());
                }
                if (m_info.has_alpha) {
                    put_native_word(alpha, x, next());
                }
            }
            return std::nullopt;
        }
        // Reached for 8-bit samples only. Four bytes R, G, B, A become three in the pixel row and
        // one in the alpha row, so alpha must point to a row of width bytes here.
        if (m_info.has_alpha) {
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            for (size_t x = 0; x < width(); ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    *pixels++ = *decoded++;
                }
                alpha[x] = *decoded++;
            }
            return std::nullopt;
        }
        std::memcpy(pixels, decoded, m_decoded_row.size());
        if (m_info.type == PixelType::Bilevel) {
            // A row 10 pixels wide fills 2 bytes and leaves 6 bits unused; whatever the file had
            // there must not reach the frame.
            clear_pad_bits(pixels, m_info.width);
        }
        if (m_info.type == PixelType::Indexed) {
            // The file's bit depth allows more indices than the palette may have: 4-bit pixels
            // reach 15 even with 10 entries. Checking here means that later palette look-ups stay
            // within the palette.
            for (size_t x = 0; x < width(); ++x) {
                if (pixels[x] >= m_info.palette.size()) {
                    return "palette index " + std::to_string(pixels[x]) + " is beyond the " +
                           std::to_string(m_info.palette.size()) + "-entry palette";
                }
            }
        }
        return std::nullopt;
    }

    // Used when an interlaced image is read row by row. Unlike read_all, it needs memory for all
    // decoded rows at once.
    std::optional<std::string> read_whole_image(size_t decoded_row_bytes)
    {
        const auto height = static_cast<size_t>(m_info.height);
        // Divides the limit instead of multiplying the size, so the test cannot overflow; once it
        // passes, the product below fits too. Height is not zero, as libpng refuses such a header.
        if (decoded_row_bytes > max_buffered_bytes / height) {
            return "interlaced image too large to hold in memory (" + std::to_string(m_info.width) + " x " +
                   std::to_string(m_info.height) + ")";
        }
        // Zeroed: libpng merges each pass into the rows bit by bit for
        // packed pixels, so every byte must start defined.
        m_image.reset(new (std::nothrow) uint8_t[decoded_row_bytes * height]());
        if (!m_image) {
            return std::string("out of memory for the interlaced image");
        }
        // The table of row pointers is built outside guarded(), so an error during decoding jumps
        // past no vector. png_read_image then runs all the passes itself.
        std::vector<png_bytep> rows(height);
        for (size_t y = 0; y < height; ++y) {
            rows[y] = m_image.get() + y * decoded_row_bytes;
        }
        png_bytepp row_pointers = rows.data();
        if (!guarded(m_png, [&] { png_read_image(m_png, row_pointers); })) {
            return png_message(m_io);
        }
        return std::nullopt;
    }

    FilePtr m_file;
    PngIo m_io;
    png_structp m_png = nullptr;
    png_infop m_png_info = nullptr;
    bool m_interlaced = false;
    bool m_wide = false; // 16-bit samples, made native words in split()
    // One row in libpng's layout, alpha interleaved with the colours. Its size, set in open(), is
    // the row size used throughout the class.
    std::vector<uint8_t> m_decoded_row;
    // All rows of an interlaced image, one after another, once read_next() has needed them; null
    // otherwise.
    std::unique_ptr<uint8_t[]> m_image;
};

// Encodes one image, never interlaced. open() writes everything that precedes the pixels,
// write_next() then takes the rows from top to bottom, and finish_file() writes the end and closes
// the file. Sample layout and palette come from m_info and must not change after open().
class PngWriter final : public WriterBase {
public:
    PngWriter(FilePtr file, const std::string &name, const ImageInfo &info)
        : WriterBase(name, info), m_file(std::move(file))
    {
        m_io.file = m_file.get();
    }

    // Resolution, ICC profile and texts; inside guarded().
    void set_metadata(std::vector<png_text> &texts)
    {
        const Metadata &metadata = m_info.metadata;
        // Both directions are needed, since the chunk holds a pair; with either missing, none is
        // written.
        if (metadata.x_resolution > 0 && metadata.y_resolution > 0) {
            const double per_metre = metadata.resolution_unit == Metadata::Unit::Inch         ? 100 / 2.54
                                     : metadata.resolution_unit == Metadata::Unit::Centimetre ? 100
                                                                                              : 1;
            // Rounds to the nearest whole number: 300 per inch is 11811.02 per metre and is
            // written as 11811. The cap is the largest integer a PNG field may hold, and it also
            // keeps the cast from double in range.
            const auto scaled = [per_metre](double value) {
                return static_cast<png_uint_32>(std::min(value * per_metre + 0.5, 2147483647.0));
            };
            png_set_pHYs(m_png, m_png_info, scaled(metadata.x_resolution), scaled(metadata.y_resolution),
                         metadata.resolution_unit == Metadata::Unit::None ? PNG_RESOLUTION_UNKNOWN
                                                                          : PNG_RESOLUTION_METER);
        }
        if (!metadata.icc_profile.empty()) {
            png_set_iCCP(m_png, m_png_info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc_profile.data(),
                         static_cast<png_uint_32>(metadata.icc_profile.size()));
        }
        if (!texts.empty()) {
            png_set_text(m_png, m_png_info, texts.data(), static_cast<int>(texts.size()));
        }
        // Zero means no orientation, which is also what ShownReader leaves after turning an image,
        // so viewers do not turn it a second time.
        if (metadata.orientation != 0) {
            // Held in a member rather than a local, because an error in the next call would jump
            // over a local vector's destructor.
            m_exif = exif_with_orientation(metadata.orientation);
            png_set_eXIf_1(m_png, m_png_info, static_cast<png_uint_32>(m_exif.size()), m_exif.data());
        }
    }

    // The palette's opacities or the colour key; inside guarded().
    void set_transparency(int bit_depth)
    {
        if (!m_info.palette_alpha.empty()) {
            // Trailing opaque entries need not be written.
            size_t count = std::min(m_info.palette_alpha.size(), m_info.palette.size());
            // Opacities 0, 128, 255, 255 are cut to two entries, while 0, 255, 40, 255 keeps
            // three: an opaque entry before a transparent one has to stay, as position ties it to
            // its colour. If all are opaque, count reaches 0 and no chunk is written.
            while (count > 0 && m_info.palette_alpha[count - 1] == 255) {
                --count;
            }
            if (count > 0) {
                png_set_tRNS(m_png, m_png_info, m_info.palette_alpha.data(), static_cast<int>(count), nullptr);
            }
        } else if (m_info.colour_key) {
            const PaletteEntry &key = *m_info.colour_key;
            png_color_16 colour{};
            // At one bit the key has to be a sample value, so the 0 or 255 that read_transparency
            // makes from a bilevel key goes back to 0 or 1. libpng uses the grey field for grey
            // images and the other three for RGB.
            colour.gray = bit_depth == 1 ? static_cast<png_uint_16>(key.r >= 128 ? 1 : 0) : key.r;
            colour.red = key.r;
            colour.green = key.g;
            colour.blue = key.b;
            png_set_tRNS(m_png, m_png_info, nullptr, 0, &colour);
        }
    }

    ~PngWriter() override
    {
        if (m_png != nullptr) {
            png_destroy_write_struct(&m_png, m_png_info != nullptr ? &m_png_info : nullptr);
        }
    }

    // Writes the header; returns why it could not, or nothing.
    std::optional<std::string> open()
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_io, on_png_error, on_png_warning);
        if (m_png == nullptr) {
            return std::string("out of memory");
        }
        m_png_info = png_create_info_struct(m_png);
        if (m_png_info == nullptr) {
            return std::string("out of memory");
        }
        png_set_write_fn(m_png, &m_io, write_png_data, flush_png_data);
        // A profile or text libpng finds wrong is left out, not fatal.
        png_set_benign_errors(m_png, 1);
        int colour_type = PNG_COLOR_TYPE_GRAY;
        // The starting depth for grey and RGB; the cases below replace it for bilevel and indexed
        // images.
        int bit_depth = m_info.sample == SampleFormat::U16 ? 16 : 8;
        switch (m_info.type) {
        case PixelType::Bilevel: bit_depth = 1; break;
        case PixelType::Grey: colour_type = m_info.has_alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY; break;
        case PixelType::Indexed: {
            colour_type = PNG_COLOR_TYPE_PALETTE;
            const size_t entries = m_info.palette.size();
            // The smallest depth that can number every entry: 3 entries take 2 bits, 16 take 4 and
            // 17 take 8.
            bit_depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
            break;
        }
        case PixelType::Rgb: colour_type = m_info.has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB; break;
        case PixelType::Cmyk: return std::string("cannot write CMYK as PNG");
        }
        std::vector<png_color> palette;
        for (const auto &entry : m_info.palette) {
            palette.push_back(png_color{entry.r, entry.g, entry.b});
        }
        // The text records libpng reads when the header is written.
        std::vector<png_text> texts;
        // The records borrow the strings of m_info, which outlive the header write. The casts are
        // needed because png_text has non-const pointers.
        for (const Metadata::Text &text : m_info.metadata.texts) {
            png_text entry{};
            entry.compression = PNG_TEXT_COMPRESSION_NONE;
            entry.key = const_cast<char *>(text.key.c_str());
            entry.text = const_cast<char *>(text.value.c_str());
            entry.text_length = text.value.size();
            texts.push_back(entry);
        }
        const png_color *palette_data = palette.data();
        const int palette_size = static_cast<int>(palette.size());
        const auto width = static_cast<png_uint_32>(m_info.width);
        const auto height = static_cast<png_uint_32>(m_info.height);
        if (!guarded(m_png, [&] {
                // The header comes first because the calls after it use its colour type and depth,
                // and everything must be set before png_write_info puts the chunks in the file.
                png_set_IHDR(m_png, m_png_info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE,
                             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                if (colour_type == PNG_COLOR_TYPE_PALETTE) {
                    png_set_PLTE(m_png, m_png_info, palette_data, palette_size);
                }
                set_transparency(bit_depth);
                set_metadata(texts);
                png_write_info(m_png, m_png_info);
                // Lets write_next() pass one index per byte while libpng packs them. It follows
                // png_write_info, since it acts on the depth that libpng takes over when the
                // header is written.
                if (colour_type == PNG_COLOR_TYPE_PALETTE && bit_depth < 8) {
                    png_set_packing(m_png);
                }
            })) {
            return png_message(m_io);
        }
        if (m_info.has_alpha || m_info.type == PixelType::Indexed || bit_depth == 16) {
            // Room for the widest case of each type: four samples a pixel for RGB and two for the
            // others, doubled at 16 bits. 100 pixels of 16-bit RGB with alpha need all 800 bytes;
            // 100 indexed pixels use 100 of their 200. Rows that need no rearranging are written
            // straight from the caller's buffer, and m_row stays empty.
            m_row.resize(static_cast<size_t>(m_info.width) * (m_info.type == PixelType::Rgb ? 4 : 2) *
                         (bit_depth == 16 ? 2 : 1));
        }
        return std::nullopt;
    }

protected:
    std::optional<std::string> write_next(const uint8_t *pixels, const uint8_t *alpha) override
    {
        const auto width = static_cast<size_t>(m_info.width);
        const uint8_t *row = pixels;
        // Tested first because this branch deals with alpha as well; the alpha branch further down
        // handles single bytes.
        if (m_info.sample == SampleFormat::U16) {
            // Native words to big-endian ones, alpha after the colours.
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            uint8_t *out = m_row.data();
            const auto put = [&out](uint16_t value) {
                *out++ = static_cast<uint8_t>(value >> 8);
                *out++ = static_cast<uint8_t>(value);
            };
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    put(native_word(pixels, x * colours + c));
                }
                if (m_info.has_alpha) {
                    put(native_word(alpha, x));
                }
            }
            row = m_row.data();
        } else if (m_info.type == PixelType::Indexed) {
            for (size_t x = 0; x < width; ++x) {
                // At low depths libpng keeps just the low bits of an index, so a 5 with a
                // four-entry palette would quietly become 1. The whole row is checked before any
                // of it is written.
                if (pixels[x] >= m_info.palette.size()) {
                    return "palette index " + std::to_string(pixels[x]) + " is beyond the " +
                           std::to_string(m_info.palette.size()) + "-entry palette";
                }
            }
            // libpng packs low-depth indices in place, so give it a copy.
            std::memcpy(m_row.data(), pixels, width);
            row = m_row.data();
        } else if (m_info.has_alpha) {
            const size_t colours = m_info.type == PixelType::Rgb ? 3 : 1;
            uint8_t *out = m_row.data();
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < colours; ++c) {
                    *out++ = *pixels++;
                }
                *out++ = alpha[x];
            }
            row = m_row.data();
        }
        png_const_bytep row_data = row;
        if (!guarded(m_png, [&] { png_write_row(m_png, row_data); })) {
            return png_message(m_io);
        }
        return std::nullopt;
    }

    std::optional<std::string> finish_file() override
    {
        // Writes the closing chunk; it can run only after all the rows have been given.
        if (!guarded(m_png, [&] { png_write_end(m_png, nullptr); })) {
            return png_message(m_io);
        }
        // Closing can still fail while buffered bytes go out, so its result is returned as this
        // method's own.
        return close_written_file(std::move(m_file));
    }

private:
    FilePtr m_file;
    PngIo m_io;
    png_structp m_png = nullptr;
    png_infop m_png_info = nullptr;
    // A row rearranged or copied for libpng; sized in open(), and empty when rows go out as they
    // come.
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_exif;
};

} // namespace

namespace {

Result<std::unique_ptr<ImageReader>> open_png(FilePtr file, const std::string &path)
{
    return opened(std::make_unique<PngReader>(std::move(file), path), path);
}

Result<std::unique_ptr<ImageWriter>> create_png(FilePtr file, const std::string &name, const ImageInfo &info,
                                                const WriteOptions &)
{
    return opened(std::make_unique<PngWriter>(std::move(file), name, info), name);
}

// Needs the first 8 bytes of the input; fewer are answered with false before anything is compared.
bool sniff_png(const uint8_t *head, size_t size)
{
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(head, signature, 8) == 0;
}

} // namespace

// The kinds listed for ".png" leave out CMYK, which PngWriter::open() refuses, and the sample
// formats are the two that reader and writer convert. A change to what either class accepts has to
// be made here as well.
const Format png_format = {"PNG",
                           sniff_png,
                           {{".png", kind_bit(PixelType::Bilevel) | kind_bit(PixelType::Grey) |
                                         kind_bit(PixelType::Indexed) | kind_bit(PixelType::Rgb)},
                            {nullptr, 0}},
                           true,
                           true,
                           false,
                           open_png,
                           create_png,
                           nullptr,
                           false,
                           sample_bit(SampleFormat::U8) | sample_bit(SampleFormat::U16)};

} // namespace host::formats::detail
