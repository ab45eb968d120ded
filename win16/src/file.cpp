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
//
// Reads of a regular file opened for reading copy from a shared read-only
// mapping of the file instead of calling the system: a swap file is read a
// line at a time, hundreds of thousands of times in a paged run, and the
// call costs more than the copy. The mapping shows the same page cache that
// the writes go to, so a read sees every write before it. It is only read
// within the size the file is known to have (from the handle's own writes
// and from the system when a read reaches beyond it); a file truncated
// through _lcreat forgets its known size on every handle.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

constexpr unsigned kFileCount = 256;
constexpr int kFirstHandle = 5; // 0..4 are the standard devices
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Smallest mapping of a file; a new one reaches twice the file's size.
constexpr size_t kMinimumMapBytes = size_t{1} << 20;
// A fault on a mapped file maps the pages around it as well, up to an
// aligned window of this size (the system's default).
constexpr size_t kMapWindowBytes = size_t{64} << 10;
constexpr size_t kPageBytes = 4096;
// Most bytes of a file the mapping reaches.
constexpr size_t kMapBudgetBytes = size_t{16} << 20;

struct OpenFile {
    int fd = -1;
    bool positioned = false; // the position below is the file's, not the system's
    int64_t position = 0;
    bool mappable = false; // a regular file opened for reading
    dev_t device = 0;
    ino_t inode = 0;
    // The read-only mapping (null when there is none yet or it failed) and
    // the bytes the file is known to hold; never read beyond those.
    uint8_t *map = nullptr;
    size_t map_bytes = 0;
    int64_t known_size = 0;
    // One bit per window of the file the mapping has reached, and their
    // bytes; one bit per page of the file where a read has started.
    std::vector<uint64_t> reached;
    size_t reached_bytes = 0;
    std::vector<uint64_t> started;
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

void unmap(OpenFile &file)
{
    if (file.map != nullptr)
        ::munmap(file.map, file.map_bytes);
    file.map = nullptr;
    file.map_bytes = 0;
    file.reached.clear();
    file.reached_bytes = 0;
    file.started.clear();
}

// `readable`: the descriptor was opened with read access.
HFILE adopt(int fd, bool readable)
{
    if (fd < 0)
        return HFILE_ERROR;
    for (unsigned index = 0; index < kFileCount; ++index) {
        if (g_files[index].fd < 0) {
            struct stat info;
            OpenFile &file = g_files[index];
            file = OpenFile{};
            file.fd = fd;
            const bool known = ::fstat(fd, &info) == 0;
            file.positioned = known && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
            file.mappable = known && readable && S_ISREG(info.st_mode);
            if (known) {
                file.device = info.st_dev;
                file.inode = info.st_ino;
            }
            ++g_open_files;
            return static_cast<HFILE>(kFirstHandle + index);
        }
    }
    ::close(fd);
    return HFILE_ERROR;
}

// The file behind `fd` was just truncated: no handle on it may trust the
// size it knew.
void forget_sizes_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return;
    for (OpenFile &file : g_files)
        if (file.fd >= 0 && file.mappable && file.device == info.st_dev && file.inode == info.st_ino)
            file.known_size = 0;
}

// Bytes of the windows first .. last that the mapping has not reached yet.
size_t unreached_bytes(const OpenFile &file, size_t first, size_t last)
{
    size_t bytes = 0;
    for (size_t w = first; w <= last; ++w)
        if ((file.reached[w / 64] & (uint64_t{1} << (w % 64))) == 0)
            bytes += kMapWindowBytes;
    return bytes;
}

void mark_reached(OpenFile &file, size_t first, size_t last)
{
    for (size_t w = first; w <= last; ++w)
        file.reached[w / 64] |= uint64_t{1} << (w % 64);
}

// Bytes written over [offset, offset + count): the reads that started
// there no longer count as reads of what is there now.
void forget_starts(OpenFile &file, size_t offset, size_t count)
{
    const size_t last = (offset + count - 1) / kPageBytes;
    for (size_t page = offset / kPageBytes; page <= last && page / 64 < file.started.size(); ++page)
        file.started[page / 64] &= ~(uint64_t{1} << (page % 64));
}

// Up to `count` bytes at the file's position from its mapping: the number
// copied, kNotMapped when this read is left to the system, or -1 when the
// file cannot be mapped. Asks the system for the size only when the read
// reaches beyond what is known, and maps afresh, further ahead, when the
// file has outgrown the mapping.
//
// Every page the mapping reaches stays in the process's resident memory,
// so it may reach at most kMapBudgetBytes of a file (counted in windows),
// and only for reads that start on a page where one started before, with
// no write to the page since: lines of a swap file read again and again, a
// small swap file whole, cost a copy; the others go to the system as
// before. Dropping windows to reach
// others instead costs a refault per window, more than the system's read.
constexpr ssize_t kNotMapped = -2;
ssize_t read_mapped(OpenFile &file, uint8_t *bytes, size_t count)
{
    const int64_t end = file.position + static_cast<int64_t>(count);
    if (end > file.known_size) {
        struct stat info;
        if (::fstat(file.fd, &info) != 0)
            return -1;
        file.known_size = info.st_size;
    }
    if (file.position >= file.known_size)
        return 0;
    const size_t available = static_cast<size_t>(std::min(end, file.known_size) - file.position);
    // A file too large to map at twice its size is read by the system.
    if (static_cast<uint64_t>(file.known_size) > SIZE_MAX / 4)
        return kNotMapped;
    if (static_cast<uint64_t>(file.known_size) > file.map_bytes) {
        // The windows reached stay counted: the new mapping shows the same
        // pages, reached again as they are read.
        if (file.map != nullptr)
            ::munmap(file.map, file.map_bytes);
        const size_t map_bytes = std::max(kMinimumMapBytes, static_cast<size_t>(file.known_size) * 2);
        void *map = ::mmap(nullptr, map_bytes, PROT_READ, MAP_SHARED, file.fd, 0);
        if (map == MAP_FAILED) {
            file.map = nullptr;
            return -1;
        }
        file.map = static_cast<uint8_t *>(map);
        file.map_bytes = map_bytes;
        file.reached.resize((map_bytes / kMapWindowBytes + 63) / 64, 0);
        file.started.resize((map_bytes / kPageBytes + 63) / 64, 0);
    }
    // A read that starts on a page where none started since the page was
    // last written goes to the system, so that a file read once through (a
    // frame read back) or read and rewritten in turn (an image decoded in
    // passes) spends none of the budget.
    const size_t page = static_cast<size_t>(file.position) / kPageBytes;
    uint64_t &started = file.started[page / 64];
    const uint64_t started_bit = uint64_t{1} << (page % 64);
    if ((started & started_bit) == 0) {
        started |= started_bit;
        return kNotMapped;
    }
    const size_t first = static_cast<size_t>(file.position) / kMapWindowBytes;
    const size_t last = (static_cast<size_t>(file.position) + available - 1) / kMapWindowBytes;
    const size_t added = unreached_bytes(file, first, last);
    if (added != 0) {
        if (file.reached_bytes + added > kMapBudgetBytes)
            return kNotMapped;
        mark_reached(file, first, last);
        file.reached_bytes += added;
    }
    std::memcpy(bytes, file.map + file.position, available);
    file.position += static_cast<int64_t>(available);
    return static_cast<ssize_t>(available);
}

// Reads or writes all of count unless the system stops short; at the file's
// own position when it keeps one (which then moves past what was moved).
ssize_t transfer_all(OpenFile &file, uint8_t *bytes, size_t count, bool writing)
{
    if (!writing && file.mappable) {
        const ssize_t n = read_mapped(file, bytes, count);
        if (n >= 0)
            return n;
        if (n != kNotMapped) {
            // Without a mapping the system reads (the file stays readable).
            file.mappable = false;
            unmap(file);
        }
    }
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
    if (file.positioned && writing && done > 0)
        forget_starts(file, static_cast<size_t>(file.position), done);
    if (file.positioned)
        file.position += static_cast<int64_t>(done);
    if (writing && file.position > file.known_size)
        file.known_size = file.position;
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
    // No access-time update on every read of a swap file; the system allows
    // that only on the user's own files.
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM)
        fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        forget_sizes_of(fd);
    return adopt(fd, true);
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
    return adopt(::open(path, flags), (mode & 3) != OF_WRITE);
}

HFILE _lclose(HFILE file)
{
    OpenFile *open_file = file_from_handle(file);
    if (open_file == nullptr)
        return HFILE_ERROR;
    unmap(*open_file);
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
