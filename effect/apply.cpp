// apply.cpp: FXAPPLYEFFECT, the polar-to-rectangular transform.
#include "fxinterface.h"

namespace fx {

int16_t FXAPPLYEFFECT(FarPtr parms)
{
    (void)parms;
    return 0;
}

} // namespace fx
