// cleanup.h: the temporary files and folders a process must not leave
// behind even when it is ended at once by a signal: the frame store's swap
// files and folders, a front end's temporary output. Each is registered
// here for its life; a front end's signal handler calls remove_registered(),
// which touches only a fixed table of plain character arrays and calls
// only async-signal-safe functions.
//
//     hostkit::cleanup::Registration swap(path); // removed by remove_registered()
//     ...
//     swap.release();                            // gone or kept: left alone now
#pragma once

#include <csignal>
#include <cstring>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace hostkit::cleanup {

// One registered file or folder.
struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};
// A front end's output and each frame's swap file and folder (four frames
// at most) fit with room to spare.
inline Slot g_slots[16];

// Removes every registered file, then every registered folder (emptied by
// then). Safe in a signal handler.
inline void remove_registered()
{
    for (const Slot &slot : g_slots)
        if (slot.used != 0)
            ::unlink(slot.path);
    for (const Slot &slot : g_slots)
        if (slot.used != 0)
            ::rmdir(slot.path);
}

// Registers a temporary file or empty folder for the life of the object; a
// path too long for a slot, or one past the table's size, is not registered
// (the owner's own cleanup still removes it).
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
    // The file is gone or kept: remove_registered() leaves it alone.
    void release()
    {
        if (m_slot != nullptr)
            m_slot->used = 0;
        m_slot = nullptr;
    }

private:
    Slot *m_slot = nullptr;
};

} // namespace hostkit::cleanup
