// Helpers for the codec tests: a scratch directory per test, whole-image
// write and read through the codec API, deterministic test pictures and raw
// file access for building and cutting files.
#pragma once

#include "formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace host::formats::testing {

struct Image {
    ImageInfo info;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> alpha; // one row per row when info.has_alpha
};

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes.
class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "codec-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary directory";
        }
        m_dir = pattern;
    }
    ~TempDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;

    std::string path(const std::string &name) const { return (m_dir / name).string(); }

private:
    std::filesystem::path m_dir;
};

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::string &path, const std::string &text)
{
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Writes `image` to `path` with the format named by `name`'s extension
// (`name` defaults to `path`); returns the first error.
inline std::optional<Error> write_image(const std::string &path, const Image &image, const std::string &name = "")
{
    auto writer = create_image(path, name.empty() ? path : name, image.info);
    if (!writer.ok()) {
        return writer.error();
    }
    for (size_t y = 0; y < image.rows.size(); ++y) {
        const uint8_t *alpha = image.info.has_alpha ? image.alpha[y].data() : nullptr;
        if (auto written = writer.value()->write_row(image.rows[y].data(), alpha); !written) {
            return written.error();
        }
    }
    if (auto finished = writer.value()->finish(); !finished) {
        return finished.error();
    }
    return std::nullopt;
}

// Reads every row of the image at `path`; `reduced`: 16-bit and float
// samples reduced to 8 bits as `--depth 8` has them, else the rows as the
// reader gives them (wide rows in the machine's byte order).
inline Result<Image> read_image(const std::string &path, bool reduced = true)
{
    auto reader = open_image(path);
    if (!reader.ok()) {
        return reader.error();
    }
    if (reduced) {
        reader = reduce_to_8_bits(std::move(reader).value());
    }
    Image image;
    image.info = reader.value()->info();
    const size_t bytes = pixel_row_bytes(image.info);
    for (int32_t y = 0; y < image.info.height; ++y) {
        std::vector<uint8_t> row(bytes, 0xA5);
        std::vector<uint8_t> alpha(std::max<size_t>(alpha_row_bytes(image.info), 1), 0xA5);
        if (auto read = reader.value()->read_row(row.data(), image.info.has_alpha ? alpha.data() : nullptr); !read) {
            return read.error();
        }
        image.rows.push_back(std::move(row));
        if (image.info.has_alpha) {
            image.alpha.push_back(std::move(alpha));
        }
    }
    return image;
}

// Reads every image of the file at `path` (a stream's images, a TIFF's
// pages, an animation's frames), each row by row.
inline Result<std::vector<Image>> read_images(const std::string &path)
{
    auto reader = open_image(path);
    if (!reader.ok()) {
        return reader.error();
    }
    std::vector<Image> images;
    for (;;) {
        Image image;
        image.info = reader.value()->info();
        const size_t bytes = row_bytes(image.info.type, image.info.width);
        for (int32_t y = 0; y < image.info.height; ++y) {
            std::vector<uint8_t> row(bytes, 0xA5);
            std::vector<uint8_t> alpha(static_cast<size_t>(image.info.width), 0xA5);
            if (auto read = reader.value()->read_row(row.data(), image.info.has_alpha ? alpha.data() : nullptr);
                !read) {
                return read.error();
            }
            image.rows.push_back(std::move(row));
            if (image.info.has_alpha) {
                image.alpha.push_back(std::move(alpha));
            }
        }
        images.push_back(std::move(image));
        Result<bool> more = reader.value()->next_image();
        if (!more) {
            return more.error();
        }
        if (!more.value()) {
            return images;
        }
    }
}

// Takes an image; returns each pixel's colour and opacity, R, G, B, A, row
// by row, whatever its pixel type (bilevel, grey, indexed or RGB).
inline std::vector<uint8_t> rgba_of(const Image &image)
{
    std::vector<uint8_t> rgba;
    const ImageInfo &info = image.info;
    for (size_t y = 0; y < image.rows.size(); ++y) {
        const std::vector<uint8_t> &row = image.rows[y];
        for (size_t x = 0; x < static_cast<size_t>(info.width); ++x) {
            uint8_t r = 0, g = 0, b = 0, a = info.has_alpha ? image.alpha[y][x] : 255;
            switch (info.type) {
            case PixelType::Bilevel: r = g = b = ((row[x / 8] >> (7 - x % 8)) & 1) != 0 ? 255 : 0; break;
            case PixelType::Grey: r = g = b = row[x]; break;
            case PixelType::Indexed: {
                const PaletteEntry &entry = info.palette.at(row[x]);
                r = entry.r, g = entry.g, b = entry.b;
                if (!info.palette_alpha.empty()) {
                    a = info.palette_alpha.at(row[x]);
                }
                break;
            }
            case PixelType::Rgb: r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2]; break;
            case PixelType::Cmyk: ADD_FAILURE() << "CMYK has no RGB colours here"; return rgba;
            }
            rgba.insert(rgba.end(), {r, g, b, a});
        }
    }
    return rgba;
}

// Reads the image at `path` the way fxhost does, through read_all into a
// store in memory that checks the calls it gets (rows appended in order,
// loads and stores only of rows already appended); `reduced` as for
// read_image.
inline Result<Image> read_image_whole(const std::string &path, bool reduced = true)
{
    auto reader = open_image(path);
    if (!reader.ok()) {
        return reader.error();
    }
    if (reduced) {
        reader = reduce_to_8_bits(std::move(reader).value());
    }
    struct Store final : RowStore {
        Image image;
        size_t bytes = 0;
        size_t alpha_bytes = 0;
        Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
        {
            if (image.rows.size() >= static_cast<size_t>(image.info.height)) {
                return Error("row appended past the last one");
            }
            image.rows.emplace_back(pixels, pixels + bytes);
            if (image.info.has_alpha) {
                image.alpha.emplace_back(alpha, alpha + alpha_bytes);
            }
            return {};
        }
        Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
        {
            if (y < 0 || static_cast<size_t>(y) >= image.rows.size()) {
                return Error("row " + std::to_string(y) + " loaded before it was appended");
            }
            std::copy(image.rows[y].begin(), image.rows[y].end(), pixels);
            if (image.info.has_alpha) {
                std::copy(image.alpha[y].begin(), image.alpha[y].end(), alpha);
            }
            return {};
        }
        Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
        {
            if (y < 0 || static_cast<size_t>(y) >= image.rows.size()) {
                return Error("row " + std::to_string(y) + " stored before it was appended");
            }
            image.rows[y].assign(pixels, pixels + bytes);
            if (image.info.has_alpha) {
                image.alpha[y].assign(alpha, alpha + alpha_bytes);
            }
            return {};
        }
    } store;
    store.image.info = reader.value()->info();
    store.bytes = pixel_row_bytes(store.image.info);
    store.alpha_bytes = alpha_row_bytes(store.image.info);
    if (Result<void> read = reader.value()->read_all(store); !read) {
        return read.error();
    }
    if (store.image.rows.size() != static_cast<size_t>(store.image.info.height)) {
        return Error("only " + std::to_string(store.image.rows.size()) + " rows were appended");
    }
    return store.image;
}

// A deterministic picture of the given kind: varied pixel values, pad bits
// of bilevel rows 0, indices within a `palette_size`-entry palette.
inline Image make_image(PixelType type, int32_t width, int32_t height, bool has_alpha = false, size_t palette_size = 5)
{
    Image image;
    image.info.type = type;
    image.info.width = width;
    image.info.height = height;
    image.info.has_alpha = has_alpha;
    if (type == PixelType::Indexed) {
        for (size_t i = 0; i < palette_size; ++i) {
            image.info.palette.push_back({static_cast<uint8_t>(i * 40 + 3), static_cast<uint8_t>(250 - i * 17),
                                          static_cast<uint8_t>(i * i * 7)});
        }
    }
    uint32_t state = 12345u + static_cast<uint32_t>(type) * 77u;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    const size_t bytes = row_bytes(type, width);
    for (int32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            row[i] = type == PixelType::Indexed ? static_cast<uint8_t>(next() % palette_size) : next();
        }
        if (type == PixelType::Bilevel && width % 8 != 0) {
            row.back() &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        }
        image.rows.push_back(std::move(row));
        if (has_alpha) {
            std::vector<uint8_t> alpha(static_cast<size_t>(width));
            for (auto &a : alpha) {
                a = next();
            }
            image.alpha.push_back(std::move(alpha));
        }
    }
    return image;
}

// A picture of flat 8 x 8 blocks, which JPEG keeps close to exact.
inline Image make_block_image(PixelType type, int32_t width, int32_t height)
{
    Image image = make_image(type, width, height);
    if (type == PixelType::Bilevel) {
        for (int32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < image.rows[y].size(); ++i) {
                image.rows[y][i] = ((y / 8) + i) % 2 == 0 ? 0xFF : 0x00;
            }
            if (width % 8 != 0) {
                image.rows[y].back() &= static_cast<uint8_t>(0xFF00u >> (width % 8));
            }
        }
        return image;
    }
    const size_t channels = row_bytes(type, 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int block = (y / 8) * 7 + (x / 8);
            for (size_t c = 0; c < channels; ++c) {
                image.rows[y][x * channels + c] = static_cast<uint8_t>((block * 53 + c * 97 + 20) % 216 + 20);
            }
        }
    }
    return image;
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace host::formats::testing
