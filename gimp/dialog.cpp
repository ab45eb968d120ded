// dialog.cpp: the plug-in's parameters dialog drawn with GTK 2 from the
// platform's window tree, with the pointer and clicks handed back to the
// plug-in through the platform's host input.
#include "dialog.h"

namespace fxgimp {

namespace {

// Class and size of the platform-side host window that open() asks the session for. The GTK dialog
// does not use these numbers: its area is sized from the plug-in's own dialog in build().
constexpr char kHostClass[] = "fxbridgeframe";
constexpr int16_t kHostWidth = 640;
constexpr int16_t kHostHeight = 480;
// The plug-in's dialog font is 8-point "MS Sans Serif"; the nearest face the
// screen has.
constexpr char kControlFont[] = "Sans 7";
// Controls are as small as their platform sizes: no inner border, a thin
// frame and focus line, so a button's text fits as it does on the platform.
constexpr char kControlStyle[] = "style \"fx-control\" {\n"
                                 "  GtkButton::inner-border = {0, 0, 0, 0}\n"
                                 "  GtkButton::default-border = {0, 0, 0, 0}\n"
                                 "  GtkWidget::focus-padding = 0\n"
                                 "  GtkWidget::focus-line-width = 1\n"
                                 "  xthickness = 1\n"
                                 "  ythickness = 1\n"
                                 "}\n"
                                 "widget \"*.fx-control\" style : highest \"fx-control\"\n";
// Must match the widget pattern in kControlStyle, or buttons fall back to the theme's padding and
// their text may no longer fit.
constexpr char kControlName[] = "fx-control";
constexpr char kWindowKey[] = "fx-window";

// COLORREF keeps red in its low byte, then green, then blue, while GDK wants 16 bits per channel.
// Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080 and 0xFF reaches the full 0xFFFF.
GdkColor gdk_colour(COLORREF colour)
{
    GdkColor c{};
    c.red = static_cast<guint16>((colour & 0xFFu) * 0x101u);
    c.green = static_cast<guint16>(((colour >> 8) & 0xFFu) * 0x101u);
    c.blue = static_cast<guint16>(((colour >> 16) & 0xFFu) * 0x101u);
    return c;
}

void paint(GtkWidget *widget, COLORREF text, COLORREF background)
{
    const GdkColor fg = gdk_colour(text);
    const GdkColor bg = gdk_colour(background);
    // Hover and pressed states get the same colours, so the theme does not show through when the
    // pointer passes. The insensitive state is left to the theme, which keeps a disabled control
    // looking disabled.
    for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_PRELIGHT, GTK_STATE_ACTIVE}) {
        gtk_widget_modify_bg(widget, state, &bg);
        gtk_widget_modify_fg(widget, state, &fg);
        gtk_widget_modify_text(widget, state, &fg);
    }
    PangoFontDescription *font = pango_font_description_from_string(kControlFont);
    gtk_widget_modify_font(widget, font);
    pango_font_description_free(font);
}

// The signal's data pointer is the window handle itself, packed as an integer, so there is nothing
// to free or keep alive.
void on_clicked(GtkButton *, gpointer window) { Win16PressControl(static_cast<HWND>(GPOINTER_TO_UINT(window))); }

gboolean on_enter(GtkWidget *box, GdkEventCrossing *, gpointer self)
{
    static_cast<ParametersDialog *>(self)->pointer_entered(
        static_cast<HWND>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(box), kWindowKey))));
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
}

} // namespace

// The session is opened first because build() reads the window tree from it. The message box
// callback holds a raw pointer to the dialog, which stays valid because the object lives on the
// heap and ownership moves without moving it. On failure the half-made dialog is destroyed with
// null session and window, which the destructor allows for.
hostkit::Result<std::unique_ptr<ParametersDialog>> ParametersDialog::open(const hostkit::Plugin &plugin,
                                                                          const std::string &title)
{
    std::unique_ptr<ParametersDialog> dialog(new ParametersDialog);
    ParametersDialog *self = dialog.get();
    hostkit::Result<std::unique_ptr<hostkit::DialogSession>> session =
        hostkit::DialogSession::open(plugin, {kHostClass, "fx-bridge", kHostWidth, kHostHeight},
                                     [self](const hostkit::MessageBox &box) { return self->show_message_box(box); });
    if (!session)
        return session.error();
    dialog->m_session = std::move(session).value();
    dialog->build(title);
    return dialog;
}

// Copies the session's description into the base part and takes the brush colour as background.
// The widget pointers stay null until build() or add_widget() fills them.
ParametersDialog::Control ParametersDialog::shown(const hostkit::DialogControl &window)
{
    Control control;
    static_cast<hostkit::DialogControl &>(control) = window;
    control.background_colour = window.brush_colour;
    return control;
}

void ParametersDialog::build(const std::string &title)
{
    m_dialog = shown(m_session->dialog());
    for (const hostkit::DialogControl &window : m_session->controls())
        m_controls.push_back(shown(window));

    // A static initialiser runs the parse once per process, however many dialogs are opened, and
    // before the first control widget is made.
    static const bool styled = (gtk_rc_parse_string(kControlStyle), true);
    (void)styled;
    m_window = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_NO_SEPARATOR, GTK_STOCK_CANCEL,
                                           GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(m_window), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    // GTK holds its own reference to a toplevel window; this adds one for the dialog object, so
    // m_window stays a valid pointer until the destructor drops it.
    g_object_ref_sink(m_window);

    // The dialog's own area, in the colour it answers for itself, and the
    // controls on it at their pixel positions.
    m_dialog.box = gtk_event_box_new();
    gtk_widget_set_size_request(m_dialog.box, m_dialog.width, m_dialog.height);
    paint(m_dialog.box, m_dialog.text_colour, m_dialog.background_colour);
    // The handle travels on the box, so one enter handler serves the dialog area and its controls
    // alike.
    g_object_set_data(G_OBJECT(m_dialog.box), kWindowKey, GUINT_TO_POINTER(m_dialog.window));
    gtk_widget_add_events(m_dialog.box, GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(m_dialog.box, "enter-notify-event", G_CALLBACK(on_enter), this);
    // A GtkFixed has no window of its own, so the colour painted on the event box shows between
    // the controls.
    GtkWidget *fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m_dialog.box), fixed);
    for (Control &control : m_controls)
        add_widget(control, GTK_FIXED(fixed));
    // Kept at its own size, however wide the dialog's buttons make the window.
    GtkWidget *centre = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(centre), m_dialog.box);
    // The plug-in's area on the left, what the bridge adds beside it on the
    // right.
    GtkWidget *row = gtk_hbox_new(FALSE, 12);
    gtk_box_pack_start(GTK_BOX(row), centre, FALSE, FALSE, 0);
    m_side = gtk_vbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(row), m_side, FALSE, FALSE, 0);
    GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(m_window));
    gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);
}

// Makes the widget for one control and wraps it in an event box, since labels have no window to
// receive enter events or carry a cursor. Class names are compared exactly, in lower case;
// whatever is neither a button nor an edit becomes a label.
void ParametersDialog::add_widget(Control &control, GtkFixed *fixed)
{
    if (control.class_name == "button") {
        control.widget = gtk_button_new_with_label(control.text.c_str());
        gtk_widget_set_name(control.widget, kControlName);
        g_signal_connect(control.widget, "clicked", G_CALLBACK(on_clicked), GUINT_TO_POINTER(control.window));
        // A button's text is drawn by its child label, which has its own style, so colouring the
        // button alone would leave the text in the theme's colour.
        paint(gtk_bin_get_child(GTK_BIN(control.widget)), control.text_colour, control.background_colour);
    } else if (control.class_name == "edit") {
        control.widget = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(control.widget), control.text.c_str());
    } else {
        control.widget = gtk_label_new(control.text.c_str());
        gtk_misc_set_alignment(GTK_MISC(control.widget), 0.0f, 0.0f);
    }
    paint(control.widget, control.text_colour, control.background_colour);
    gtk_widget_set_size_request(control.widget, control.width, control.height);
    gtk_widget_set_sensitive(control.widget, (control.style & WS_DISABLED) == 0);

    control.box = gtk_event_box_new();
    // The box takes the dialog's background, not the control's, so parts the widget leaves
    // uncovered blend into the dialog.
    paint(control.box, control.text_colour, m_dialog.background_colour);
    gtk_container_add(GTK_CONTAINER(control.box), control.widget);
    g_object_set_data(G_OBJECT(control.box), kWindowKey, GUINT_TO_POINTER(control.window));
    gtk_widget_add_events(control.box, GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(control.box, "enter-notify-event", G_CALLBACK(on_enter), this);
    gtk_fixed_put(fixed, control.box, control.x, control.y);
    if (!control.visible)
        gtk_widget_set_no_show_all(control.box, TRUE);
}

// The move is delivered first so that the plug-in can set its cursor; GetCursor then reads the
// outcome. The handle is recorded even when no image can be made for it, and cursor_over() then
// finds no entry and reports the system's arrow.
void ParametersDialog::pointer_entered(HWND window)
{
    Win16MoveMouse(window);
    const HCURSOR handle = GetCursor();
    m_shown[window] = handle;
    const Cursor *cursor = cursor_for(handle);
    GtkWidget *box = window == m_dialog.window ? m_dialog.box : nullptr;
    for (const Control &control : m_controls)
        if (control.window == window)
            box = control.box;
    // A box has no GDK window until it is realised, so before run() the cursor is recorded but not
    // set. A null cursor makes the box inherit its parent's.
    if (box != nullptr && gtk_widget_get_window(box) != nullptr)
        gdk_window_set_cursor(gtk_widget_get_window(box), cursor != nullptr ? cursor->cursor : nullptr);
}

const ParametersDialog::Cursor *ParametersDialog::cursor_over(HWND window) const
{
    const auto shown = m_shown.find(window);
    if (shown == m_shown.end())
        return nullptr;
    const auto cursor = m_cursors.find(shown->second);
    return cursor == m_cursors.end() ? nullptr : &cursor->second;
}

// Converted cursors are kept by handle, and the returned pointers stay valid as others are added
// because map nodes do not move. A null result is not stored, so such a handle is examined again
// next time.
const ParametersDialog::Cursor *ParametersDialog::cursor_for(HCURSOR handle)
{
    if (const auto known = m_cursors.find(handle); known != m_cursors.end())
        return &known->second;
    Win16CursorDesc desc{};
    // The system's arrow is the screen's own.
    if (handle == 0 || !Win16GetCursorDesc(handle, &desc) || desc.instance == 0 || desc.width > 32 || desc.height > 32)
        return nullptr;
    // AND 1 / XOR 0 shows the screen, AND 0 black or white by XOR. A pixel
    // that inverts the screen cannot be made in an image cursor; it is black.
    GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, desc.width, desc.height);
    guchar *pixels = gdk_pixbuf_get_pixels(image);
    // GdkPixbuf may pad its rows, so the offset uses the stride rather than width times 4.
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int row = 0; row < desc.height; ++row)
        for (int column = 0; column < desc.width; ++column) {
            // Mask rows are 4 bytes wide with the leftmost pixel in the highest bit, which is why
            // sizes over 32 are refused above. Row 2, column 10 is byte 9, bit 0x20.
            const int byte = row * 4 + column / 8;
            const int bit = 0x80 >> (column % 8);
            const bool screen = (desc.and_mask[byte] & bit) != 0;
            const bool white = (desc.xor_mask[byte] & bit) != 0;
            guchar *pixel = pixels + row * stride + column * 4;
            const guchar value = !screen && white ? 0xFF : 0x00;
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = screen && !white ? 0x00 : 0xFF;
        }
    Cursor cursor;
    cursor.image = image;
    cursor.hot_x = desc.hot_x;
    cursor.hot_y = desc.hot_y;
    cursor.resource_id = desc.resource_id;
    cursor.cursor = gdk_cursor_new_from_pixbuf(gdk_display_get_default(), image, desc.hot_x, desc.hot_y);
    // Cursor is a plain struct, so the copy shares both references with the local one; the
    // destructor releases them once, from the map.
    return &m_cursors.emplace(handle, cursor).first->second;
}

INT16 ParametersDialog::show_message_box(const hostkit::MessageBox &message)
{
    const UINT flags = message.flags;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // Bits 4 to 7 choose the icon and bits 0 to 3 the buttons: 0x0031 gives a warning with OK and
    // Cancel.
    switch (flags & 0x00F0u) {
    case 0x0010: type = GTK_MESSAGE_ERROR; break;
    case 0x0020: type = GTK_MESSAGE_QUESTION; break;
    case 0x0030: type = GTK_MESSAGE_WARNING; break;
    case MB_ICONINFORMATION: type = GTK_MESSAGE_INFO; break;
    default: break;
    }
    const bool ok_cancel = (flags & 0x000Fu) == MB_OKCANCEL;
    GtkWidget *box =
        gtk_message_dialog_new(m_window != nullptr ? GTK_WINDOW(m_window) : nullptr, GTK_DIALOG_MODAL, type,
                               ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), message.caption.c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // Closing an OK/Cancel box without choosing counts as Cancel; with a lone OK button, closing
    // it still answers IDOK.
    return ok_cancel && response != GTK_RESPONSE_OK ? INT16{IDCANCEL} : INT16{IDOK};
}

// Closing the window gives a response other than OK and so returns false. The window is hidden,
// not destroyed, and the session stays open, so take_settings() can follow.
bool ParametersDialog::run()
{
    gtk_widget_show_all(m_window);
    const gint response = gtk_dialog_run(GTK_DIALOG(m_window));
    gtk_widget_hide(m_window);
    return response == GTK_RESPONSE_OK;
}

std::vector<uint8_t> ParametersDialog::take_settings() { return m_session->take_settings(); }

ParametersDialog::~ParametersDialog()
{
    // FXENDPARMS first, while the GTK dialog can still own a box.
    if (m_session)
        m_session->close();
    if (m_window != nullptr) {
        // Destroying takes the child widgets down with the window; the unref then gives back the
        // reference taken in build().
        gtk_widget_destroy(m_window);
        g_object_unref(m_window);
    }
    for (auto &[handle, cursor] : m_cursors) {
        gdk_cursor_unref(cursor.cursor);
        g_object_unref(cursor.image);
    }
    m_session.reset();
}

} // namespace fxgimp
