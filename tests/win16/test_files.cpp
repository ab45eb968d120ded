// The KERNEL file calls: results, far-pointer buffers and the test faults.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_fixture.h"

namespace {

using fxtest::Block;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = (std::filesystem::temp_directory_path() / ("win16-file-" + std::to_string(::getpid()))).string();
        m_file = _lcreat(m_path.c_str(), 0);
        ASSERT_NE(m_file, HFILE_ERROR);
    }
    void TearDown() override
    {
        Win16TestClearFaults();
        if (m_file != HFILE_ERROR)
            _lclose(m_file);
        std::filesystem::remove(m_path);
    }
    std::string m_path;
    HFILE m_file = HFILE_ERROR;
};

TEST_F(FileTest, WriteSeekReadRoundTrip)
{
    Block out(10, 0x5A);
    EXPECT_EQ(_llseek(m_file, 5, 0), 5);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    Block in(10, 0);
    EXPECT_EQ(_llseek(m_file, 5, 0), 5);
    EXPECT_EQ(_lread(m_file, in.far().value(), 10), 10u);
    EXPECT_EQ(in[9], 0x5A);
    EXPECT_EQ(_llseek(m_file, 0, 2), 15);
    EXPECT_EQ(_lread(m_file, in.far().value(), 10), 0u) << "end of file";
}

TEST_F(FileTest, CreatedFilesArePrivateToTheUser)
{
    struct stat info;
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileTest, BadBuffersAndHandlesGiveErrorValues)
{
    Block small(4);
    EXPECT_EQ(_lwrite(m_file, small.far().value(), 5), WIN16_LFILE_ERROR) << "buffer runs past its block";
    EXPECT_EQ(_lread(m_file, 0, 1), WIN16_LFILE_ERROR);
    EXPECT_EQ(_lread(999, small.far().value(), 1), WIN16_LFILE_ERROR);
    EXPECT_EQ(_llseek(999, 0, 0), -1);
    EXPECT_EQ(_llseek(m_file, -1, 0), -1);
    EXPECT_EQ(_lclose(999), HFILE_ERROR);
    EXPECT_EQ(_lopen("/nonexistent/dir/file", OF_READ), HFILE_ERROR);
}

TEST_F(FileTest, WriteLimitCutsWritesShortLikeAFullDisk)
{
    Block out(10, 1);
    Win16TestSetWriteLimit(m_file, 14);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 4u);
    EXPECT_EQ(_lwrite(m_file, out.far().value(), 10), 0u);
}

TEST_F(FileTest, ReadLimitAndSeekFaults)
{
    Block out(10, 1);
    ASSERT_EQ(_lwrite(m_file, out.far().value(), 10), 10u);
    _llseek(m_file, 0, 0);
    Win16TestSetReadLimit(m_file, 3);
    EXPECT_EQ(_lread(m_file, out.far().value(), 10), 3u);
    Win16TestFailSeek(m_file, 1, 1);
    EXPECT_EQ(_llseek(m_file, 0, 0), 0);
    EXPECT_EQ(_llseek(m_file, 0, 0), -1);
    EXPECT_EQ(_llseek(m_file, 2, 0), 2);
}

TEST_F(FileTest, OpenFilesAreCounted)
{
    const DWORD before = Win16TestOpenFiles();
    HFILE again = _lopen(m_path.c_str(), OF_READWRITE);
    ASSERT_NE(again, HFILE_ERROR);
    EXPECT_EQ(Win16TestOpenFiles(), before + 1);
    EXPECT_EQ(_lclose(again), 0);
    EXPECT_EQ(Win16TestOpenFiles(), before);
}

} // namespace
