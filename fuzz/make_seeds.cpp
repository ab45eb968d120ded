// Writes a small seed corpus for fuzz_image_readers into the directory
// named on the command line: one tiny image of every kind the writers make,
// with and without transparency, plus an interlaced PNG (8 and 16 bits), a
// tiled TIFF, a packed-palette TIFF, a 16-bit TIFF with alpha and a
// progressive JPEG, an interlaced animated GIF and an animated WebP made with
// the libraries directly, which the writers never produce, and PNM files of
// other maxvals and in plain text.
#include "formats.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using host::formats::ImageInfo;
using host::formats::PixelType;

// Makes one seed through the program's own writer: describe an 11 x 6 image, create the writer,
// send six computed rows, then finish. The first step that fails prints its message to stderr and
// returns false.
bool write_with_codecs(const std::string &path, PixelType type, bool has_alpha, bool transparency = false)
{
    ImageInfo info;
    info.type = type;
    info.width = 11;
    info.height = 6;
    info.has_alpha = has_alpha;
    // Metadata too, so that its readers are fuzzed (each format keeps
    // what it holds).
    info.metadata.orientation = 6;
    info.metadata.x_resolution = 300;
    info.metadata.y_resolution = 300;
    info.metadata.resolution_unit = host::formats::Metadata::Unit::Inch;
    info.metadata.texts = {{"Comment", "seed"}};
    if (type == PixelType::Indexed) {
        info.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    }
    // Indexed images carry transparency as one alpha value per palette entry, so this list has
    // five values like the palette above. Any other type gets a single colour key instead.
    if (transparency && type == PixelType::Indexed) {
        info.palette_alpha = {0, 128, 255, 255, 255};
    } else if (transparency) {
        info.colour_key = host::formats::PaletteEntry{37, 74, 111};
    }
    // The file name itself is the switch here: a seed gets associated alpha only if it has alpha
    // and its name ends this way. Renaming such a seed in the table in main changes what is
    // written.
    if (has_alpha && path.ends_with("_associated.tif")) {
        info.alpha_kind = host::formats::AlphaKind::Associated;
    }
    auto writer = host::formats::create_image(path, path, info);
    if (!writer.ok()) {
        std::fprintf(stderr, "%s\n", writer.error().message.c_str());
        return false;
    }
    std::vector<uint8_t> row(host::formats::row_bytes(type, info.width));
    // Allocated even for images without alpha; write_row then gets a null pointer instead of this
    // buffer.
    std::vector<uint8_t> alpha(static_cast<size_t>(info.width));
    for (int32_t y = 0; y < info.height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            // Indexed bytes stay within 0 to 4, because the palette has five entries. Other types
            // take a ramp that wraps at 256: in row 0, byte 6 is 222 and byte 7 is 259 - 256 = 3.
            row[i] = static_cast<uint8_t>(type == PixelType::Indexed ? (i + y) % 5 : i * 37 + y * 11);
        }
        for (size_t x = 0; x < alpha.size(); ++x) {
            // With 11 pixels alpha runs from 0 to 200 in steps of 20, the same in each row.
            alpha[x] = static_cast<uint8_t>(x * 20);
        }
        if (auto written = writer.value()->write_row(row.data(), has_alpha ? alpha.data() : nullptr); !written) {
            std::fprintf(stderr, "%s\n", written.error().message.c_str());
            return false;
        }
    }
    // Errors may surface only when the file is completed, so the seed counts as written only after
    // this succeeds.
    if (auto finished = writer.value()->finish(); !finished) {
        std::fprintf(stderr, "%s\n", finished.error().message.c_str());
        return false;
    }
    return true;
}

// Writes a 9 x 9 RGBA picture with Adam7 interlacing directly through libpng. The whole picture is
// built in memory first, since interlacing goes over the rows in several passes. The bit depth
// must be 8 or 16 for the row size below to fit.
bool write_interlaced_png(const std::string &path, int bit_depth)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Nine pixels of four samples: 36 bytes a row at 8 bits, 72 at 16 bits.
    const size_t row_bytes = 9 * 4 * static_cast<size_t>(bit_depth / 8);
    std::vector<uint8_t> pixels(9 * row_bytes);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    // png_write_image takes an array of row pointers. They point into pixels, which must not be
    // resized from here on.
    std::vector<png_bytep> rows;
    for (size_t y = 0; y < 9; ++y) {
        rows.push_back(pixels.data() + y * row_bytes);
    }
    // Set after setjmp and read after a possible longjmp, so it must be volatile to have a defined
    // value then.
    volatile bool ok = false;
    // The first return is 0 and runs the writing; a libpng error jumps back here with another
    // value and falls through to the cleanup with ok still false. The vectors are created before
    // this point, so the jump passes over no destructor. Keep objects with destructors out of this
    // block.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, 9, 9, bit_depth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even when libpng failed.
    return std::fclose(file) == 0 && ok;
}

// Writes a 20 x 20 single-sample TIFF in one of two layouts: 8-bit grey in PackBits tiles, or
// 4-bit palette indices in uncompressed strips of four rows. Each step runs only while ok holds,
// so the first failure skips the rest up to the close.
bool write_tiff(const std::string &path, bool tiled)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        return false;
    }
    const uint32_t size = 20;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, size) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, size) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (tiled) {
        ok = ok && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
             TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16) && TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // A tile is handed over at full size even where it overhangs the image. Tiles start at 0
        // and 16 in both directions, so four are written, and those at 16 have only 4 columns or
        // rows inside the 20 x 20 image.
        std::vector<uint8_t> tile(16 * 16);
        for (uint32_t y = 0; ok && y < size; y += 16) {
            for (uint32_t x = 0; ok && x < size; x += 16) {
                for (size_t i = 0; i < tile.size(); ++i) {
                    // Adding the tile's origin makes the tiles differ: the one at (0, 0) starts
                    // with 0, the one at (16, 16) with 32.
                    tile[i] = static_cast<uint8_t>(i + x + y);
                }
                ok = TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) >= 0;
            }
        }
    } else {
        // A 4-bit palette needs 2^4 = 16 entries for each of red, green and blue. They lie one
        // after another here, which is why the colour map is set with offsets 0, 16 and 32. The
        // largest value, 47 x 1300 = 61100, still fits in 16 bits.
        std::vector<uint16_t> map(16 * 3);
        for (size_t i = 0; i < map.size(); ++i) {
            map[i] = static_cast<uint16_t>(i * 1300);
        }
        ok = ok && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 4) &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 16, map.data() + 32) &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
        // Two 4-bit pixels share a byte, so 20 pixels take 10 bytes.
        std::vector<uint8_t> row(size / 2);
        for (uint32_t y = 0; ok && y < size; ++y) {
            for (size_t i = 0; i < row.size(); ++i) {
                // Multiplying by 17 puts i in both halves of the byte, and y then shifts it: byte
                // 1 is 0x11 (pixels 1, 1) in row 0 and 0x12 (pixels 1, 2) in row 1.
                row[i] = static_cast<uint8_t>(i * 17 + y);
            }
            ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
        }
    }
    // Closing also releases the handle, so it is reached after a failed step too.
    TIFFClose(tiff);
    return ok;
}

// 16-bit RGB with an associated alpha sample.
bool write_wide_tiff(const std::string &path)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        return false;
    }
    const uint32_t width = 7;
    // Four samples per pixel with an RGB photometric leave one extra sample, and this one-element
    // list says what it is. Its length must match the count passed with the tag.
    const uint16_t extra[1] = {EXTRASAMPLE_ASSOCALPHA};
    // Five rows at two rows per strip give strips of 2, 2 and 1 rows, so the last one is short.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 5) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint16_t> row(width * 4);
    for (uint32_t y = 0; ok && y < 5; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            // 4099 is 0x1003, so both bytes of a sample vary. The cast wraps at 65536: in row 0,
            // sample 16 is 65584 - 65536 = 48.
            row[i] = static_cast<uint16_t>(i * 4099 + y * 777);
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// A string literal's bytes, zero bytes included, without the final one.
template <size_t N> std::string literal(const char (&text)[N]) { return std::string(text, N - 1); }

// Writes the bytes unchanged: binary mode prevents newline translation, and the length comes from
// the string, so zero bytes do not end the output.
bool write_text(const std::string &path, const std::string &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first so that it also happens after a short write.
    return std::fclose(file) == 0 && written;
}

// Writes a 17 x 9 RGB JPEG with libjpeg. The standard error handler ends the process on a fatal
// library error, so false comes back only when the file cannot be opened or closed.
bool write_progressive_jpeg(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The handler must be in place before jpeg_create_compress, which can already report an error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    // Both sizes are one more than a multiple of 8, so the blocks at the right and bottom edges
    // are only partly covered by the image.
    info.image_width = 17;
    info.image_height = 9;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before. The progressive scan
    // script is set after them and before compression starts.
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(17 * 3);
    // The library advances next_scanline with each row written; nothing else moves this loop on.
    while (info.next_scanline < info.image_height) {
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>(i * 5 + info.next_scanline * 9);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

} // namespace

// Two interlaced frames of 7 x 10 on an 8 x 12 screen, a transparent entry,
// a comment.
bool write_animated_gif(const std::string &path)
{
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) {
        return false;
    }
    // Selects GIF89a, the version that has the extensions used below. It must come before the
    // screen descriptor, because the header is written with that.
    EGifSetGifVersion(gif, true);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    bool ok = EGifPutScreenDesc(gif, 8, 12, 8, 0, map) == GIF_OK && EGifPutComment(gif, "seed") == GIF_OK;
    // The library keeps its own copy of the colour map, so this one can be freed whether or not
    // the call succeeded.
    GifFreeMapObject(map);
    for (int frame = 0; frame < 2 && ok; ++frame) {
        // One control block goes before each image descriptor and applies to that image: entry 2
        // is transparent, and the delay of 10 hundredths is a tenth of a second.
        GraphicsControlBlock control{};
        control.TransparentColor = 2;
        control.DelayTime = 10;
        GifByteType extension[4];
        const size_t bytes = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(bytes), extension) == GIF_OK &&
             EGifPutImageDesc(gif, 1, 2, 7, 10, true, nullptr) == GIF_OK;
        // For an interlaced image, lines are stored in the order they are sent, so y counts stored
        // lines, not screen rows. A decoder places these ten at rows 0, 8, 4, 2, 6, 1, 3, 5, 7 and
        // 9.
        for (int y = 0; y < 10 && ok; ++y) {
            GifPixelType row[7];
            for (int x = 0; x < 7; ++x) {
                // Modulo 4 keeps each index inside the four-entry colour map, and adding the frame
                // number makes the second frame differ from the first.
                row[x] = static_cast<GifPixelType>((x + y + frame) % 4);
            }
            ok = EGifPutLine(gif, row, 7) == GIF_OK;
        }
    }
    // The close is evaluated first because it must also run after a failed step.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// Two lossless frames on a 10 x 8 canvas, the first 4 x 4 at (2, 2).
bool write_animated_webp(const std::string &path)
{
    WebPMux *mux = WebPMuxNew();
    bool ok = mux != nullptr && WebPMuxSetCanvasSize(mux, 10, 8) == WEBP_MUX_OK;
    // Background colour 0 and loop count 0, which means repeating without end.
    const WebPMuxAnimParams params = {0, 0};
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (int frame = 0; frame < 2 && ok; ++frame) {
        const int width = frame == 0 ? 4 : 10;
        const int height = frame == 0 ? 4 : 8;
        std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4));
        for (size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(frame));
        }
        uint8_t *encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
        WebPMuxFrameInfo info{};
        info.bitstream = {encoded, size};
        // WebP stores frame offsets halved, so they have to be even.
        info.x_offset = frame == 0 ? 2 : 0;
        info.y_offset = frame == 0 ? 2 : 0;
        info.duration = 50;
        info.id = WEBP_CHUNK_ANMF;
        // An encoder failure gives size 0 and skips the push. The last argument, 1, makes the mux
        // copy the bitstream, which is why the encoder's buffer can be freed right after.
        ok = size > 0 && WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
        WebPFree(encoded);
    }
    // Starts empty so that WebPDataClear is valid even when assembly was never reached.
    WebPData assembled{};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    // The file is opened only when everything before succeeded, so a failure leaves no empty seed
    // behind. The assembled data has its own memory and outlives the mux deleted above.
    std::FILE *file = ok ? std::fopen(path.c_str(), "wb") : nullptr;
    ok = file != nullptr && std::fwrite(assembled.bytes, 1, assembled.size, file) == assembled.size;
    WebPDataClear(&assembled);
    return file != nullptr && std::fclose(file) == 0 && ok;
}

// Writes all seeds into the one directory named. Exits with 2 on wrong usage, 1 if a seed could
// not be written and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An existing directory is accepted; a real failure throws and ends the program.
    std::filesystem::create_directories(dir);
    struct Seed {
        const char *name;
        PixelType type;
        bool has_alpha;
        bool transparency = false;
    };
    const Seed seeds[] = {
        {"bilevel.pbm", PixelType::Bilevel, false},
        {"grey.pgm", PixelType::Grey, false},
        {"rgb.ppm", PixelType::Rgb, false},
        {"bilevel.pam", PixelType::Bilevel, false},
        {"cmyk.pam", PixelType::Cmyk, false},
        {"rgba.pam", PixelType::Rgb, true},
        {"bilevel.png", PixelType::Bilevel, false},
        {"grey_alpha.png", PixelType::Grey, true},
        {"indexed.png", PixelType::Indexed, false},
        {"rgb.png", PixelType::Rgb, false},
        {"bilevel.tif", PixelType::Bilevel, false},
        {"grey.tif", PixelType::Grey, false},
        {"indexed.tif", PixelType::Indexed, false},
        {"rgb.tif", PixelType::Rgb, false},
        {"cmyk.tif", PixelType::Cmyk, false},
        {"grey.jpg", PixelType::Grey, false},
        {"rgb.jpg", PixelType::Rgb, false},
        {"cmyk.jpg", PixelType::Cmyk, false},
        {"indexed_trns.png", PixelType::Indexed, false, true},
        {"rgb_key.png", PixelType::Rgb, false, true},
        {"grey_key.png", PixelType::Grey, false, true},
        {"rgba.tif", PixelType::Rgb, true},
        {"grey_alpha_associated.tif", PixelType::Grey, true},
        {"indexed.gif", PixelType::Indexed, false},
        {"grey_key.gif", PixelType::Grey, false, true},
        {"rgb.webp", PixelType::Rgb, false},
        {"rgba.webp", PixelType::Rgb, true},
    };
    bool ok = true;
    for (const auto &seed : seeds) {
        // The call stands before ok in the condition, so an earlier failure does not stop later
        // seeds from being written. The calls below keep the same order.
        ok = write_with_codecs((dir / seed.name).string(), seed.type, seed.has_alpha, seed.transparency) && ok;
    }
    ok = write_interlaced_png((dir / "interlaced.png").string(), 8) && ok;
    ok = write_interlaced_png((dir / "interlaced16.png").string(), 16) && ok;
    ok = write_wide_tiff((dir / "rgba16.tif").string()) && ok;
    // Entries that contain zero bytes go through literal(), because a string built from a plain
    // character pointer would end at the first zero. Samples with a maxval above 255 take two
    // bytes, high byte first: wide.pgm has 3 x 2 samples in 12 bytes, the first being 0x0080 =
    // 128.
    const struct {
        const char *name;
        std::string bytes;
    } texts[] = {
        {"plain.pbm", "P1\n# plain\n5 3\n10110\n0 1 0 1 1\n11111\n"},
        {"plain.pgm", "P2\n4 2\n1023\n0 1 512 1023\n# between\n7 8 9 10\n"},
        {"plain.ppm", "P3\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11 12\n"},
        {"wide.pgm", literal("P5\n3 2\n65535\n\x00\x80\x00\x81\xff\xff\x12\x34\x80\x00\x7f\xff")},
        {"maxval1023.ppm", literal("P6\n2 1\n1023\n\x03\xff\x00\x00\x02\x00\x00\x03\x01\x00\x03\xfe")},
        {"wide_alpha.pam", literal("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
                                   "\x80\x00\x00\x81\xff\xff\x12\x34")},
    };
    for (const auto &text : texts) {
        ok = write_text((dir / text.name).string(), text.bytes) && ok;
    }
    ok = write_tiff((dir / "tiled.tif").string(), true) && ok;
    ok = write_tiff((dir / "palette4.tif").string(), false) && ok;
    ok = write_progressive_jpeg((dir / "progressive.jpg").string()) && ok;
    ok = write_animated_gif((dir / "animated.gif").string()) && ok;
    ok = write_animated_webp((dir / "animated.webp").string()) && ok;
    return ok ? 0 : 1;
}
