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
#include "fxrecords.hpp"
#include "plugin.h"
#include "win16_user.hpp"

namespace host {
namespace {

constexpr char kFrameClass[] = "fxhostframe";
constexpr int16_t kFrameWidth = 640;
constexpr int16_t kFrameHeight = 480;

// The host's top-level window, which the dialog lives in: a class of its
// own with the default window procedure, and one window of it.
class HostWindow {
public:
    HostWindow()
    {
        m_proc = win16::make_proc<win16::WindowProc>(&DefWindowProc);
        m_class_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, WNDCLASS_SIZE + sizeof kFrameClass);
        const win16::FarPtr record{GlobalLock(m_class_block)};
        uint8_t *bytes = win16::resolve(record, WNDCLASS_SIZE + sizeof kFrameClass);
        if (bytes == nullptr || m_proc == 0)
            return;
        std::memcpy(bytes + WNDCLASS_SIZE, kFrameClass, sizeof kFrameClass);
        win16::store(bytes, win16::wndclass::lpfnWndProc, m_proc);
        win16::store(bytes, win16::wndclass::hCursor, LoadCursor(0, IDC_ARROW));
        win16::store(bytes, win16::wndclass::hbrBackground, uint16_t{COLOR_APPWORKSPACE + 1});
        win16::store(bytes, win16::wndclass::lpszClassName, record + WNDCLASS_SIZE);
        if (RegisterClass(record.value()) == 0)
            return;
        m_registered = true;
        m_window =
            CreateWindow(kFrameClass, "fxhost", WS_OVERLAPPED | WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, 0, 0, 0);
    }
    ~HostWindow()
    {
        if (m_window != 0)
            DestroyWindow(m_window);
        if (m_registered)
            UnregisterClass(kFrameClass, 0);
        if (m_class_block != 0) {
            GlobalUnlock(m_class_block);
            GlobalFree(m_class_block);
        }
        if (m_proc != 0)
            Win16FreeProc(m_proc);
    }
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    HWND handle() const { return m_window; }

private:
    FARPROC m_proc = 0;
    HGLOBAL m_class_block = 0;
    bool m_registered = false;
    HWND m_window = 0;
};

// The _FXUIPARMS record the host hands the plug-in, in platform memory.
class UiParms {
public:
    explicit UiParms(HWND parent)
    {
        m_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, fxrec::uiparms::size);
        m_record = win16::FarPtr{GlobalLock(m_block)};
        if (uint8_t *bytes = win16::resolve(m_record, fxrec::uiparms::size))
            win16::store(bytes, fxrec::uiparms::hwndParent, parent);
    }
    ~UiParms()
    {
        if (m_block != 0) {
            GlobalUnlock(m_block);
            GlobalFree(m_block);
        }
    }
    UiParms(const UiParms &) = delete;
    UiParms &operator=(const UiParms &) = delete;

    win16::FarPtr far() const { return m_record; }
    bool ok() const { return win16::resolve(m_record, fxrec::uiparms::size) != nullptr; }

private:
    HGLOBAL m_block = 0;
    win16::FarPtr m_record;
};

// The message box on the screen: printed, kept for the picture, and
// answered with OK.
struct BoxLog {
    int boxes = 0;
    DialogScene *scene = nullptr;
};

INT16 show_box(HWND owner, const char *text, const char *caption, UINT flags, void *context)
{
    BoxLog &log = *static_cast<BoxLog *>(context);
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

// The WM_CTLCOLOR type a control of this class paints with.
INT16 colour_type(const char *class_name)
{
    struct Kind {
        const char *name;
        INT16 type;
    };
    static constexpr Kind kKinds[] = {{"edit", CTLCOLOR_EDIT},
                                      {"listbox", CTLCOLOR_LISTBOX},
                                      {"combobox", CTLCOLOR_EDIT},
                                      {"static", CTLCOLOR_STATIC},
                                      {"scrollbar", CTLCOLOR_SCROLLBAR}};
    for (const Kind &kind : kKinds)
        if (std::strcmp(class_name, kind.name) == 0)
            return kind.type;
    return CTLCOLOR_BTN;
}

// Asks the dialog for a window's colours, as the window does before it
// paints, prints them and keeps them in `seen`.
void print_colours(HWND dialog, HWND window, INT16 type, SceneWindow &seen)
{
    const HDC dc = CreateCompatibleDC(0);
    const HBRUSH brush = static_cast<HBRUSH>(SendMessage(dialog, WM_CTLCOLOR, dc, MAKELONG(window, type)));
    seen.text_colour = GetTextColor(dc);
    seen.back_colour = GetBkColor(dc);
    std::printf("    colours: text %s on %s, brush 0x%04X\n", colour_name(seen.text_colour).c_str(),
                colour_name(seen.back_colour).c_str(), brush);
    DeleteDC(dc);
}

// Prints a window's place, class, style and text; returns them.
SceneWindow print_window(const char *what, HWND window)
{
    Win16WindowDesc desc{};
    Win16GetWindowDesc(window, &desc);
    SceneWindow seen;
    seen.x = desc.x;
    seen.y = desc.y;
    seen.width = desc.width;
    seen.height = desc.height;
    seen.class_name = desc.class_name != nullptr ? desc.class_name : "";
    seen.text = desc.text != nullptr ? desc.text : "";
    seen.style = desc.style;
    std::printf("  %s", what);
    if (desc.parent != 0 && std::strcmp(what, "control") == 0)
        std::printf(" %d", desc.id);
    std::printf(": class \"%s\", at (%d, %d), %d x %d pixels, style 0x%08X%s", desc.class_name, desc.x, desc.y,
                desc.width, desc.height, desc.style, IsWindowVisible(window) ? ", visible" : ", hidden");
    if (desc.text[0] != '\0' || std::strcmp(what, "control") == 0)
        std::printf(", text \"%s\"", desc.text);
    std::printf("\n");
    return seen;
}

// Prints the current cursor; true with `cursor` filled when there is one.
bool print_cursor(const char *where, Win16CursorDesc &cursor)
{
    if (!Win16GetCursorDesc(GetCursor(), &cursor)) {
        std::printf("  mouse over %s: no cursor\n", where);
        return false;
    }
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

std::vector<HWND> children_of(HWND window)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

} // namespace

int run_dialog(const std::string &path, const DialogPictureRequest &picture)
{
    std::string error;
    std::optional<Plugin> plugin = Plugin::load(path, error);
    if (!plugin) {
        std::fprintf(stderr, "fxhost: %s\n", error.c_str());
        return kExitUsage;
    }
    using ParmsFn = int16_t(win16::FarPtr);
    auto *begin_parms = win16::proc_target<ParmsFn>(plugin->entry_points().begin_parms);
    auto *end_parms = win16::proc_target<ParmsFn>(plugin->entry_points().end_parms);
    if (begin_parms == nullptr || end_parms == nullptr) {
        std::fprintf(stderr, "fxhost: %s: _FXBEGINPARMS or _FXENDPARMS has an unexpected signature\n", path.c_str());
        return kExitUsage;
    }
    HostWindow frame;
    UiParms ui(frame.handle());
    if (frame.handle() == 0 || !ui.ok()) {
        std::fprintf(stderr, "fxhost: cannot make the host window\n");
        return kExitFailure;
    }
    DialogScene scene;
    BoxLog log;
    log.scene = &scene;
    Win16SetMessageBoxHandler(&show_box, &log);

    const int16_t opened = begin_parms(ui.far());
    const HWND dialog = GetWindow(frame.handle(), GW_CHILD);
    if (opened == 0 || dialog == 0) {
        Win16SetMessageBoxHandler(nullptr, nullptr);
        end_parms(ui.far());
        std::fprintf(stderr, "fxhost: %s: the plug-in did not open its parameters dialog\n", path.c_str());
        return kExitFailure;
    }
    std::printf("%s: parameters dialog open in the host window (%d x %d pixels)\n", path.c_str(), kFrameWidth,
                kFrameHeight);
    Win16WindowDesc frame_desc{};
    Win16GetWindowDesc(frame.handle(), &frame_desc);
    scene.frame_title = frame_desc.text != nullptr ? frame_desc.text : "";
    scene.dialog = print_window("dialog", dialog);
    print_colours(dialog, dialog, CTLCOLOR_DLG, scene.dialog);
    const std::vector<HWND> controls = children_of(dialog);
    for (HWND control : controls) {
        SceneWindow seen = print_window("control", control);
        print_colours(dialog, control, colour_type(seen.class_name.c_str()), seen);
        scene.controls.push_back(seen);
    }

    std::printf("mouse\n");
    for (size_t i = 0; i < controls.size(); ++i) {
        Win16MoveMouse(controls[i]);
        Win16CursorDesc cursor{};
        if (print_cursor(("control " + std::to_string(GetDlgCtrlID(controls[i]))).c_str(), cursor) &&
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
    Win16MoveMouse(dialog);
    Win16CursorDesc dialog_cursor{};
    print_cursor("the dialog", dialog_cursor);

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

    end_parms(ui.far());
    Win16SetMessageBoxHandler(nullptr, nullptr);
    const bool gone = !IsWindow(dialog) && GetWindow(frame.handle(), GW_CHILD) == 0;
    std::printf("closed: %s\n", gone ? "the dialog and its controls are gone" : "the dialog is still there");

    if (!picture.png_path.empty()) {
        if (picture.with_box && !scene.has_box) {
            std::fprintf(stderr, "fxhost: %s: no control opened a box to draw\n", path.c_str());
            return kExitFailure;
        }
        const std::optional<PictureLayout> layout = write_dialog_png(scene, picture.with_box, picture.png_path, error);
        if (!layout) {
            std::fprintf(stderr, "fxhost: %s\n", error.c_str());
            return kExitUsage;
        }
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
