// dialog.cpp: `fxhost dialog PLUGIN`: open the plug-in's parameters dialog in
// a host window, print what it shows (its controls, their places in pixels,
// texts and colours), move the mouse over each control and report the
// cursor, press the effect button and print the information box it shows,
// then close the dialog and check that nothing of it is left.
//
// fxhost plays the user through the platform's input helpers: a press is
// the WM_COMMAND a click sends, a move the WM_SETCURSOR; its message box
// handler stands in for the box on the screen and answers OK.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "fxrecords.hpp"
#include "plugin.h"
#include "report.h"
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

// The message box on the screen: printed, and answered with OK.
struct BoxLog {
    int boxes = 0;
};

INT16 show_box(HWND owner, const char *text, const char *caption, UINT flags, void *context)
{
    ++static_cast<BoxLog *>(context)->boxes;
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
// paints.
void print_colours(HWND dialog, HWND window, INT16 type)
{
    const HDC dc = CreateCompatibleDC(0);
    const HBRUSH brush = static_cast<HBRUSH>(SendMessage(dialog, WM_CTLCOLOR, dc, MAKELONG(window, type)));
    std::printf("    colours: text %s on %s, brush 0x%04X\n", colour_name(GetTextColor(dc)).c_str(),
                colour_name(GetBkColor(dc)).c_str(), brush);
    DeleteDC(dc);
}

void print_window(const char *what, HWND window)
{
    Win16WindowDesc desc{};
    Win16GetWindowDesc(window, &desc);
    std::printf("  %s", what);
    if (desc.parent != 0 && std::strcmp(what, "control") == 0)
        std::printf(" %d", desc.id);
    std::printf(": class \"%s\", at (%d, %d), %d x %d pixels, style 0x%08X%s", desc.class_name, desc.x, desc.y,
                desc.width, desc.height, desc.style, IsWindowVisible(window) ? ", visible" : ", hidden");
    if (desc.text[0] != '\0' || std::strcmp(what, "control") == 0)
        std::printf(", text \"%s\"", desc.text);
    std::printf("\n");
}

void print_cursor(const char *where)
{
    Win16CursorDesc cursor{};
    if (!Win16GetCursorDesc(GetCursor(), &cursor)) {
        std::printf("  mouse over %s: no cursor\n", where);
        return;
    }
    std::printf("  mouse over %s: cursor %u of %s, hot spot (%d, %d), %d x %d\n", where, cursor.resource_id,
                cursor.instance == 0 ? "the system" : "the plug-in", cursor.hot_x, cursor.hot_y, cursor.width,
                cursor.height);
    if (cursor.instance == 0)
        return;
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
}

std::vector<HWND> children_of(HWND window)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

} // namespace

int run_dialog(const std::string &path)
{
    Result<Plugin> plugin = Plugin::load(path);
    if (!plugin)
        return report(plugin.error());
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
    BoxLog log;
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
    print_window("dialog", dialog);
    print_colours(dialog, dialog, CTLCOLOR_DLG);
    const std::vector<HWND> controls = children_of(dialog);
    for (HWND control : controls) {
        print_window("control", control);
        Win16WindowDesc desc{};
        Win16GetWindowDesc(control, &desc);
        print_colours(dialog, control, colour_type(desc.class_name));
    }

    std::printf("mouse\n");
    for (HWND control : controls) {
        Win16MoveMouse(control);
        print_cursor(("control " + std::to_string(GetDlgCtrlID(control))).c_str());
    }
    Win16MoveMouse(dialog);
    print_cursor("the dialog");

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
    return gone ? kExitSuccess : kExitFailure;
}

} // namespace host
