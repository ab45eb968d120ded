// defaults.cpp: FXDIALOG_HANDLEDEFAULTS, the framework's handling of every
// dialog message an effect's procedure leaves alone: the controls' colours,
// the effect cursor over the effect button, no background erase of its own,
// and the effect's owner-draw hooks.
//
// Colours come from stock brushes or the dialog class's own brush; nothing
// here creates a drawing object, since these messages come at every repaint
// and mouse move.
#include "arith16.hpp"
#include "dialog.h"
#include "win16_user.hpp"

namespace fx {
namespace {

// The stock brush that stands for a system colour.
int16_t stock_brush_for(int16_t index)
{
    int16_t brush = WHITE_BRUSH;
    if (index == COLOR_BTNSHADOW)
        brush = DKGRAY_BRUSH;
    else if (index == COLOR_WINDOWFRAME)
        brush = BLACK_BRUSH;
    else if (index == COLOR_BTNFACE)
        brush = LTGRAY_BRUSH;
    return fx16::wrap_s16(GetStockObject(brush));
}

// The colour of a brush's logical brush, or COLOR_BTNFACE when it cannot be
// read.
COLORREF brush_color(int16_t brush)
{
    COLORREF color = GetSysColor(COLOR_BTNFACE);
    const FarPtr record = FXMEMALLOC(win16::logbrush::size);
    const uint8_t *bytes = win16::resolve(record, win16::logbrush::size);
    if (bytes != nullptr &&
        GetObject(fx16::as_u16(brush), win16::logbrush::size, record.value()) == win16::logbrush::size)
        color = win16::load(bytes, win16::logbrush::lbColor);
    FXMEMFREE(record);
    return color;
}

// The 32 bits of a message's lParam as the far pointer they carry.
FarPtr far_pointer_of(int32_t lParam) { return FarPtr{static_cast<SEGPTR>(lParam)}; }

} // namespace

int16_t FXDIALOG_CTLCOLOR(uint16_t hDlg, uint16_t hdc, uint16_t hwndCtl, int16_t nCtlType)
{
    const uint32_t style = static_cast<uint32_t>(GetWindowLong(hwndCtl, GWL_STYLE));
    const bool disabled_list = nCtlType == CTLCOLOR_LISTBOX && (style & WS_DISABLED) != 0;
    SetTextColor(hdc, GetSysColor(disabled_list ? COLOR_BTNFACE : COLOR_WINDOWTEXT));

    // Message boxes, edit controls and list boxes are painted on the window
    // colour; every other type on the dialog class's background.
    const bool on_window = nCtlType == CTLCOLOR_MSGBOX || nCtlType == CTLCOLOR_EDIT || nCtlType == CTLCOLOR_LISTBOX;
    int16_t value = on_window ? int16_t{COLOR_WINDOW + 1} : int16_t{0};
    if (value == 0)
        value = fx16::wrap_s16(GetClassWord(hDlg, GCW_HBRBACKGROUND));
    if (value == 0)
        value = COLOR_WINDOW + 1;

    // Up to 21 (and, compared signed, every value above 0x8000) the value is
    // a system colour index + 1: the exact colour in the device context, a
    // stock brush near it to paint with. Otherwise it is a brush handle.
    const int16_t index = fx16::sub16(value, 1);
    if (index <= COLOR_BTNHIGHLIGHT) {
        SetBkColor(hdc, GetSysColor(index));
        return stock_brush_for(index);
    }
    SetBkColor(hdc, brush_color(value));
    return value;
}

int16_t FXDIALOG_SETCURSOR(uint16_t hDlg, uint16_t hwndCursor)
{
    if (GetDlgCtrlID(hwndCursor) != FXID_EFFECT)
        return 0;
    const HCURSOR cursor = LoadCursor(hFxInstance, MAKEINTRESOURCE(FXID_EFFECT));
    if (cursor == 0)
        return 0;
    SetCursor(cursor);
    // Tells the dialog manager that the cursor is set: the walk stops here.
    SetWindowLong(hDlg, DWL_MSGRESULT, 1);
    return 1;
}

int16_t FXDIALOG_HANDLEDEFAULTS(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam, int16_t reserved)
{
    (void)reserved;
    switch (msg) {
    case WM_ERASEBKGND: return 1; // nothing is drawn, and nothing else erases
    case WM_CTLCOLOR:
        return FXDIALOG_CTLCOLOR(hDlg, wParam, fx16::lo_word(lParam), fx16::wrap_s16(fx16::hi_word(lParam)));
    case WM_SETCURSOR: return FXDIALOG_SETCURSOR(hDlg, wParam);
    case WM_DRAWITEM: FXDIALOG_CALLDRAWHOOK(hDlg, far_pointer_of(lParam)); return 1;
    case WM_MEASUREITEM: FXDIALOG_CALLMEASUREHOOK(hDlg, far_pointer_of(lParam)); return 1;
    default: return 0;
    }
}

} // namespace fx
