// dialog_session.h: a plug-in's parameters dialog, hosted. The session makes the
// host's top-level window (a class of its own with the default window
// procedure) and the _FXUIPARMS record naming it, takes the platform's
// message boxes for the front end, opens the dialog with FXBEGINPARMS and
// lists what the plug-in made in the window: the dialog and its controls,
// each with its place, class, style, text and the colours the plug-in
// answers before it paints. A front end draws that list its own way (fxhost
// prints it, the GIMP bridge builds GTK widgets) and hands input back
// through the platform's host input (Win16PressControl, Win16MoveMouse).
//
//     auto session = hostkit::DialogSession::open(plugin, {.class_name = "myhostframe", .title = "my host"},
//                                                 [](const hostkit::MessageBox &box) { return INT16{IDOK}; });
//     for (const hostkit::DialogControl &control : session.value()->controls()) draw(control);
//     std::vector<uint8_t> settings = session.value()->take_settings(); // FXGETPARMS
//     session.value()->close();                                          // FXENDPARMS
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/plugin.h"
#include "hostkit/result.h"
#include "win16_user.hpp"

namespace hostkit {

// The host's top-level window the dialog lives in.
struct HostWindow {
    std::string class_name;
    std::string title;
    int16_t width = 640, height = 480;
};

// A message box the plug-in asks for, as MessageBox's arguments.
struct MessageBox {
    HWND owner = 0;
    std::string text;
    std::string caption;
    UINT flags = 0;
};
// Shows the box; returns the button pressed (IDOK, IDCANCEL).
using MessageBoxHandler = std::function<INT16(const MessageBox &)>;

// One window of the dialog's tree as the plug-in made it.
struct DialogControl {
    HWND window = 0;
    HWND parent = 0;
    INT16 id = 0;
    std::string class_name;
    std::string text;
    DWORD style = 0;
    INT16 x = 0, y = 0, width = 0, height = 0; // pixels, relative to the parent
    bool visible = false;
    // What the plug-in answers to WM_CTLCOLOR: the device context's text and
    // background colours, the brush it returns and that brush's colour
    // (the background colour when the brush tells none).
    INT16 colour_type = CTLCOLOR_BTN;
    COLORREF text_colour = 0;
    COLORREF back_colour = 0;
    HBRUSH brush = 0;
    COLORREF brush_colour = 0;
};

// The WM_CTLCOLOR type a control of this class paints with.
INT16 colour_type_of(const std::string &class_name);

class DialogSession {
public:
    // Makes the host window and the record, sets the message box handler and
    // opens the plug-in's dialog. Errors: the dialog entry points with an
    // unexpected signature (exit code 2), no room for the host window or
    // the plug-in opening no dialog (exit code 1); the messages start with
    // the plug-in's path where they are about it.
    static Result<std::unique_ptr<DialogSession>> open(const Plugin &plugin, const HostWindow &window,
                                                       MessageBoxHandler boxes);
    // Closes the dialog if still open, then removes the host window and
    // frees every platform object made for it.
    ~DialogSession();
    DialogSession(const DialogSession &) = delete;
    DialogSession &operator=(const DialogSession &) = delete;

    HWND host_window() const { return m_host; }
    // The dialog the plug-in opened, and its controls in the platform's
    // sibling order, as they were when it opened.
    const DialogControl &dialog() const { return m_dialog; }
    const std::vector<DialogControl> &controls() const { return m_controls; }
    // Describes any window of the tree now (its colours asked again).
    DialogControl describe(HWND window) const;

    // The plug-in's settings block (FXGETPARMS): its bytes, the block freed.
    std::vector<uint8_t> take_settings();
    // FXENDPARMS, and the message boxes back to the platform's. Returns
    // true when the dialog and its controls are gone from the host window.
    bool close();

private:
    DialogSession(const Plugin &plugin, MessageBoxHandler boxes) : m_plugin(plugin), m_boxes(std::move(boxes)) {}
    Result<void> build(const HostWindow &window);
    static INT16 show_box(HWND owner, const char *text, const char *caption, UINT flags, void *context);

    const Plugin &m_plugin;
    MessageBoxHandler m_boxes;
    std::string m_class_name;
    FARPROC m_window_proc = 0;
    HGLOBAL m_class_block = 0;
    bool m_class_registered = false;
    HWND m_host = 0;
    HGLOBAL m_ui_block = 0;
    win16::FarPtr m_ui;
    bool m_parms_open = false;
    DialogControl m_dialog;
    std::vector<DialogControl> m_controls;
};

// Moves the mouse over `window` and returns the cursor it then shows, or
// nullopt when there is none.
std::optional<Win16CursorDesc> cursor_over(HWND window);

} // namespace hostkit
