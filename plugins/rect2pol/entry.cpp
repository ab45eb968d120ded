// entry.cpp: the effect's entry points that add nothing to the framework:
// each hands its arguments to the framework entry point of the same role.
// The settings block is one zero byte, since the effect has no settings.
#include "rect2pol.h"

namespace fx {

int16_t FXQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply) { return FXSTANDARDQUERY(code, lpIgnored, reply); }

int16_t FXBEGINEFFECT(FarPtr parms) { return FXSTANDARDBEGINEFFECT(parms, 0) != 0 ? 1 : 0; }

int16_t FXENDEFFECT(FarPtr parms) { return FXSTANDARDENDEFFECT(parms); }

int16_t FXBEGINPARMS(FarPtr ui) { return FXDIALOG_BEGINPARMS(ui); }

int16_t FXENDPARMS(FarPtr ui) { return FXDIALOG_ENDPARMS(ui); }

FarPtr FXGETPARMS()
{
    FarPtr block = FXMEMALLOC(1);
    uint8_t *bytes = win16::resolve(block, 1);
    if (bytes == nullptr)
        return FarPtr{};
    bytes[0] = 0;
    return block;
}

} // namespace fx
