// spool.cpp: unnamed private temporary files, and standard input copied into
// one when its format is read with seeks and the input is a pipe.
#include "codecs.h"
#include "stop.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace host::formats {

std::string temporary_directory()
{
    std::error_code code;
    std::string directory = std::filesystem::temp_directory_path(code).string();
    return code || directory.empty() ? "/tmp" : directory;
}

Error spool_error(const std::string &name, const std::string &reason)
{
    return run_failure(name + ": cannot spool to a temporary file in " + temporary_directory() +
                       " (TMPDIR chooses the folder): " + reason);
}

int open_private_temporary(std::string &error)
{
    const std::string directory = temporary_directory();
    // An O_TMPFILE file never has a name; where the file system cannot make
    // one, mkstemp's private file is unlinked at once. Either way nothing is
    // left behind, however fxhost ends.
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = directory + "/.fxhost-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.c_str());
    }
    if (fd < 0)
        error = "cannot make a temporary file in " + directory + ": " + std::strerror(errno);
    return fd;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace detail {

Result<FilePtr> spool(const uint8_t *head, size_t size, FilePtr rest, const std::string &name)
{
    std::string error;
    const int fd = open_private_temporary(error);
    if (fd < 0)
        return run_failure(name + ": " + error);
    FilePtr file(::fdopen(fd, "w+b"));
    if (!file) {
        ::close(fd);
        return spool_error(name, errno_text(errno));
    }
    errno = 0;
    bool written = std::fwrite(head, 1, size, file.get()) == size;
    char buffer[1 << 16];
    // A stop signal ends an endless stream here, between two reads (or
    // inside one that waits, which it cuts short).
    while (written && !stop::requested()) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, rest.get());
        if (got == 0)
            break;
        written = std::fwrite(buffer, 1, got, file.get()) == got;
    }
    if (stop::requested())
        return stop::interrupted_error();
    if (std::ferror(rest.get()) != 0)
        return make_error(name, "cannot read: " + errno_text(errno != 0 ? errno : EIO));
    if (!written || std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return spool_error(name, "write error: " + errno_text(errno != 0 ? errno : EIO));
    return file;
}

} // namespace detail
} // namespace host::formats
