/* chdir_plugin.c: a plug-in for the tests whose effect changes the process's
   working folder to the one FX_TEST_CHDIR names and leaves the destination
   as the host filled it (a copy of the source). Built on the interface's C
   headers alone, as any third party's plug-in would be: it shows that where
   fxhost writes its output and swap files does not follow the working
   folder. */
#include <stdlib.h>
#include <unistd.h>

#include "fxfacts.h"
#include "win16.h"

static int16_t query(int16_t code, uint32_t ignored, uint32_t reply)
{
    (void)code;
    (void)ignored;
    (void)reply;
    return 1;
}

static int16_t on_record(uint32_t record)
{
    (void)record;
    return 1;
}

static uint32_t get_parms(void) { return 0; }

static int16_t apply_effect(uint32_t parms)
{
    const char *folder = getenv("FX_TEST_CHDIR");
    (void)parms;
    return folder == NULL || chdir(folder) == 0 ? 1 : 0;
}

static int16_t dialog_proc(uint16_t dialog, uint16_t message, uint16_t wparam, int32_t lparam)
{
    (void)dialog;
    (void)message;
    (void)wparam;
    (void)lparam;
    return 0;
}

static INT16 startup(HINSTANCE instance)
{
    (void)instance;
    return 1;
}

/* The effect's entry points, by ordinal; names and signatures come from the
   interface's export table. */
static const struct {
    unsigned ordinal;
    Win16NativeProc native;
} kEntries[] = {
    {FXORD_FXQUERY, (Win16NativeProc)query},           {FXORD_FXBEGINPARMS, (Win16NativeProc)on_record},
    {FXORD_FXGETPARMS, (Win16NativeProc)get_parms},    {FXORD_FXENDPARMS, (Win16NativeProc)on_record},
    {FXORD_FXBEGINEFFECT, (Win16NativeProc)on_record}, {FXORD_FXAPPLYEFFECT, (Win16NativeProc)apply_effect},
    {FXORD_FXENDEFFECT, (Win16NativeProc)on_record},   {FXORD_DLGPROC, (Win16NativeProc)dialog_proc},
};
#define ENTRY_COUNT (sizeof kEntries / sizeof kEntries[0])

WIN16_API const Win16Module *Win16ModuleDescriptor(void)
{
    static Win16Export exports[ENTRY_COUNT];
    static Win16Module module;
    for (size_t i = 0; i < ENTRY_COUNT; ++i) {
        const FxExportInfo *row = fx_export_by_ordinal(kEntries[i].ordinal);
        exports[i].ordinal = row->ordinal;
        exports[i].resident = row->resident;
        exports[i].name = row->name;
        exports[i].native = kEntries[i].native;
        exports[i].signature = row->signature;
    }
    module.version = WIN16_MODULE_VERSION;
    module.module_name = "FXCHDIR";
    module.description = "chdir_plugin: Change Folder";
    module.exports = exports;
    module.export_count = (WORD)ENTRY_COUNT;
    module.startup = startup;
    return &module;
}
