// The palette's nearest-colour search with its one-entry cache, and the two
// table routines of indexed frames that read the palette: FXOP_TOCOLOR and
// FXOP_FILLCOLOR.
#include "pixel_test_support.h"

namespace {

using namespace pixeltest;

// Builds indexed frames with small palettes, asks for colours and then reads the answer together
// with the colour and index that the palette record caches. Because the cache lives in that record
// and outlasts a call, the order of calls within a test matters: many steps change entries, count
// or cached index between two searches to show which state forces a new search. The fill tests
// reach the same search through the operation table.
class Palette : public PixelTest {};

uint8_t nearest(const TestPalette &palette, Color c)
{
    // The colour gets a new far object on each call, so a cache hit must come from equal colour
    // bytes and not from a repeated address.
    FarColor color(c);
    return fx::FXPALETTE_NEAREST(palette.far(), color.far());
}

// Distance is the sum of squared byte differences, and a later entry wins only if it is strictly
// closer. From {5, 0, 0}, black is 25 away and {3, 3, 3} is 4 + 9 + 9 = 22, so index 1 wins
// although its plain differences add up to more. The largest sum, 3 x 255 x 255 = 195075, does not
// fit in 16 bits.
TEST_F(Palette, NearestTakesTheLowestIndexAmongTheClosest)
{
    struct Case {
        std::vector<Color> entries;
        Color color;
        uint8_t expected;
        const char *label;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {100, 100, 100}, {255, 255, 255}}, {90, 90, 90}, 1, "plain nearest"},
        {{{10, 0, 0}, {0, 10, 0}, {0, 0, 10}}, {0, 0, 0}, 0, "three at the same distance: the first"},
        {{{0, 0, 20}, {20, 0, 0}}, {10, 0, 10}, 0, "a tie between two: the lower index"},
        {{{9, 9, 9}, {5, 6, 7}, {5, 6, 7}, {5, 6, 7}}, {5, 6, 7}, 1, "several exact: the first of them"},
        {{{5, 6, 7}, {200, 0, 0}, {5, 6, 7}}, {5, 6, 7}, 0, "an exact first entry does not stop a tie-break"},
        {{{0, 0, 0}, {3, 3, 3}}, {5, 0, 0}, 1, "squares, not differences: 4 + 9 + 9 beats 25"},
        {{{255, 0, 0}, {0, 0, 255}}, {0, 0, 0}, 0, "differences are signed both ways"},
        {{{255, 255, 255}, {0, 0, 0}}, {0, 0, 0}, 1, "the largest distance is no obstacle"},
    };
    for (const Case &c : cases) {
        // A new frame per case keeps a cached answer from carrying over.
        TestFrame frame(FXPIXEL_INDEXED, c.entries);
        const TestPalette &palette = frame.palette();
        EXPECT_EQ(nearest(palette, c.color), c.expected) << c.label;
        // The cache holds the colour asked for, not the entry found: the first case caches {90,
        // 90, 90} with index 1.
        EXPECT_EQ(palette.last_color(), c.color) << c.label << ": cached colour";
        EXPECT_EQ(palette.last_index(), c.expected) << c.label << ": cached index";
    }
}

TEST_F(Palette, NearestOverAFullPaletteReturnsIndexesAboveOneHundredTwentySeven)
{
    std::vector<Color> grey_ramp;
    for (int i = 0; i < 256; ++i)
        grey_ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    TestFrame frame(FXPIXEL_INDEXED, grey_ramp);
    // Indexes from 128 up would turn negative in a signed byte, 200 into -56, and a negative index
    // means no answer in the cache.
    for (int g : {0, 1, 127, 128, 200, 254, 255}) {
        const uint8_t level = static_cast<uint8_t>(g);
        EXPECT_EQ(nearest(frame.palette(), {level, level, level}), level) << "grey " << g;
    }
    // Off the ramp: the level nearest in the sum of squares, 1 against 2.
    EXPECT_EQ(nearest(frame.palette(), {10, 11, 10}), 10);
    EXPECT_EQ(nearest(frame.palette(), {10, 11, 11}), 11);
}

TEST_F(Palette, RepeatedColourIsServedFromTheCacheWithoutReadingEntries)
{
    TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{0, 0, 0}, {100, 100, 100}, {200, 200, 200}});
    const TestPalette &palette = frame.palette();
    EXPECT_EQ(nearest(palette, {110, 110, 110}), 1);

    // The host changes the entries without clearing the cache: the old
    // answer comes back, and the record is not written.
    palette.set_entry(1, {255, 0, 0});
    // A search would now find entry 2 as an exact match, so the answer 1 below can only come from
    // the cache. Code that changes entries has to reset the cached index to see the new ones.
    palette.set_entry(2, {110, 110, 110});
    const Bytes before = palette.bytes();
    EXPECT_EQ(nearest(palette, {110, 110, 110}), 1);
    EXPECT_EQ(palette.bytes(), before);

    // A negative cached index means no answer: the entries are searched.
    palette.set_last_index(-1);
    EXPECT_EQ(nearest(palette, {110, 110, 110}), 2);
    EXPECT_EQ(palette.last_index(), 2);
}

TEST_F(Palette, CacheMissesSearchAgain)
{
    TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{0, 0, 0}, {100, 100, 100}, {200, 200, 200}, {250, 250, 250}});
    const TestPalette &palette = frame.palette();

    EXPECT_EQ(nearest(palette, {240, 240, 240}), 3);
    // The palette is shortened: the cached index no longer names an entry.
    palette.set_count(2);
    // Index 3 is not below the new count of 2, so the cached answer is refused although the colour
    // matches, and entry 1 is the closest of the two left.
    EXPECT_EQ(nearest(palette, {240, 240, 240}), 1);
    EXPECT_EQ(palette.last_index(), 1);

    // Another colour, even one byte off, is searched for.
    EXPECT_EQ(nearest(palette, {240, 240, 0}), 1);
    // Black is 100 away and {100, 100, 100} is 8100 + 10000 + 10000 = 28100, so the answer moves
    // from 1 to 0 and the cache must follow.
    EXPECT_EQ(nearest(palette, {10, 0, 0}), 0);
    EXPECT_EQ(palette.last_color(), (Color{10, 0, 0}));
    EXPECT_EQ(palette.last_index(), 0);

    // A fresh record whose cached colour happens to match still searches.
    TestFrame fresh(FXPIXEL_INDEXED, std::vector<Color>{{50, 50, 50}, {0, 0, 0}});
    // A cached index of 0 in a new record would be served here as the wrong answer; the search
    // finds the exact entry 1.
    EXPECT_EQ(nearest(fresh.palette(), {0, 0, 0}), 1);
}

TEST_F(Palette, OneEntryPaletteAlwaysAnswersZero)
{
    TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{90, 10, 200}});
    for (const Color &c : {Color{0, 0, 0}, Color{255, 255, 255}, Color{90, 10, 200}, Color{90, 10, 200}})
        EXPECT_EQ(nearest(frame.palette(), c), 0) << "colour" << str(c);
}

TEST_F(Palette, NoEntriesAnswerZeroAndCacheAnAnswerNeverServed)
{
    for (int16_t count : {0, -1, -32768}) {
        TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{7, 7, 7}});
        const TestPalette &palette = frame.palette();
        // The entry stays in the block but the count disowns it. The cached index 0 is not below a
        // count of zero or less, so it cannot be served while the count stays there.
        palette.set_count(count);
        EXPECT_EQ(nearest(palette, {7, 7, 7}), 0) << "count " << count;
        EXPECT_EQ(palette.last_color(), (Color{7, 7, 7})) << "count " << count;
        EXPECT_EQ(palette.last_index(), 0) << "count " << count;
    }
}

TEST_F(Palette, NoPaletteAnswersZeroAndWritesNothing)
{
    FarColor color({1, 2, 3});
    EXPECT_EQ(fx::FXPALETTE_NEAREST(FarPtr{}, color.far()), 0);

    // A record whose entries run past its block counts as no palette.
    TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{1, 2, 3}, {4, 5, 6}});
    const TestPalette &palette = frame.palette();
    // Three entries are claimed where two were supplied. Searching just those two would find {4,
    // 5, 6} at index 1, so the answer 0 shows that the whole record is refused, and its cache is
    // left alone.
    palette.set_count(3);
    const Bytes before = palette.bytes();
    EXPECT_EQ(nearest(palette, {4, 5, 6}), 0);
    EXPECT_EQ(palette.bytes(), before);
}

// The index is the low 16 bits of the value. Cutting 0x0101 to eight bits would give entry 1, but
// as 257 it lies past the end and yields black. The count decides what exists, so index 2 is black
// once the count is 1, even though its entry is still stored.
TEST_F(Palette, ToColorCopiesTheEntryOfTheIndex)
{
    const std::vector<Color> entries = {{1, 2, 3}, {40, 50, 60}, {255, 0, 128}};
    struct Case {
        bool with_palette;
        int16_t count; // nColors as stored
        uint32_t value;
        Color expected;
        const char *label;
    };
    const Case cases[] = {
        {true, 3, 0, {1, 2, 3}, "index 0"},
        {true, 3, 2, {255, 0, 128}, "last entry"},
        {true, 3, 0xABCD0001, {40, 50, 60}, "bits 16-31 ignored"},
        {true, 3, 3, {0, 0, 0}, "index at nColors: black"},
        {true, 3, 0x0101, {0, 0, 0}, "index bits 8-15 count: 257 is past the end"},
        {true, 1, 2, {0, 0, 0}, "index past a shortened palette: black"},
        {true, -1, 0, {0, 0, 0}, "no entries: black"},
        {false, 0, 1, {0, 0, 0}, "no palette: black"},
    };
    for (const Case &c : cases) {
        TestFrame frame = c.with_palette ? TestFrame(FXPIXEL_INDEXED, entries) : TestFrame(FXPIXEL_INDEXED);
        if (c.with_palette)
            frame.palette().set_count(c.count);
        FarValue value(c.value);
        FarColor out;
        // Black is a written result here, so the poison separates it from an output left
        // untouched.
        out.poison();
        op<fx::FxToColorFn>(fx::FXOP_TOCOLOR, frame)(frame.far(), value.far(), out.far());
        EXPECT_EQ(out.get(), c.expected) << c.label << ": got" << str(out.get());
        EXPECT_TRUE(out.canaries_intact()) << c.label;
    }
}

TEST_F(Palette, FillColorWritesTheNearestIndex)
{
    std::vector<Color> entries(256, Color{0, 0, 0});
    // The colour asked for is 4 + 4 + 0 = 8 away from this entry, and the 255 black ones are much
    // further, so each byte must be 200.
    entries[200] = {10, 200, 50};
    TestFrame frame(FXPIXEL_INDEXED, entries);
    auto *fill = op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame);
    FarColor color({12, 198, 50});
    for (int16_t count : {1, 5, 6}) {
        GuardedRun run(static_cast<uint32_t>(count));
        fill(frame.far(), color.far(), run.far(), count);
        EXPECT_EQ(run.contents(), Bytes(static_cast<size_t>(count), 200))
            << "count " << count << ": got" << hex(run.contents());
        EXPECT_TRUE(run.canaries_intact()) << "count " << count;
    }

    // A frame without a palette is filled with index 0.
    TestFrame bare(FXPIXEL_INDEXED);
    GuardedRun run(3);
    fill(bare.far(), color.far(), run.far(), 3);
    EXPECT_EQ(run.contents(), Bytes(3, 0)) << "got" << hex(run.contents());
}

// The search runs before the count is looked at, so a fill that writes no pixel still changes the
// palette record. {10, 190, 50} is 100 away from entry 1 and gets cached with index 1.
TEST_F(Palette, ZeroCountFillStillUpdatesTheCache)
{
    TestFrame frame(FXPIXEL_INDEXED, std::vector<Color>{{0, 0, 0}, {10, 200, 50}});
    const TestPalette &palette = frame.palette();
    auto *fill = op<fx::FxFillColorFn>(fx::FXOP_FILLCOLOR, frame);
    FarColor color({10, 190, 50});
    GuardedRun run(4);
    fill(frame.far(), color.far(), run.far(), 0);
    EXPECT_TRUE(run.untouched()) << "got" << hex(run.contents());
    EXPECT_EQ(palette.last_color(), (Color{10, 190, 50}));
    EXPECT_EQ(palette.last_index(), 1);

    // A negative count too: the lookup comes first.
    color.set({1, 1, 1});
    fill(frame.far(), color.far(), run.far(), -5);
    EXPECT_TRUE(run.untouched()) << "got" << hex(run.contents());
    EXPECT_EQ(palette.last_color(), (Color{1, 1, 1}));
    EXPECT_EQ(palette.last_index(), 0);
}

} // namespace
