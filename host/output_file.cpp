// output_file.cpp: the temporary output beside the final name, renamed into
// place on success; a special file written through an unnamed temporary.
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats.h"
#include "output_target.h"

namespace host {
namespace {

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file `path` names once symbolic links are followed; a link to nothing
// names the file writing to it would create. Sets errno and returns "" on a
// loop or an unreadable link.
std::string follow_links(std::string path)
{
    constexpr int kMaxLinks = 40; // as the system's own lookup allows
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return "";
        if (static_cast<size_t>(length) >= target.size()) {
            errno = ENAMETOOLONG;
            return "";
        }
        target.resize(static_cast<size_t>(length));
        path = target[0] == '/' ? target : directory_of(path) + "/" + target;
    }
    errno = ELOOP;
    return "";
}

// Six characters no one can guess, for a temporary name.
std::string random_suffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the process and the clock still make a name
        // that O_EXCL checks.
        static unsigned counter = 0;
        const unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^ ++counter * 40503u ^
                                  static_cast<unsigned long>(std::clock());
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (i * 5));
    }
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

// Creates a private file (mode 0600) under a new unpredictable name in the
// folder: ".NAME.XXXXXX" beside NAME, or ".fxhost-XXXXXX" when that would be
// longer than a file name may be. Returns its descriptor, or -1 with errno.
// The temporary is registered under `absolute_folder` before it is made, so
// that a signal or a killed worker's parent finds it whenever it exists.
int create_temporary(int folder_fd, const std::string &absolute_folder, const std::string &name, std::string &temporary,
                     stop::Registration &cleanup)
{
    constexpr size_t kSuffixBytes = 6;
    const std::string prefix = name.size() + 2 + kSuffixBytes <= NAME_MAX ? "." + name + "." : ".fxhost-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix + random_suffix();
        cleanup = stop::Registration(absolute_folder + "/" + temporary);
        const int fd = ::openat(folder_fd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int error = errno;
        cleanup.release();
        temporary.clear(); // not ours to remove
        if (error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

Result<OutputFile> OutputFile::create(const std::string &final_path)
{
    const std::string base = base_of(final_path);
    if (base.empty() || base == "." || base == "..")
        return Error(final_path + ": not a file name");
    const auto cannot_write = [&](int error) { return Error(final_path + ": cannot write: " + std::strerror(error)); };
    struct stat info;
    const bool exists = ::stat(final_path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return Error(final_path + ": is a directory");
    OutputFile output;
    output.m_final = final_path;
    if (exists && !S_ISREG(info.st_mode)) {
        // A FIFO or a device: opened now without reading or writing (a FIFO
        // would wait for its reader), for writing once the image is whole.
        if (::access(final_path.c_str(), W_OK) != 0)
            return cannot_write(errno);
        output.m_special_fd = ::open(final_path.c_str(), O_PATH | O_CLOEXEC);
        if (output.m_special_fd < 0)
            return cannot_write(errno);
        std::string error;
        output.m_fd = formats::open_private_temporary(error);
        if (output.m_fd < 0)
            return run_failure(final_path + ": " + error);
        output.m_write_path = formats::descriptor_path(output.m_fd);
        return output;
    }
    const std::string target = follow_links(final_path);
    if (target.empty())
        return cannot_write(errno);
    const std::string folder = directory_of(target);
    output.m_name = base_of(target);
    output.m_folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (output.m_folder_fd < 0)
        return cannot_write(errno);
    // A second signal removes the temporary by a path that does not depend
    // on the working folder.
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, code);
    output.m_fd = create_temporary(output.m_folder_fd, code ? folder : absolute.string(), output.m_name,
                                   output.m_temporary, output.m_cleanup);
    if (output.m_fd < 0)
        return cannot_write(errno);
    output.m_write_path = formats::descriptor_path(output.m_fd);
    return output;
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : m_final(std::move(other.m_final)), m_folder_fd(other.m_folder_fd), m_name(std::move(other.m_name)),
      m_temporary(std::move(other.m_temporary)), m_special_fd(other.m_special_fd), m_fd(other.m_fd),
      m_write_path(std::move(other.m_write_path)), m_cleanup(std::move(other.m_cleanup)), m_committed(other.m_committed)
{
    // The moved-from object owns nothing.
    other.m_folder_fd = other.m_special_fd = other.m_fd = -1;
    other.m_committed = true;
}

OutputFile::~OutputFile()
{
    if (!m_committed && !m_temporary.empty())
        ::unlinkat(m_folder_fd, m_temporary.c_str(), 0);
    for (int fd : {m_fd, m_special_fd, m_folder_fd})
        if (fd >= 0)
            ::close(fd);
}

Result<void> OutputFile::commit()
{
    if (m_special_fd >= 0) {
        int fd;
        while ((fd = ::open(formats::descriptor_path(m_special_fd).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0) {
            if (errno == EINTR && stop::requested())
                return stop::interrupted_error();
            if (errno != EINTR)
                return Error(m_final + ": cannot write: " + std::strerror(errno));
        }
        Result<void> copied = copy_file(m_fd, fd, m_final, kExitUsage);
        if (::close(fd) != 0 && copied && errno != EINTR)
            copied = Error(m_final + ": write error: " + std::strerror(errno));
        if (copied)
            m_committed = true;
        return copied;
    }
    // The temporary is private and the user's. An existing output keeps its
    // owner and group where the user may give them (root may; an owner may
    // choose any group of his), then its permissions; the ownership goes
    // first, since changing it clears the set-id bits. A new output gets the
    // permissions a new file of the user's would have.
    struct stat existing;
    if (::fstatat(m_folder_fd, m_name.c_str(), &existing, 0) == 0) {
        if (::fchown(m_fd, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(m_fd, static_cast<uid_t>(-1), existing.st_gid);
        ::fchmod(m_fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, 0666 & ~mask);
    }
    if (::renameat(m_folder_fd, m_temporary.c_str(), m_folder_fd, m_name.c_str()) != 0)
        return Error(m_final + ": cannot write: " + std::strerror(errno));
    m_committed = true;
    m_cleanup.release();
    return {};
}

Error OutputFile::failed(const Error &write_error) const
{
    if (m_special_fd < 0)
        return write_error;
    // "OUTPUT[.EXT]: REASON": the reason is what the temporary folder met.
    const std::string &message = write_error.message;
    const size_t named = message.compare(0, m_final.size(), m_final) == 0 ? m_final.size() : 0;
    const size_t reason = message.find(": ", named);
    return formats::spool_error(m_final, reason == std::string::npos ? message : message.substr(reason + 2));
}

uint64_t OutputFile::size_bytes() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

} // namespace host
