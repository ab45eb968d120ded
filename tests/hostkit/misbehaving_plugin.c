/* misbehaving_plugin.c: a plug-in that does one thing a host must survive,
   chosen when it is built (MISBEHAVE): exit during the effect, crash with a
   bad pointer, abort, write 1 MiB past the row buffer, print to standard
   output, or crash, exit or hang while it is being loaded. Built on the installed C
   headers alone, as any third party's plug-in would be; otherwise it leaves
   the destination as the host made it and succeeds. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fxrecords.h"
#include "win16.h"

#define MISBEHAVE_EXIT 1
#define MISBEHAVE_SEGFAULT 2
#define MISBEHAVE_ABORT 3
#define MISBEHAVE_OVERRUN 4
#define MISBEHAVE_PRINT 5
#define MISBEHAVE_CRASH_AT_LOAD 6
#define MISBEHAVE_EXIT_AT_LOAD 7
#define MISBEHAVE_HANG_AT_LOAD 8

static int16_t query(int16_t code, uint32_t ignored, uint32_t reply)
{
    (void)code;
    (void)ignored;
    uint8_t *bytes = Win16Resolve(reply, 4);
    if (bytes != NULL)
        memset(bytes, 0, 4);
    return 1;
}

static int16_t ui_call(uint32_t ui)
{
    (void)ui;
    return 0;
}

static uint32_t get_parms(void) { return 0; }

static int16_t begin_effect(uint32_t parms)
{
    (void)parms;
    return 1;
}

static int16_t apply_effect(uint32_t parms)
{
    const uint8_t *record = Win16Resolve(parms, FXPARMS_SIZE);
    if (record == NULL)
        return 0;
    /* Far pointers are stored offset word first: the 32-bit value little-endian. */
    const uint32_t row_buffer = (uint32_t)record[FXPARMS_lpRowBuffer] | (uint32_t)record[FXPARMS_lpRowBuffer + 1] << 8 |
                                (uint32_t)record[FXPARMS_lpRowBuffer + 2] << 16 |
                                (uint32_t)record[FXPARMS_lpRowBuffer + 3] << 24;
    switch (MISBEHAVE) {
    case MISBEHAVE_EXIT: exit(0);
    case MISBEHAVE_SEGFAULT: {
        /* A far pointer no block backs, used as a native address. */
        volatile uintptr_t address = 16;
        *(volatile uint8_t *)address = 1;
        break;
    }
    case MISBEHAVE_ABORT: abort();
    case MISBEHAVE_OVERRUN: {
        uint8_t *row = Win16Resolve(row_buffer, 1);
        if (row != NULL)
            memset(row, 0x5A, (size_t)1 << 20);
        break;
    }
    case MISBEHAVE_PRINT:
        printf("text from the plug-in\n");
        fflush(stdout);
        printf("and more, left in the buffer\n");
        break;
    default: break;
    }
    return 1;
}

static int16_t end_effect(uint32_t parms)
{
    (void)parms;
    return 1;
}

static int16_t dialog_proc(uint16_t dlg, uint16_t msg, uint16_t wparam, int32_t lparam)
{
    (void)dlg;
    (void)msg;
    (void)wparam;
    (void)lparam;
    return 0;
}

static int16_t wep(int16_t exit_type)
{
    (void)exit_type;
    return 1;
}

#define NATIVE(f) ((Win16NativeProc)(f))

static const Win16Export kExports[] = {
    {1, 1, "WEP", NATIVE(wep), "s(s)"},
    {401, 0, "_FXQUERY", NATIVE(query), "s(spp)"},
    {402, 0, "_FXBEGINPARMS", NATIVE(ui_call), "s(p)"},
    {403, 0, "_FXGETPARMS", NATIVE(get_parms), "p()"},
    {404, 0, "_FXENDPARMS", NATIVE(ui_call), "s(p)"},
    {405, 0, "_FXBEGINEFFECT", NATIVE(begin_effect), "s(p)"},
    {406, 0, "_FXAPPLYEFFECT", NATIVE(apply_effect), "s(p)"},
    {407, 0, "_FXENDEFFECT", NATIVE(end_effect), "s(p)"},
    {408, 0, "DLGPROC", NATIVE(dialog_proc), "s(wwwl)"},
};

static int16_t startup(HINSTANCE instance)
{
    (void)instance;
    if (MISBEHAVE == MISBEHAVE_CRASH_AT_LOAD)
        raise(SIGSEGV);
    if (MISBEHAVE == MISBEHAVE_EXIT_AT_LOAD)
        exit(0);
    while (MISBEHAVE == MISBEHAVE_HANG_AT_LOAD)
        pause();
    return 1;
}

static const Win16Module kModule = {WIN16_MODULE_VERSION,
                                    "MISBEHAVE",
                                    "misbehave: Misbehaving Effect",
                                    kExports,
                                    sizeof kExports / sizeof kExports[0],
                                    NULL,
                                    0,
                                    startup};

__attribute__((visibility("default"))) const Win16Module *Win16ModuleDescriptor(void) { return &kModule; }
