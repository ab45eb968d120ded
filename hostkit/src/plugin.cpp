// plugin.cpp: loading a plug-in through the platform's LoadLibrary, finding
// its entry points by name and reading its module description; the checks
// a file passes before it is mapped, and the probe that loads it in a child
// process.
#include "hostkit/plugin.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fxfacts.h"
#include "plugin_code.h"

namespace hostkit {
namespace {

// The machine a shared object must be built for to load in this process.
#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#else
constexpr unsigned kMachine = EM_NONE; // not checked
#endif
// The pointer size of this build decides which ELF class can be loaded.
constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool read_at(int fd, void *buffer, size_t size, uint64_t offset)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; it
        // also leaves the descriptor's file position alone.
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read, which counts as failure just like
        // an error.
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// A file refused before it is loaded, worded as the platform's own refusals.
Error refuse(const std::string &path, const std::string &why)
{
    return Error("cannot load plug-in: " + path + ": " + why);
}

// One decimal place: 1500 gives "1.5".
std::string seconds_text(int milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", milliseconds / 1000.0);
    return text;
}

} // namespace

// Reads only the ELF header and program headers, never mapping the file or running its code. The
// first check that fails gives the reason.
Result<void> check_plugin_file(const std::string &path)
{
    // Opened without blocking, so that a FIFO or a device is refused, not
    // waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(path, errno == ENOENT ? "no such file" : std::strerror(errno));
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(path, std::string("cannot read it: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(path, "not a regular file");
    const auto size = static_cast<uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    // A file too short to hold a header gets the same answer as one with the wrong magic.
    if (!read_at(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return refuse(path, "not a shared library (no ELF header)");
    // The header was read in this process's own layout, so class and byte order must match before
    // the later fields mean anything.
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder ||
        (kMachine != EM_NONE && header.e_machine != kMachine))
        return refuse(path, "built for another kind of machine");
    if (header.e_type != ET_DYN)
        return refuse(path, "not a shared library (ELF type " + std::to_string(header.e_type) + ")");
    // The offset is compared with size first, so size - e_phoff cannot wrap. In a 1000-byte file
    // with 56-byte entries at offset 900, two entries need 112 bytes where 100 remain, and the
    // file is refused.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phoff > size ||
        uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)) > size - header.e_phoff)
        return refuse(path, "truncated or damaged (its program headers lie outside the file)");
    // Every segment the loader maps must lie inside the file: mapping past
    // its end would fault the process on first touch.
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!read_at(fd, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof segment))
            return refuse(path, "truncated (its program headers cannot be read)");
        // The file size of a segment counts, not its memory size, since the loader fills the rest
        // with zeros. The offset is again tested first to keep the subtraction from wrapping.
        if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return refuse(path, "truncated: it has " + std::to_string(size) + " bytes, its segments need " +
                                    std::to_string(segment.p_offset + segment.p_filesz));
    }
    return {};
}

Result<Plugin> Plugin::load(const std::string &path)
{
    if (Result<void> checked = check_plugin_file(path); !checked)
        return checked.error();
    HINSTANCE instance = 0;
    {
        // A plug-in's start-up code runs inside LoadLibrary, so the guard covers that call and
        // ends with this block, restoring standard output before anything else happens.
        PluginCode guard("loading it");
        instance = LoadLibrary(path.c_str());
    }
    // Values below 32 are LoadLibrary's error codes, not handles.
    if (instance < 32)
        return Error(std::string("cannot load plug-in: ") + Win16LoadError());
    // Owned from here on, so the error return for a lacking export also frees the library through
    // the destructor.
    Plugin plugin(instance, path);
    // The effect's entry points, by the names of the interface's export table.
    struct Wanted {
        unsigned ordinal;
        // A pointer to member lets one loop fill every slot from the table.
        FARPROC EntryPoints::*slot;
    };
    static constexpr Wanted kWanted[] = {
        {FXORD_FXQUERY, &EntryPoints::query},
        {FXORD_FXBEGINPARMS, &EntryPoints::begin_parms},
        {FXORD_FXGETPARMS, &EntryPoints::get_parms},
        {FXORD_FXENDPARMS, &EntryPoints::end_parms},
        {FXORD_FXBEGINEFFECT, &EntryPoints::begin_effect},
        {FXORD_FXAPPLYEFFECT, &EntryPoints::apply_effect},
        {FXORD_FXENDEFFECT, &EntryPoints::end_effect},
        {FXORD_DLGPROC, &EntryPoints::dialog_proc},
    };
    for (const Wanted &wanted : kWanted) {
        // The ordinal serves only to find the name; the lookup in the module goes by name.
        const char *name = fx_export_name(wanted.ordinal);
        FARPROC proc = GetProcAddress(instance, name);
        // Each listed export is required, so a loaded Plugin has no empty entry point among them.
        if (proc == 0)
            return Error(path + ": plug-in lacks the export " + name);
        plugin.m_entry_points.*wanted.slot = proc;
    }
    const char *description = Win16ModuleDescription(instance);
    plugin.m_description = description != nullptr ? description : "";
    return plugin;
}

Plugin::Plugin(Plugin &&other) noexcept
    : m_instance(other.m_instance), m_entry_points(other.m_entry_points), m_path(std::move(other.m_path)),
      m_description(std::move(other.m_description))
{
    // Zero marks the moved-from object as owning nothing; otherwise both destructors would free
    // the same instance.
    other.m_instance = 0;
}

Plugin::~Plugin()
{
    if (m_instance != 0)
        FreeLibrary(m_instance);
}

std::string Plugin::effect_name_from_description(const std::string &description)
{
    // Splits at the first ": ", so "BLUR: Soft: Wide" gives "Soft: Wide". Without a separator the
    // whole text is the name, and description_file returns an empty string.
    const size_t colon = description.find(": ");
    return colon == std::string::npos ? description : description.substr(colon + 2);
}

std::string Plugin::description_file() const
{
    const size_t colon = m_description.find(": ");
    return colon == std::string::npos ? std::string() : m_description.substr(0, colon);
}

// Forks a child that loads the plug-in and answers through a pipe. The parent reads until the pipe
// closes or the time runs out, reaps the child, and judges by its exit status before it looks at
// the answer.
Result<std::string> probe_plugin(const std::string &path, int timeout_ms)
{
    if (Result<void> checked = check_plugin_file(path); !checked)
        return checked.error();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run_failure(path + ": cannot probe the plug-in: " + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run_failure(path + ": cannot probe the plug-in: " + std::strerror(errno));
    }
    if (child == 0) {
        // The child loads the plug-in and writes back its description; it
        // ends without running the parent's exit handlers.
        ::close(fds[0]);
        // Its output is nobody's: the parent reports what it did.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // Load installs its own guard in the child, so an exit during start-up becomes status 1
        // and a crash still ends the child by its signal.
        Result<Plugin> plugin = Plugin::load(path);
        // The first character tells success from refusal, and it keeps a plug-in with an empty
        // description ("+") distinct from a child that wrote nothing.
        const std::string answer = plugin ? "+" + plugin->description() : "-" + plugin.error().message;
        // A short or failed write makes the exit status 1, so the parent does not take a cut-off
        // answer for a whole one.
        const ssize_t written = ::write(fds[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    bool timed_out = false;
    // One fixed end point, on a clock that does not jump with the wall time, so interrupted or
    // repeated polls cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Whole milliseconds only: less than one left counts as expired, and a timeout_ms of 0 or
        // less expires at once.
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd wait_for{fds[0], POLLIN, 0};
        // Also wakes when the child's end closes without data; the read below then returns 0.
        const int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file arrives only because the parent closed its own copy of the write end above.
        if (got <= 0)
            break; // the child is done
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (timed_out)
        ::kill(child, SIGKILL);
    // The child is reaped on every path, so no zombie remains. A child that ran out of time was
    // killed first, or this wait could hang with it.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the signal, because the parent's own SIGKILL would otherwise be reported as a
    // crash.
    if (timed_out)
        return run_failure(path + ": the plug-in did not load within " + seconds_text(timeout_ms) + " s");
    if (WIFSIGNALED(status))
        return run_failure(path + ": the plug-in crashed while loading (" + strsignal(WTERMSIG(status)) + ")");
    // A child that loaded or refused the plug-in in the normal way exits with 0 and a non-empty
    // answer; anything else means it ended early.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        return run_failure(path + ": the plug-in ended the process while loading (exit status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    // The message was already worded by load in the child, so only the mark is removed.
    if (answer[0] == '-')
        return Error(answer.substr(1));
    return answer.substr(1);
}

} // namespace hostkit
