// dialog.cpp: `fxhost dialog PLUGIN`: open the plug-in's parameters dialog in
// a host window, print what it shows (its controls, their places in pixels,
// texts and colours), move the mouse over each control and report the
// cursor, press the effect button and print the information box it shows,
// then close the dialog and check that nothing of it is left.
//
// fxhost plays the user through the platform's input helpers: a press is
// the WM_COMMAND a click sends, a move the WM_SETCURSOR; its message box
// handler stands in for the box on the screen and answers OK. With a
// picture asked for, what is seen on the way is kept as a DialogScene and
// drawn by dialog_png.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dialog_png.h"
#include "hostkit/dialog_session.h"
#include "report.h"

namespace host {
namespace {

constexpr char kFrameClass[] = "fxhostframe";
constexpr int16_t kFrameWidth = 640;
constexpr int16_t kFrameHeight = 480;

// The message box on the screen: printed, kept for the picture, and
// answered with OK.
struct BoxLog {
    int boxes = 0;
    DialogScene *scene = nullptr;
};

INT16 show_box(const hostkit::MessageBox &box, BoxLog &log)
{
    const HWND owner = box.owner;
    const char *text = box.text.c_str();
    const char *caption = box.caption.c_str();
    const UINT flags = box.flags;
    ++log.boxes;
    if (log.scene != nullptr && !log.scene->has_box) {
        log.scene->has_box = true;
        log.scene->box_title = caption;
        log.scene->box_text = text;
        log.scene->box_flags = flags;
    }
    std::string names;
    const struct {
        UINT bit;
        const char *name;
    } kFlags[] = {
        {MB_OKCANCEL, "MB_OKCANCEL"}, {MB_ICONINFORMATION, "MB_ICONINFORMATION"}, {MB_TASKMODAL, "MB_TASKMODAL"}};
    UINT rest = flags;
    for (const auto &f : kFlags) {
        if (flags & f.bit) {
            names += names.empty() ? "" : " | ";
            names += f.name;
            rest &= ~f.bit;
        }
    }
    if ((flags & MB_OKCANCEL) == 0)
        names = "MB_OK" + (names.empty() ? std::string() : " | " + names);
    if (rest != 0) {
        char more[16];
        std::snprintf(more, sizeof more, " | 0x%04X", rest);
        names += more;
    }
    std::printf("  information box, owner %s\n", owner == 0 ? "none" : "a window");
    std::printf("    title \"%s\"\n", caption);
    std::printf("    text  \"%s\" (%zu characters)\n", text, std::strlen(text));
    std::printf("    flags 0x%04X (%s); answered OK\n", flags, names.c_str());
    return IDOK;
}

// A colour 0x00bbggrr as #rrggbb.
std::string colour_name(COLORREF colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFFu, (colour >> 8) & 0xFFu, (colour >> 16) & 0xFFu);
    return text;
}

// Prints a window's place, class, style, text and the colours the plug-in
// answered for it; returns them for the picture.
SceneWindow print_window(const char *what, const hostkit::DialogControl &window)
{
    SceneWindow seen;
    seen.x = window.x;
    seen.y = window.y;
    seen.width = window.width;
    seen.height = window.height;
    seen.class_name = window.class_name;
    seen.text = window.text;
    seen.style = window.style;
    seen.text_colour = window.text_colour;
    seen.back_colour = window.back_colour;
    std::printf("  %s", what);
    if (window.parent != 0 && std::strcmp(what, "control") == 0)
        std::printf(" %d", window.id);
    std::printf(": class \"%s\", at (%d, %d), %d x %d pixels, style 0x%08X%s", window.class_name.c_str(), window.x,
                window.y, window.width, window.height, window.style, window.visible ? ", visible" : ", hidden");
    if (!window.text.empty() || std::strcmp(what, "control") == 0)
        std::printf(", text \"%s\"", window.text.c_str());
    std::printf("\n");
    std::printf("    colours: text %s on %s, brush 0x%04X\n", colour_name(window.text_colour).c_str(),
                colour_name(window.back_colour).c_str(), window.brush);
    return seen;
}

// Prints the current cursor; true with `cursor` filled when there is one.
bool print_cursor(const char *where, HWND window, Win16CursorDesc &cursor)
{
    const std::optional<Win16CursorDesc> shown = hostkit::cursor_over(window);
    if (!shown) {
        std::printf("  mouse over %s: no cursor\n", where);
        return false;
    }
    cursor = *shown;
    std::printf("  mouse over %s: cursor %u of %s, hot spot (%d, %d), %d x %d\n", where, cursor.resource_id,
                cursor.instance == 0 ? "the system" : "the plug-in", cursor.hot_x, cursor.hot_y, cursor.width,
                cursor.height);
    if (cursor.instance == 0)
        return true;
    // '#' black, 'o' white, '.' the screen, '~' the screen inverted; 'H' marks
    // the hot spot.
    for (int row = 0; row < cursor.height; ++row) {
        std::string line;
        for (int column = 0; column < cursor.width; ++column) {
            const int byte = row * 4 + column / 8;
            const int bit = 0x80 >> (column % 8);
            const bool screen = cursor.and_mask[byte] & bit;
            const bool white = cursor.xor_mask[byte] & bit;
            char pixel = screen ? (white ? '~' : '.') : (white ? 'o' : '#');
            if (row == cursor.hot_y && column == cursor.hot_x)
                pixel = 'H';
            line.push_back(pixel);
        }
        std::printf("      %s\n", line.c_str());
    }
    return true;
}

} // namespace

int run_dialog(const std::string &path, const DialogPictureRequest &picture)
{
    Result<hostkit::Plugin> plugin = hostkit::Plugin::load(path);
    if (!plugin)
        return report(plugin.error());
    DialogScene scene;
    BoxLog log;
    log.scene = &scene;
    Result<std::unique_ptr<hostkit::DialogSession>> opened =
        hostkit::DialogSession::open(plugin.value(), {kFrameClass, "fxhost", kFrameWidth, kFrameHeight},
                                     [&log](const hostkit::MessageBox &box) { return show_box(box, log); });
    if (!opened)
        return report(opened.error());
    hostkit::DialogSession &session = *opened.value();
    const HWND dialog = session.dialog().window;
    std::printf("%s: parameters dialog open in the host window (%d x %d pixels)\n", path.c_str(), kFrameWidth,
                kFrameHeight);
    Win16WindowDesc frame_desc{};
    Win16GetWindowDesc(session.host_window(), &frame_desc);
    scene.frame_title = frame_desc.text != nullptr ? frame_desc.text : "";
    scene.dialog = print_window("dialog", session.dialog());
    std::vector<HWND> controls;
    for (const hostkit::DialogControl &control : session.controls()) {
        scene.controls.push_back(print_window("control", control));
        controls.push_back(control.window);
    }

    std::printf("mouse\n");
    for (size_t i = 0; i < controls.size(); ++i) {
        Win16CursorDesc cursor{};
        if (print_cursor(("control " + std::to_string(GetDlgCtrlID(controls[i]))).c_str(), controls[i], cursor) &&
            cursor.instance != 0 && !scene.has_cursor) {
            // The plug-in's own cursor, the mouse resting near the right end
            // of the control, halfway down.
            const SceneWindow &control = scene.controls[i];
            scene.has_cursor = true;
            scene.cursor = cursor;
            scene.hot_x = static_cast<int16_t>(control.x + control.width - 14);
            scene.hot_y = static_cast<int16_t>(control.y + control.height / 2);
        }
    }
    Win16CursorDesc dialog_cursor{};
    print_cursor("the dialog", dialog, dialog_cursor);

    std::printf("press\n");
    for (HWND control : controls) {
        const int id = GetDlgCtrlID(control);
        const int boxes_before = log.boxes;
        std::printf("  control %d pressed\n", id);
        Win16PressControl(control);
        if (log.boxes == boxes_before)
            std::printf("  no box shown\n");
        const HWND focus = GetFocus();
        std::printf("  focus afterwards: %s\n", focus == control ? "back on the control"
                                                : focus == 0     ? "nowhere"
                                                                 : "another window");
    }

    const bool gone = session.close();
    std::printf("closed: %s\n", gone ? "the dialog and its controls are gone" : "the dialog is still there");

    if (!picture.png_path.empty()) {
        if (picture.with_box && !scene.has_box) {
            std::fprintf(stderr, "fxhost: %s: no control opened a box to draw\n", path.c_str());
            return kExitFailure;
        }
        const Result<PictureLayout> layout = write_dialog_png(scene, picture.with_box, picture.png_path);
        if (!layout)
            return report(layout.error());
        std::printf("picture: %s, %d x %d pixels: the dialog at (%d, %d) in the host frame", picture.png_path.c_str(),
                    layout->width, layout->height, layout->dialog_x, layout->dialog_y);
        if (scene.has_cursor)
            std::printf(", the cursor's hot spot at (%d, %d)", layout->hot_x, layout->hot_y);
        if (layout->has_box)
            std::printf(", the information box at (%d, %d), %d x %d", layout->box_x, layout->box_y, layout->box_width,
                        layout->box_height);
        std::printf("\n");
    }
    return gone ? kExitSuccess : kExitFailure;
}

} // namespace host
