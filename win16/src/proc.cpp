// proc.cpp: far procedure values.
//
// A procedure value is selector 0xFFFF (a selector no data block ever gets)
// with a slot number as offset. The slot holds the native function and its
// signature; calls go through win16::proc_target, which refuses a value made
// for another signature. Slots are handed out round-robin so that a stale
// value is caught rather than aliased. Signatures are interned: a slot keeps
// the platform's own copy, so the caller's string may go away at once.
#include <cstring>
#include <set>
#include <string>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

constexpr uint16_t kProcSelector = 0xFFFF;
constexpr unsigned kProcSlots = 4096;

struct ProcSlot {
    Win16NativeProc native = nullptr;
    const char *signature = nullptr;
};

ProcSlot g_slots[kProcSlots];
unsigned g_next_slot = 1;
uint32_t g_live_procs = 0;
FaultPlan g_make_instance_faults;

// The platform's copy of a signature string, made the first time it is seen
// and kept for the life of the process (there are a handful of signatures).
const char *interned_signature(const char *signature)
{
    static std::set<std::string, std::less<>> signatures;
    return signatures.emplace(signature).first->c_str();
}

ProcSlot *slot_from_proc(FARPROC proc)
{
    if (HIWORD(proc) != kProcSelector)
        return nullptr;
    unsigned index = LOWORD(proc);
    if (index == 0 || index >= kProcSlots || g_slots[index].native == nullptr)
        return nullptr;
    return &g_slots[index];
}

} // namespace

uint32_t live_proc_count() { return g_live_procs; }
void clear_proc_faults() { g_make_instance_faults = {}; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

FARPROC Win16MakeProc(Win16NativeProc native, const char *signature)
{
    if (native == nullptr || signature == nullptr)
        return 0;
    for (unsigned tried = 0; tried < kProcSlots - 1; ++tried) {
        unsigned index = 1 + (g_next_slot - 1 + tried) % (kProcSlots - 1);
        if (g_slots[index].native == nullptr) {
            g_slots[index] = ProcSlot{native, interned_signature(signature)};
            g_next_slot = index + 1 >= kProcSlots ? 1 : index + 1;
            ++g_live_procs;
            return MAKESEGPTR(kProcSelector, index);
        }
    }
    return 0;
}

void Win16FreeProc(FARPROC proc)
{
    if (ProcSlot *slot = slot_from_proc(proc)) {
        *slot = ProcSlot{};
        --g_live_procs;
    }
}

Win16NativeProc Win16ResolveProc(FARPROC proc, const char *signature)
{
    ProcSlot *slot = slot_from_proc(proc);
    if (slot == nullptr || signature == nullptr || std::strcmp(slot->signature, signature) != 0)
        return nullptr;
    return slot->native;
}

const char *Win16ProcSignature(FARPROC proc)
{
    ProcSlot *slot = slot_from_proc(proc);
    return slot ? slot->signature : nullptr;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance)
{
    (void)instance;
    ProcSlot *slot = slot_from_proc(proc);
    if (slot == nullptr || g_make_instance_faults.next())
        return 0;
    return Win16MakeProc(slot->native, slot->signature);
}

void FreeProcInstance(FARPROC proc) { Win16FreeProc(proc); }

void Win16TestFailMakeProcInstance(DWORD skip, DWORD count) { g_make_instance_faults = FaultPlan{skip, count}; }
DWORD Win16TestLiveProcs(void) { return g_live_procs; }

} // extern "C"
