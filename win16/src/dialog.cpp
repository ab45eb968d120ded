// dialog.cpp: message delivery and the dialog manager: SendMessage and the
// default window procedure, the window procedure of the system dialog class
// (which calls the dialog procedure and honours DWL_MSGRESULT), CreateDialog
// from a Windows 3.1 dialog template resource, and the input helpers through
// which a host clicks a control or moves the mouse.
//
// Messages are delivered at once, by a direct call of the window procedure
// through its far procedure value; there is no message queue. CreateDialog
// sends the dialog WM_INITDIALOG and nothing before it (no WM_CREATE or
// WM_SETFONT).
//
// Dialog units become pixels with fixed base units, as a VGA screen gives
// them: 6 x 13 for an 8-point font (DS_SETFONT; the face is not measured, so
// every face counts as "MS Sans Serif"), scaled by the point size for other
// sizes, and 8 x 16, the system font's, without DS_SETFONT. A coordinate is
// units x base / 4 across and units x base / 8 down, rounded to nearest.
#include <cstring>

#include "arith16.hpp"
#include "internal.h"
#include "win16_testing.h"
#include "win16_user.hpp"

namespace win16::internal {
namespace {

// Nested SendMessage calls deeper than this are refused (result 0) rather
// than let two windows that forward to each other exhaust the stack.
constexpr int kMaxSendDepth = 200;

int g_send_depth = 0;
Win16MessageSpy g_spy = nullptr;
void *g_spy_context = nullptr;
FaultPlan g_create_faults;

// Messages whose answer is the dialog procedure's own result rather than
// DWL_MSGRESULT.
constexpr UINT WM_VKEYTOITEM = 0x002E;
constexpr UINT WM_CHARTOITEM = 0x002F;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_COMPAREITEM = 0x0039;

bool answers_directly(UINT message)
{
    switch (message) {
    case WM_CTLCOLOR:
    case WM_INITDIALOG:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_COMPAREITEM: return true;
    default: return false;
    }
}

// ---- Dialog templates ----------------------------------------------------

// Reads a template's bytes in order; any read past the end sets `failed`.
class TemplateReader {
public:
    TemplateReader(const uint8_t *data, uint32_t size) : m_data(data), m_size(size) {}

    bool failed() const { return m_failed; }
    uint8_t byte()
    {
        if (m_position + 1 > m_size) {
            m_failed = true;
            return 0;
        }
        return m_data[m_position++];
    }
    uint16_t word()
    {
        const uint8_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    int16_t signed_word() { return static_cast<int16_t>(word()); }
    uint32_t dword()
    {
        const uint16_t low = word();
        return low | (uint32_t{word()} << 16);
    }
    // A zero-terminated string whose first byte has already been read.
    std::string rest_of_string(uint8_t first)
    {
        std::string text;
        for (uint8_t c = first; c != 0 && !m_failed; c = byte())
            text.push_back(static_cast<char>(c));
        return text;
    }
    std::string string() { return rest_of_string(byte()); }
    // A name that may be an ordinal (0xFF then a word), kept as "#n".
    std::string name_or_ordinal()
    {
        const uint8_t first = byte();
        if (first == 0xFF) {
            // Appended rather than concatenated: g++ 12 warns falsely about
            // "#" + std::string in optimised builds.
            std::string ordinal = "#";
            ordinal += std::to_string(word());
            return ordinal;
        }
        return rest_of_string(first);
    }
    void skip(uint32_t count)
    {
        if (count > m_size - m_position)
            m_failed = true;
        else
            m_position += count;
    }

private:
    const uint8_t *m_data;
    uint32_t m_size;
    uint32_t m_position = 0;
    bool m_failed = false;
};

struct ItemTemplate {
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t id = 0;
    DWORD style = 0;
    uint8_t class_code = 0; // 0x80.. for a predefined class, else 0 and class_name
    std::string class_name;
    std::string text;
};

struct DialogTemplate {
    DWORD style = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::string menu;
    std::string class_name;
    std::string caption;
    uint16_t point_size = 0;
    std::string face;
    std::vector<ItemTemplate> items;
};

bool parse_template(const uint8_t *data, uint32_t size, DialogTemplate &t)
{
    TemplateReader in(data, size);
    t.style = in.dword();
    const uint8_t count = in.byte();
    t.x = in.signed_word();
    t.y = in.signed_word();
    t.width = in.signed_word();
    t.height = in.signed_word();
    t.menu = in.name_or_ordinal();
    t.class_name = in.name_or_ordinal();
    t.caption = in.string();
    if (t.style & DS_SETFONT) {
        t.point_size = in.word();
        t.face = in.string();
    }
    for (unsigned i = 0; i < count && !in.failed(); ++i) {
        ItemTemplate item;
        item.x = in.signed_word();
        item.y = in.signed_word();
        item.width = in.signed_word();
        item.height = in.signed_word();
        item.id = in.signed_word();
        item.style = in.dword();
        const uint8_t first = in.byte();
        if (first & 0x80)
            item.class_code = first;
        else
            item.class_name = in.rest_of_string(first);
        item.text = in.name_or_ordinal();
        in.skip(in.byte());
        t.items.push_back(std::move(item));
    }
    return !in.failed();
}

struct BaseUnits {
    int32_t x, y;
};

BaseUnits base_units(const DialogTemplate &t)
{
    if ((t.style & DS_SETFONT) == 0)
        return {8, 16};
    const int32_t points = t.point_size == 0 ? 8 : t.point_size;
    const int32_t x = (6 * points + 4) / 8;
    const int32_t y = (13 * points + 4) / 8;
    return {x < 1 ? 1 : x, y < 1 ? 1 : y};
}

// units x base / divisor, rounded to nearest, halves away from zero.
int16_t to_pixels(int16_t units, int32_t base, int32_t divisor)
{
    const int32_t twice = 2 * fx16::widen(units) * base;
    const int32_t rounded = fx16::div_trunc(twice + (twice < 0 ? -divisor : divisor), 2 * divisor);
    return fx16::wrap_s16(rounded);
}

bool input_allowed(HWND window)
{
    return !message_box_open() && IsWindowVisible(window) &&
           (GetWindowLong(window, GWL_STYLE) & static_cast<LONG>(WS_DISABLED)) == 0;
}

} // namespace

LONG send_message(HWND window, UINT message, WORD wParam, LONG lParam)
{
    const Window *w = window_from_handle(window);
    const WindowClass *c = w ? class_at(w->class_slot) : nullptr;
    if (c == nullptr || g_send_depth >= kMaxSendDepth)
        return 0;
    auto *proc = proc_target<WindowProc>(c->window_proc);
    ++g_send_depth;
    const LONG result = proc ? proc(window, message, wParam, lParam) : DefWindowProc(window, message, wParam, lParam);
    --g_send_depth;
    if (g_spy != nullptr)
        g_spy(window, message, wParam, lParam, result, g_spy_context);
    return result;
}

LONG dialog_window_proc(HWND window, UINT message, WORD wParam, LONG lParam)
{
    const Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    if (w->extra.size() < DLGWINDOWEXTRA)
        return DefWindowProc(window, message, wParam, lParam);
    auto *dialog_proc = proc_target<DialogProc>(static_cast<FARPROC>(GetWindowLong(window, DWL_DLGPROC)));
    SetWindowLong(window, DWL_MSGRESULT, 0);
    if (dialog_proc != nullptr) {
        const int16_t answer = dialog_proc(window, message, wParam, lParam);
        if (!IsWindow(window))
            return answer;
        if (answer != 0) {
            // A brush handle comes back as an unsigned word.
            if (answers_directly(message))
                return message == WM_CTLCOLOR ? LONG{fx16::as_u16(answer)} : LONG{answer};
            return GetWindowLong(window, DWL_MSGRESULT);
        }
    }
    if (message == WM_ERASEBKGND)
        return 1; // erased with the class background; nothing is drawn here
    return DefWindowProc(window, message, wParam, lParam);
}

void clear_dialog_faults() { g_create_faults = {}; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

LONG SendMessage(HWND window, UINT message, WORD wParam, LONG lParam)
{
    return send_message(window, message, wParam, lParam);
}

LONG DefWindowProc(HWND window, UINT message, WORD wParam, LONG lParam)
{
    const Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    switch (message) {
    case WM_SETCURSOR: {
        // A child asks its parent first; the first window to set a cursor
        // ends the walk.
        const HWND parent = w->parent;
        if ((w->style & WS_CHILD) && parent != 0 && send_message(parent, WM_SETCURSOR, wParam, lParam) != 0)
            return 1;
        if (LOWORD(lParam) != HTCLIENT)
            return 0;
        const HCURSOR cursor = GetClassWord(wParam, GCW_HCURSOR);
        if (cursor == 0)
            return 0;
        SetCursor(cursor);
        return 1;
    }
    case WM_CTLCOLOR:
        SetTextColor(wParam, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(wParam, GetSysColor(COLOR_WINDOW));
        return GetStockObject(WHITE_BRUSH);
    case WM_ERASEBKGND: return GetClassWord(window, GCW_HBRBACKGROUND) != 0 ? 1 : 0;
    default: return 0;
    }
}

HWND CreateDialog(HINSTANCE instance, const char *template_name, HWND parent, FARPROC dialog_proc)
{
    if (g_create_faults.next())
        return 0;
    if (dialog_proc != 0 && win16::proc_target<win16::DialogProc>(dialog_proc) == nullptr)
        return 0;
    DialogTemplate t;
    {
        const ResourceView view(instance, template_name, RT_DIALOG);
        if (!view || !parse_template(view.data(), view.size(), t))
            return 0;
    }
    WindowClass *dialog_class = t.class_name.empty() ? find_class(MAKEINTATOM(WIN16_DIALOG_CLASS_ATOM), 0)
                                                     : find_class(t.class_name.c_str(), instance);
    if (dialog_class == nullptr || dialog_class->window_extra < DLGWINDOWEXTRA)
        return 0;
    const bool child = (t.style & WS_CHILD) != 0;
    if (child && !IsWindow(parent))
        return 0;
    // The controls' classes, all found before anything is made.
    std::vector<WindowClass *> item_classes;
    for (const ItemTemplate &item : t.items) {
        WindowClass *c = item.class_code != 0 ? predefined_control_class(item.class_code)
                                              : find_class(item.class_name.c_str(), instance);
        if (c == nullptr)
            return 0;
        item_classes.push_back(c);
    }
    const BaseUnits units = base_units(t);
    const HWND dialog = create_window_record(
        *dialog_class, t.caption, t.style & ~WS_VISIBLE, to_pixels(t.x, units.x, 4), to_pixels(t.y, units.y, 8),
        to_pixels(t.width, units.x, 4), to_pixels(t.height, units.y, 8), child ? parent : 0, 0, instance);
    if (dialog == 0)
        return 0;
    SetWindowLong(dialog, DWL_DLGPROC, static_cast<LONG>(dialog_proc));
    HWND first_tab_stop = 0;
    for (size_t i = 0; i < t.items.size(); ++i) {
        const ItemTemplate &item = t.items[i];
        const HWND control =
            create_window_record(*item_classes[i], item.text, item.style | WS_CHILD, to_pixels(item.x, units.x, 4),
                                 to_pixels(item.y, units.y, 8), to_pixels(item.width, units.x, 4),
                                 to_pixels(item.height, units.y, 8), dialog, item.id, instance);
        if (control == 0) {
            DestroyWindow(dialog);
            return 0;
        }
        if (first_tab_stop == 0 && (item.style & WS_TABSTOP) && (item.style & WS_DISABLED) == 0)
            first_tab_stop = control;
    }
    if (first_tab_stop == 0)
        first_tab_stop = GetWindow(dialog, GW_CHILD);
    const LONG wants_focus = send_message(dialog, WM_INITDIALOG, first_tab_stop, 0);
    if (!IsWindow(dialog))
        return 0;
    if (wants_focus != 0 && first_tab_stop != 0)
        SetFocus(first_tab_stop);
    if (t.style & WS_VISIBLE)
        ShowWindow(dialog, SW_SHOW);
    return dialog;
}

BOOL Win16PressControl(HWND control)
{
    const HWND parent = GetParent(control);
    if (parent == 0 || (GetWindowLong(control, GWL_STYLE) & static_cast<LONG>(WS_CHILD)) == 0 ||
        !input_allowed(control))
        return 0;
    SetFocus(control);
    if (!IsWindow(control))
        return 1;
    send_message(parent, WM_COMMAND, static_cast<WORD>(GetDlgCtrlID(control)), MAKELONG(control, BN_CLICKED));
    return 1;
}

LONG Win16MoveMouse(HWND window)
{
    if (!IsWindow(window) || !input_allowed(window))
        return 0;
    return send_message(window, WM_SETCURSOR, window, MAKELONG(HTCLIENT, WM_MOUSEMOVE));
}

void Win16TestFailCreateDialog(DWORD skip, DWORD count) { g_create_faults = FaultPlan{skip, count}; }

void Win16TestSetMessageSpy(Win16MessageSpy spy, void *context)
{
    g_spy = spy;
    g_spy_context = context;
}

} // extern "C"
