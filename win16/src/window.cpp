// window.cpp: windows: handles, the tree of parents and children in sibling
// order, text, style, position and size, the keyboard focus, window longs and
// control ids.
//
// A window handle is 0x8000 | index << 3 | 4, an index into a fixed table
// handed out round-robin, so that a stale handle is refused rather than
// aliased. Children are kept in sibling order, top first: a new child goes
// to the bottom (so that the first control of a dialog is the first child),
// a new top-level window to the top. Positions are pixels relative to the
// parent's client area; no window has a non-client area here, so the client
// area is the whole window.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "win16_testing.h"
#include "win16_user.hpp"

namespace win16::internal {
namespace {

// Keeps window records in a fixed array and hands callers only handles, which window_from_handle
// turns back into records or refuses. CreateWindow finds a class, has create_window_record fill a
// slot and link it into a sibling list, then sends WM_CREATE; DestroyWindow sends WM_DESTROY down
// the tree and frees the slots from the leaves up. Parent handles, child lists, g_top_level, the
// class's window_count and g_live_windows describe one tree and must change together. A message
// can run code that destroys windows, so a Window pointer held across send_message has to be
// looked up again.
constexpr unsigned kWindowSlots = 1024;
constexpr uint16_t kWindowHandleBase = 0x8000;
constexpr uint16_t kWindowTag = 4;

// Slot 0 is never used, so index 0 can mean "no slot".
Window g_windows[kWindowSlots];
// Where the next search for a free slot starts; stays within 1 to kWindowSlots - 1.
unsigned g_next_slot = 1;
uint32_t g_live_windows = 0;
std::vector<HWND> g_top_level; // sibling order of the top-level windows, top first
HWND g_focus = 0;

// Index 5 gives 0x8000 | 0x28 | 4 = 0x802C. The highest index, 1023, gives 0x9FFC, so a handle
// fits in 16 bits.
HWND handle_of(unsigned index) { return static_cast<HWND>(kWindowHandleBase | (index << 3) | kWindowTag); }

// The shift drops the tag: 0x802C - 0x8000 = 0x2C, and 0x2C >> 3 = 5. Nothing is checked here;
// window_from_handle does the range check.
unsigned index_of(HWND window) { return static_cast<unsigned>((window - kWindowHandleBase) >> 3); }

// Looks at each usable slot at most once and returns 0 when all are live. The slot is not marked
// here: the caller must set `live` before another search.
unsigned take_slot()
{
    for (unsigned tried = 0; tried < kWindowSlots - 1; ++tried) {
        // The arithmetic wraps from the last slot to 1, skipping 0: with g_next_slot at 1023, the
        // first try gives 1 + 1022 % 1023 = 1023 and the second 1 + 1023 % 1023 = 1.
        const unsigned index = 1 + (g_next_slot - 1 + tried) % (kWindowSlots - 1);
        if (!g_windows[index].live) {
            // Starting past the slot just taken keeps a freed slot out of use until the search
            // comes round to it.
            g_next_slot = index + 1 >= kWindowSlots ? 1 : index + 1;
            return index;
        }
    }
    return 0;
}

// The sibling list the window is in.
std::vector<HWND> &siblings_of(const Window &w)
{
    // The reference may point into the parent's record, so it is good only while that parent
    // lives.
    if (w.parent != 0)
        if (Window *parent = window_from_handle(w.parent))
            return parent->children;
    return g_top_level;
}

// True when `window` is `ancestor` or lies inside it.
bool is_inside(HWND window, HWND ancestor)
{
    // Climbs the parent links. A window of 0, or a handle that no longer resolves, ends the climb
    // with false.
    while (window != 0) {
        if (window == ancestor)
            return true;
        const Window *w = window_from_handle(window);
        if (w == nullptr)
            return false;
        window = w->parent;
    }
    return false;
}

// Sends WM_DESTROY to the window, then to its children, and frees them
// bottom up.
void destroy_tree(HWND window)
{
    Window *w = window_from_handle(window);
    if (w == nullptr)
        return;
    // Set before the message goes out: from here DestroyWindow refuses this window and
    // create_window_record refuses it as a parent, so a handler can neither restart the
    // destruction nor add children.
    w->destroying = true;
    send_message(window, WM_DESTROY, 0, 0);
    // The children may have changed while the message ran: take them now.
    w = window_from_handle(window);
    if (w == nullptr)
        return;
    // A copy, because each destroy_tree call erases its window from w->children, which would upset
    // a loop over the list itself.
    const std::vector<HWND> children = w->children;
    for (HWND child : children)
        destroy_tree(child);
    // The children's messages may have destroyed this window too, so the record is looked up once
    // more.
    w = window_from_handle(window);
    if (w == nullptr)
        return;
    // The focus is dropped without WM_KILLFOCUS. The test follows parent links, so it has to run
    // before the record is reset.
    if (is_inside(g_focus, window))
        g_focus = 0;
    // Unlinking and the class count both read the record (parent and class_slot), so they must
    // come before it is cleared.
    std::vector<HWND> &siblings = siblings_of(*w);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    if (WindowClass *c = class_at(w->class_slot))
        --c->window_count;
    *w = Window{};
    --g_live_windows;
}

// Copies up to max_count - 1 bytes of `text` and a zero byte to `buffer`;
// the count copied, 0 when the buffer cannot be reached.
INT16 copy_text(const std::string &text, SEGPTR buffer, INT16 max_count)
{
    if (max_count <= 0)
        return 0;
    // One byte is kept for the terminator. "Hello" with max_count 4 leaves room for 3, so "Hel"
    // and a zero are written and 3 is returned; max_count 1 writes only the zero.
    const size_t room = static_cast<size_t>(max_count - 1);
    const size_t count = text.size() < room ? text.size() : room;
    // Only the bytes to be written must be reachable, not the whole max_count the caller named.
    uint8_t *out = win16::resolve(win16::FarPtr{buffer}, static_cast<uint32_t>(count + 1));
    if (out == nullptr)
        return 0;
    std::memcpy(out, text.data(), count);
    out[count] = 0;
    return static_cast<INT16>(count);
}

} // namespace

Window *window_from_handle(HWND window)
{
    // A handle must have 4 in its low three bits and be at least 0x8000. The index check then
    // refuses values past the table: 0xA004 passes here but gives index 1024.
    if ((window & 7) != kWindowTag || window < kWindowHandleBase)
        return nullptr;
    const unsigned index = index_of(window);
    if (index == 0 || index >= kWindowSlots || !g_windows[index].live)
        return nullptr;
    return &g_windows[index];
}

uint32_t live_window_count() { return g_live_windows; }

bool is_window_inside(HWND window, HWND ancestor) { return is_inside(window, ancestor); }

// Fills and links a record but sends no message; that is left to the caller. Returns 0 for a
// parent that is dead or being destroyed, or when the table is full.
HWND create_window_record(WindowClass &window_class, const std::string &text, DWORD style, int16_t x, int16_t y,
                          int16_t width, int16_t height, HWND parent, int16_t id, HINSTANCE instance)
{
    Window *parent_window = nullptr;
    if (parent != 0) {
        parent_window = window_from_handle(parent);
        // A child added after destroy_tree copied the list would be missed and outlive its parent.
        if (parent_window == nullptr || parent_window->destroying)
            return 0;
    }
    const unsigned index = take_slot();
    if (index == 0)
        return 0;
    Window &w = g_windows[index];
    w = Window{};
    w.live = true;
    // The slot number stays meaningful because the count raised below keeps UnregisterClass from
    // freeing the class.
    w.class_slot = class_index(window_class);
    w.instance = instance;
    w.parent = parent;
    w.id = id;
    w.text = text;
    w.style = style;
    w.x = x;
    w.y = y;
    w.width = width < 0 ? int16_t{0} : width;
    w.height = height < 0 ? int16_t{0} : height;
    // Zero-filled, and its size is the bound that GetWindowLong and SetWindowLong check against.
    w.extra.assign(static_cast<size_t>(window_class.window_extra), 0);
    const HWND handle = handle_of(index);
    if (parent_window != nullptr)
        parent_window->children.push_back(handle);
    else
        g_top_level.insert(g_top_level.begin(), handle);
    ++window_class.window_count;
    ++g_live_windows;
    return handle;
}

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HWND CreateWindow(const char *class_name, const char *text, DWORD style, INT16 x, INT16 y, INT16 width, INT16 height,
                  HWND parent, HMENU menu, HINSTANCE instance)
{
    WindowClass *c = find_class(class_name, instance);
    if (c == nullptr)
        return 0;
    // Only a WS_CHILD window keeps its parent and reads `menu` as a control id, so menu 7 becomes
    // id 7. For other windows both are dropped and stored as 0.
    const bool child = (style & WS_CHILD) != 0;
    if (child && window_from_handle(parent) == nullptr)
        return 0;
    const HWND window = create_window_record(*c, text ? text : "", style, x, y, width, height, child ? parent : 0,
                                             child ? static_cast<int16_t>(menu) : int16_t{0}, instance);
    if (window == 0)
        return 0;
    // A window procedure vetoes creation by returning -1. The window already exists by then, so it
    // goes through DestroyWindow and also gets WM_DESTROY.
    if (send_message(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return 0;
    }
    return window;
}

BOOL DestroyWindow(HWND window)
{
    const Window *w = window_from_handle(window);
    // A window whose destruction is under way is refused, so a WM_DESTROY handler cannot destroy
    // its own window again.
    if (w == nullptr || w->destroying)
        return 0;
    destroy_tree(window);
    return 1;
}

BOOL IsWindow(HWND window) { return window_from_handle(window) != nullptr; }

BOOL IsWindowVisible(HWND window)
{
    const Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    // Each ancestor must be visible too: a button with WS_VISIBLE in a hidden dialog gives 0. The
    // climb ends at parent 0, which resolves to no window.
    for (; w != nullptr; w = window_from_handle(w->parent))
        if ((w->style & WS_VISIBLE) == 0)
            return 0;
    return 1;
}

HWND GetParent(HWND window)
{
    const Window *w = window_from_handle(window);
    return w ? w->parent : 0;
}

HWND GetWindow(HWND window, UINT relation)
{
    const Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    if (relation == GW_CHILD)
        return w->children.empty() ? 0 : w->children.front();
    // A live window is always in its own sibling list, so the list is not empty and the search
    // succeeds. In A, B, C the next after A is B, and the next after C is 0.
    const std::vector<HWND> &siblings = siblings_of(*w);
    const auto at = std::find(siblings.begin(), siblings.end(), window);
    switch (relation) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return at + 1 < siblings.end() ? *(at + 1) : 0;
    case GW_HWNDPREV: return at > siblings.begin() ? *(at - 1) : 0;
    default: return 0;
    }
}

BOOL ShowWindow(HWND window, INT16 command)
{
    Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    // Reports the window's own style bit before the change, whatever its ancestors' state. Any
    // command but SW_HIDE shows the window.
    const BOOL was_visible = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return was_visible;
}

BOOL SetWindowPos(HWND window, HWND insert_after, INT16 x, INT16 y, INT16 width, INT16 height, UINT flags)
{
    Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    // The order is handled first because it is the only step that can refuse; a bad insert_after
    // returns before anything has changed.
    if ((flags & SWP_NOZORDER) == 0 && insert_after != window) {
        std::vector<HWND> &siblings = siblings_of(*w);
        if (insert_after != HWND_TOP && insert_after != HWND_BOTTOM &&
            std::find(siblings.begin(), siblings.end(), insert_after) == siblings.end())
            return 0;
        // Erasing shifts the later entries, so insert_after is searched for again afterwards.
        // Moving A after C in A, B, C leaves B, C, then gives B, C, A.
        siblings.erase(std::find(siblings.begin(), siblings.end(), window));
        if (insert_after == HWND_TOP)
            siblings.insert(siblings.begin(), window);
        else if (insert_after == HWND_BOTTOM)
            siblings.push_back(window);
        else
            siblings.insert(std::find(siblings.begin(), siblings.end(), insert_after) + 1, window);
    }
    if ((flags & SWP_NOMOVE) == 0) {
        w->x = x;
        w->y = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
        w->width = width < 0 ? int16_t{0} : width;
        w->height = height < 0 ? int16_t{0} : height;
    }
    // Showing wins when both flags are set.
    if (flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    else if (flags & SWP_HIDEWINDOW)
        w->style &= ~WS_VISIBLE;
    return 1;
}

LONG GetWindowLong(HWND window, int index)
{
    const Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    if (index == GWL_STYLE)
        return static_cast<LONG>(w->style);
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(w->ex_style);
    // The index is a byte offset and all four bytes must fit: with 6 extra bytes, offset 2 works
    // and 3 is refused. The 0 returned then looks the same as a stored 0.
    if (index < 0 || static_cast<size_t>(index) + 4 > w->extra.size())
        return 0;
    return static_cast<LONG>(win16::load_le32(w->extra.data() + index));
}

LONG SetWindowLong(HWND window, int index, LONG value)
{
    Window *w = window_from_handle(window);
    if (w == nullptr)
        return 0;
    // Read before the store overwrites it. The bounds test below matches the one in GetWindowLong.
    const LONG previous = GetWindowLong(window, index);
    if (index == GWL_STYLE)
        w->style = static_cast<DWORD>(value);
    else if (index == GWL_EXSTYLE)
        w->ex_style = static_cast<DWORD>(value);
    else if (index >= 0 && static_cast<size_t>(index) + 4 <= w->extra.size())
        win16::store_le32(w->extra.data() + index, static_cast<uint32_t>(value));
    else
        return 0;
    return previous;
}

INT16 GetWindowText(HWND window, SEGPTR buffer, INT16 max_count)
{
    const Window *w = window_from_handle(window);
    return w ? copy_text(w->text, buffer, max_count) : 0;
}

INT16 GetWindowTextLength(HWND window)
{
    const Window *w = window_from_handle(window);
    return w ? static_cast<INT16>(w->text.size()) : 0;
}

HWND GetDlgItem(HWND dialog, INT16 id)
{
    const Window *w = window_from_handle(dialog);
    if (w == nullptr)
        return 0;
    // Looks at direct children only; with duplicate ids the topmost wins. The lookup needs no null
    // check because destroy_tree unlinks a child before its slot is cleared.
    for (HWND child : w->children)
        if (window_from_handle(child)->id == id)
            return child;
    return 0;
}

INT16 GetDlgItemText(HWND dialog, INT16 id, SEGPTR buffer, INT16 max_count)
{
    const HWND control = GetDlgItem(dialog, id);
    if (control != 0)
        return GetWindowText(control, buffer, max_count);
    // With no such control the caller still gets an empty string rather than old buffer contents.
    if (max_count >= 1)
        if (uint8_t *out = win16::resolve(win16::FarPtr{buffer}, 1))
            out[0] = 0;
    return 0;
}

INT16 GetDlgCtrlID(HWND window)
{
    const Window *w = window_from_handle(window);
    return w != nullptr && w->parent != 0 ? w->id : int16_t{0};
}

HWND SetFocus(HWND window)
{
    // Window 0 is allowed and takes the focus away from all windows; a dead handle leaves the
    // focus alone.
    if (window != 0 && window_from_handle(window) == nullptr)
        return 0;
    const HWND previous = g_focus;
    if (window == previous)
        return previous;
    // Changed before either message, so a handler that calls GetFocus sees the new holder. Each
    // message carries the other window's handle.
    g_focus = window;
    if (previous != 0)
        send_message(previous, WM_KILLFOCUS, window, 0);
    if (window != 0)
        send_message(window, WM_SETFOCUS, previous, 0);
    return previous;
}

HWND GetFocus(void) { return g_focus; }

BOOL Win16GetWindowDesc(HWND window, Win16WindowDesc *desc)
{
    const Window *w = window_from_handle(window);
    const WindowClass *c = w ? class_at(w->class_slot) : nullptr;
    if (c == nullptr || desc == nullptr)
        return 0;
    desc->parent = w->parent;
    desc->id = w->id;
    desc->style = w->style;
    desc->x = w->x;
    desc->y = w->y;
    desc->width = w->width;
    desc->height = w->height;
    // Both strings are borrowed from the class and window records, so the pointers last only until
    // those change or are freed.
    desc->class_name = c->name.c_str();
    desc->text = w->text.c_str();
    desc->instance = w->instance;
    return 1;
}

DWORD Win16TestLiveWindows(void) { return g_live_windows; }

} // extern "C"
