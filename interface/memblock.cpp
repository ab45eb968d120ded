// memblock.cpp: FXMEMALLOC and FXMEMFREE, through which the plug-in takes and
// returns all its memory: movable global blocks, locked for their whole life
// and found again from the selector of the address handed out.
#include "fxinterface.h"

namespace fx {

FarPtr FXMEMALLOC(uint32_t size)
{
    // The smallest multiple of 16 above the request, in 32-bit arithmetic.
    const uint32_t rounded = (size + 1 + 15) / 16 * 16;
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, rounded);
    if (handle == 0)
        return FarPtr{};
    const FarPtr block{GlobalLock(handle)};
    if (block.is_null()) {
        GlobalFree(handle);
        return FarPtr{};
    }
    return block;
}

void FXMEMFREE(FarPtr block)
{
    if (block.is_null())
        return;
    const HGLOBAL handle = LOWORD(GlobalHandle(block.selector()));
    if (handle == 0)
        return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

} // namespace fx
