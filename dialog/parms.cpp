// parms.cpp: the parameters dialog's entry points.
#include "fxinterface.h"

namespace fx {

int16_t FXSTANDARDBEGINPARMS(FarPtr ui)
{
    (void)ui;
    // Nothing is opened and the record is not touched, so a null pointer gives the same 0.
    return 0;
}

int16_t FXSTANDARDENDPARMS(FarPtr ui)
{
    (void)ui;
    return 1;
}

int16_t FXBEGINPARMS(FarPtr ui)
{
    (void)ui;
    return 0;
}

int16_t FXENDPARMS(FarPtr ui)
{
    (void)ui;
    // Succeeds even without an earlier begin, since no state is kept between the two calls.
    return 1;
}

int16_t FXDIALOG_HANDLEDEFAULTS(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam, int16_t reserved)
{
    (void)hDlg;
    (void)msg;
    (void)wParam;
    (void)lParam;
    (void)reserved;
    return 0;
}

int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam)
{
    (void)hDlg;
    (void)msg;
    (void)wParam;
    (void)lParam;
    // WM_COMMAND gets 0 too.
    return 0;
}

} // namespace fx
