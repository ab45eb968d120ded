// shape_controls.h: the strip's shaping options as GTK 2 controls, shown
// beside a plug-in's parameters dialog: a shaped size (columns and rows)
// with its filter, the start direction, the sense, the rim first and the
// inner radius. Every change is told to a callback, so that a preview can
// follow.
//
//     fxgimp::ShapeControls controls(kept, [&] { redraw(controls.settings()); });
//     gtk_box_pack_start(box, controls.widget(), FALSE, FALSE, 0);
#pragma once

#include <functional>
#include <gtk/gtk.h>

#include "shaping.h"

namespace fxgimp {

class ShapeControls {
public:
    ShapeControls(const ShapeSettings &initial, std::function<void()> changed);
    ShapeControls(const ShapeControls &) = delete;
    ShapeControls &operator=(const ShapeControls &) = delete;

    // The frame holding the controls; owned by the container it is packed in.
    GtkWidget *widget() const { return m_frame; }
    ShapeSettings settings() const;

private:
    static void on_changed(GtkWidget *, gpointer self);
    void update_sensitivity();

    std::function<void()> m_changed;
    GtkWidget *m_frame = nullptr;
    GtkWidget *m_sized = nullptr, *m_columns = nullptr, *m_rows = nullptr, *m_filter = nullptr;
    GtkWidget *m_start = nullptr, *m_anticlockwise = nullptr, *m_rim_first = nullptr, *m_inner = nullptr;
};

} // namespace fxgimp
