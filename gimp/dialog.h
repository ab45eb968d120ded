// dialog.h: a plug-in's parameters dialog inside the GIMP bridge. The host
// library's dialog session opens it (FXBEGINPARMS) in a window of the
// platform and lists the tree it makes there; that list is shown as a GTK 2
// dialog: each control
// a widget at its pixel position with its text and the colours the plug-in
// answers, the cursor the plug-in sets when the pointer comes over a
// control, a click delivered as the platform's host input, and a message
// box of the plug-in shown as a GTK message dialog. OK and Cancel end it.
// The bridge may pack its own controls beside the plug-in's (side()).
//
//     auto dialog = fxgimp::ParametersDialog::open(plugin, "Polar To Rectangular (FX)");
//     if (dialog && dialog.value()->run()) {
//         std::vector<uint8_t> settings = dialog.value()->take_settings(); // FXGETPARMS's block
//         dialog.value().reset();                                          // FXENDPARMS
//     }
//
// GTK must be initialised before open().
#pragma once

#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/dialog_session.h"

namespace fxgimp {

class ParametersDialog {
public:
    // One window of the plug-in's tree and the widget that shows it.
    struct Control : hostkit::DialogControl {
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
    // (not yet shown); the session's error when the plug-in does not open
    // one.
    static hostkit::Result<std::unique_ptr<ParametersDialog>> open(const hostkit::Plugin &plugin,
                                                                   const std::string &title);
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
    // The column beside the plug-in's dialog where the bridge packs its own
    // controls (empty unless it does).
    GtkBox *side() const { return GTK_BOX(m_side); }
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
    void build(const std::string &title);
    static Control shown(const hostkit::DialogControl &window);
    void add_widget(Control &control, GtkFixed *fixed);
    const Cursor *cursor_for(HCURSOR handle);
    INT16 show_message_box(const hostkit::MessageBox &box);

    // Platform side: the host window, the record and the plug-in's tree.
    std::unique_ptr<hostkit::DialogSession> m_session;
    // GTK side.
    GtkWidget *m_window = nullptr;
    GtkWidget *m_side = nullptr;
    Control m_dialog;
    std::vector<Control> m_controls;
    std::map<HCURSOR, Cursor> m_cursors;
    std::map<HWND, HCURSOR> m_shown;
};

} // namespace fxgimp
