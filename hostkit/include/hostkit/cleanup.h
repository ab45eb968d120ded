// cleanup.h: the temporary files and folders a process must not leave
// behind even when it is ended at once by a signal: the frame store's swap
// files and folders, a front end's temporary output. Each is registered
// here for its life; a front end's signal handler calls remove_registered(),
// which touches only a fixed table of plain character arrays and calls
// only async-signal-safe functions. A batch parent gives each worker a table
// in shared memory and empties it should the worker be killed.
//
//     hostkit::cleanup::Registration swap(path); // removed by remove_registered()
//     ...
//     swap.release();                            // gone or kept: left alone now
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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
struct Table {
    Slot slots[16];
};
inline Table g_own_table;
// Where registrations go: the process's own table, or one in memory shared
// with a parent process, which then removes what a child killed at once
// (SIGKILL) left behind.
inline Table *g_table = &g_own_table;

// Registrations from now on go to `table` (which must outlive them).
inline void use_table(Table &table) { g_table = &table; }

// Removes every file registered in `table`, then every folder (emptied by
// then). Safe in a signal handler.
inline void remove_registered(const Table &table)
{
    for (const Slot &slot : table.slots)
        if (slot.used != 0)
            ::unlink(slot.path);
    for (const Slot &slot : table.slots)
        if (slot.used != 0)
            ::rmdir(slot.path);
}

// The same for the process's current table.
inline void remove_registered() { remove_registered(*g_table); }

// Registers a temporary file or empty folder for the life of the object; a
// path too long for a slot, or one past the table's size, is not registered
// (the owner's own cleanup still removes it).
class Registration {
public:
    Registration() = default;
    explicit Registration(const std::string &path)
    {
        Slot *slot = path.size() < PATH_MAX ? free_slot() : nullptr;
        if (slot == nullptr)
            return;
        std::memcpy(slot->path, path.c_str(), path.size() + 1);
        // The path is whole before the slot counts, for a signal handler or
        // a parent reading the table.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot->used = 1;
        m_slot = slot;
    }
    // Makes a folder as mkdtemp(pattern) does, registered from before it
    // exists: the name is made in the slot itself, so that no moment leaves
    // the folder made and unregistered (a parent removing what a killed
    // child left finds it, or a name that was never made). Returns the
    // folder's path, or "" with errno set. Without a free slot the folder is
    // made unregistered.
    std::string make_folder(const std::string &pattern)
    {
        release();
        Slot *slot = pattern.size() < PATH_MAX ? free_slot() : nullptr;
        if (slot == nullptr) {
            std::string path = pattern;
            return ::mkdtemp(path.data()) != nullptr ? path : std::string();
        }
        std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot->used = 1;
        if (::mkdtemp(slot->path) == nullptr) {
            const int error = errno;
            slot->used = 0;
            errno = error;
            return {};
        }
        m_slot = slot;
        return slot->path;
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
    static Slot *free_slot()
    {
        for (Slot &slot : g_table->slots)
            if (slot.used == 0)
                return &slot;
        return nullptr;
    }

    Slot *m_slot = nullptr;
};

} // namespace hostkit::cleanup
