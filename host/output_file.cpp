// output_file.cpp: the temporary output beside the final name, renamed into
// place on success.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

Result<OutputFile> OutputFile::create(const std::string &final_path)
{
    const std::string base = base_of(final_path);
    if (base.empty() || base == "." || base == "..")
        return Error(final_path + ": not a file name");
    struct stat info;
    if (::stat(final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Error(final_path + ": is a directory");
    std::string pattern = directory_of(final_path) + "/." + base + ".XXXXXX";
    std::string temporary = pattern;
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Error(final_path + ": cannot write: " + std::strerror(errno));
    ::close(fd);
    return OutputFile(final_path, temporary);
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : m_final(std::move(other.m_final)), m_temporary(std::move(other.m_temporary)),
      m_cleanup(std::move(other.m_cleanup)), m_committed(other.m_committed)
{
    other.m_committed = true; // the moved-from object owns nothing
}

OutputFile::~OutputFile()
{
    if (!m_committed)
        ::unlink(m_temporary.c_str());
}

Result<void> OutputFile::commit()
{
    // mkstemp made the file private and the user's. An existing output keeps
    // its owner and group where the user may give them (root may; an owner
    // may choose any group of his), then its permissions; the ownership goes
    // first, since changing it clears the set-id bits. A new output gets the
    // permissions a new file of the user's would have.
    struct stat existing;
    if (::stat(m_final.c_str(), &existing) == 0) {
        if (::chown(m_temporary.c_str(), existing.st_uid, existing.st_gid) != 0)
            (void)::chown(m_temporary.c_str(), static_cast<uid_t>(-1), existing.st_gid);
        ::chmod(m_temporary.c_str(), existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(m_temporary.c_str(), 0666 & ~mask);
    }
    if (::rename(m_temporary.c_str(), m_final.c_str()) != 0)
        return Error(m_final + ": cannot write: " + std::strerror(errno));
    m_committed = true;
    m_cleanup.release();
    return {};
}

} // namespace host
