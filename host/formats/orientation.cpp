// orientation.cpp: the turn from an image's stored pixels to the image its
// orientation tag says viewers show, and the reader that applies it after
// any codec. An image to be turned is held whole (a quarter turn makes
// each shown row a stored column); the stored bilevel rows are held a byte
// per pixel, so that the one turn serves every pixel type.
#include "orientation.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace host::formats {
namespace {

// Shown pixel x of row y is stored pixel start + x * step, counted in
// pixels from the stored image's first.
struct Walk {
    int64_t start = 0;
    int64_t step = 1;
};

Walk walk(int32_t stored_width, int32_t stored_height, uint16_t orientation, int32_t y)
{
    const int64_t w = stored_width;
    const int64_t h = stored_height;
    const int64_t last_row = (h - 1) * w;
    switch (orientation) {
    case 2: return {y * w + w - 1, -1};           // columns right to left
    case 3: return {(h - 1 - y) * w + w - 1, -1}; // half a turn
    case 4: return {(h - 1 - y) * w, 1};          // rows bottom to top
    case 5: return {y, w};                        // stored column y, top down
    case 6: return {last_row + y, -w};            // stored column y, bottom up
    case 7: return {last_row + w - 1 - y, -w};    // stored column w-1-y, bottom up
    case 8: return {w - 1 - y, w};                // stored column w-1-y, top down
    default: return {y * w, 1};                   // as stored
    }
}

// Copies `count` pixels of N bytes, reading every step-th.
template <size_t N> void copy_pixels(const uint8_t *from, int64_t step, int32_t count, uint8_t *to)
{
    const int64_t stride = step * static_cast<int64_t>(N);
    for (int32_t x = 0; x < count; ++x)
        std::memcpy(to + static_cast<size_t>(x) * N, from + x * stride, N);
}

void copy_pixels(const uint8_t *from, int64_t step, int32_t count, size_t pixel_bytes, uint8_t *to)
{
    switch (pixel_bytes) {
    case 1: copy_pixels<1>(from, step, count, to); return;
    case 2: copy_pixels<2>(from, step, count, to); return;
    case 3: copy_pixels<3>(from, step, count, to); return;
    case 4: copy_pixels<4>(from, step, count, to); return;
    case 8: copy_pixels<8>(from, step, count, to); return;
    default: break;
    }
    const int64_t stride = step * static_cast<int64_t>(pixel_bytes);
    for (int32_t x = 0; x < count; ++x)
        std::memcpy(to + static_cast<size_t>(x) * pixel_bytes, from + x * stride, pixel_bytes);
}

// The bytes of one held pixel: a bilevel pixel is held as a byte, 0 or 1;
// a wide image's pixel holds its samples and extra channels.
size_t held_pixel_bytes(const ImageInfo &info)
{
    return info.type == PixelType::Bilevel ? 1 : pixel_row_bytes(info) / static_cast<size_t>(info.width);
}

// The bytes of one pixel's alpha: a sample at the image's precision.
size_t held_alpha_bytes(const ImageInfo &info)
{
    return info.has_alpha ? alpha_row_bytes(info) / static_cast<size_t>(info.width) : 0;
}

void unpack_bits(const uint8_t *bits, int32_t width, uint8_t *bytes)
{
    for (int32_t x = 0; x < width; ++x)
        bytes[x] = static_cast<uint8_t>((bits[x / 8] >> (7 - x % 8)) & 1);
}

void pack_bits(const uint8_t *bytes, int32_t width, uint8_t *bits)
{
    std::memset(bits, 0, row_bytes(PixelType::Bilevel, width));
    for (int32_t x = 0; x < width; ++x)
        bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (bytes[x] << (7 - x % 8)));
}

// The stored image held whole, as the codec's read_all fills it: rows are
// decoded straight into their place, bilevel rows unpacked on the way.
class HeldImage final : public RowStore {
public:
    HeldImage(const ImageInfo &stored, std::vector<uint8_t> &pixels, std::vector<uint8_t> &alpha)
        : m_width(stored.width), m_height(stored.height), m_bilevel(stored.type == PixelType::Bilevel),
          m_pixel_bytes(held_pixel_bytes(stored)), m_alpha_bytes(held_alpha_bytes(stored)),
          m_has_alpha(stored.has_alpha), m_pixels(pixels), m_alpha(alpha)
    {}

    int32_t rows() const { return m_rows; }

    Result<Target> next_target() override
    {
        Target target;
        if (m_bilevel || m_rows >= m_height)
            return target;
        target.pixels = pixel_row(m_rows);
        target.alpha = m_has_alpha ? alpha_row(m_rows) : nullptr;
        return target;
    }

    Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (m_rows >= m_height)
            return Error("the image gave a row past its last");
        put(m_rows++, pixels, alpha);
        return {};
    }

    Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
    {
        if (y < 0 || y >= m_rows)
            return Error("the image read back a row it had not given");
        if (m_bilevel)
            pack_bits(pixel_row(y), m_width, pixels);
        else
            std::memcpy(pixels, pixel_row(y), static_cast<size_t>(m_width) * m_pixel_bytes);
        if (m_has_alpha && alpha != nullptr)
            std::memcpy(alpha, alpha_row(y), static_cast<size_t>(m_width) * m_alpha_bytes);
        return {};
    }

    Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (y < 0 || y >= m_rows)
            return Error("the image replaced a row it had not given");
        put(y, pixels, alpha);
        return {};
    }

private:
    uint8_t *pixel_row(int32_t y) { return m_pixels.data() + static_cast<size_t>(y) * m_width * m_pixel_bytes; }
    uint8_t *alpha_row(int32_t y) { return m_alpha.data() + static_cast<size_t>(y) * m_width * m_alpha_bytes; }

    // A row into its place; one decoded there already stays.
    void put(int32_t y, const uint8_t *pixels, const uint8_t *alpha)
    {
        uint8_t *to = pixel_row(y);
        if (m_bilevel)
            unpack_bits(pixels, m_width, to);
        else if (pixels != to)
            std::memcpy(to, pixels, static_cast<size_t>(m_width) * m_pixel_bytes);
        if (m_has_alpha && alpha != nullptr && alpha != alpha_row(y))
            std::memcpy(alpha_row(y), alpha, static_cast<size_t>(m_width) * m_alpha_bytes);
    }

    const int32_t m_width;
    const int32_t m_height;
    const bool m_bilevel;
    const size_t m_pixel_bytes;
    const size_t m_alpha_bytes;
    const bool m_has_alpha;
    std::vector<uint8_t> &m_pixels;
    std::vector<uint8_t> &m_alpha;
    int32_t m_rows = 0;
};

// Gives the stored reader's images as shown: those to be turned from the
// held image, row by row, the others straight from the stored reader.
class ShownReader final : public ImageReader {
public:
    ShownReader(std::unique_ptr<ImageReader> stored, std::string name)
        : m_stored(std::move(stored)), m_name(std::move(name))
    {
        take_info();
    }

    // An image as stored is described by its reader itself, at every moment.
    const ImageInfo &info() const override { return m_orientation == 0 ? m_stored->info() : m_info; }

    Result<void> read_row(uint8_t *pixels, uint8_t *alpha) override
    {
        if (m_orientation == 0)
            return m_stored->read_row(pixels, alpha);
        if (m_failed)
            return *m_failed;
        if (!m_held)
            if (Result<void> held = hold(); !held)
                return fail(held.error());
        if (m_next_row >= m_info.height)
            return fail(Error(m_name + ": a row was asked for past the image's last"));
        const ImageInfo &stored = m_stored->info();
        const size_t pixel_bytes = held_pixel_bytes(stored);
        if (stored.type == PixelType::Bilevel) {
            shown_row(m_pixels.data(), stored.width, stored.height, pixel_bytes, m_orientation, m_next_row,
                      m_row.data());
            pack_bits(m_row.data(), m_info.width, pixels);
        } else {
            shown_row(m_pixels.data(), stored.width, stored.height, pixel_bytes, m_orientation, m_next_row, pixels);
        }
        if (m_info.has_alpha && alpha != nullptr)
            shown_row(m_alpha.data(), stored.width, stored.height, held_alpha_bytes(stored), m_orientation, m_next_row,
                      alpha);
        if (++m_next_row == m_info.height)
            release();
        return {};
    }

    Result<void> read_all(RowStore &store) override
    {
        // An image as stored keeps its codec's own way of filling the
        // store (an interlaced PNG's passes).
        if (m_orientation == 0)
            return m_stored->read_all(store);
        return ImageReader::read_all(store);
    }

    Result<bool> next_image() override
    {
        Result<bool> more = m_stored->next_image();
        if (more && more.value())
            take_info();
        return more;
    }

private:
    // The stored reader's image as it will be given.
    void take_info()
    {
        release();
        m_held = false;
        m_failed.reset();
        m_next_row = 0;
        m_info = m_stored->info();
        const uint16_t orientation = m_info.metadata.orientation;
        m_orientation = orientation >= 2 && orientation <= 8 && m_info.width > 0 && m_info.height > 0 ? orientation : 0;
        if (m_orientation == 0)
            return;
        if (swaps_sides(m_orientation)) {
            std::swap(m_info.width, m_info.height);
            std::swap(m_info.metadata.x_resolution, m_info.metadata.y_resolution);
        }
        m_info.metadata.orientation = 0;
        m_info.conversions.push_back(describe_turn(m_orientation) + ", as its orientation tag (" +
                                     std::to_string(m_orientation) +
                                     ") says viewers show it (--no-orient keeps it as stored)");
    }

    // The stored image decoded whole.
    Result<void> hold()
    {
        const ImageInfo &stored = m_stored->info();
        const uint64_t pixels = uint64_t(stored.width) * uint64_t(stored.height);
        const uint64_t pixel_bytes = held_pixel_bytes(stored);
        const uint64_t alpha_bytes = held_alpha_bytes(stored);
        if (pixels * (pixel_bytes + alpha_bytes) > max_buffered_bytes)
            return Error(m_name + ": the image is too large to be turned as its orientation tag (" +
                         std::to_string(m_orientation) + ") says: " +
                         std::to_string(pixels * (pixel_bytes + alpha_bytes) >> 20) + " MiB held at once, above " +
                         std::to_string(max_buffered_bytes >> 20) + " MiB; --no-orient runs it as stored");
        m_pixels.assign(static_cast<size_t>(pixels * pixel_bytes), 0);
        m_alpha.assign(static_cast<size_t>(pixels * alpha_bytes), 0);
        if (stored.type == PixelType::Bilevel)
            m_row.assign(static_cast<size_t>(m_info.width), 0);
        HeldImage held(stored, m_pixels, m_alpha);
        if (Result<void> read = m_stored->read_all(held); !read)
            return read;
        if (held.rows() != stored.height)
            return Error(m_name + ": the image ended before its last row");
        m_held = true;
        return {};
    }

    Result<void> fail(Error error)
    {
        release();
        m_failed = error;
        return error;
    }

    void release()
    {
        std::vector<uint8_t>().swap(m_pixels);
        std::vector<uint8_t>().swap(m_alpha);
        std::vector<uint8_t>().swap(m_row);
    }

    std::unique_ptr<ImageReader> m_stored;
    const std::string m_name;
    ImageInfo m_info;
    uint16_t m_orientation = 0; // 2..8 when the image is turned, else 0
    bool m_held = false;
    std::optional<Error> m_failed;
    int32_t m_next_row = 0;
    std::vector<uint8_t> m_pixels; // the stored image, held pixels
    std::vector<uint8_t> m_alpha;  // its alpha plane
    std::vector<uint8_t> m_row;    // a shown bilevel row, a byte per pixel
};

} // namespace

std::string describe_turn(uint16_t orientation)
{
    switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned half a turn";
    case 4: return "mirrored top to bottom";
    case 5: return "turned a quarter turn clockwise and mirrored left to right";
    case 6: return "turned a quarter turn clockwise";
    case 7: return "turned a quarter turn anticlockwise and mirrored left to right";
    case 8: return "turned a quarter turn anticlockwise";
    default: return "";
    }
}

void shown_row(const uint8_t *stored, int32_t stored_width, int32_t stored_height, size_t pixel_bytes,
               uint16_t orientation, int32_t y, uint8_t *row)
{
    const Walk path = walk(stored_width, stored_height, orientation, y);
    const int32_t shown_width = swaps_sides(orientation) ? stored_height : stored_width;
    copy_pixels(stored + path.start * static_cast<int64_t>(pixel_bytes), path.step, shown_width, pixel_bytes, row);
}

std::unique_ptr<ImageReader> read_as_shown(std::unique_ptr<ImageReader> stored, const std::string &name)
{
    return std::make_unique<ShownReader>(std::move(stored), name);
}

} // namespace host::formats
