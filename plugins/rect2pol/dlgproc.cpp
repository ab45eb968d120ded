// dlgproc.cpp: the effect's dialog procedure. The dialog holds one control,
// the effect button; the procedure handles WM_COMMAND itself (the button
// shows its information box) and leaves every other message to the
// framework's default handling.
#include "arith16.hpp"
#include "rect2pol.h"
#include "win16_user.hpp"

namespace fx {

void FXCOMMAND(uint16_t hDlg, uint16_t id, int32_t lParam)
{
    // Any notification of the effect button opens the box; the notification
    // code and control in lParam are not looked at.
    (void)lParam;
    if (id == fx16::as_u16(FXID_EFFECT))
        FXDIALOG_INFOBOX(hDlg, FXID_EFFECT);
}

int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam)
{
    if (msg == WM_COMMAND) {
        FXCOMMAND(hDlg, wParam, lParam);
        return 1;
    }
    return FXDIALOG_HANDLEDEFAULTS(hDlg, msg, wParam, lParam, 0);
}

} // namespace fx
