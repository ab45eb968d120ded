// dialog.h: a plug-in's parameters dialog inside the GIMP bridge. The
// plug-in opens its dialog (FXBEGINPARMS) in a window of the platform; the
// window tree it makes there is then shown as a GTK 2 dialog: each control
// a widget at its pixel position with its text and the colours the plug-in
// answers, the cursor the plug-in sets when the pointer comes over a
// control, a click delivered as the platform's host input, and a message
// box of the plug-in shown as a GTK message dialog. OK and Cancel end it.
//
//     auto dialog = fxgimp::ParametersDialog::open(module, "Polar To Rectangular (FX)", error);
//     if (dialog && dialog->run()) {
//         std::vector<uint8_t> settings = dialog->take_settings(); // FXGETPARMS's block
//         dialog.reset();                                          // FXENDPARMS
//     }
//
// GTK must be initialised before open().
#pragma once

#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fx_module.h"
#include "win16_user.hpp"

namespace fxgimp {

class ParametersDialog {
public:
    // One window of the plug-in's tree and the widget that shows it.
    struct Control {
        HWND window = 0;
        INT16 id = 0;
        std::string class_name;
        std::string text;
        DWORD style = 0;
        INT16 x = 0, y = 0, width = 0, height = 0; // pixels, relative to the dialog
        COLORREF text_colour = 0;
        COLORREF background_colour = 0; // of the brush the plug-in answered
        GtkWidget *box = nullptr;       // the event box carrying the position and the cursor
        GtkWidget *widget = nullptr;    // the button, label or entry inside it
    };
    // A cursor the plug-in set, as made for the screen.
    struct Cursor {
        GdkCursor *cursor = nullptr;
        GdkPixbuf *image = nullptr; // 32 x 32, transparent where the screen shows
        INT16 hot_x = 0, hot_y = 0;
        WORD resource_id = 0;
    };

    // Opens the plug-in's dialog and builds the GTK dialog titled `title`
    // (not yet shown); null with `error` set when the plug-in does not open
    // one.
    static std::unique_ptr<ParametersDialog> open(const FxModule &module, const std::string &title, std::string &error);
    // Closes the plug-in's dialog (FXENDPARMS), the GTK dialog and the host
    // window; frees every platform object made for them.
    ~ParametersDialog();
    ParametersDialog(const ParametersDialog &) = delete;
    ParametersDialog &operator=(const ParametersDialog &) = delete;

    // Shows the dialog until OK (true) or Cancel / close (false).
    bool run();
    // The plug-in's settings block (FXGETPARMS): its bytes, the block freed.
    std::vector<uint8_t> take_settings();

    GtkWidget *window() const { return m_window; }
    // The dialog itself, then its controls in the platform's sibling order.
    const Control &dialog_area() const { return m_dialog; }
    const std::vector<Control> &controls() const { return m_controls; }
    // The cursor shown over `window` since the pointer last came over it,
    // or null for the system's arrow.
    const Cursor *cursor_over(HWND window) const;
    // What the pointer coming over a control does (the enter handler).
    void pointer_entered(HWND window);

private:
    ParametersDialog() = default;
    bool build(const FxModule &module, const std::string &title, std::string &error);
    Control describe(HWND window, INT16 colour_type);
    void add_widget(Control &control, GtkFixed *fixed);
    const Cursor *cursor_for(HCURSOR handle);
    static INT16 show_message_box(HWND owner, const char *text, const char *caption, UINT flags, void *context);

    const FxModule *m_module = nullptr;
    // Platform side: the host window, its class and the _FXUIPARMS record.
    FARPROC m_window_proc = 0;
    HGLOBAL m_class_block = 0;
    bool m_class_registered = false;
    HWND m_host = 0;
    HGLOBAL m_ui_block = 0;
    win16::FarPtr m_ui;
    bool m_parms_open = false;
    // GTK side.
    GtkWidget *m_window = nullptr;
    Control m_dialog;
    std::vector<Control> m_controls;
    std::map<HCURSOR, Cursor> m_cursors;
    std::map<HWND, HCURSOR> m_shown;
};

} // namespace fxgimp
