// GIF: round trips through the codec, files made with giflib directly
// (interlaced, frames off the screen's corner, animations, comments, local
// colour tables), hostile headers built byte by byte, and fxhost run on a
// GIF against the same run on a PNG of the same pixels.
#include "formats_test_support.h"
#include "fxhost_process.h"

#include <gif_lib.h>

#include <array>
#include <cstdlib>

namespace host::formats::testing {
namespace {

// Tests GIF reading and writing with files from three sources: images written by the codec, files
// that write_raw_gif builds with giflib from a GifLayout and its GifFrames, and bytes put together
// by crafted_gif. The helpers colours_of and placed work out the pixels to expect, so that a
// result can be compared even when its palette or size differs from what was written. Still images
// are read here by read_image, in two tests also by read_image_whole, and animations by
// read_images, which gives one composed image per frame. Tests reuse one file name across their
// cases, so a file has to be read before the next case overwrites it. The last test runs the
// fxhost program and compares its GIF results with its PNG result.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::vector<GifColorType> local; // none: the global table
    // Together with disposal and delay_cs this decides whether a graphics control block is
    // written: with all three at their defaults the frame has none.
    int transparent = NO_TRANSPARENT_COLOR;
    // Must hold width x height values, since write_raw_gif cuts rows out of it without checking
    // the length.
    std::vector<uint8_t> indices; // width x height, top to bottom
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay_cs = 0; // hundredths of a second
};

// The tests fill this by position, as in {5, 19, colour_table(8), 0, {}, {interlaced}}, so
// changing the order of the members changes what those lists mean.
struct GifLayout {
    int screen_width = 0;
    int screen_height = 0;
    // giflib makes no colour map for a count that is not a power of two, so such a table would be
    // missing from the file.
    std::vector<GifColorType> global; // a power of two entries, or none
    // An index into the global table, and the colour expected where the first frame leaves the
    // screen uncovered, unless that frame has a transparent colour.
    int background = 0;
    std::vector<std::string> comments;
    std::vector<GifFrame> frames;
};

// A table of `count` (a power of two) distinct colours.
std::vector<GifColorType> colour_table(int count, int seed = 0)
{
    std::vector<GifColorType> colours;
    for (int i = 0; i < count; ++i) {
        // The casts wrap at 256, but green is 255 - i and so differs for all counts up to 256. The
        // seed shifts red alone: entry 2 is (14, 253, 56) with seed 0 and (23, 253, 56) with seed
        // 9. Tables with these two seeds therefore have no colour in common.
        colours.push_back({static_cast<GifByteType>(i * 7 + seed), static_cast<GifByteType>(255 - i),
                           static_cast<GifByteType>(i * 3 + 50)});
    }
    return colours;
}

std::vector<uint8_t> indices(int width, int height, int modulo, int seed = 0)
{
    std::vector<uint8_t> values(static_cast<size_t>(width * height));
    for (size_t i = 0; i < values.size(); ++i) {
        // With modulo 4 and seed 0 this gives 0, 1, 2 and then (15 + 1) % 4 = 0 again. Three
        // pixels add 16, so for a modulo of 4, 8 or 16 the pattern repeats every three pixels, and
        // neighbouring rows differ when the width is not a multiple of three.
        values[i] = static_cast<uint8_t>((i * 5 + i / 3 + static_cast<size_t>(seed)) % static_cast<size_t>(modulo));
    }
    return values;
}

// Writes `layout` with giflib, with a loop block when `loop_count` is
// given; returns false if giflib failed.
bool write_raw_gif(const std::string &path, const GifLayout &layout, std::optional<uint16_t> loop_count = {})
{
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) {
        return false;
    }
    // Has to come before the screen descriptor, because the version is written with it. The
    // extension blocks used below belong to GIF89a.
    EGifSetGifVersion(gif, true);
    const auto make_map = [](const std::vector<GifColorType> &colours) {
        // An empty table becomes a null map, which giflib takes to mean that the file or frame has
        // no table there.
        return colours.empty() ? nullptr : GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    };
    ColorMapObject *global = make_map(layout.global);
    bool ok = EGifPutScreenDesc(gif, layout.screen_width, layout.screen_height, 8, layout.background, global) == GIF_OK;
    // giflib keeps its own copy of the map, so this one is freed at once, whether or not the call
    // succeeded. Freeing a null map does nothing.
    GifFreeMapObject(global);
    if (loop_count) {
        // The loop count is stored low byte first after a block number of 1, so a count of 2 gives
        // {1, 2, 0}.
        const GifByteType count[3] = {1, static_cast<GifByteType>(*loop_count & 0xff),
                                      static_cast<GifByteType>(*loop_count >> 8)};
        // After a failure the ok && in front skips the remaining giflib calls, while the function
        // still runs to its end to free the maps and close the file.
        ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, count) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const std::string &comment : layout.comments) {
        ok = ok && EGifPutComment(gif, comment.c_str()) == GIF_OK;
    }
    for (const GifFrame &frame : layout.frames) {
        // The control block applies to the image that follows it, so it has to be written before
        // the image descriptor.
        if (frame.transparent != NO_TRANSPARENT_COLOR || frame.disposal != DISPOSAL_UNSPECIFIED ||
            frame.delay_cs != 0) {
            // Zeroed first, so the field not set below, the wait for user input, stays off.
            GraphicsControlBlock control{};
            control.TransparentColor = frame.transparent;
            control.DisposalMode = frame.disposal;
            control.DelayTime = frame.delay_cs;
            GifByteType extension[4];
            const size_t bytes = EGifGCBToExtension(&control, extension);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(bytes), extension) == GIF_OK;
        }
        ColorMapObject *local = make_map(frame.local);
        // giflib drops the frame before's own table without freeing it when
        // a frame has none.
        if (local == nullptr && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            // Cleared after the free because EGifCloseFile also frees the table this pointer
            // holds, and would do so a second time if the call below were skipped.
            gif->Image.ColorMap = nullptr;
        }
        ok = ok &&
             EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local) == GIF_OK;
        // The descriptor call has made its own copy by now, as with the global table.
        GifFreeMapObject(local);
        // An interlaced frame's rows go in the file pass by pass.
        std::vector<int> order;
        if (frame.interlaced) {
            // Offsets and steps of the four passes. For 19 rows they give 0, 8, 16, then 4, 12,
            // then 2, 6, 10, 14, 18, then the nine odd rows, so each row is listed exactly once.
            for (const auto &[offset, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = offset; y < frame.height; y += step) {
                    order.push_back(y);
                }
            }
        } else {
            for (int y = 0; y < frame.height; ++y) {
                order.push_back(y);
            }
        }
        for (int y : order) {
            // A copy, because EGifPutLine takes a writable pointer and masks the pixels in place.
            // y is a row of the picture, so the indices stay in top to bottom order and only the
            // order of writing changes.
            std::vector<GifPixelType> row(frame.indices.begin() + y * frame.width,
                                          frame.indices.begin() + (y + 1) * frame.width);
            ok = ok && EGifPutLine(gif, row.data(), frame.width) == GIF_OK;
        }
    }
    // The close is on the left of the && so that it happens even when an earlier step failed. A
    // failure to close counts as well.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// The colour of each pixel, whatever the pixel type.
std::vector<PaletteEntry> colours_of(const Image &image)
{
    std::vector<PaletteEntry> colours;
    for (const auto &row : image.rows) {
        for (int32_t x = 0; x < image.info.width; ++x) {
            switch (image.info.type) {
            case PixelType::Bilevel: {
                // The leftmost pixel is the highest bit: pixel 9 is bit 6 of byte 1. A set bit is
                // white.
                const uint8_t level = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                colours.push_back({level, level, level});
                break;
            }
            case PixelType::Grey: colours.push_back({row[x], row[x], row[x]}); break;
            // at() throws for an index beyond the palette, so a bad index cannot pass as some
            // colour.
            case PixelType::Indexed: colours.push_back(image.info.palette.at(row[x])); break;
            // ADD_FAILURE marks the test as failed but does not leave the function, hence the
            // return with what has been gathered so far.
            default: ADD_FAILURE() << "unexpected pixel type"; return colours;
            }
        }
    }
    return colours;
}

// A case gives what is written and what the reader should find. Grey and bilevel images have a
// palette_size of 0 because they bring no palette, yet they come back indexed, with tables of 256
// and 2 entries.
struct RoundTrip {
    const char *label;
    PixelType type;
    int32_t width;
    int32_t height;
    size_t palette_size;
    int transparent;                        // the one transparent palette entry, or -1
    std::optional<PaletteEntry> colour_key; // grey or bilevel
    // Five entries come back as 8 and 200 as 256, because the size of a GIF table is stored as a
    // power of two.
    size_t file_palette_size;               // the table read back: a power of two
};

TEST(FormatsGif, RoundTripsKeepEveryPixelAndTheTransparentEntry)
{
    const RoundTrip cases[] = {
        {"grey", PixelType::Grey, 17, 5, 0, -1, std::nullopt, 256},
        {"bilevel, odd width", PixelType::Bilevel, 13, 7, 0, -1, std::nullopt, 2},
        {"indexed 2", PixelType::Indexed, 9, 4, 2, -1, std::nullopt, 2},
        {"indexed 5, one pixel", PixelType::Indexed, 1, 1, 5, -1, std::nullopt, 8},
        {"indexed 200", PixelType::Indexed, 30, 4, 200, -1, std::nullopt, 256},
        {"indexed 256, odd size", PixelType::Indexed, 255, 3, 256, -1, std::nullopt, 256},
        {"indexed 5, entry 2 transparent", PixelType::Indexed, 11, 6, 5, 2, std::nullopt, 8},
        {"indexed 16, entry 0 transparent", PixelType::Indexed, 3, 17, 16, 0, std::nullopt, 16},
        {"grey with a colour key", PixelType::Grey, 8, 8, 0, -1, PaletteEntry{40, 40, 40}, 256},
        {"bilevel with white as key", PixelType::Bilevel, 10, 3, 0, -1, PaletteEntry{255, 255, 255}, 2},
    };
    TempDirectory dir;
    for (const RoundTrip &test : cases) {
        Image written = make_image(test.type, test.width, test.height, false, test.palette_size);
        if (test.transparent >= 0) {
            // Starts from fully opaque and clears one entry, the only form of palette transparency
            // the GIF writer accepts.
            written.info.palette_alpha.assign(test.palette_size, 255);
            written.info.palette_alpha[static_cast<size_t>(test.transparent)] = 0;
        }
        written.info.colour_key = test.colour_key;
        const std::string path = dir.path("round.gif");
        auto write_error = write_image(path, written);
        ASSERT_FALSE(write_error) << test.label << ": " << write_error->message;
        // Both ways of reading must give the same result, so they go through the same checks. Both
        // reads finish before the loop starts.
        for (const auto &read : {read_image(path), read_image_whole(path)}) {
            ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
            const ImageInfo &info = read.value().info;
            EXPECT_EQ(info.type, PixelType::Indexed) << test.label;
            EXPECT_EQ(info.width, test.width) << test.label;
            EXPECT_EQ(info.height, test.height) << test.label;
            EXPECT_FALSE(info.has_alpha) << test.label;
            EXPECT_TRUE(info.conversions.empty()) << test.label;
            ASSERT_EQ(info.palette.size(), test.file_palette_size) << test.label;
            // Compares colours because the types may differ: a grey or bilevel image has become an
            // indexed one, and a small palette may have grown.
            EXPECT_EQ(colours_of(read.value()), colours_of(written)) << test.label;
            // For indexed input the indices themselves must survive too, not just the colours they
            // stand for. Bilevel rows could not be compared this way, being packed eight pixels to
            // a byte.
            if (test.type == PixelType::Indexed) {
                EXPECT_EQ(read.value().rows, written.rows) << test.label;
            }
            // The transparent entry: the palette's, or the key's level.
            int transparent = test.transparent;
            if (test.colour_key) {
                // Grey levels are their own indices, so key 40 is entry 40. Bilevel has two
                // entries, and white gives 255 / 255 = 1.
                transparent = test.type == PixelType::Bilevel ? test.colour_key->r / 255 : test.colour_key->r;
            }
            if (transparent < 0) {
                EXPECT_TRUE(info.palette_alpha.empty()) << test.label;
            } else {
                // The list covers the whole table as read back, added entries included: for five
                // colours with entry 2 transparent it is 255, 255, 0 and then five times 255.
                std::vector<uint8_t> expected(test.file_palette_size, 255);
                expected[static_cast<size_t>(transparent)] = 0;
                EXPECT_EQ(info.palette_alpha, expected) << test.label;
            }
        }
    }
}

TEST(FormatsGif, CommentsComeBackAsTexts)
{
    TempDirectory dir;
    Image image = make_image(PixelType::Indexed, 6, 4);
    // Longer than one 255-byte block, and with a zero byte inside.
    const std::string long_comment = std::string(600, 'c') + std::string(1, '\0') + "end";
    // The second text is 604 bytes and needs three sub-blocks, of 255, 255 and 94 bytes. It also
    // shows that its length is kept without relying on a zero at the end.
    image.info.metadata.texts = {{"Comment", "made by a test"}, {"Description", long_comment}};
    ASSERT_FALSE(write_image(dir.path("c.gif"), image));
    auto read = read_image(dir.path("c.gif"));
    ASSERT_TRUE(read.ok()) << read.error().message;
    const auto &texts = read.value().info.metadata.texts;
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (Metadata::Text{"Comment", "made by a test"}));
    // A GIF comment has no field for a key, so the text written as Description comes back under
    // Comment.
    EXPECT_EQ(texts[1], (Metadata::Text{"Comment", long_comment}));
}

// The expected pixels are written out as indices, so a case checks where the frame lands and what
// fills the space around it, besides its colours.
struct GifReadCase {
    const char *label;
    GifLayout layout;
    int32_t width; // the image read: the screen, grown to hold the frame
    int32_t height;
    std::vector<uint8_t> pixels; // width x height indices
    std::vector<GifColorType> palette;
    // The one entry expected to be transparent, or -1 when the image should have no opacities at
    // all.
    int transparent;
    int32_t frames; // the images the file holds (the first is checked)
};

// A frame's indices placed on a screen filled with `fill`.
std::vector<uint8_t> placed(const GifFrame &frame, int32_t width, int32_t height, uint8_t fill)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height), fill);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The frame at (3, 2) on a screen 10 wide starts at index 2 * 10 + 3 = 23. There is no
            // clipping, so the width and height given must already hold the whole frame.
            pixels[static_cast<size_t>((frame.top + y) * width + frame.left + x)] =
                frame.indices[static_cast<size_t>(y * frame.width + x)];
        }
    }
    return pixels;
}

TEST(FormatsGif, ReadsFilesMadeWithGiflib)
{
    const auto frame = [](int left, int top, int width, int height, int modulo, int seed = 0) {
        GifFrame f;
        f.left = left;
        f.top = top;
        f.width = width;
        f.height = height;
        f.indices = indices(width, height, modulo, seed);
        return f;
    };
    // Nineteen rows give all four interlace passes something to do, and with a width of 5 a row
    // differs from its neighbours, so misplaced rows show up.
    GifFrame interlaced = frame(0, 0, 5, 19, 8);
    interlaced.interlaced = true;
    const GifFrame corner = frame(3, 2, 4, 3, 4);
    // The same pixels as the frame before with a transparent colour added, so the two cases differ
    // only in what is expected around the frame: the background entry 2 or the transparent entry
    // 3.
    GifFrame corner_transparent = corner;
    corner_transparent.transparent = 3;
    GifFrame interlaced_corner = frame(2, 5, 6, 11, 4);
    interlaced_corner.interlaced = true;
    // Reaches to 4 + 6 = 10 across and 1 + 6 = 7 down on a screen of 6 x 5, so the image read has
    // to be 10 x 7.
    const GifFrame beyond = frame(4, 1, 6, 6, 4);
    GifFrame local = frame(0, 0, 7, 3, 16);
    local.local = colour_table(16, 9);
    GifFrame second = frame(0, 0, 8, 6, 4, 1);
    second.transparent = 1; // the second frame's transparency is not the first's
    const GifFrame first = frame(0, 0, 8, 6, 4);

    const std::vector<GifReadCase> cases = {
        {"interlaced, every pass",
         {5, 19, colour_table(8), 0, {}, {interlaced}},
         5,
         19,
         interlaced.indices,
         colour_table(8),
         -1,
         1},
        {"frame inside the screen: background around it",
         {10, 8, colour_table(4), 2, {}, {corner}},
         10,
         8,
         placed(corner, 10, 8, 2),
         colour_table(4),
         -1,
         1},
        {"frame inside the screen: transparent around it",
         {10, 8, colour_table(4), 2, {}, {corner_transparent}},
         10,
         8,
         placed(corner, 10, 8, 3),
         colour_table(4),
         3,
         1},
        {"interlaced frame inside the screen",
         {9, 20, colour_table(4), 1, {}, {interlaced_corner}},
         9,
         20,
         placed(interlaced_corner, 9, 20, 1),
         colour_table(4),
         -1,
         1},
        {"frame beyond the screen: the image grows",
         {6, 5, colour_table(4), 0, {}, {beyond}},
         10,
         7,
         placed(beyond, 10, 7, 0),
         colour_table(4),
         -1,
         1},
        {"local colour table",
         {7, 3, colour_table(4), 0, {}, {local}},
         7,
         3,
         local.indices,
         colour_table(16, 9),
         -1,
         1},
        {"animation: the first frame",
         {8, 6, colour_table(4), 0, {"a comment"}, {first, second, second}},
         8,
         6,
         first.indices,
         colour_table(4),
         -1,
         3},
    };
    TempDirectory dir;
    for (const GifReadCase &test : cases) {
        const std::string path = dir.path("made.gif");
        ASSERT_TRUE(write_raw_gif(path, test.layout)) << test.label;
        for (const auto &read : {read_image(path), read_image_whole(path)}) {
            ASSERT_TRUE(read.ok()) << test.label << ": " << read.error().message;
            const ImageInfo &info = read.value().info;
            EXPECT_EQ(info.type, PixelType::Indexed) << test.label;
            // Stops on a wrong size, as the flat lists of pixels compared below have no row
            // boundaries that would explain the difference.
            ASSERT_EQ(info.width, test.width) << test.label;
            ASSERT_EQ(info.height, test.height) << test.label;
            std::vector<uint8_t> pixels;
            for (const auto &row : read.value().rows) {
                pixels.insert(pixels.end(), row.begin(), row.end());
            }
            EXPECT_EQ(pixels, test.pixels) << test.label;
            ASSERT_EQ(info.palette.size(), test.palette.size()) << test.label;
            for (size_t i = 0; i < test.palette.size(); ++i) {
                EXPECT_EQ(info.palette[i],
                          (PaletteEntry{test.palette[i].Red, test.palette[i].Green, test.palette[i].Blue}))
                    << test.label << " entry " << i;
            }
            if (test.transparent < 0) {
                EXPECT_TRUE(info.palette_alpha.empty()) << test.label;
            } else {
                ASSERT_EQ(info.palette_alpha.size(), test.palette.size()) << test.label;
                EXPECT_EQ(info.palette_alpha[static_cast<size_t>(test.transparent)], 0) << test.label;
                // With one entry known to be 0, a count of size - 1 opaque entries shows that no
                // other entry is transparent.
                EXPECT_EQ(std::count(info.palette_alpha.begin(), info.palette_alpha.end(), 255),
                          static_cast<long>(test.palette.size()) - 1)
                    << test.label;
            }
            EXPECT_TRUE(info.conversions.empty()) << test.label;
            // The count covers all the images in the file although only the first was decoded, so
            // the animation case expects 3.
            EXPECT_EQ(info.page_count, test.frames) << test.label;
        }
    }
}

// An animation's frames come composed onto the whole canvas: a frame in a
// corner over the ones before, its transparent colour showing them, the
// frame before undone as its disposal says (left, back to the background,
// back to what was under it). Each frame is drawn as rows of letters, one
// per colour ('.' transparent).
struct ComposedCase {
    const char *label;
    GifLayout layout;
    std::vector<std::vector<std::string>> frames; // rows of letters, frame by frame
    // In milliseconds, while GifFrame has hundredths of a second: a delay_cs of 10 is 100 here.
    std::vector<int32_t> delays_ms;
    // Empty when the file has no loop block, which the reader must keep apart from a stored count.
    std::optional<uint16_t> loop_count;
};

TEST(FormatsGif, AnAnimationIsReadFrameByFrameComposedOnTheCanvas)
{
    // R G B W: indices 0 to 3 of the screen's table; the screen's
    // background is W.
    const std::vector<GifColorType> table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const auto frame = [](int left, int top, int width, int height, std::vector<uint8_t> pixels, int disposal,
                          int delay_cs, int transparent = NO_TRANSPARENT_COLOR) {
        GifFrame f;
        f.left = left, f.top = top, f.width = width, f.height = height;
        f.indices = std::move(pixels);
        f.disposal = disposal, f.delay_cs = delay_cs, f.transparent = transparent;
        return f;
    };
    const std::vector<uint8_t> all_red(24, 0);
    std::vector<uint8_t> red_with_a_hole = all_red;
    // Index 3 is W, so the corner pixel is plain white unless the frame names 3 as its transparent
    // colour, as the second case does.
    red_with_a_hole[0] = 3;
    // After this frame is shown, the red it covered has to come back, so no G may appear in the
    // third picture.
    GifFrame green = frame(1, 1, 3, 2, std::vector<uint8_t>(6, 1), DISPOSE_PREVIOUS, 20);
    // Blue and W, W transparent; interlaced, from a table of its own with
    // the colours in another order (B W R G).
    GifFrame blue = frame(2, 0, 2, 2, {0, 1, 1, 0}, DISPOSE_BACKGROUND, 30, 1);
    blue.local = {{0, 0, 255}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
    blue.interlaced = true;
    // Index 2 of the global table, which is blue. A reader that went on using the table of the
    // frame before would draw red here.
    const GifFrame corner = frame(4, 2, 2, 2, std::vector<uint8_t>(4, 2), DISPOSAL_UNSPECIFIED, 0);
    const std::vector<ComposedCase> cases = {
        {"background colour: the first frame has no transparent colour",
         {6, 4, table, 3, {}, {frame(0, 0, 6, 4, all_red, DISPOSE_DO_NOT, 10), green, blue, corner}},
         {{"RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR"},
          {"RRRRRR", "RGGGRR", "RGGGRR", "RRRRRR"},
          {"RRBRRR", "RRRBRR", "RRRRRR", "RRRRRR"},
          {"RRWWRR", "RRWWRR", "RRRRBB", "RRRRBB"}},
         {100, 200, 300, 0},
         uint16_t{2}},
        {"transparent background: the first frame has a transparent colour",
         {6, 4, table, 3, {}, {frame(0, 0, 6, 4, red_with_a_hole, DISPOSE_DO_NOT, 10, 3), green, blue, corner}},
         {{".RRRRR", "RRRRRR", "RRRRRR", "RRRRRR"},
          {".RRRRR", "RGGGRR", "RGGGRR", "RRRRRR"},
          {".RBRRR", "RRRBRR", "RRRRRR", "RRRRRR"},
          {".R..RR", "RR..RR", "RRRRBB", "RRRRBB"}},
         {100, 200, 300, 0},
         std::nullopt},
    };
    // In the same order as the colour table, because a letter is looked up by the position of its
    // colour there.
    const std::string letters = "RGBW";
    TempDirectory dir;
    for (const ComposedCase &test : cases) {
        const std::string path = dir.path("anim.gif");
        ASSERT_TRUE(write_raw_gif(path, test.layout, test.loop_count)) << test.label;
        Result<std::vector<Image>> read = read_images(path);
        ASSERT_TRUE(read) << test.label << ": " << read.error().message;
        ASSERT_EQ(read->size(), test.frames.size()) << test.label;
        for (size_t f = 0; f < read->size(); ++f) {
            const Image &image = read.value()[f];
            const std::string label = std::string(test.label) + ", frame " + std::to_string(f + 1);
            EXPECT_EQ(image.info.type, PixelType::Indexed) << label;
            EXPECT_EQ(image.info.page_count, 4) << label;
            ASSERT_TRUE(image.info.animation) << label;
            // The size of the list was checked against the expected frames above. Each case has as
            // many delays as frames, so this index is in range.
            EXPECT_EQ(image.info.animation->delay_ms, test.delays_ms[f]) << label;
            EXPECT_EQ(image.info.animation->loop_count, test.loop_count) << label;
            const std::vector<uint8_t> rgba = rgba_of(image);
            std::vector<std::string> got;
            for (int y = 0; y < image.info.height; ++y) {
                std::string row;
                for (int x = 0; x < image.info.width; ++x) {
                    const uint8_t *p = &rgba[static_cast<size_t>(4 * (y * image.info.width + x))];
                    // Looks the colour up by value, because the composed frames may have palettes
                    // in different orders.
                    const auto at = std::find_if(table.begin(), table.end(), [&](const GifColorType &c) {
                        return c.Red == p[0] && c.Green == p[1] && c.Blue == p[2];
                    });
                    // Transparency is tested first, so the colour stored under a transparent pixel
                    // does not matter. An unknown colour becomes a question mark, which matches no
                    // expected row.
                    row += p[3] == 0 ? '.' : at == table.end() ? '?' : letters[static_cast<size_t>(at - table.begin())];
                }
                got.push_back(row);
            }
            EXPECT_EQ(got, test.frames[f]) << label;
        }
        // The frames' own pixels keep their indices: the blue frame's
        // table is its palette.
        EXPECT_EQ(read.value()[2].info.palette[0], (PaletteEntry{0, 0, 255})) << test.label;
        EXPECT_EQ(read.value()[2].rows[0][2], 0) << test.label;
    }
}

// When the canvas shows colours beyond the frame's full table, the frame
// is given with the canvas's colours alone, and as RGB when more than 256
// colours show.
TEST(FormatsGif, AnAnimationsFramesBeyondOnePalette)
{
    const auto frame = [](int width, int height, std::vector<uint8_t> pixels, std::vector<GifColorType> local) {
        GifFrame f;
        f.width = width, f.height = height;
        f.indices = std::move(pixels);
        f.local = std::move(local);
        return f;
    };
    // The cast wraps at 256, so a count of 512 gives each index twice, in rows 0 to 7 and again in
    // rows 8 to 15 of a 32-wide frame.
    const auto counting = [](size_t count) {
        std::vector<uint8_t> values(count);
        for (size_t i = 0; i < count; ++i) {
            values[i] = static_cast<uint8_t>(i);
        }
        return values;
    };
    struct Case {
        const char *label;
        GifLayout layout;
        // In the first case the frame's table is full, but only three canvas colours and two new
        // ones show, so a palette of those will do. In the second the new row hides indices 0 to
        // 31 in row 0 only, and they still show in row 8, so 256 + 32 = 288 colours are visible.
        PixelType second_type;
    };
    // 32 x 16: the first frame shows all 256 colours of its table twice;
    // the second is two pixels, or a row, from 256 colours of its own.
    const std::vector<Case> cases = {
        {"a few colours: the canvas's colours alone",
         {32,
          16,
          colour_table(4),
          0,
          {},
          {frame(32, 16, indices(32, 16, 4), {}), frame(2, 1, {7, 9}, colour_table(256, 9))}},
         PixelType::Indexed},
        {"more than 256 colours: RGB",
         {32,
          16,
          colour_table(256),
          0,
          {},
          {frame(32, 16, counting(512), {}), frame(32, 1, counting(32), colour_table(256, 9))}},
         PixelType::Rgb},
    };
    TempDirectory dir;
    for (const Case &test : cases) {
        const std::string path = dir.path("anim.gif");
        ASSERT_TRUE(write_raw_gif(path, test.layout)) << test.label;
        Result<std::vector<Image>> read = read_images(path);
        ASSERT_TRUE(read) << test.label << ": " << read.error().message;
        ASSERT_EQ(read->size(), 2u) << test.label;
        const Image &second = read.value()[1];
        EXPECT_EQ(second.info.type, test.second_type) << test.label;
        // Neither frame has a transparent colour and the first covers the screen, so nothing may
        // come out transparent.
        EXPECT_FALSE(second.info.has_alpha) << test.label;
        // The first frame's colours where the second frame is not.
        std::vector<uint8_t> expected = rgba_of(read.value()[0]);
        const GifFrame &drawn = test.layout.frames[1];
        // The second frame is one row high and starts at the top left corner, so its pixel x is at
        // byte 4 * x of the expected picture. The rest stays as the first frame left it.
        for (int x = 0; x < drawn.width; ++x) {
            const GifColorType &colour = drawn.local[drawn.indices[static_cast<size_t>(x)]];
            std::copy_n(std::array<uint8_t, 4>{colour.Red, colour.Green, colour.Blue, 255}.begin(), 4,
                        expected.begin() + 4 * x);
        }
        // Compared as RGBA, so the same check serves for the indexed result and for the RGB one.
        EXPECT_EQ(rgba_of(second), expected) << test.label;
    }
}

TEST(FormatsGif, IndicesBeyondThePaletteAreRefused)
{
    TempDirectory dir;
    GifFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.indices = {0, 1, 0, 1, 1, 3, 0, 0}; // a 2-entry table codes 2 bits a pixel
    const std::string path = dir.path("beyond.gif");
    ASSERT_TRUE(write_raw_gif(path, {4, 2, colour_table(2), 0, {}, {frame}}));
    auto read = read_image(path);
    ASSERT_FALSE(read.ok());
    // The index 3 is the sixth value in a frame 4 wide, which puts it in the second row; the
    // message counts rows from 1.
    EXPECT_EQ(read.error().message, path + ": palette index 3 is beyond the 2-entry palette (row 2 of 2)");
}

// Header fields, little-endian as GIF stores them.
void put16(std::vector<uint8_t> &bytes, unsigned value)
{
    // 30000 is 0x7530 and is stored as 0x30, 0x75. Values above 65535 do not fit the field.
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// A GIF by hand: a screen with a 2-entry global table, then one frame whose
// descriptor says `width` x `height` and whose data is `data` (sub-blocks
// and terminator included).
std::vector<uint8_t> crafted_gif(unsigned screen_width, unsigned screen_height, unsigned width, unsigned height,
                                 const std::vector<uint8_t> &data, bool global_table = true)
{
    std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
    put16(bytes, screen_width);                  // logical screen width
    put16(bytes, screen_height);                 // logical screen height
    // The top bit says that a table follows. The low three bits are its size as a power of two
    // less one, so 0 means two entries, which must match the six bytes added below.
    bytes.push_back(global_table ? 0x80 : 0x00); // global table present, 2 entries
    bytes.push_back(0);                          // background colour index
    bytes.push_back(0);                          // pixel aspect: none given
    if (global_table) {
        bytes.insert(bytes.end(), {0, 0, 0, 255, 255, 255}); // black, white
    }
    bytes.push_back(0x2C); // image descriptor
    put16(bytes, 0);       // left
    put16(bytes, 0);       // top
    put16(bytes, width);   // width
    put16(bytes, height);  // height
    bytes.push_back(0);    // no local table, not interlaced
    // Makes 4 the clear code and 5 the end code, with codes of 3 bits to begin with. The data
    // passed in has to be coded for this size.
    bytes.push_back(2);    // LZW minimum code size
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0x3B); // trailer
    return bytes;
}

TEST(FormatsGif, HostileHeadersAreRefusedBeforeAnythingIsAllocated)
{
    // Clear code, one pixel, end code, in one sub-block.
    const std::vector<uint8_t> one_pixel = {2, 0x44, 0x01, 0};
    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The first case would fail on its data as well, so its message shows that the size limit is
    // tested before that. 30000 is within the limit, but 900000000 pixels cannot come from 2
    // bytes. The count of 2 leaves out the length byte and the terminator of the sub-block.
    const Case cases[] = {
        {"65535 x 65535 in 2 bytes of data", crafted_gif(65535, 65535, 65535, 65535, one_pixel),
         "the image has 65535 x 65535 pixels, larger than the interface allows (at most 32767 pixels a side)"},
        {"30000 x 30000 in 2 bytes of data", crafted_gif(30000, 30000, 30000, 30000, one_pixel),
         "the first frame declares 30000 x 30000 pixels, more than its 2 bytes of image data can hold"},
        {"a frame of no rows", crafted_gif(4, 4, 4, 0, one_pixel), "the first frame is empty (4 x 0 pixels)"},
        {"no colour table", crafted_gif(1, 1, 1, 1, one_pixel, false), "the first frame has no colour table"},
        {"a sub-block of 200 bytes holding 3", crafted_gif(1, 1, 1, 1, {200, 1, 2, 3}), "file is truncated"},
        {"no frame", {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, "the file holds no image"},
    };
    TempDirectory dir;
    for (const Case &test : cases) {
        const std::string path = dir.path("hostile.gif");
        write_file(path, test.bytes);
        auto read = read_image(path);
        ASSERT_FALSE(read.ok()) << test.label;
        // The whole message is compared, so a header refused for a different reason than the
        // intended one fails the test.
        EXPECT_EQ(read.error().message, path + ": " + test.message) << test.label;
    }
}

// fxhost on a GIF gives what it gives on a PNG of the same pixels: the
// same indices, palette and transparent entry, from a file or a pipe; of an
// animation, every frame runs and the first frame's result is the same.
TEST(FormatsGif, FxhostRunsAGifAsItRunsTheSamePng)
{
    TempDirectory dir;
    // Sixteen colours are a power of two already, so the GIF table needs no added entries and the
    // PNG and GIF inputs can have the same palette.
    Image image = make_image(PixelType::Indexed, 64, 48, false, 16);
    image.info.palette_alpha.assign(16, 255);
    image.info.palette_alpha[5] = 0;
    ASSERT_FALSE(write_image(dir.path("in.png"), image));
    ASSERT_FALSE(write_image(dir.path("in.gif"), image));
    // The global table is filled from the image's palette below, so the indices of the first frame
    // mean the same colours as in the two still files.
    GifLayout animation{64, 48, {}, 0, {}, {}};
    for (const PaletteEntry &entry : image.info.palette) {
        animation.global.push_back({entry.r, entry.g, entry.b});
    }
    for (int f = 0; f < 3; ++f) {
        GifFrame frame;
        frame.width = 64;
        frame.height = 48;
        frame.transparent = 5;
        // The first frame repeats the still image and is filled from its rows below. The later
        // ones get other pixels, so mixing up the frames would change the result that is compared.
        frame.indices = f == 0 ? std::vector<uint8_t>() : indices(64, 48, 16, f);
        if (f == 0) {
            for (const auto &row : image.rows) {
                frame.indices.insert(frame.indices.end(), row.begin(), row.end());
            }
        }
        animation.frames.push_back(frame);
    }
    ASSERT_TRUE(write_raw_gif(dir.path("anim.gif"), animation));

    const std::string options = " --rect 4,2,59,45 -q";
    const auto run = [&](const std::string &arguments) {
        const fxtest::FxhostRun result = fxtest::run_fxhost(arguments);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a lambda that returns one. The test goes on after a failed run, with the arguments
        // and error output in its log.
        EXPECT_EQ(result.status, 0) << arguments << "\n" << result.err;
        return result;
    };
    run("apply " + dir.path("in.png") + " " + dir.path("out.png") + options);
    run("apply " + dir.path("in.gif") + " " + dir.path("out.gif") + options);
    EXPECT_EQ(
        std::system(
            ("cat " + dir.path("in.gif") + " | " FXHOST_PATH " apply - " + dir.path("piped.gif") + options).c_str()),
        0);
    const fxtest::FxhostRun animated = run("apply " + dir.path("anim.gif") + " " + dir.path("anim_out.gif") + options);
    EXPECT_EQ(animated.err, "");
    Result<std::vector<Image>> frames = read_images(dir.path("anim_out.gif"));
    ASSERT_TRUE(frames) << frames.error().message;
    // All three frames have to be in the output, while the loop below compares only what
    // read_image gives for it, the first.
    EXPECT_EQ(frames->size(), 3u);

    auto expected = read_image(dir.path("out.png"));
    ASSERT_TRUE(expected.ok()) << expected.error().message;
    for (const char *name : {"out.gif", "piped.gif", "anim_out.gif"}) {
        auto got = read_image(dir.path(name));
        ASSERT_TRUE(got.ok()) << name << ": " << got.error().message;
        EXPECT_EQ(got.value().info.type, PixelType::Indexed) << name;
        // Equal rows mean equal indices, so the palette order must have been kept as well as the
        // colours.
        EXPECT_EQ(got.value().rows, expected.value().rows) << name;
        std::vector<PaletteEntry> palette = got.value().info.palette;
        std::vector<uint8_t> opacities = got.value().info.palette_alpha;
        // Brings both lists to the 16 entries of the source before comparing, as an output table
        // could be longer. Missing opacities would be filled with 0 and still fail, since the PNG
        // side has only entry 5 transparent.
        palette.resize(16);
        opacities.resize(16);
        EXPECT_EQ(palette, expected.value().info.palette) << name;
        EXPECT_EQ(opacities, expected.value().info.palette_alpha) << name;
    }
}

} // namespace
} // namespace host::formats::testing
