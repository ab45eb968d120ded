// testing.cpp: the counters and fault resets of the test interface that span
// several areas.
#include "internal.h"
#include "win16_testing.h"

using namespace win16::internal;

extern "C" {

void Win16TestClearFaults(void)
{
    clear_memory_faults();
    clear_file_faults();
    clear_proc_faults();
    clear_class_faults();
    clear_dialog_faults();
    clear_cursor_faults();
    clear_resource_faults();
}

DWORD Win16TestLoadedModules(void) { return loaded_module_count(); }

} // extern "C"
