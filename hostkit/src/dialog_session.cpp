// dialog_session.cpp: the hosted parameters dialog (dialog_session.h): the host window and
// its class, the _FXUIPARMS record, the message box handler, and the list of
// what the plug-in made.
#include "hostkit/dialog_session.h"

#include <cstring>

#include "fxrecords.hpp"

namespace hostkit {

// The comparison is exact and case-sensitive. A name outside the five tested, such as "button" or
// "Edit" with a capital, falls through to CTLCOLOR_BTN.
INT16 colour_type_of(const std::string &class_name)
{
    if (class_name == "edit" || class_name == "combobox")
        return CTLCOLOR_EDIT;
    if (class_name == "listbox")
        return CTLCOLOR_LISTBOX;
    if (class_name == "static")
        return CTLCOLOR_STATIC;
    if (class_name == "scrollbar")
        return CTLCOLOR_SCROLLBAR;
    return CTLCOLOR_BTN;
}

// Construction only stores the plug-in and the handler; build() does the work that can fail. When
// it fails, the unique_ptr runs the destructor, which closes and frees whatever part had been
// made.
Result<std::unique_ptr<DialogSession>> DialogSession::open(const Plugin &plugin, const HostWindow &window,
                                                           MessageBoxHandler boxes)
{
    // Both signatures are tested before anything is made, because build() and close() call through
    // these pointers without a null test of their own.
    if (win16::proc_target<int16_t(win16::FarPtr)>(plugin.entry_points().begin_parms) == nullptr ||
        win16::proc_target<int16_t(win16::FarPtr)>(plugin.entry_points().end_parms) == nullptr)
        return Error(plugin.path() + ": _FXBEGINPARMS or _FXENDPARMS has an unexpected signature", kExitUsage);
    std::unique_ptr<DialogSession> session(new DialogSession(plugin, std::move(boxes)));
    if (Result<void> built = session->build(window); !built)
        return built.error();
    return session;
}

Result<void> DialogSession::build(const HostWindow &window)
{
    // The host window: a class of the host's own with the default window
    // procedure, and one window of it.
    m_class_name = window.class_name;
    // The class name lives in the same block, directly behind the record. A name of 10 characters
    // asks for WNDCLASS_SIZE + 11 bytes, the last being the terminator.
    const auto class_bytes = static_cast<DWORD>(WNDCLASS_SIZE + m_class_name.size() + 1);
    m_window_proc = win16::make_proc<win16::WindowProc>(&DefWindowProc);
    m_class_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, class_bytes);
    const win16::FarPtr record{GlobalLock(m_class_block)};
    // If the block or the procedure is missing, no class is registered and no window is created;
    // the m_host test further down then reports the failure.
    if (uint8_t *bytes = win16::resolve(record, class_bytes); bytes != nullptr && m_window_proc != 0) {
        std::memcpy(bytes + WNDCLASS_SIZE, m_class_name.c_str(), m_class_name.size() + 1);
        win16::store(bytes, win16::wndclass::lpfnWndProc, m_window_proc);
        win16::store(bytes, win16::wndclass::hCursor, LoadCursor(0, IDC_ARROW));
        // Windows accepts a system colour index plus one in place of a brush handle; the added one
        // keeps index 0 apart from "no brush".
        win16::store(bytes, win16::wndclass::hbrBackground, uint16_t{COLOR_APPWORKSPACE + 1});
        // This points into the block itself, which stays locked until the destructor has
        // unregistered the class.
        win16::store(bytes, win16::wndclass::lpszClassName, record + WNDCLASS_SIZE);
        m_class_registered = RegisterClass(record.value()) != 0;
    }
    if (m_class_registered)
        m_host = CreateWindow(m_class_name.c_str(), window.title.c_str(), WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                              window.width, window.height, 0, 0, 0);
    m_ui_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, fxrec::uiparms::size);
    m_ui = win16::FarPtr{GlobalLock(m_ui_block)};
    uint8_t *ui = win16::resolve(m_ui, fxrec::uiparms::size);
    if (m_host == 0 || ui == nullptr)
        return run_failure("cannot make the host window");
    win16::store(ui, fxrec::uiparms::hwndParent, m_host);

    auto *begin_parms = win16::proc_target<int16_t(win16::FarPtr)>(m_plugin.entry_points().begin_parms);
    // The handler goes in before the begin call so that a box raised while the dialog opens
    // already reaches show_box(). It is given this object's address, so close() has to take it out
    // again before the session dies.
    Win16SetMessageBoxHandler(&DialogSession::show_box, this);
    const int16_t opened = begin_parms(m_ui);
    m_parms_open = true; // the end call is due whether or not the open worked
    // The begin call returns only a status, so the dialog is found as the first child of the host
    // window.
    const HWND dialog = GetWindow(m_host, GW_CHILD);
    if (opened == 0 || dialog == 0) {
        // This makes the end call that is already due; the destructor's later close() then finds
        // m_parms_open cleared and does not repeat it.
        close();
        return run_failure(m_plugin.path() + ": the plug-in did not open its parameters dialog");
    }
    m_dialog = describe(dialog);
    // Only direct children of the dialog are listed, in the order GetWindow walks them.
    for (HWND child = GetWindow(dialog, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT))
        m_controls.push_back(describe(child));
    return {};
}

DialogControl DialogSession::describe(HWND window) const
{
    DialogControl control;
    Win16WindowDesc desc{};
    Win16GetWindowDesc(window, &desc);
    control.window = window;
    control.parent = desc.parent;
    control.id = desc.id;
    control.class_name = desc.class_name != nullptr ? desc.class_name : "";
    control.text = desc.text != nullptr ? desc.text : "";
    control.style = desc.style;
    control.x = desc.x;
    control.y = desc.y;
    control.width = desc.width;
    control.height = desc.height;
    control.visible = IsWindowVisible(window) != 0;
    // The colours the plug-in answers before the window paints, asked of
    // the dialog (the dialog asks for itself).
    const bool is_dialog = desc.parent == m_host;
    // A control's colours are asked of its parent, so any window not directly under m_host sends
    // the question to desc.parent.
    const HWND dialog = is_dialog ? window : desc.parent;
    control.colour_type = is_dialog ? INT16{CTLCOLOR_DLG} : colour_type_of(control.class_name);
    const HDC dc = CreateCompatibleDC(0);
    // The low word of the last argument is the window and the high word the colour type. The
    // answer comes back in two ways: the brush as the result, the text and background colours as
    // settings of the memory DC, which must be read before DeleteDC.
    control.brush = static_cast<HBRUSH>(SendMessage(dialog, WM_CTLCOLOR, dc, MAKELONG(window, control.colour_type)));
    control.text_colour = GetTextColor(dc);
    control.back_colour = GetBkColor(dc);
    // The background colour stands unless the plug-in returned a brush and GetObject filled a
    // whole LOGBRUSH for it.
    control.brush_colour = control.back_colour;
    win16::LockedBlock logbrush(LOGBRUSH_SIZE);
    if (control.brush != 0 && logbrush.bytes() != nullptr &&
        GetObject(control.brush, LOGBRUSH_SIZE, logbrush.far().value()) == LOGBRUSH_SIZE)
        control.brush_colour = win16::load(logbrush.bytes(), win16::logbrush::lbColor);
    DeleteDC(dc);
    return control;
}

// A static callback: the session comes back through the context pointer given at installation.
// With no handler set, each box is answered IDOK at once, and null strings are passed on as empty
// ones.
INT16 DialogSession::show_box(HWND owner, const char *text, const char *caption, UINT flags, void *context)
{
    const auto *self = static_cast<const DialogSession *>(context);
    if (!self->m_boxes)
        return IDOK;
    return self->m_boxes(MessageBox{owner, text != nullptr ? text : "", caption != nullptr ? caption : "", flags});
}

// Copies the plug-in's settings block into a vector and then frees the block, so each call takes a
// new one from the plug-in. An empty vector means an unexpected signature, a null block or no
// readable bytes.
std::vector<uint8_t> DialogSession::take_settings()
{
    auto *get_parms = win16::proc_target<win16::FarPtr()>(m_plugin.entry_points().get_parms);
    if (get_parms == nullptr)
        return {};
    const win16::FarPtr block = get_parms();
    if (block.is_null())
        return {};
    // The block is the host's now: a locked global block of which the host
    // knows only the size.
    const HGLOBAL handle = static_cast<HGLOBAL>(LOWORD(GlobalHandle(block.selector())));
    // The settings may start inside their block: 64 bytes with an offset of 16 leave 48. The
    // comparison comes first because the unsigned subtraction would wrap for an offset beyond the
    // size.
    const DWORD size = GlobalSize(handle) > block.offset() ? GlobalSize(handle) - block.offset() : 0;
    std::vector<uint8_t> settings;
    if (const uint8_t *bytes = win16::resolve(block, size))
        settings.assign(bytes, bytes + size);
    if (handle != 0) {
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    return settings;
}

// May be called repeatedly: the end call is made once per successful begin call, and later calls
// only report. The result is judged by whether the dialog and the host's children are really gone,
// not by what the end call returns.
bool DialogSession::close()
{
    if (m_parms_open) {
        // Cleared before the call, so that a close() reached from inside it cannot make a second
        // end call.
        m_parms_open = false;
        win16::proc_target<int16_t(win16::FarPtr)>(m_plugin.entry_points().end_parms)(m_ui);
        // Removed only after the end call, so boxes raised while the dialog closes still reach the
        // session.
        Win16SetMessageBoxHandler(nullptr, nullptr);
    }
    return (m_dialog.window == 0 || !IsWindow(m_dialog.window)) && (m_host == 0 || GetWindow(m_host, GW_CHILD) == 0);
}

// The order matters: the end call needs the host window and the m_ui record, the class cannot be
// unregistered while its window exists, and the class refers to the name block and the window
// procedure, which are therefore freed last.
DialogSession::~DialogSession()
{
    close();
    if (m_host != 0)
        DestroyWindow(m_host);
    if (m_class_registered)
        UnregisterClass(m_class_name.c_str(), 0);
    for (HGLOBAL block : {m_class_block, m_ui_block})
        if (block != 0) {
            GlobalUnlock(block);
            GlobalFree(block);
        }
    if (m_window_proc != 0)
        Win16FreeProc(m_window_proc);
}

// The mouse is moved first because the cursor is read straight afterwards, and it is not moved
// back. The result is empty when Win16GetCursorDesc cannot describe the current cursor.
std::optional<Win16CursorDesc> cursor_over(HWND window)
{
    Win16MoveMouse(window);
    Win16CursorDesc cursor{};
    if (!Win16GetCursorDesc(GetCursor(), &cursor))
        return std::nullopt;
    return cursor;
}

} // namespace hostkit
