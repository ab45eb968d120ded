// dialog.h: the parameters dialog: its resource ids, the framework's dialog
// state, and the framework and effect routines behind the dialog entry
// points of fxinterface.h (FXBEGINPARMS, FXENDPARMS, FXSTANDARDBEGINPARMS,
// FXSTANDARDENDPARMS, FXDIALOG_HANDLEDEFAULTS, DLGPROC).
//
// The dialog is a modeless child of a host window, made from the plug-in's
// dialog template and driven by the host's message loop; at most one is
// open per loaded library.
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

// The effect's WM_COMMAND handler: the effect button shows its box.
void FXCOMMAND(uint16_t hDlg, uint16_t id, int32_t lParam);
// Shows the information box of control `id`: its text as title, its text
// resource as body. The buffers are the plug-in's and freed before return.
// Returns 1.
int16_t FXDIALOG_INFOBOX(uint16_t hDlg, int16_t id);
// Copies the text resource (raw data) `id` into `buffer` of `size` bytes
// (at least 1), cut to size - 1 bytes and zero-terminated: 1 when copied, 0
// when the resource cannot be found, loaded or locked (nothing written).
int16_t FXDIALOG_LOADTEXT(uint16_t id, FarPtr buffer, uint16_t size);

} // namespace fx
