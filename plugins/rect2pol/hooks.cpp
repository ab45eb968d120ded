// hooks.cpp: the effect's four hooks into the framework's dialog code, and
// the table the plug-in hands the framework at start-up. This effect has no
// settings and no owner-drawn control, so they do nothing.
#include "rect2pol.h"

namespace fx {

int16_t FXHOOK_BEGINPARMS(FarPtr ui)
{
    (void)ui;
    return 1;
}

void FXHOOK_ENDPARMS(FarPtr ui) { (void)ui; }

void FXHOOK_MEASUREITEM(uint16_t hDlg, FarPtr measure_item)
{
    (void)hDlg;
    (void)measure_item;
}

void FXHOOK_DRAWITEM(uint16_t hDlg, FarPtr draw_item)
{
    (void)hDlg;
    (void)draw_item;
}

const FxEffectHooks kEffectHooks = {
    &FXHOOK_BEGINPARMS,
    &FXHOOK_ENDPARMS,
    &FXHOOK_MEASUREITEM,
    &FXHOOK_DRAWITEM,
};

} // namespace fx
