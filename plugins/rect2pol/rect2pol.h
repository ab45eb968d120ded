// rect2pol.h: the "Rectangular To Polar" effect, the exact inverse of the
// polar-to-rectangular mapping: its entry points, hooks and dialog command
// handler over the framework it is built on (interface, pixel, frame and
// dialog layers, whose public headers this brings in).
//
// Its source rectangle holds a rectangular picture (column = direction step
// of a turn, row nTop + 2r = radius r); the destination rectangle gets the
// polar picture, each pixel looked up at the step and radius of its own
// direction and distance from the centre.
#pragma once

#include <cstdint>

#include "dialog.h"
#include "frame.h"
#include "fxinterface.h"
#include "pixel.h"

namespace fx {

// Entry points, ordinals 401 to 408. Those the effect adds nothing to
// forward to the framework entry point of the same role.
int16_t FXQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
int16_t FXBEGINPARMS(FarPtr ui);
FarPtr FXGETPARMS();
int16_t FXENDPARMS(FarPtr ui);
int16_t FXBEGINEFFECT(FarPtr parms);
// The transform over the record's whole rectangle. 1 when every row has
// been written (or there are no rows); 0 when a fine table cannot be
// allocated, the rectangle does not fit the 16-bit arithmetic, the host asks
// to stop, the row buffer cannot hold a row, or a row cannot be written.
// Both table blocks are freed before it returns.
int16_t FXAPPLYEFFECT(FarPtr parms);
int16_t FXENDEFFECT(FarPtr parms);
int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam);

// The hooks, handed to the dialog framework at start-up (kEffectHooks).
int16_t FXHOOK_BEGINPARMS(FarPtr ui);
void FXHOOK_ENDPARMS(FarPtr ui);
void FXHOOK_MEASUREITEM(uint16_t hDlg, FarPtr measure_item);
void FXHOOK_DRAWITEM(uint16_t hDlg, FarPtr draw_item);
extern const FxEffectHooks kEffectHooks;

// The dialog's WM_COMMAND handler: the effect button shows its box.
void FXCOMMAND(uint16_t hDlg, uint16_t id, int32_t lParam);

} // namespace fx
