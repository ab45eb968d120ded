// gimp_test_support.h: what the GIMP bridge's tests share: temporary
// folders, a bounded shell command, images (8-bit, 16-bit, float) written
// and read back through the host's codecs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/formats/formats.h"

namespace fxgimptest {

namespace formats = host::formats;

// The files the build lists, separated by '|'.
inline std::vector<std::string> split_list(const std::string &list)
{
    std::vector<std::string> items;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, '|'))
        if (!item.empty())
            items.push_back(item);
    return items;
}

inline std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

inline std::string make_temp_dir(const char *what)
{
    std::string pattern = std::string(::testing::TempDir()) + "/" + what + "-XXXXXX";
    char *made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An image as the codecs see it: rows of pixels, and of alpha when it has it
// (16-bit and float samples in the machine's byte order).
struct Image {
    formats::ImageInfo info;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> alpha;
};

inline bool write_image(const std::string &path, const Image &image)
{
    auto writer = formats::create_image(path, path, image.info);
    if (!writer)
        return false;
    const size_t row = formats::pixel_row_bytes(image.info);
    const size_t alpha_row = formats::alpha_row_bytes(image.info);
    for (int32_t y = 0; y < image.info.height; ++y)
        if (!writer.value()->write_row(image.pixels.data() + y * row,
                                       image.info.has_alpha ? image.alpha.data() + y * alpha_row : nullptr))
            return false;
    return writer.value()->finish().ok();
}

// The image in the file, or an error message in `error`.
inline Image read_image(const std::string &path, std::string &error)
{
    Image image;
    auto reader = formats::open_image(path);
    if (!reader) {
        error = reader.error().message;
        return image;
    }
    image.info = reader.value()->info();
    const size_t row = formats::pixel_row_bytes(image.info);
    const size_t alpha_row = formats::alpha_row_bytes(image.info);
    image.pixels.resize(row * image.info.height);
    image.alpha.resize(alpha_row * image.info.height);
    for (int32_t y = 0; y < image.info.height; ++y)
        if (host::Result<void> read = reader.value()->read_row(
                image.pixels.data() + y * row, image.info.has_alpha ? image.alpha.data() + y * alpha_row : nullptr);
            !read) {
            error = read.error().message;
            return image;
        }
    return image;
}

} // namespace fxgimptest
