// signal_when_caught.h: sends a signal to a child process only once the child
// catches it, then after a further delay, so that a slow start (a sanitized
// build on a loaded machine) is not mistaken for a run that ignores signals.
#pragma once

#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace fxtest {

// True once /proc shows `pid` catching `signal` (its SigCgt mask), false when
// the process has gone or ten seconds pass.
inline bool wait_until_caught(pid_t pid, int signal)
{
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 5) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status)
            return false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if ((mask >> (signal - 1)) & 1)
                    return true;
            }
        }
        ::usleep(5000);
    }
    return false;
}

// Waits until `pid` catches `signal`, then `after_ms` more, and sends it.
inline void signal_when_caught(pid_t pid, int signal, int after_ms)
{
    wait_until_caught(pid, signal);
    ::usleep(static_cast<useconds_t>(after_ms) * 1000);
    ::kill(pid, signal);
}

} // namespace fxtest
