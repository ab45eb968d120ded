// file.cpp: the KERNEL file calls over the operating system's descriptors.
//
// HFILE values index a fixed table; buffers are far pointers into the shared
// address space, resolved and bounds-checked before any byte moves. Results
// follow Windows 3.1: HFILE_ERROR from the open calls and _llseek's -1,
// 0xFFFF from a failed _lread or _lwrite. Test faults (a full disk, a short
// read, a failing seek) are applied here, per file.
//
// A regular file keeps its current position in the table: _llseek only
// computes the new position, and _lread and _lwrite transfer at it with one
// positioned system call, so that a seek and a line transfer cost one call
// rather than two. Other descriptors (pipes, terminals) use the system's own
// position.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

constexpr unsigned kFileCount = 256;
constexpr int kFirstHandle = 5; // 0..4 are the standard devices
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

struct OpenFile {
    int fd = -1;
    bool positioned = false; // the position below is the file's, not the system's
    int64_t position = 0;
    uint32_t write_limit = kNoLimit;
    uint32_t read_limit = kNoLimit;
    FaultPlan seek_faults;
    uint32_t reads = 0;
    uint32_t writes = 0;
};

OpenFile g_files[kFileCount];
uint32_t g_open_files = 0;

OpenFile *file_from_handle(HFILE file)
{
    int index = file - kFirstHandle;
    if (index < 0 || index >= static_cast<int>(kFileCount) || g_files[index].fd < 0)
        return nullptr;
    return &g_files[index];
}

HFILE adopt(int fd)
{
    if (fd < 0)
        return HFILE_ERROR;
    for (unsigned index = 0; index < kFileCount; ++index) {
        if (g_files[index].fd < 0) {
            struct stat info;
            g_files[index] = OpenFile{};
            g_files[index].fd = fd;
            g_files[index].positioned = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
            ++g_open_files;
            return static_cast<HFILE>(kFirstHandle + index);
        }
    }
    ::close(fd);
    return HFILE_ERROR;
}

// Reads or writes all of count unless the system stops short; at the file's
// own position when it keeps one (which then moves past what was moved).
ssize_t transfer_all(OpenFile &file, uint8_t *bytes, size_t count, bool writing)
{
    size_t done = 0;
    bool failed = false;
    while (done < count) {
        ssize_t n;
        if (file.positioned) {
            const off_t at = static_cast<off_t>(file.position) + static_cast<off_t>(done);
            n = writing ? ::pwrite(file.fd, bytes + done, count - done, at)
                        : ::pread(file.fd, bytes + done, count - done, at);
        } else {
            n = writing ? ::write(file.fd, bytes + done, count - done) : ::read(file.fd, bytes + done, count - done);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (file.positioned)
        file.position += static_cast<int64_t>(done);
    return failed && done == 0 ? -1 : static_cast<ssize_t>(done);
}

} // namespace

uint32_t open_file_count() { return g_open_files; }
void clear_file_faults()
{
    for (OpenFile &file : g_files) {
        file.write_limit = kNoLimit;
        file.read_limit = kNoLimit;
        file.seek_faults = {};
    }
}

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HFILE _lcreat(const char *path, int attribute)
{
    (void)attribute;
    if (path == nullptr)
        return HFILE_ERROR;
    return adopt(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

HFILE _lopen(const char *path, int mode)
{
    if (path == nullptr)
        return HFILE_ERROR;
    int flags = O_CLOEXEC;
    switch (mode & 3) {
    case OF_READ: flags |= O_RDONLY; break;
    case OF_WRITE: flags |= O_WRONLY; break;
    case OF_READWRITE: flags |= O_RDWR; break;
    default: return HFILE_ERROR;
    }
    return adopt(::open(path, flags));
}

HFILE _lclose(HFILE file)
{
    OpenFile *open_file = file_from_handle(file);
    if (open_file == nullptr)
        return HFILE_ERROR;
    int result = ::close(open_file->fd);
    *open_file = OpenFile{};
    --g_open_files;
    return result == 0 ? 0 : HFILE_ERROR;
}

LONG _llseek(HFILE file, LONG offset, int origin)
{
    OpenFile *open_file = file_from_handle(file);
    if (open_file == nullptr || open_file->seek_faults.next())
        return -1;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0)
        return -1;
    int64_t position;
    if (open_file->positioned) {
        // What lseek would do: no position before the start; a position past
        // the end is allowed.
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = open_file->position;
        } else if (whence == SEEK_END) {
            struct stat info;
            if (::fstat(open_file->fd, &info) != 0)
                return -1;
            base = info.st_size;
        }
        position = base + offset;
        if (position < 0)
            return -1;
        open_file->position = position;
    } else {
        position = ::lseek(open_file->fd, offset, whence);
        if (position < 0)
            return -1;
    }
    // A position beyond what a LONG holds is reached but cannot be reported.
    if (position > 0x7FFFFFFF)
        return -1;
    return static_cast<LONG>(position);
}

UINT _lread(HFILE file, SEGPTR buffer, UINT count)
{
    OpenFile *open_file = file_from_handle(file);
    if (open_file == nullptr)
        return WIN16_LFILE_ERROR;
    if (count == 0)
        return 0;
    uint8_t *bytes = win16::resolve(win16::FarPtr{buffer}, count);
    if (bytes == nullptr)
        return WIN16_LFILE_ERROR;
    size_t wanted = count;
    if (open_file->read_limit < wanted)
        wanted = open_file->read_limit;
    ssize_t n = transfer_all(*open_file, bytes, wanted, false);
    if (n < 0)
        return WIN16_LFILE_ERROR;
    if (open_file->read_limit != kNoLimit)
        open_file->read_limit -= static_cast<uint32_t>(n);
    if (n > 0)
        ++open_file->reads;
    return static_cast<UINT>(n);
}

UINT _lwrite(HFILE file, SEGPTR buffer, UINT count)
{
    OpenFile *open_file = file_from_handle(file);
    if (open_file == nullptr)
        return WIN16_LFILE_ERROR;
    if (count == 0)
        return 0;
    uint8_t *bytes = win16::resolve(win16::FarPtr{buffer}, count);
    if (bytes == nullptr)
        return WIN16_LFILE_ERROR;
    size_t wanted = count;
    if (open_file->write_limit < wanted)
        wanted = open_file->write_limit;
    ssize_t n = wanted == 0 ? 0 : transfer_all(*open_file, bytes, wanted, true);
    if (n < 0)
        return WIN16_LFILE_ERROR;
    if (open_file->write_limit != kNoLimit)
        open_file->write_limit -= static_cast<uint32_t>(n);
    if (n > 0)
        ++open_file->writes;
    return static_cast<UINT>(n);
}

void Win16TestSetWriteLimit(HFILE file, DWORD bytes)
{
    if (OpenFile *open_file = file_from_handle(file))
        open_file->write_limit = bytes;
}

void Win16TestSetReadLimit(HFILE file, DWORD bytes)
{
    if (OpenFile *open_file = file_from_handle(file))
        open_file->read_limit = bytes;
}

void Win16TestFailSeek(HFILE file, DWORD skip, DWORD count)
{
    if (OpenFile *open_file = file_from_handle(file))
        open_file->seek_faults = FaultPlan{skip, count};
}

void Win16FileStatistics(HFILE file, DWORD *reads, DWORD *writes)
{
    OpenFile *open_file = file_from_handle(file);
    if (reads != nullptr)
        *reads = open_file ? open_file->reads : 0;
    if (writes != nullptr)
        *writes = open_file ? open_file->writes : 0;
}

DWORD Win16TestOpenFiles(void) { return g_open_files; }

} // extern "C"
