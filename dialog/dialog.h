// dialog.h: the dialog framework: the resource ids every effect's dialog
// uses, the framework's dialog state, the table through which the framework
// calls the effect's hooks, the dialog entry points (FXSTANDARDBEGINPARMS,
// FXSTANDARDENDPARMS, FXDIALOG_HANDLEDEFAULTS), what an effect's
// FXBEGINPARMS and FXENDPARMS forward to, and the framework's versions of
// the effect's dialog entry points (FXBEGINPARMS, FXENDPARMS, DLGPROC).
//
// The dialog is a modeless child of a host window, made from the plug-in's
// dialog template and driven by the host's message loop; at most one is
// open per loaded library. Its procedure is the plug-in's export "DLGPROC".
#pragma once

#include <cstdint>

#include "fxinterface.h"

namespace fx {

// The dialog template, and the effect button whose id is also that of its
// cursor and of its information text.
inline constexpr uint16_t FXID_DIALOG = 101;
inline constexpr int16_t FXID_EFFECT = 30000;

// The window class of the dialog: the system dialog class with a light grey
// background, registered for the library's instance while a dialog is open.
inline constexpr char kFxDialogClassName[] = "fxdialog";

// The open dialog (0 when none), the dialog procedure bound to the library's
// instance (0 when not bound), and whether this library has the class
// registered.
extern uint16_t hFxDialog;
extern FARPROC lpfnFxDlgProc;
extern int16_t bFxClassRegistered;

// The framework's dialog entry points, ordinals 4, 5 and 8. Begin opens the
// dialog in the host's window (1 when open); end closes it (always 1); the
// default handling answers the messages an effect's procedure leaves alone
// (colours, cursor, erase, the owner-draw hooks) and 0 for the others.
int16_t FXSTANDARDBEGINPARMS(FarPtr ui);
int16_t FXSTANDARDENDPARMS(FarPtr ui);
int16_t FXDIALOG_HANDLEDEFAULTS(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam, int16_t reserved);

// Registers the fxdialog class for `instance`: 1 on success, 0 when the
// system dialog class cannot be read or the class cannot be registered.
int16_t FXDIALOG_REGISTERCLASS(uint16_t instance);
// Unregisters it: 1 when the platform reported success, else 0.
int16_t FXDIALOG_UNREGISTERCLASS(uint16_t instance);

// Colours a control of the dialog about to paint in the device context
// `hdc` (text and background colour) and returns the brush to paint it
// with: a stock brush or the dialog class's own, never a new one.
int16_t FXDIALOG_CTLCOLOR(uint16_t hDlg, uint16_t hdc, uint16_t hwndCtl, int16_t nCtlType);
// Over the effect button, makes the effect cursor current and returns 1
// (with the dialog's message result 1); elsewhere 0.
int16_t FXDIALOG_SETCURSOR(uint16_t hDlg, uint16_t hwndCursor);

// The effect's hooks. The plug-in hands the framework its table once, at
// start-up, before any entry point can run (FXDIALOG_SETHOOKS); the
// framework keeps the pointer. Without a table, or for a null member, a hook
// does nothing, and the begin hook answers 1 (go on).
struct FxEffectHooks {
    // Called by FXDIALOG_BEGINPARMS before the framework opens the dialog;
    // 0 stops the opening.
    int16_t (*lpfnBeginParms)(FarPtr ui);
    // Called by FXDIALOG_ENDPARMS after the framework has closed the dialog.
    void (*lpfnEndParms)(FarPtr ui);
    // Called by FXDIALOG_HANDLEDEFAULTS for WM_MEASUREITEM and WM_DRAWITEM
    // with the dialog and the message's lParam as a far pointer.
    void (*lpfnMeasureItem)(uint16_t hDlg, FarPtr measure_item);
    void (*lpfnDrawItem)(uint16_t hDlg, FarPtr draw_item);
};
void FXDIALOG_SETHOOKS(const FxEffectHooks *hooks);

// What an effect's FXBEGINPARMS and FXENDPARMS forward to. Begin: clears
// lpParmsBlock, asks the begin hook, then FXSTANDARDBEGINPARMS; 1 when the
// dialog is open. End: FXSTANDARDENDPARMS, then the end hook; always 1.
int16_t FXDIALOG_BEGINPARMS(FarPtr ui);
int16_t FXDIALOG_ENDPARMS(FarPtr ui);
// The hooks' calls, through the table (defaults when there is none).
int16_t FXDIALOG_CALLBEGINHOOK(FarPtr ui);
void FXDIALOG_CALLENDHOOK(FarPtr ui);
void FXDIALOG_CALLMEASUREHOOK(uint16_t hDlg, FarPtr measure_item);
void FXDIALOG_CALLDRAWHOOK(uint16_t hDlg, FarPtr draw_item);
// Shows the information box of control `id`: its text as title, its text
// resource as body. The buffers are the plug-in's and freed before return.
// Returns 1.
int16_t FXDIALOG_INFOBOX(uint16_t hDlg, int16_t id);
// Copies the text resource (raw data) `id` into `buffer` of `size` bytes
// (at least 1), cut to size - 1 bytes and zero-terminated: 1 when copied, 0
// when the resource cannot be found, loaded or locked (nothing written).
int16_t FXDIALOG_LOADTEXT(uint16_t id, FarPtr buffer, uint16_t size);

// The WM_COMMAND handling of the framework's dialog procedure: any
// notification of the effect button shows its information box; the
// notification code and control in lParam are not looked at.
void FXDIALOG_COMMAND(uint16_t hDlg, uint16_t id, int32_t lParam);

// The framework's versions of the effect's dialog entry points (ordinals
// 402, 404 and 408), which a plug-in exports unless its effect writes its
// own. Begin and end are FXDIALOG_BEGINPARMS and FXDIALOG_ENDPARMS; the
// procedure handles WM_COMMAND (FXDIALOG_COMMAND, answering 1) and leaves
// every other message to FXDIALOG_HANDLEDEFAULTS.
namespace standard {
int16_t FXBEGINPARMS(FarPtr ui);
int16_t FXENDPARMS(FarPtr ui);
int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam);
} // namespace standard

} // namespace fx
