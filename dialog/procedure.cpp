// procedure.cpp: the framework's dialog procedure and its dialog entry
// points for an effect whose dialog is the effect button alone: the button
// shows its information box, and every other message gets the default
// handling. An effect with controls of its own writes its own procedure.
#include "arith16.hpp"
#include "dialog.h"
#include "win16_user.hpp"

namespace fx {

void FXDIALOG_COMMAND(uint16_t hDlg, uint16_t id, int32_t lParam)
{
    (void)lParam;
    if (id == fx16::as_u16(FXID_EFFECT))
        FXDIALOG_INFOBOX(hDlg, FXID_EFFECT);
}

namespace standard {

int16_t FXBEGINPARMS(FarPtr ui) { return FXDIALOG_BEGINPARMS(ui); }

int16_t FXENDPARMS(FarPtr ui) { return FXDIALOG_ENDPARMS(ui); }

int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam)
{
    if (msg == WM_COMMAND) {
        FXDIALOG_COMMAND(hDlg, wParam, lParam);
        return 1;
    }
    return FXDIALOG_HANDLEDEFAULTS(hDlg, msg, wParam, lParam, 0);
}

} // namespace standard

} // namespace fx
