// plugin_code.cpp: standard output, exit and crash handling around a
// plug-in's code (plugin_code.h).
#include "plugin_code.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

#include "hostkit/cleanup.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace hostkit {
namespace {

// What runs now, or null outside plug-in code. Read by the exit and crash
// handlers.
const char *volatile g_what = nullptr;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[std::size(kCrashSignals)];

void write_text(const char *text)
{
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0 && errno != EINTR)
            return;
        if (written > 0) {
            text += written;
            length -= static_cast<size_t>(written);
        }
    }
}

void write_message(const char *what, const char *happened)
{
    write_text(program_invocation_short_name);
    write_text(": the plug-in ");
    write_text(happened);
    write_text(" while ");
    write_text(what);
    write_text("; no output written\n");
}

// An exit called by the plug-in (or anything else) while its code runs: the
// host's work is not done, so the process ends with status 1.
void on_exit_during_plugin()
{
    const char *what = g_what;
    if (what == nullptr)
        return;
    write_message(what, "called exit");
    cleanup::remove_registered();
    ::_exit(1);
}

// A crash in the plug-in's code: the temporary files go, then the process
// dies of the same signal with the default action.
void on_crash(int signal_number)
{
    const char *what = g_what;
    if (what != nullptr) {
        write_message(what, signal_number == SIGABRT ? "aborted" : "crashed");
        cleanup::remove_registered();
    }
    std::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build reports a plug-in's bad write itself and ends the
// process its own way: the temporary files go first there too.
void on_sanitizer_death()
{
    if (g_what != nullptr)
        cleanup::remove_registered();
}
#endif

} // namespace

PluginCode::PluginCode(const char *what) : m_previous_what(g_what)
{
    static const bool registered = std::atexit(&on_exit_during_plugin) == 0;
    (void)registered;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(&on_sanitizer_death);
#endif
    m_outermost = m_previous_what == nullptr;
    g_what = what;
    if (!m_outermost)
        return;
    // Text the host buffered goes where it was meant to, before the switch.
    std::fflush(stdout);
    m_saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_saved_stdout >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    struct sigaction crash {};
    crash.sa_handler = &on_crash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &crash, &g_previous[i]);
}

PluginCode::~PluginCode()
{
    g_what = m_previous_what;
    if (!m_outermost)
        return;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    // The plug-in's buffered text still goes to standard error.
    std::fflush(stdout);
    if (m_saved_stdout >= 0) {
        ::dup2(m_saved_stdout, STDOUT_FILENO);
        ::close(m_saved_stdout);
    }
}

} // namespace hostkit
