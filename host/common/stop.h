// stop.h: what a stop signal (SIGINT, SIGTERM, SIGHUP) does to fxhost. The
// first one only sets a flag, which every loop that can run long reads (the
// header scanners, the spool, each row, the plug-in's progress callback): the
// command then ends at the next check, removing its temporary files on the
// way out, with exit status 130. A second one ends the process at once,
// after removing the temporary files registered with the host library
// (hostkit/cleanup.h).
//
//     host::stop::Registration swap(path); // a second signal removes `path`
//     while (more()) {
//         if (host::stop::requested())
//             return host::stop::interrupted_error();
//     }
//
// Everything the signal handler touches is a fixed table of plain character
// arrays, so that it calls only async-signal-safe functions.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstring>
#include <limits.h>
#include <string>
#include <unistd.h>

#include "hostkit/cleanup.h"
#include "result.h"

namespace host::stop {

inline volatile std::sig_atomic_t g_requested = 0;

// True once a stop signal arrived.
inline bool requested() { return g_requested != 0; }

// The error a command ends with when a stop signal arrived (exit 130).
inline Error interrupted_error() { return Error("interrupted; no output written", kExitInterrupted); }

// The signal handler: the first signal sets the flag; a second one removes
// the registered files, then the registered folders (emptied by then), says
// so and ends the process.
inline void on_signal(int)
{
    if (g_requested == 0) {
        g_requested = 1;
        return;
    }
    hostkit::cleanup::remove_registered();
    static const char message[] = "fxhost: interrupted; no output written\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kExitInterrupted);
}

// A temporary file or empty folder a second signal removes, for the life of
// the object (the host library's table, which the frame store's swap files
// are in too).
using Registration = hostkit::cleanup::Registration;

} // namespace host::stop
