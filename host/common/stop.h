// stop.h: what a stop signal (SIGINT, SIGTERM, SIGHUP) does to fxhost. The
// first one only sets a flag, which every loop that can run long reads (the
// header scanners, the spool, each row, the plug-in's progress callback): the
// command then ends at the next check, removing its temporary files on the
// way out, with exit status 130. A second one ends the process at once,
// after removing the temporary files registered here.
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

#include "result.h"

namespace host::stop {

inline volatile std::sig_atomic_t g_requested = 0;

// One temporary file or folder a second signal removes.
struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};
// The output's temporary file and each frame's swap file and folder (four
// frames at most) fit with room to spare.
inline Slot g_slots[16];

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
    for (const Slot &slot : g_slots)
        if (slot.used != 0)
            ::unlink(slot.path);
    for (const Slot &slot : g_slots)
        if (slot.used != 0)
            ::rmdir(slot.path);
    static const char message[] = "fxhost: interrupted; no output written\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kExitInterrupted);
}

// Registers a temporary file or empty folder for removal by a second
// signal, for the life of the object; a path too long for a slot, or one
// past the table's size, is not registered (the first signal's cleanup
// still removes it).
class Registration {
public:
    Registration() = default;
    explicit Registration(const std::string &path)
    {
        if (path.size() >= PATH_MAX)
            return;
        for (Slot &slot : g_slots)
            if (slot.used == 0) {
                std::memcpy(slot.path, path.c_str(), path.size() + 1);
                slot.used = 1;
                m_slot = &slot;
                return;
            }
    }
    ~Registration() { release(); }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    Registration(Registration &&other) noexcept : m_slot(other.m_slot) { other.m_slot = nullptr; }
    Registration &operator=(Registration &&other) noexcept
    {
        if (this != &other) {
            release();
            m_slot = other.m_slot;
            other.m_slot = nullptr;
        }
        return *this;
    }
    // The file is gone or kept: a second signal leaves it alone.
    void release()
    {
        if (m_slot != nullptr)
            m_slot->used = 0;
        m_slot = nullptr;
    }

private:
    Slot *m_slot = nullptr;
};

} // namespace host::stop
