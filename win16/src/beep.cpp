// beep.cpp: MessageBeep, counted, with an optional host handler (a host may
// report beeps, which the plug-in sounds when paging fails).
#include "internal.h"
#include "win16_testing.h"

namespace {
Win16BeepHandler g_beep_handler = nullptr;
void *g_beep_context = nullptr;
DWORD g_beep_count = 0;
} // namespace

extern "C" {

void MessageBeep(UINT type)
{
    ++g_beep_count;
    if (g_beep_handler != nullptr)
        g_beep_handler(type, g_beep_context);
}

void Win16SetBeepHandler(Win16BeepHandler handler, void *context)
{
    g_beep_handler = handler;
    g_beep_context = context;
}

DWORD Win16TestBeepCount(void) { return g_beep_count; }
void Win16TestResetBeepCount(void) { g_beep_count = 0; }

} // extern "C"
