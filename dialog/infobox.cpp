// infobox.cpp: the information box of a dialog control: the control's text
// as title and its text resource (raw data with the control's id) as body,
// shown modal for the whole task, with the keyboard focus given back
// afterwards.
#include "arith16.hpp"
#include "dialog.h"
#include "pixel.h"
#include "win16_user.hpp"

namespace fx {
namespace {

// At most 79 characters of title and 2047 of body, each with a zero byte.
constexpr uint16_t kTitleBytes = 80;
constexpr uint16_t kBodyBytes = 2048;
constexpr UINT kInfoBoxFlags = MB_OK | MB_ICONINFORMATION | MB_TASKMODAL;
static_assert(kInfoBoxFlags == 0x2040);

// Stores an empty text at `buffer`.
void clear_text(FarPtr buffer)
{
    if (uint8_t *first = win16::resolve(buffer, 1))
        first[0] = 0;
}

} // namespace

int16_t FXDIALOG_LOADTEXT(uint16_t id, FarPtr buffer, uint16_t size)
{
    const HRSRC resource = FindResource(hFxInstance, MAKEINTRESOURCE(id), RT_RCDATA);
    if (resource == 0)
        return 0;
    const HGLOBAL memory = LoadResource(hFxInstance, resource);
    if (memory == 0)
        return 0;
    const FarPtr text{LockResource(memory)};
    if (text.is_null()) {
        FreeResource(memory);
        return 0;
    }
    // A text longer than the buffer is cut to size - 1 bytes.
    const uint16_t length = fx16::as_u16(lstrlen(text.value()));
    uint16_t count = fx16::wrap_u16(fx16::widen_u(size) - 1);
    if (length < count)
        count = length;
    FXMEMCOPY(text, buffer, count);
    if (uint8_t *end = win16::resolve(buffer + count, 1))
        end[0] = 0;
    GlobalUnlock(memory);
    FreeResource(memory);
    return 1;
}

int16_t FXDIALOG_INFOBOX(uint16_t hDlg, int16_t id)
{
    const FarPtr title = FXMEMALLOC(kTitleBytes);
    const FarPtr body = FXMEMALLOC(kBodyBytes);
    if (win16::resolve(title, kTitleBytes) != nullptr && win16::resolve(body, kBodyBytes) != nullptr) {
        // A text that cannot be read leaves a buffer empty, never unwritten.
        clear_text(title);
        clear_text(body);
        GetDlgItemText(hDlg, id, title.value(), kTitleBytes);
        FXDIALOG_LOADTEXT(fx16::as_u16(id), body, kBodyBytes);
        const HWND focus = GetFocus();
        MessageBox(0, body.value(), title.value(), kInfoBoxFlags);
        SetFocus(focus);
    }
    FXMEMFREE(body);
    FXMEMFREE(title);
    return 1;
}

} // namespace fx
