// The KERNEL file calls: results, far-pointer buffers and the test faults.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plugin_fixture.h"

namespace {

using fxtest::Block;

// Gives each test a new, empty file that is already open for reading and writing. A test closes
// the extra handles it opens, as TearDown knows only m_file.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time off each other's file.
        m_path = (std::filesystem::temp_directory_path() / ("win16-file-" + std::to_string(::getpid()))).string();
        m_file = _lcreat(m_path.c_str(), 0);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the handle before closing it.
        ASSERT_NE(m_file, HFILE_ERROR);
    }
    void TearDown() override
    {
        // Limits and seek faults are dropped first, so that none set by this test reaches the next
        // one.
        Win16TestClearFaults();
        if (m_file != HFILE_ERROR)
            _lclose(m_file);
        std::filesystem::remove(m_path);
    }
    std::string m_path;
    HFILE m_file = HFILE_ERROR;
};

// Writing 10 bytes at position 5 of an empty file makes it 15 bytes long, which the seek from the
// end confirms.
TEST_F(FileTest, WriteSeekReadRoundTrip)
{
    Block out(10, 0x5A);
    EXPECT_EQ(_llseek(m_file, 5, 0), 5);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    // Filled with 0 rather than 0x5A, so the value checked below can only have come from the read.
    Block in(10, 0);
    EXPECT_EQ(_llseek(m_file, 5, 0), 5);
    EXPECT_EQ(_lread(m_file, in.far().value(), 10), 10u);
    EXPECT_EQ(in[9], 0x5A);
    EXPECT_EQ(_llseek(m_file, 0, 2), 15);
    // The end of the file gives a count of 0, which callers can tell from WIN16_LFILE_ERROR.
    EXPECT_EQ(_lread(m_file, in.far().value(), 10), 0u) << "end of file";
}

// The file calls keep their own position and transfer at it; the results
// and the bytes on disk must be those of the system's lseek, read and write
// on a file of its own, step for step.
TEST_F(FileTest, PositionsAndResultsMatchTheSystemCalls)
{
    enum class Op { Seek, Read, Write };
    struct Step {
        Op op;
        LONG offset; // Seek: offset; Read/Write: byte count
        int origin;  // Seek only
        const char *label;
    };
    // Each step starts where the one before left off, so the order matters. The first two writes
    // make 12 bytes; the read of 20 from position 7 gets 5. After the overwrite and the read of 3
    // the position is 11, so the read after the failed seek gets 1 byte. The seek past the end
    // goes to 16, and the write there makes the file 19 bytes long.
    const Step steps[] = {
        {Op::Write, 7, 0, "write at the start"},
        {Op::Write, 5, 0, "write goes on after the last one"},
        {Op::Seek, 3, 0, "seek from the start"},
        {Op::Read, 4, 0, "read from there"},
        {Op::Read, 20, 0, "read past the end stops at the end"},
        {Op::Read, 4, 0, "read at the end"},
        {Op::Seek, -6, 1, "seek back from the current position"},
        {Op::Write, 2, 0, "overwrite in the middle"},
        {Op::Read, 3, 0, "read after the overwrite"},
        {Op::Seek, -20, 1, "seek before the start fails"},
        {Op::Read, 2, 0, "the position is kept after a failed seek"},
        {Op::Seek, 4, 2, "seek past the end"},
        {Op::Write, 3, 0, "write past the end leaves a hole"},
        {Op::Seek, -2, 2, "seek back from the end"},
        {Op::Read, 8, 0, "read the tail"},
        {Op::Seek, 0, 3, "an unknown origin fails"},
        {Op::Seek, 0, 1, "report the current position"},
    };
    // The reference is a separate file with its own descriptor, so neither side can move the
    // other's position or change its bytes.
    const std::string reference_path = m_path + ".reference";
    const int reference = ::open(reference_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(reference, 0);
    Block ours(64, 0);
    std::vector<uint8_t> theirs(64, 0);
    // Goes up with every write, so the four writes leave the values 1 to 4 and a misplaced one
    // shows in the final comparison.
    uint8_t fill = 1;
    for (const Step &step : steps) {
        long got = 0, want = 0;
        if (step.op == Op::Seek) {
            got = _llseek(m_file, step.offset, step.origin);
            // An unknown origin is not passed on to lseek, since Linux takes 3 as SEEK_DATA and
            // could succeed. The expected result is set to -1 instead.
            const int whence = step.origin == 0   ? SEEK_SET
                               : step.origin == 1 ? SEEK_CUR
                               : step.origin == 2 ? SEEK_END
                                                  : -1;
            want = whence < 0 ? -1 : ::lseek(reference, step.offset, whence);
        } else if (step.op == Op::Write) {
            std::fill(&ours[0], &ours[0] + step.offset, fill);
            std::fill(theirs.begin(), theirs.begin() + step.offset, fill);
            ++fill;
            got = _lwrite(m_file, ours.far().value(), static_cast<UINT>(step.offset));
            want = ::write(reference, theirs.data(), static_cast<size_t>(step.offset));
        } else {
            // Both buffers get the same poison and are compared over all 64 bytes, so a read that
            // stores more than it reports is caught too.
            std::fill(&ours[0], &ours[0] + 64, 0xEE);
            std::fill(theirs.begin(), theirs.end(), 0xEE);
            got = _lread(m_file, ours.far().value(), static_cast<UINT>(step.offset));
            want = ::read(reference, theirs.data(), static_cast<size_t>(step.offset));
            EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), &ours[0])) << step.label << ": bytes read";
        }
        EXPECT_EQ(got, want) << step.label;
    }
    ::close(reference);
    // Reads the file by its path while m_file is still open, so the written bytes must be visible
    // to other readers before the handle is closed. The hole is compared as well.
    auto contents = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents(m_path), contents(reference_path));
    std::filesystem::remove(reference_path);
}

// Two handles on one file keep a position each.
TEST_F(FileTest, EachHandleHasItsOwnPosition)
{
    Block out(6, 0);
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>('a' + i);
    ASSERT_EQ(_lwrite(m_file, out.far().value(), 6), 6u);
    // Opened while the first handle stands at 6, after its write; the new one must still begin at
    // 0.
    HFILE second = _lopen(m_path.c_str(), OF_READ);
    ASSERT_NE(second, HFILE_ERROR);
    Block in(2, 0);
    EXPECT_EQ(_llseek(m_file, 1, 0), 1);
    // The reads alternate to catch a shared position: the second handle takes "ab", the first
    // takes "bc" from position 1, and the second goes on with "cd". With one position for both,
    // this first read would give 'b'.
    EXPECT_EQ(_lread(second, in.far().value(), 2), 2u);
    EXPECT_EQ(in[0], 'a') << "the second handle starts at 0";
    EXPECT_EQ(_lread(m_file, in.far().value(), 2), 2u);
    EXPECT_EQ(in[0], 'b');
    EXPECT_EQ(_lread(second, in.far().value(), 2), 2u);
    EXPECT_EQ(in[0], 'c');
    EXPECT_EQ(_lclose(second), 0);
}

// SetUp made the file with attribute 0; that must come out as read and write for the owner and
// nothing for group or others.
TEST_F(FileTest, CreatedFilesArePrivateToTheUser)
{
    struct stat info;
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The error value depends on the call: reads and writes give WIN16_LFILE_ERROR, seeks give -1, and
// open and close give HFILE_ERROR.
TEST_F(FileTest, BadBuffersAndHandlesGiveErrorValues)
{
    Block small(4);
    // Five bytes from a 4-byte block are refused outright, not cut down to the four that exist.
    EXPECT_EQ(_lwrite(m_file, small.far().value(), 5), WIN16_LFILE_ERROR) << "buffer runs past its block";
    EXPECT_EQ(_lread(m_file, 0, 1), WIN16_LFILE_ERROR);
    EXPECT_EQ(_lread(999, small.far().value(), 1), WIN16_LFILE_ERROR);
    EXPECT_EQ(_llseek(999, 0, 0), -1);
    // The handle is good here; it is the target before the start of the file that fails.
    EXPECT_EQ(_llseek(m_file, -1, 0), -1);
    EXPECT_EQ(_lclose(999), HFILE_ERROR);
    EXPECT_EQ(_lopen("/nonexistent/dir/file", OF_READ), HFILE_ERROR);
}

// With a limit of 14, the first write of 10 fits, the second gets the remaining 4 and the third
// gets 0. A full disk is thus a short count, not an error value, and callers must compare the
// count with what they asked for.
TEST_F(FileTest, WriteLimitCutsWritesShortLikeAFullDisk)
{
    Block out(10, 1);
    Win16TestSetWriteLimit(m_file, 14);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 4u);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 0u);
    EXPECT_EQ(_llseek(m_file, 0, 1), 14) << "a short write moves the position by what it wrote";
}

// Covers a read cut short and a seek that fails, and checks after each that the position matches
// what really happened.
TEST_F(FileTest, ReadLimitAndSeekFaults)
{
    Block out(10, 1);
    ASSERT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    _llseek(m_file, 0, 0);
    Win16TestSetReadLimit(m_file, 3);
    EXPECT_EQ(_lread(m_file, out.far().value(), 10), 3u);
    EXPECT_EQ(_llseek(m_file, 0, 1), 3) << "a short read moves the position by what it read";
    // Lets one seek through and fails the next one: the seek to 0 works, the seek to 5 gives -1,
    // and the query after them works again.
    Win16TestFailSeek(m_file, 1, 1);
    EXPECT_EQ(_llseek(m_file, 0, 0), 0);
    EXPECT_EQ(_llseek(m_file, 5, 0), -1);
    EXPECT_EQ(_llseek(m_file, 0, 1), 0) << "a failed seek keeps the position";
}

TEST_F(FileTest, OpenFilesAreCounted)
{
    // The fixture's own file is already in this count, so the test compares differences, not
    // absolute numbers.
    const DWORD before = Win16TestOpenFiles();
    HFILE again = _lopen(m_path.c_str(), OF_READWRITE);
    ASSERT_NE(again, HFILE_ERROR);
    EXPECT_EQ(Win16TestOpenFiles(), before + 1);
    EXPECT_EQ(_lclose(again), 0);
    EXPECT_EQ(Win16TestOpenFiles(), before);
}

// A record read a second time comes from the file's mapping: it must show
// every write before it, through this handle or another, stop at the end
// of the file as the file is then, and keep the read faults.
TEST_F(FileTest, RepeatedReadsShowTheFileAsItIsNow)
{
    // Records of 3000 bytes starting at offset 5 do not line up with 4096-byte pages: record 1
    // covers 3005 to 6004 and crosses a page boundary.
    constexpr UINT kRecord = 3000;
    // True only when the seek lands on the offset and the whole count is written, so one
    // ASSERT_TRUE covers both calls.
    auto write_at = [](HFILE file, LONG offset, uint8_t value, UINT count) {
        Block out(count, value);
        return _llseek(file, offset, 0) == offset && _lwrite(file, out.far().value(), count) == count;
    };
    // What a read of `count` bytes at `offset` gives, poisoned first.
    Block in(kRecord, 0);
    // The bytes land in the shared buffer, so checks on it refer to the latest read. The poison
    // keeps data from an earlier read from passing as new.
    auto read_at = [&in](HFILE file, LONG offset, UINT count) {
        std::fill(&in[0], &in[0] + kRecord, 0xEE);
        return _llseek(file, offset, 0) == offset ? _lread(file, in.far().value(), count) : WIN16_LFILE_ERROR;
    };
    // Every byte of a record holds its record number, which lets the first and last byte show
    // whether the right range was read.
    for (uint8_t record = 0; record < 8; ++record)
        ASSERT_TRUE(write_at(m_file, 5 + record * kRecord, record, kRecord));
    HFILE other = _lopen(m_path.c_str(), OF_READWRITE);
    ASSERT_NE(other, HFILE_ERROR);

    // The first pass reads each record once; the two later passes repeat those reads and must give
    // the same bytes.
    for (int pass = 0; pass < 3; ++pass) {
        for (uint8_t record = 0; record < 8; ++record) {
            ASSERT_EQ(read_at(m_file, 5 + record * kRecord, kRecord), kRecord) << "pass " << pass;
            EXPECT_EQ(in[0], record) << "pass " << pass;
            EXPECT_EQ(in[kRecord - 1], record) << "pass " << pass;
        }
    }

    struct Case {
        const char *label;
        HFILE writer; // 0: no write
        LONG write_offset;
        uint8_t value;
        UINT write_count;
        LONG read_offset;
        UINT read_count;
        UINT expected_count;
        uint8_t expected_first, expected_last;
    };
    const LONG end = 5 + 8 * LONG{kRecord};
    // The cases build on each other and must stay in this order. The file ends at 24005 at first,
    // so a read from 23995 gets 10 bytes of record 7; once the file has grown, the same read gets
    // all 3000 and ends in 0x43. The hole at 2 MiB exists because the case before it wrote at 4
    // MiB. The second case rewrites 10 bytes only, so its last byte is still 2.
    const Case cases[] = {
        {"rewritten through the same handle", m_file, 5 + kRecord, 0x41, kRecord, 5 + kRecord, kRecord, kRecord, 0x41,
         0x41},
        {"rewritten through another handle", other, 5 + 2 * kRecord, 0x42, 10, 5 + 2 * kRecord, kRecord, kRecord, 0x42,
         2},
        {"read past the end stops there", 0, 0, 0, 0, end - 10, kRecord, 10, 7, 7},
        {"the file grown through another handle", other, end, 0x43, kRecord, end - 10, kRecord, kRecord, 7, 0x43},
        {"the file grown far beyond its first size", other, LONG{4} << 20, 0x44, kRecord, LONG{4} << 20, kRecord,
         kRecord, 0x44, 0x44},
        {"a hole reads as zeros", 0, 0, 0, 0, LONG{2} << 20, 4, 4, 0, 0},
    };
    for (const Case &c : cases) {
        if (c.writer != 0) {
            ASSERT_TRUE(write_at(c.writer, c.write_offset, c.value, c.write_count)) << c.label;
        }
        // Reads twice after each change: the first pass must not show old contents, and the repeat
        // must agree with it.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(read_at(m_file, c.read_offset, c.read_count), c.expected_count) << c.label << ", pass " << pass;
            EXPECT_EQ(in[0], c.expected_first) << c.label << ", pass " << pass;
            EXPECT_EQ(in[c.expected_count - 1], c.expected_last) << c.label << ", pass " << pass;
            // The position must advance by the bytes delivered, however the read was served.
            EXPECT_EQ(_llseek(m_file, 0, 1), c.read_offset + LONG(c.expected_count)) << c.label;
        }
    }

    Win16TestSetReadLimit(m_file, 7);
    EXPECT_EQ(read_at(m_file, 5, kRecord), 7u) << "the read limit holds for a repeated read";
    // Without this the limit of 7 would still hold, and the read of 100 bytes below would come up
    // short.
    Win16TestClearFaults();

    // Created again under the same name: the file is empty now, and the
    // first handle must read nothing rather than the pages it saw.
    HFILE created = _lcreat(m_path.c_str(), 0);
    ASSERT_NE(created, HFILE_ERROR);
    // Seeking to 5 in an empty file is allowed, so the result is a count of 0 and not the error
    // value from read_at.
    EXPECT_EQ(read_at(m_file, 5, kRecord), 0u) << "after the file was emptied";
    EXPECT_EQ(read_at(other, 5, kRecord), 0u) << "after the file was emptied, other handle";
    ASSERT_TRUE(write_at(created, 5, 0x45, 100));
    // The file is now 105 bytes long, so a read of 3000 from offset 5 gets exactly the 100 new
    // bytes.
    EXPECT_EQ(read_at(m_file, 5, kRecord), 100u) << "after the file was written again";
    EXPECT_EQ(in[99], 0x45);
    EXPECT_EQ(_lclose(created), 0);
    EXPECT_EQ(_lclose(other), 0);
}

} // namespace
