// resource.cpp: the resources a module carries, registered when it loads.
#include "internal.h"

namespace win16::internal {

void register_module_resources(HINSTANCE instance, const BYTE *resources, DWORD size)
{
    (void)instance;
    (void)resources;
    (void)size;
}

void unregister_module_resources(HINSTANCE instance) { (void)instance; }

} // namespace win16::internal
