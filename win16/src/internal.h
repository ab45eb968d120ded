// internal.h: what the areas of libwin16 share among themselves (never
// installed for hosts or plug-ins).
#pragma once

#include <cstdint>

#include "win16.h"
#include "win16.hpp"

namespace win16::internal {

// A fault plan: after `skip` more calls, fail the next `count`.
struct FaultPlan {
    uint32_t skip = 0;
    uint32_t count = 0;
    // True when this call is to fail; advances the plan.
    bool next()
    {
        if (count == 0)
            return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        --count;
        return true;
    }
};

// Module resources: registered at load, dropped at unload (resource.cpp).
void register_module_resources(HINSTANCE instance, const BYTE *resources, DWORD size);
void unregister_module_resources(HINSTANCE instance);

// Live procedure values (proc.cpp).
uint32_t live_proc_count();
// Live modules (module.cpp).
uint32_t loaded_module_count();
// Open files and live blocks.
uint32_t open_file_count();
uint32_t live_block_count();
void clear_memory_faults();
void clear_file_faults();
void clear_proc_faults();

} // namespace win16::internal
