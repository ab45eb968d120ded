// dialog_png.h: a picture of a plug-in's parameters dialog as the platform
// laid it out, drawn with cairo and written as a PNG file: the dialog in a
// host frame with its title, the controls at their pixel places in the
// colours the dialog gave them, the cursor the platform shows over the
// effect button (placed by its hot spot), and, on request, the information
// box the button opens.
//
//     DialogScene scene = ...;                 // filled while the dialog is open
//     Result<PictureLayout> layout = write_dialog_png(scene, true, "dialog.png");
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "win16_user.h"

namespace host {

// One window as the dialog showed it: place and size in pixels (a control
// relative to the dialog, the dialog relative to the host's client area),
// class, text, style, and the text and background colours WM_CTLCOLOR set.
struct SceneWindow {
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::string class_name;
    std::string text;
    DWORD style = 0;
    COLORREF text_colour = 0;
    COLORREF back_colour = 0;
};

struct DialogScene {
    std::string frame_title; // the host window's text
    SceneWindow dialog;
    std::vector<SceneWindow> controls;
    // The cursor over the effect button and where its hot spot sits, in
    // dialog coordinates.
    bool has_cursor = false;
    Win16CursorDesc cursor{};
    int16_t hot_x = 0, hot_y = 0;
    // The information box the button opened.
    bool has_box = false;
    std::string box_title;
    std::string box_text;
    UINT box_flags = 0;
};

// Where things landed in the picture, in its pixels.
struct PictureLayout {
    int width = 0, height = 0;      // the whole picture
    int dialog_x = 0, dialog_y = 0; // top left of the dialog
    int hot_x = 0, hot_y = 0;       // the cursor's hot spot
    bool has_box = false;           // the information box was drawn:
    int box_x = 0, box_y = 0;       //   its top left
    int box_width = 0, box_height = 0;
};

// Draws the scene (the information box too when `with_box` and the scene
// has one) and writes it to `path` through a temporary file renamed into
// place. Returns the layout, or the error (one line, exit code 2).
Result<PictureLayout> write_dialog_png(const DialogScene &scene, bool with_box, const std::string &path);

} // namespace host
