// output_target.cpp: OUTPUT's format prefix and --format, and standard
// output written through an unnamed temporary file (or, for the images of a
// stream, through memory).
#include "output_target.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats.h"
#include "stop.h"

namespace host {
namespace {

// Removes one leading dot at most: ".png" gives "png", while "..png" gives ".png", which
// parse_format then refuses for the dot that is left.
std::string without_dot(const std::string &extension)
{
    return !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
}

// The extension of the path's last component, without its dot, or "".
std::string extension_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, and one that opens the last component only
    // starts a name: "a.d/out" and "dir/.png" both give "", while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    return path.substr(dot + 1);
}

} // namespace

Result<std::string> parse_format(const std::string &format)
{
    const std::string extension = without_dot(format);
    if (extension.empty() || extension.find_first_of("/:.") != std::string::npos ||
        !formats::is_output_extension(extension))
        return Error("--format takes an output extension such as ppm, png, tif or jpg, not '" + format + "'");
    return extension;
}

Result<OutputTarget> parse_output(const std::string &output, const std::string &format)
{
    OutputTarget target{output, ""};
    // "png:NAME": the prefix is a format only when it is an extension fxhost
    // writes, so a name such as "a:b.png" stays a name ("./png:x" too).
    const size_t colon = output.find(':');
    // With no slash, find gives npos, which is greater than any colon position, so "png:out"
    // passes, as does "png:dir/out"; "./png:x" fails because its slash comes first. "png:" has
    // nothing after the colon and stays a file name. A prefix that is accepted wins over --format.
    if (colon != std::string::npos && colon > 0 && colon + 1 < output.size() && output.find('/') > colon &&
        formats::is_output_extension(output.substr(0, colon))) {
        target.extension = output.substr(0, colon);
        target.path = output.substr(colon + 1);
    } else if (!format.empty()) {
        Result<std::string> extension = parse_format(format);
        if (!extension)
            return extension.error();
        target.extension = extension.value();
    }
    // Tested only now because the path may have lost its prefix: "png:-" has become path "-" with
    // extension "png" and passes, while a bare "-" without --format is refused.
    if (target.to_stdout() && target.extension.empty())
        return Error("writing to standard output needs a format: --format EXT or a prefix such as ppm:-");
    return target;
}

std::string OutputTarget::format_name() const
{
    if (to_stdout())
        return "standard output." + extension;
    // Path "out.png" with extension "png" stays as it is, while "out.dat" with "ppm" becomes
    // "out.dat.ppm". The comparison is case-sensitive, so "out.PNG" with "png" gets a second
    // extension. Such a name only picks the format and shows up in errors, where named() takes it
    // off again.
    if (extension.empty() || extension_of(path) == extension)
        return path;
    return path + "." + extension;
}

Error OutputTarget::named(Error error) const
{
    const std::string name = format_name();
    // The ": " is part of the match, so a message that merely begins with similar text is left
    // alone. "out.dat.ppm: write error" becomes "out.dat: write error".
    if (error.message.compare(0, name.size() + 2, name + ": ") == 0)
        error.message = (to_stdout() ? std::string("standard output") : path) + error.message.substr(name.size());
    return error;
}

Result<StdoutSpool> StdoutSpool::create()
{
    std::string error;
    const int fd = formats::open_private_temporary(error);
    if (fd < 0)
        return run_failure("standard output: " + error);
    return StdoutSpool(fd);
}

StdoutSpool::StdoutSpool(StdoutSpool &&other) noexcept
    : m_fd(other.m_fd), m_memory(std::move(other.m_memory)), m_in_memory(other.m_in_memory)
{
    // Leaves the moved-from spool without a descriptor, so that only one destructor closes it.
    other.m_fd = -1;
}

StdoutSpool::~StdoutSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Error StdoutSpool::failed(const Error &write_error) const
{
    const std::string &message = write_error.message;
    // Cuts at the first ": " only, so "standard output.png: write error: REASON" keeps "write
    // error: REASON".
    const size_t reason = message.find(": ");
    return formats::spool_error("standard output", reason == std::string::npos ? message : message.substr(reason + 2));
}

std::string StdoutSpool::path() const { return formats::descriptor_path(m_fd); }

namespace {

// Writes `size` bytes to `to_fd`. Errors as copy_file's.
Result<void> write_all(int to_fd, const char *bytes, size_t size, const std::string &name, int code)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t put = ::write(to_fd, bytes + sent, size - sent);
        // A reader that does not read (a pipe, a FIFO) is waited for until a
        // stop signal cuts the write short.
        if (put < 0 && errno == EINTR && stop::requested())
            return stop::interrupted_error();
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return Error(name +
                             ": write error: " + (errno == EPIPE ? "the reader closed the pipe" : std::strerror(errno)),
                         code);
        sent += static_cast<size_t>(put);
        // A signal that arrives after some bytes went out makes write return a short count instead
        // of EINTR, so the stop is looked for here too. Once the last byte is out, the write
        // counts as done even if a stop was requested.
        if (sent < size && stop::requested())
            return stop::interrupted_error();
    }
    return {};
}

} // namespace

Result<void> copy_file(int from_fd, int to_fd, const std::string &name, int code)
{
    char buffer[1 << 16];
    off_t at = 0;
    while (true) {
        // Reads at its own offset, so the position the descriptor was left at neither matters nor
        // changes.
        const ssize_t got = ::pread(from_fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error(name + ": cannot read back the image: " + std::strerror(errno), code);
        if (got == 0)
            return {};
        at += got;
        if (Result<void> written = write_all(to_fd, buffer, static_cast<size_t>(got), name, code); !written)
            return written;
    }
}

formats::MemoryFile *StdoutSpool::memory_for(uint64_t image_bytes)
{
    // The choice is remembered for copy_out, so this must be called before each image of a stream;
    // without any call the file is used. The limit is inclusive: 268435456 bytes still go to
    // memory, one more goes to the file.
    m_in_memory = image_bytes <= kMemoryBytes;
    if (!m_in_memory)
        m_memory.reset();
    else if (!m_memory)
        m_memory = std::make_unique<formats::MemoryFile>();
    return m_memory.get();
}

namespace {

StdoutSink &stdout_sink()
{
    static StdoutSink sink;
    return sink;
}

// The file from its start, whole, to the sink.
Result<void> file_to_sink(int fd, const StdoutSink &sink)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return Error(std::string("standard output: cannot read back the image: ") + std::strerror(errno), kExitFailure);
    // The sink takes an image in one call, so the file is gathered whole in memory rather than
    // passed on in pieces as copy_file does.
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t got = ::pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        // An end of file before the size fstat gave must be an error here: a read of 0 bytes would
        // not advance the loop.
        if (got <= 0)
            return Error(std::string("standard output: cannot read back the image: ") +
                             (got < 0 ? std::strerror(errno) : "it is shorter than written"),
                         kExitFailure);
        at += static_cast<size_t>(got);
    }
    return sink(bytes.data(), bytes.size());
}

} // namespace

Result<void> write_standard_output(const uint8_t *bytes, size_t size)
{
    return write_all(STDOUT_FILENO, reinterpret_cast<const char *>(bytes), size, "standard output", kExitFailure);
}

void send_standard_output_to(StdoutSink sink) { stdout_sink() = std::move(sink); }

Result<void> StdoutSpool::copy_out() const
{
    if (const StdoutSink &sink = stdout_sink(); sink)
        return m_in_memory ? sink(m_memory->bytes.data(), m_memory->size) : file_to_sink(m_fd, sink);
    if (!m_in_memory)
        return copy_file(m_fd, STDOUT_FILENO, "standard output", kExitFailure);
    return write_all(STDOUT_FILENO, reinterpret_cast<const char *>(m_memory->bytes.data()), m_memory->size,
                     "standard output", kExitFailure);
}

} // namespace host
