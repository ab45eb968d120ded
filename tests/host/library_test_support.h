// Files made with the image libraries directly, for what the codecs do not
// write themselves: interlaced PNG, a PNG header over no data, progressive
// JPEG.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdio> // before jpeglib.h, which needs FILE and size_t
#include <jpeglib.h>
#include <string>
#include <vector>

#include "formats_test_support.h"

namespace host::formats::testing {

// Writes an 8-bit grey image (rows of width bytes) as an interlaced PNG.
inline bool write_interlaced_grey_png(const std::string &path, const Image &image)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (const auto &row : image.rows) {
        rows.push_back(const_cast<png_bytep>(row.data()));
    }
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.info.width), static_cast<png_uint_32>(image.info.height),
                     8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Writes 16-bit samples (each row width x channels values) as a PNG of the
// given colour type (grey, RGB, or either with alpha), interlaced (Adam7)
// when asked.
inline bool write_16_bit_png(const std::string &path, int width, int colour_type,
                             const std::vector<std::vector<uint16_t>> &samples, bool interlaced = false)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto &row : samples) {
        std::vector<uint8_t> big_endian;
        for (uint16_t value : row) {
            big_endian.insert(big_endian.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        }
        bytes.push_back(std::move(big_endian));
    }
    std::vector<png_bytep> rows;
    for (auto &row : bytes) {
        rows.push_back(row.data());
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows.size()), 16, colour_type,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Writes a PNG header for the given size followed by a few bytes of image
// data, far too few for the image.
inline bool write_png_header_only(const std::string &path, png_uint_32 width, png_uint_32 height, int colour_type,
                                  bool interlaced)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    static const png_byte idat_name[5] = "IDAT";
    static const png_byte data[5] = {0x78, 0x9C, 0x01, 0x02, 0x03};
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_chunk(png, idat_name, data, sizeof data);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Writes an RGB image as a progressive JPEG (libjpeg's default errors exit
// the test on failure, which cannot happen here short of a full disk).
inline bool write_progressive_jpeg(const std::string &path, const Image &image)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    jpeg_stdio_dest(&compress, file);
    compress.image_width = static_cast<JDIMENSION>(image.info.width);
    compress.image_height = static_cast<JDIMENSION>(image.info.height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_simple_progression(&compress);
    jpeg_start_compress(&compress, TRUE);
    for (const auto &row : image.rows) {
        JSAMPROW pointer = const_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&compress, &pointer, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    return std::fclose(file) == 0;
}

} // namespace host::formats::testing
