// lifecycle.cpp: opening and closing the parameters dialog: what the
// effect's FXBEGINPARMS and FXENDPARMS forward to, around the framework's
// FXSTANDARDBEGINPARMS and FXSTANDARDENDPARMS, the registration of the
// fxdialog class that follows the open dialog, the rule that a library has
// one dialog open at most, and the table of the effect's hooks.
//
// The framework state is four library-wide values, valid on the host's one
// thread: the open dialog, the bound dialog procedure, the class flag and
// the effect's hook table.
#include <cstring>

#include "dialog.h"
#include "fxfacts.h"
#include "fxrecords.hpp"
#include "win16_user.hpp"

namespace fx {

uint16_t hFxDialog = 0;
FARPROC lpfnFxDlgProc = 0;
int16_t bFxClassRegistered = 0;
const FxEffectHooks *lpFxHooks = nullptr;

namespace {

// The host's record, or null when it cannot be reached.
uint8_t *ui_record(FarPtr ui) { return win16::resolve(ui, fxrec::uiparms::size); }

// DLGPROC's own procedure value, as the module exports it.
FARPROC dialog_procedure() { return GetProcAddress(hFxInstance, fx_export_name(FXORD_DLGPROC)); }

} // namespace

int16_t FXDIALOG_REGISTERCLASS(uint16_t instance)
{
    // The class record and the class name it points to share one block.
    constexpr uint32_t kRecordBytes = win16::wndclass::size;
    constexpr uint32_t kBlockBytes = kRecordBytes + sizeof kFxDialogClassName;
    const FarPtr block = FXMEMALLOC(kBlockBytes);
    uint8_t *record = win16::resolve(block, kBlockBytes);
    if (record == nullptr)
        return 0;
    int16_t result = 0;
    if (GetClassInfo(0, MAKEINTATOM(WIN16_DIALOG_CLASS_ATOM), block.value())) {
        std::memcpy(record + kRecordBytes, kFxDialogClassName, sizeof kFxDialogClassName);
        win16::store(record, win16::wndclass::lpszClassName, block + kRecordBytes);
        win16::store(record, win16::wndclass::hbrBackground, GetStockObject(LTGRAY_BRUSH));
        win16::store(record, win16::wndclass::hInstance, instance);
        result = RegisterClass(block.value()) != 0 ? 1 : 0;
    }
    FXMEMFREE(block);
    return result;
}

int16_t FXDIALOG_UNREGISTERCLASS(uint16_t instance)
{
    return UnregisterClass(kFxDialogClassName, instance) != 0 ? 1 : 0;
}

int16_t FXSTANDARDBEGINPARMS(FarPtr ui)
{
    // One dialog at a time: the open one is told, and stays as it is.
    if (hFxDialog != 0) {
        SendMessage(hFxDialog, WM_USER, 0, 0);
        return 0;
    }
    if (bFxClassRegistered == 0) {
        FXDIALOG_REGISTERCLASS(hFxInstance);
        bFxClassRegistered = 1;
    }
    lpfnFxDlgProc = MakeProcInstance(dialog_procedure(), hFxInstance);
    if (lpfnFxDlgProc == 0)
        return 0;
    const uint8_t *record = ui_record(ui);
    const uint16_t parent = record ? win16::load(record, fxrec::uiparms::hwndParent) : uint16_t{0};
    hFxDialog = CreateDialog(hFxInstance, MAKEINTRESOURCE(FXID_DIALOG), parent, lpfnFxDlgProc);
    if (hFxDialog == 0) {
        FreeProcInstance(lpfnFxDlgProc);
        lpfnFxDlgProc = 0;
        return 0;
    }
    // On top of the host's other child windows, where the template put it.
    SetWindowPos(hFxDialog, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    return 1;
}

int16_t FXSTANDARDENDPARMS(FarPtr ui)
{
    if (hFxDialog != 0)
        DestroyWindow(hFxDialog);
    hFxDialog = 0;
    if (lpfnFxDlgProc != 0)
        FreeProcInstance(lpfnFxDlgProc);
    lpfnFxDlgProc = 0;
    // The window is gone before its class goes.
    if (bFxClassRegistered != 0) {
        FXDIALOG_UNREGISTERCLASS(hFxInstance);
        bFxClassRegistered = 0;
    }
    if (uint8_t *record = ui_record(ui)) {
        const FarPtr block = win16::load(record, fxrec::uiparms::lpParmsBlock);
        if (!block.is_null()) {
            FXMEMFREE(block);
            win16::store(record, fxrec::uiparms::lpParmsBlock, FarPtr{});
        }
    }
    return 1;
}

void FXDIALOG_SETHOOKS(const FxEffectHooks *hooks) { lpFxHooks = hooks; }

int16_t FXDIALOG_CALLBEGINHOOK(FarPtr ui)
{
    if (lpFxHooks == nullptr || lpFxHooks->lpfnBeginParms == nullptr)
        return 1;
    return lpFxHooks->lpfnBeginParms(ui);
}

void FXDIALOG_CALLENDHOOK(FarPtr ui)
{
    if (lpFxHooks != nullptr && lpFxHooks->lpfnEndParms != nullptr)
        lpFxHooks->lpfnEndParms(ui);
}

void FXDIALOG_CALLMEASUREHOOK(uint16_t hDlg, FarPtr measure_item)
{
    if (lpFxHooks != nullptr && lpFxHooks->lpfnMeasureItem != nullptr)
        lpFxHooks->lpfnMeasureItem(hDlg, measure_item);
}

void FXDIALOG_CALLDRAWHOOK(uint16_t hDlg, FarPtr draw_item)
{
    if (lpFxHooks != nullptr && lpFxHooks->lpfnDrawItem != nullptr)
        lpFxHooks->lpfnDrawItem(hDlg, draw_item);
}

int16_t FXDIALOG_BEGINPARMS(FarPtr ui)
{
    if (uint8_t *record = ui_record(ui))
        win16::store(record, fxrec::uiparms::lpParmsBlock, FarPtr{});
    if (FXDIALOG_CALLBEGINHOOK(ui) == 0)
        return 0;
    return FXSTANDARDBEGINPARMS(ui) != 0 ? 1 : 0;
}

int16_t FXDIALOG_ENDPARMS(FarPtr ui)
{
    const int16_t result = FXSTANDARDENDPARMS(ui);
    FXDIALOG_CALLENDHOOK(ui);
    return result;
}

} // namespace fx
