// shape_controls.cpp: the shaping options' GTK 2 controls and the settings
// they hold.
#include "shape_controls.h"

namespace fxgimp {

namespace {

// The filters in the order the list shows them; the first is the default.
constexpr const char *kFilters[] = {"cubic", "linear", "nearest", "lanczos"};
// Shown when the initial settings give no readable size; settings() leaves them out until the size
// box is ticked.
constexpr int kDefaultColumns = 720, kDefaultRows = 256;

// The range constructor picks the decimals from step, none for a step of 1, so digits must be set
// after it. GTK clamps the value to the range: a start of 360 would show as 359.99.
GtkWidget *spin(double value, double low, double high, double step, int digits)
{
    GtkWidget *button = gtk_spin_button_new_with_range(low, high, step);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(button), static_cast<guint>(digits));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(button), value);
    return button;
}

// A label for `widget` in column 0 of `row`, the widget in columns 1 to 3.
void attach_row(GtkTable *table, guint row, const char *mnemonic, GtkWidget *widget)
{
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    // A label takes no focus, so its underlined letter has to be tied to the widget it names.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
    gtk_table_attach(table, label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(table, widget, 1, 4, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
}

} // namespace

// Fills the controls from `initial` first and connects the signals last. The handlers hold a plain
// pointer to this object and nothing here disconnects them, so it must live as long as the
// controls can emit. `changed` may be empty.
ShapeControls::ShapeControls(const ShapeSettings &initial, std::function<void()> changed)
    : m_changed(std::move(changed))
{
    int columns = kDefaultColumns, rows = kDefaultRows;
    // The size is kept as text, so the host's parser turns it into numbers. A request refused for
    // whichever option, or one with zero columns, leaves 720 x 256.
    if (hostkit::Result<hostkit::ShapeRequest> kept = initial.request(); kept && kept->columns != 0) {
        columns = kept->columns;
        rows = kept->rows;
    }
    m_frame = gtk_frame_new("Strip");
    GtkWidget *table = gtk_table_new(7, 4, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 4);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_container_set_border_width(GTK_CONTAINER(table), 6);
    gtk_container_add(GTK_CONTAINER(m_frame), table);

    m_sized = gtk_check_button_new_with_mnemonic("Shaped _size (columns x rows)");
    // Follows the text, not the parsed request: a size that was refused still ticks the box, over
    // the default numbers.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_sized), !initial.size.empty());
    gtk_table_attach(GTK_TABLE(table), m_sized, 0, 4, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
    m_columns = spin(columns, 1, 32767, 1, 0);
    m_rows = spin(rows, 1, 32767, 1, 0);
    gtk_table_attach(GTK_TABLE(table), m_columns, 1, 2, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), gtk_label_new("x"), 2, 3, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), m_rows, 3, 4, 1, 2, GTK_FILL, GTK_FILL, 0, 0);

    m_filter = gtk_combo_box_new_text();
    // Stays 0, cubic, for an empty or unknown filter name; "lanczos" gives 3.
    int chosen = 0;
    for (int i = 0; i < static_cast<int>(std::size(kFilters)); ++i) {
        gtk_combo_box_append_text(GTK_COMBO_BOX(m_filter), kFilters[i]);
        if (initial.filter == kFilters[i])
            chosen = i;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(m_filter), chosen);
    attach_row(GTK_TABLE(table), 2, "_Filter:", m_filter);

    m_start = spin(initial.start, 0, 359.99, 1, 2);
    attach_row(GTK_TABLE(table), 3, "S_tart (degrees):", m_start);
    m_inner = spin(initial.inner, 0, 16383, 1, 0);
    attach_row(GTK_TABLE(table), 4, "_Inner radius:", m_inner);
    m_anticlockwise = gtk_check_button_new_with_mnemonic("_Anticlockwise");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_anticlockwise), initial.anticlockwise);
    gtk_table_attach(GTK_TABLE(table), m_anticlockwise, 0, 4, 5, 6, GTK_FILL, GTK_FILL, 0, 0);
    m_rim_first = gtk_check_button_new_with_mnemonic("_Rim first");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_rim_first), initial.rim_first);
    gtk_table_attach(GTK_TABLE(table), m_rim_first, 0, 4, 6, 7, GTK_FILL, GTK_FILL, 0, 0);

    // Connected only after every initial value is set, so that building the controls never calls
    // `changed`.
    for (GtkWidget *toggle : {m_sized, m_anticlockwise, m_rim_first})
        g_signal_connect(toggle, "toggled", G_CALLBACK(on_changed), this);
    for (GtkWidget *button : {m_columns, m_rows, m_start, m_inner})
        g_signal_connect(button, "value-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(m_filter, "changed", G_CALLBACK(on_changed), this);
    // No handler ran during the set-up, so the greying has to be brought in line with the size box
    // here.
    update_sensitivity();
}

// One handler serves all three signals, since each passes the emitting widget and then the user
// data.
void ShapeControls::on_changed(GtkWidget *, gpointer self)
{
    auto *controls = static_cast<ShapeControls *>(self);
    controls->update_sensitivity();
    // Calling an empty std::function would throw.
    if (controls->m_changed)
        controls->m_changed();
}

// The filter is greyed with the size because settings() drops both when the box is clear.
void ShapeControls::update_sensitivity()
{
    const bool sized = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_sized));
    for (GtkWidget *widget : {m_columns, m_rows, m_filter})
        gtk_widget_set_sensitive(widget, sized);
}

ShapeSettings ShapeControls::settings() const
{
    ShapeSettings settings;
    // With the box clear, size and filter stay empty whatever the greyed controls still show.
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_sized))) {
        settings.size = std::to_string(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(m_columns))) + "x" +
                        std::to_string(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(m_rows)));
        const gint filter = gtk_combo_box_get_active(GTK_COMBO_BOX(m_filter));
        // Index 0 is the default and -1 means no choice; both leave the filter empty, so an
        // initial "cubic" comes back as "".
        if (filter > 0)
            settings.filter = kFilters[filter];
    }
    settings.start = gtk_spin_button_get_value(GTK_SPIN_BUTTON(m_start));
    settings.anticlockwise = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_anticlockwise));
    settings.rim_first = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_rim_first));
    settings.inner = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(m_inner));
    return settings;
}

} // namespace fxgimp
