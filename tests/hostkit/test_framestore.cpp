// Tests of the host's frame store: the record and tables it builds, rows
// read back for every pixel type and buffer count, refusals with their
// messages, every failure path leaving nothing behind, the private swap
// directory, large frames, and more buffers than the free stack holds.
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_test_support.h"

namespace frametest {
namespace {

// A private directory for a test's swap files, removed at the end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp() writes the chosen name over the X's, so it needs a buffer it can change. If it
        // fails, the path stays empty, and that is how a test and the destructor know there is no
        // directory.
        std::string pattern = "/tmp/fxframe-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        // rmdir() removes only an empty directory, so a file that a frame left inside would keep
        // the directory on disk.
        if (!m_path.empty())
            ::rmdir(m_path.c_str());
    }
    const std::string &path() const { return m_path; }
    // Entries other than . and ..
    int entries() const
    {
        int count = 0;
        // A directory that cannot be opened counts as 0 entries, just like an empty one, so 0
        // means something only once path() is known to be set.
        if (DIR *dir = ::opendir(m_path.c_str())) {
            while (const dirent *entry = ::readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    ++count;
            ::closedir(dir);
        }
        return count;
    }

private:
    std::string m_path;
};

class FrameStoreTest : public FrameTest {};

// Each frame is filled with the pattern, read back whole, and then examined through the probe:
// which lines hold buffers, in what order, and where the others lie in the swap file.
TEST_F(FrameStoreTest, RowsComeBackForEveryTypeAndBufferCount)
{
    struct Case {
        int16_t type, width, height;
        int32_t line_buffers;
        const char *label;
    };
    // The longest lines stay just within the 32767 bytes a line may have: 10922 RGB pixels take
    // 32766 bytes and 8191 CMYK pixels take 32764. A bilevel line of 21 pixels takes 3 bytes, the
    // last one partly used.
    const Case cases[] = {
        {FXPIXEL_BILEVEL, 21, 9, 0, "bilevel, all resident"},
        {FXPIXEL_BILEVEL, 21, 9, 2, "bilevel, 2 buffers"},
        {FXPIXEL_GREY, 7, 30, 1, "grey, 1 buffer"},
        {FXPIXEL_INDEXED, 7, 30, 13, "indexed, 13 buffers"},
        {FXPIXEL_RGB, 10922, 3, 2, "RGB, the longest line"},
        {FXPIXEL_CMYK, 8191, 3, 0, "CMYK, the longest line"},
        {FXPIXEL_GREY, 1, 1, 0, "one pixel"},
    };
    for (const Case &c : cases) {
        Frame &frame =
            make({.pixel_type = c.type, .width = c.width, .height = c.height, .line_buffers = c.line_buffers});
        Probe probe(frame);
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
        // A line_buffers of 0 asks for one buffer per line, so the whole frame is resident and the
        // swap file loop below has nothing to do.
        const int buffers = c.line_buffers == 0 ? c.height : c.line_buffers;
        EXPECT_EQ(frame.line_buffer_count(), buffers) << c.label;
        // Buffers are handed out in line order while the frame is filled, so the last line to get
        // one is the newest: with 2 buffers the order is 1, 0. read_all() has already run by now,
        // so reading back must leave this order alone.
        std::vector<int> newest_first;
        for (int y = buffers - 1; y >= 0; --y)
            newest_first.push_back(y);
        EXPECT_EQ(probe.recency(), newest_first) << c.label;
        for (int y = buffers; y < c.height; ++y) {
            const uint32_t at = 5 + static_cast<uint32_t>(y * frame.bytes_per_line());
            EXPECT_EQ(probe.offset(y), at) << c.label << ", line " << y;
            EXPECT_EQ(probe.file_bytes(at, static_cast<uint32_t>(frame.bytes_per_line())),
                      pattern_line(y, frame.bytes_per_line()))
                << c.label << ", line " << y;
        }
        // Both start at 1 so that the zeros expected below can only come from paging_statistics()
        // itself.
        uint32_t in = 1, out = 1;
        frame.paging_statistics(in, out);
        EXPECT_EQ(in, 0u) << c.label;
        EXPECT_EQ(out, 0u) << c.label << ": the store's own writes do not count";
        expect_consistent(frame, c.label);
    }
}

TEST_F(FrameStoreTest, RecordFields)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL,
                         .width = 21,
                         .height = 9,
                         .line_buffers = 4,
                         .evict_oldest = true,
                         .fill_value = 0x1AB});
    const uint8_t *record = frame.record();
    EXPECT_EQ(win16::load(record, rec::nPixelType), FXPIXEL_BILEVEL);
    EXPECT_EQ(win16::load(record, rec::bEvictOldest), 1);
    EXPECT_EQ(win16::load(record, rec::nWidth), 21);
    EXPECT_EQ(win16::load(record, rec::nHeight), 9);
    EXPECT_EQ(win16::load(record, rec::nBytesPerLine), 3);
    // The value needs more than 8 bits, so a store that kept only its low byte would fail here.
    EXPECT_EQ(win16::load(record, rec::wFillValue), 0x1AB);
    // -1 means that no line has a pending span; 0 could not serve, being a valid line number.
    EXPECT_EQ(win16::load(record, rec::nPendingLine), -1);
    EXPECT_EQ(win16::load(record, rec::hSwapFile), static_cast<uint16_t>(frame.swap_file()));
    EXPECT_TRUE(win16::load(record, rec::lpPalette).is_null());
    // Dummy and expanded lines hold whole bytes of pixels.
    EXPECT_NE(win16::resolve(win16::load(record, rec::lpDummyLine), 24), nullptr);
    // 21 pixels are packed into 3 bytes, and 3 bytes unpack to 24 pixels at one byte each, hence
    // 24 rather than 21.
    EXPECT_NE(win16::resolve(win16::load(record, rec::lpExpandLine), 24), nullptr);
    const FarPtr links = win16::load(record, rec::lpLineLinks);
    // The links take 4 bytes for each of the 9 lines, and the list head comes directly after them,
    // 36 bytes from the start.
    EXPECT_EQ(win16::load(record, rec::lpLruHead), links + 4 * 9);
    // The free stack starts empty: top at the end, room for every buffer.
    const FarPtr bottom = win16::load(record, rec::lpFreeBottom);
    EXPECT_EQ(win16::load(record, rec::lpFreeEnd), bottom + 4 * 4);
    // Top equal to end means empty, so the stack fills downwards from the end to the bottom. Its
    // room here is 4 slots of 4 bytes, one for each line buffer.
    EXPECT_EQ(win16::load(record, rec::lpFreeTop), bottom + 4 * 4);

    Frame &grey = make({.pixel_type = FXPIXEL_GREY, .width = 5, .height = 2});
    // A grey pixel is already a whole byte, so there is nothing to unpack and no expanded line is
    // made.
    EXPECT_TRUE(win16::load(grey.record(), rec::lpExpandLine).is_null());
    EXPECT_EQ(win16::load(grey.record(), rec::bEvictOldest), 0);
}

TEST_F(FrameStoreTest, PaletteRecord)
{
    Frame &frame =
        make({.pixel_type = FXPIXEL_INDEXED, .width = 4, .height = 2, .palette = {1, 2, 3, 4, 5, 6, 250, 251, 252}});
    EXPECT_EQ(win16::load(frame.record(), rec::lpPalette), frame.palette());
    // Asking for the header and all 9 entry bytes at once checks that the block is long enough for
    // the reads below.
    const uint8_t *palette = win16::resolve(frame.palette(), fxrec::palette::header_size + 9);
    ASSERT_NE(palette, nullptr);
    // The layout gives the palette as plain bytes, three to a colour, so 9 bytes make 3 colours.
    EXPECT_EQ(win16::load(palette, fxrec::palette::nColors), 3);
    EXPECT_EQ(win16::load(palette, fxrec::palette::nLastIndex), -1);
    EXPECT_EQ(Bytes(palette + fxrec::palette::aEntries, palette + fxrec::palette::aEntries + 9),
              (Bytes{1, 2, 3, 4, 5, 6, 250, 251, 252}));
}

TEST_F(FrameStoreTest, Refusals)
{
    struct Case {
        FrameLayout layout;
        const char *expected_words;
        const char *label;
    };
    // The size cases go one step past a limit: 10923 RGB pixels need 32769 bytes and 8192 CMYK
    // pixels need 32768. The long palette has 3 * 257 = 771 bytes, a multiple of 3, so it gets
    // past the check for ragged palettes and meets the limit of 256 entries.
    const Case cases[] = {
        {{.pixel_type = FXPIXEL_GREY, .width = 0, .height = 4}, "out of range", "no width"},
        {{.pixel_type = FXPIXEL_GREY, .width = 4, .height = -1}, "out of range", "negative height"},
        {{.pixel_type = 5, .width = 4, .height = 4}, "pixel type 5", "unknown pixel type"},
        {{.pixel_type = FXPIXEL_RGB, .width = 10923, .height = 1},
         "32769 bytes, more than the interface's 32767",
         "RGB line one pixel too long"},
        {{.pixel_type = FXPIXEL_CMYK, .width = 8192, .height = 1}, "32768 bytes", "CMYK line one pixel too long"},
        {{.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4, .line_buffers = 5},
         "line_buffers 5",
         "more buffers than lines"},
        {{.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4, .line_buffers = -1},
         "line_buffers -1",
         "negative buffers"},
        {{.pixel_type = FXPIXEL_INDEXED, .width = 4, .height = 4, .palette = Bytes(4)},
         "not 4 bytes",
         "ragged palette"},
        {{.pixel_type = FXPIXEL_INDEXED, .width = 4, .height = 4, .palette = Bytes(3 * 257)},
         "at most 256 entries",
         "palette too long"},
        {{.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4, .swap_dir = "/nonexistent/fx"},
         "/nonexistent/fx",
         "swap directory missing"},
    };
    for (const Case &c : cases) {
        auto made = Frame::create_filled(c.layout, 0);
        ASSERT_FALSE(made) << c.label;
        const std::string &error = made.error().message;
        EXPECT_NE(error.find(c.expected_words), std::string::npos) << c.label << ": " << error;
        // Messages are kept to a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.label;
        EXPECT_EQ(made.error().exit_code, 1) << c.label;
    }
}

TEST_F(FrameStoreTest, EveryFailureOnTheWayLeavesNothing)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // This layout makes creation take as many steps as it can: bilevel needs an expanded line, the
    // palette needs its own record, and 5 buffers for 20 lines send 15 lines to the swap file.
    const FrameLayout layout{.pixel_type = FXPIXEL_BILEVEL,
                             .width = 40,
                             .height = 20,
                             .line_buffers = 5,
                             .palette = {1, 2, 3},
                             .swap_dir = dir.path()};
    // Fail each allocation in turn until creation no longer meets one.
    bool built = false;
    // Each round lets skip allocations through and fails the next one. The bound of 64 ends the
    // loop if creation never succeeds, and the check of built after it then reports that.
    for (DWORD skip = 0; skip < 64 && !built; ++skip) {
        const fxtest::PlatformCounts before;
        Win16TestFailGlobalAlloc(skip, 1);
        auto made = Frame::create_filled(layout, 0x3C);
        // In the round that succeeds the fault was never met and is still armed, so it has to go
        // before anything else allocates.
        Win16TestClearFaults();
        if (made) {
            built = true;
            EXPECT_EQ(frame_checks::read_all(*made.value()), Bytes(5 * 20, 0x3C));
            // The frame must be gone before the counts are compared, or its own memory would show
            // up as left behind.
            made.value().reset();
        } else {
            const std::string &error = made.error().message;
            EXPECT_NE(error.find("out of memory"), std::string::npos) << "allocation " << skip << ": " << error;
        }
        fxtest::expect_same_counts(before, fxtest::PlatformCounts{});
        EXPECT_EQ(dir.entries(), 0) << "allocation " << skip;
    }
    EXPECT_TRUE(built);

    // A row source that stops after the swap file was made.
    std::string error;
    auto stop_at_7 = [](int16_t y, uint8_t *line) {
        line[0] = 0;
        return y != 7;
    };
    auto made = Frame::create(layout, stop_at_7);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("line 7"), std::string::npos) << made.error().message;
    EXPECT_EQ(dir.entries(), 0);
}

TEST_F(FrameStoreTest, SwapFileIsMadeInAPrivateDirectoryAndUnlinkedOnceOpen)
{
    TempDir dir;
    {
        Frame &frame =
            make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4, .line_buffers = 1, .swap_dir = dir.path()});
        const std::string swap_dir = frame.swap_directory();
        // rfind() with position 0 can match only at the very start, so this tests for a prefix.
        // The frame still reports the directory's name although the directory itself is already
        // removed.
        EXPECT_EQ(swap_dir.rfind(dir.path() + "/fxswap-", 0), 0u) << swap_dir;
        // Nothing is left to clean on any way out, a crash or SIGKILL among
        // them: the open file is all the frame keeps.
        EXPECT_EQ(dir.entries(), 0) << "the swap file and its directory are removed once the file is open";
        struct stat info {};
        // The file no longer has a name to look it up by, so its mode and link count can only be
        // read through an open descriptor.
        const int fd = swap_descriptor(frame);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fstat(fd, &info), 0);
        ::close(fd);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // With no links left, the system frees the file's space when its last descriptor is
        // closed, however the process ends.
        EXPECT_EQ(info.st_nlink, 0u);
        // Two frames never share a directory.
        Frame &other = make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4, .swap_dir = dir.path()});
        EXPECT_NE(other.swap_directory(), swap_dir);
        EXPECT_EQ(dir.entries(), 0);
        // This destroys both frames while the directory still exists, so the count below covers
        // their destruction too. The references frame and other must not be used after it.
        m_frames.clear();
    }
    EXPECT_EQ(dir.entries(), 0);
}

TEST_F(FrameStoreTest, ReadRowRefusesLinesOutsideTheFrame)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 4});
    Bytes line(4);
    hostkit::Result<void> outside = frame.read_row(4, line.data());
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().message.find("line 4"), std::string::npos) << outside.error().message;
    EXPECT_FALSE(frame.read_row(-1, line.data()));
    EXPECT_TRUE(frame.read_row(3, line.data()));
    EXPECT_EQ(line, pattern_line(3, 4));
    int rows = 0;
    // The callback returns true for the first row and false for the second. read_rows() must then
    // stop, without a third call, and report failure.
    EXPECT_FALSE(frame.read_rows([&rows](int16_t, const uint8_t *) { return ++rows < 2; }));
    EXPECT_EQ(rows, 2);
}

TEST_F(FrameStoreTest, LargeResidentFramesTwice)
{
    // Each line takes 3 * 4096 = 12288 bytes, so a frame is 48 MiB, and both frames are alive at
    // the same time.
    const FrameLayout layout{.pixel_type = FXPIXEL_RGB, .width = 4096, .height = 4096};
    auto made_source = Frame::create_filled(layout, 0x11);
    ASSERT_TRUE(made_source) << made_source.error().message;
    auto made_destination = Frame::create_filled(layout, 0x22);
    ASSERT_TRUE(made_destination) << made_destination.error().message;
    std::unique_ptr<Frame> source = std::move(made_source).value();
    std::unique_ptr<Frame> destination = std::move(made_destination).value();
    expect_consistent(*source, "source");
    expect_consistent(*destination, "destination");
    Bytes line(3 * 4096);
    for (int16_t y : {int16_t{0}, int16_t{2047}, int16_t{4095}}) {
        ASSERT_TRUE(destination->read_row(y, line.data()));
        EXPECT_EQ(line, Bytes(3 * 4096, 0x22)) << "line " << y;
    }
    // Lines near the end of the pooled blocks are reached like any other.
    const FarPtr p = fx::FXFRAME_LOADLINE(source->far(), 4095, 4095, 1);
    // Three bytes are one RGB pixel, here the last of the last line, so the address must be good
    // right up to the end of the line.
    ASSERT_NE(win16::resolve(p, 3), nullptr);
    EXPECT_EQ(bytes_at(p, 3), Bytes(3, 0x11));
}

// A row decoded where next_row() says is stored there, a skipped line is
// one never stored, and resident_row() gives exactly the lines read_row()
// takes from their buffers. Buffers go to the stored lines in order; the
// stored lines after them go to the swap file.
TEST_F(FrameStoreTest, RowsStoredInPlaceOrSkipped)
{
    struct Case {
        int16_t type;
        int32_t line_buffers;
        std::vector<int> skipped;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_RGB, 0, {}, "RGB, every line stored and resident"},
        {FXPIXEL_GREY, 3, {0, 1, 5, 6, 7}, "grey, the middle three lines stored"},
        {FXPIXEL_BILEVEL, 2, {0, 7}, "bilevel, two buffers for six stored lines"},
    };
    for (const Case &c : cases) {
        const FrameLayout layout{.pixel_type = c.type, .width = 9, .height = 8, .line_buffers = c.line_buffers};
        auto made = Frame::begin(layout);
        ASSERT_TRUE(made) << c.label << ": " << made.error().message;
        // The fixture's list owns the frame from here on. The reference taken next is to the frame
        // and not to the list's element, so it stays good when the list grows.
        m_frames.push_back(std::move(made).value());
        Frame &frame = *m_frames.back();
        const int bytes = frame.bytes_per_line();
        std::vector<int> stored;
        for (int y = 0; y < frame.height(); ++y) {
            // Skipped lines count as well: the number is always that of the next line to be
            // supplied.
            EXPECT_EQ(frame.rows_stored(), y) << c.label;
            if (std::find(c.skipped.begin(), c.skipped.end(), y) != c.skipped.end()) {
                ASSERT_TRUE(frame.skip_row()) << c.label;
                continue;
            }
            // next_row() gives an address even when the buffers have run out, and append_row()
            // then takes the row from that same address. The two calls go in pairs, once per
            // stored line.
            hostkit::Result<uint8_t *> line = frame.next_row();
            ASSERT_TRUE(line) << c.label;
            const Bytes row = pattern_line(y, bytes);
            std::copy(row.begin(), row.end(), line.value());
            ASSERT_TRUE(frame.append_row(line.value())) << c.label << ": the row where it was decoded";
            stored.push_back(y);
        }
        EXPECT_TRUE(frame.complete()) << c.label;
        EXPECT_FALSE(frame.skip_row()) << c.label << ": no line left";
        expect_consistent(frame, c.label);
        Probe probe(frame);
        const size_t buffers = c.line_buffers == 0 ? stored.size() : static_cast<size_t>(c.line_buffers);
        EXPECT_EQ(probe.resident(), std::vector<int>(stored.begin(), stored.begin() + buffers)) << c.label;
        for (int y = 0; y < frame.height(); ++y) {
            const bool skip = std::find(c.skipped.begin(), c.skipped.end(), y) != c.skipped.end();
            EXPECT_EQ(frame.skipped(static_cast<int16_t>(y)), skip) << c.label << ", line " << y;
            // The buffer starts as 0xEE so that the zeros expected for a skipped line must have
            // been written by read_row().
            Bytes line(static_cast<size_t>(bytes), 0xEE);
            ASSERT_TRUE(frame.read_row(static_cast<int16_t>(y), line.data())) << c.label << ", line " << y;
            EXPECT_EQ(line, skip ? Bytes(static_cast<size_t>(bytes), 0) : pattern_line(y, bytes))
                << c.label << ", line " << y;
            if (skip) {
                EXPECT_EQ(probe.offset(y), 0u) << c.label << ", line " << y << ": never stored";
            }
            const uint8_t *resident = frame.resident_row(static_cast<int16_t>(y));
            // This compares addresses, not contents: resident_row() must point into the line's own
            // buffer, and is null for a line that is skipped or only in the swap file.
            EXPECT_EQ(resident, probe.buffer(y).is_null() ? nullptr : probe.line(y)) << c.label << ", line " << y;
        }
    }
}

// The pending span of a bilevel line is newer than its buffer: that line is
// not given as it is, and read_row() packs the span over it.
TEST_F(FrameStoreTest, ResidentRowLeavesAPendingLineToReadRow)
{
    Frame &frame = make({.pixel_type = FXPIXEL_BILEVEL, .width = 16, .height = 3});
    // The record is marked by hand and no span is drawn; the mark alone must be enough to make
    // resident_row() refuse the line.
    win16::store(frame.record(), fxrec::frame::nPendingLine, int16_t{1});
    EXPECT_EQ(frame.resident_row(1), nullptr);
    EXPECT_NE(frame.resident_row(0), nullptr);
    EXPECT_EQ(frame.resident_row(3), nullptr) << "outside the frame";
    win16::store(frame.record(), fxrec::frame::nPendingLine, int16_t{-1});
}

TEST_F(FrameStoreTest, MoreBuffersThanTheFreeStackHolds)
{
    // Every line gets its own buffer, which makes 17 more buffers than the free stack has slots.
    const int16_t height = static_cast<int16_t>(hostkit::kMaxFreeSlots + 17);
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 2, .height = height, .evict_oldest = true});
    Probe probe(frame);
    // At 2 bytes a line, 80000 bytes would take 40000 lines, more than an int16_t height allows,
    // so the request cannot be met in full and eviction goes on until the free stack is full.
    EXPECT_EQ(fx::FXFRAME_EVICT(frame.far(), 2 * 40000), 1);
    EXPECT_EQ(probe.free_stack().size(), static_cast<size_t>(hostkit::kMaxFreeSlots));
    EXPECT_EQ(probe.resident().size(), 17u) << "the rest stay with their lines";
    expect_consistent(frame);
    // The evicted lines no longer have buffers, so reading them back correctly shows that their
    // contents reached the swap file.
    EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame));
}

} // namespace
} // namespace frametest
