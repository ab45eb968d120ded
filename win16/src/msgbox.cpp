// msgbox.cpp: MessageBox, handed to a handler the host installs, which shows
// the box to its user and returns the button pressed.
//
// While the handler runs the box is modal: it holds the focus, so no window
// has it, and the input helpers deliver nothing; messages the handler sends
// reach their windows as they would from a modal loop. When the box closes
// the focus goes back to where it was only if that window lies inside the
// box's owner; a box without owner gives it back to nobody.
#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

// Longest text or caption read from the caller's memory.
constexpr uint32_t kMaxTextBytes = 0xFFFF;

Win16MessageBoxHandler g_handler = nullptr;
void *g_handler_context = nullptr;
int g_open_boxes = 0;

} // namespace

bool message_box_open() { return g_open_boxes > 0; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

void Win16SetMessageBoxHandler(Win16MessageBoxHandler handler, void *context)
{
    g_handler = handler;
    g_handler_context = context;
}

INT16 MessageBox(HWND owner, SEGPTR text, SEGPTR caption, UINT flags)
{
    std::string body;
    std::string title = "Error";
    if (text != 0 && !read_far_string(win16::FarPtr{text}, body, kMaxTextBytes))
        return 0;
    if (caption != 0 && !read_far_string(win16::FarPtr{caption}, title, kMaxTextBytes))
        return 0;
    if (owner != 0 && !IsWindow(owner))
        return 0;
    const HWND had_focus = GetFocus();
    SetFocus(0);
    INT16 button = IDOK;
    if (g_handler != nullptr) {
        ++g_open_boxes;
        button = g_handler(owner, body.c_str(), title.c_str(), flags, g_handler_context);
        --g_open_boxes;
    }
    if (owner != 0 && IsWindow(had_focus) && is_window_inside(had_focus, owner))
        SetFocus(had_focus);
    return button;
}

} // extern "C"
