// The window half of the platform: window handles and the window tree,
// sibling order, text, styles and window longs, focus, classes, message
// delivery and the default window procedure, the input helpers, message
// boxes, and the drawing objects behind dialog colours.
#include <gtest/gtest.h>

#include "window_test_support.h"

namespace {

using fxtest::Block;
using fxtest::ClassOptions;
using fxtest::HostClass;
using fxtest::OwnedWindow;

// Sets up small window trees, makes one call at a time and checks its result together with the
// state it leaves: sibling order, focus, live counts and the messages a MessageLog recorded. Most
// trees start from make_frame, whose class a HostClass must have registered before, and children
// and child_ids read them back from top to bottom. Classes are declared ahead of their windows so
// that the windows go first, since a class in use cannot be unregistered. Several case tables run
// on one shared window, where each row starts from the state the row before it left.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

class Windows : public fxtest::WindowLayerTest {};

// A host window with `count` buttons 1..count as children.
HWND make_frame(const char *class_name, int count = 0)
{
    // class_name must be registered already, or the frame and with it the children fail to be
    // created. The caller owns the frame; the buttons are destroyed along with it. A child's id
    // travels in the menu argument.
    const HWND frame = CreateWindow(class_name, "frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200, 0, 0, 0);
    for (int i = 1; i <= count; ++i)
        CreateWindow("button", ("b" + std::to_string(i)).c_str(), kChild, 0, 0, 10, 10, frame, static_cast<HMENU>(i),
                     0);
    return frame;
}

// Follows the sibling links from the topmost child down, so the position in the list is the
// sibling order at the time of the call. Later reordering does not change a list already taken.
std::vector<HWND> children(HWND parent)
{
    std::vector<HWND> list;
    for (HWND w = GetWindow(parent, GW_CHILD); w != 0; w = GetWindow(w, GW_HWNDNEXT))
        list.push_back(w);
    return list;
}

// Ids make an order readable in a failed comparison, where raw handles would say little.
std::vector<int> child_ids(HWND parent)
{
    std::vector<int> ids;
    for (HWND w : children(parent))
        ids.push_back(GetDlgCtrlID(w));
    return ids;
}

// Handles of every kind share one number space, so a call has to check that a handle names a live
// window and not just any live object.
TEST_F(Windows, BadHandlesAreRefusedByEveryCall)
{
    HostClass frame_class(ClassOptions("frame"));
    HWND stale = make_frame("frame");
    DestroyWindow(stale);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    const HBRUSH brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // Created after the first frame was destroyed: even if the slot is used again, the old handle
    // must stay invalid.
    OwnedWindow live(make_frame("frame"));
    // The selector row takes the high half of the far pointer GlobalLock returns. Window handles
    // are 8 apart, so adding 8 to the live one gives a slot that is not in use.
    const struct {
        HWND handle;
        const char *label;
    } cases[] = {
        {0, "zero"},
        {stale, "destroyed window"},
        {memory, "memory handle"},
        {static_cast<HWND>(GlobalLock(memory) >> 16), "selector"},
        {brush, "brush handle"},
        {static_cast<HWND>(live.get() + 8), "next unused slot"},
    };
    // Starts after the setup windows exist, so any message it holds was caused by a bad handle.
    fxtest::MessageLog log;
    for (const auto &c : cases) {
        EXPECT_EQ(IsWindow(c.handle), 0) << c.label;
        EXPECT_EQ(GetWindowLong(c.handle, GWL_STYLE), 0) << c.label;
        EXPECT_EQ(SetWindowLong(c.handle, GWL_STYLE, 1), 0) << c.label;
        EXPECT_EQ(SetWindowPos(c.handle, 0, 0, 0, 0, 0, 0), 0) << c.label;
        EXPECT_EQ(GetDlgCtrlID(c.handle), 0) << c.label;
        EXPECT_EQ(GetClassWord(c.handle, GCW_HBRBACKGROUND), 0) << c.label;
        EXPECT_EQ(GetParent(c.handle), 0) << c.label;
        EXPECT_EQ(SendMessage(c.handle, WM_USER, 1, 2), 0) << c.label;
        EXPECT_EQ(SetFocus(c.handle), 0) << c.label;
        EXPECT_EQ(DestroyWindow(c.handle), 0) << c.label;
        // Here the bad handle is the parent: a child window cannot be made without a real one, and
        // 0 is no exception.
        EXPECT_EQ(CreateWindow("button", "x", kChild, 0, 0, 1, 1, c.handle, 1, 0), 0) << c.label;
    }
    EXPECT_TRUE(log.messages.empty()) << "nothing was delivered";
    EXPECT_EQ(GetFocus(), 0);
    // Balances the GlobalLock made inside the case table, before the block is freed.
    GlobalUnlock(memory);
    GlobalFree(memory);
}

TEST_F(Windows, ChildrenKeepSiblingOrderAndSetWindowPosReordersThem)
{
    HostClass frame_class(ClassOptions("frame"));
    OwnedWindow frame(make_frame("frame", 3));
    EXPECT_EQ(child_ids(frame), (std::vector<int>{1, 2, 3})) << "a new child goes to the bottom";
    // Taken once at the start, so b[0] is the button with id 1 throughout, wherever it stands
    // later.
    const std::vector<HWND> b = children(frame);
    // The rows build on each other: 1 2 3 becomes 3 1 2, then 1 2 3 again, then 2 1 3. The last
    // two leave that order alone, one refused and the other accepted as no change.
    const struct {
        HWND window;
        HWND after;
        BOOL ok;
        std::vector<int> order;
        const char *label;
    } cases[] = {
        {b[2], HWND_TOP, 1, {3, 1, 2}, "to the top"},  {b[2], HWND_BOTTOM, 1, {1, 2, 3}, "to the bottom"},
        {b[0], b[1], 1, {2, 1, 3}, "below a sibling"}, {b[0], frame, 0, {2, 1, 3}, "below a window that is no sibling"},
        {b[0], b[0], 1, {2, 1, 3}, "below itself"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SetWindowPos(c.window, c.after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), c.ok) << c.label;
        EXPECT_EQ(child_ids(frame), c.order) << c.label;
    }
    // The order is now 2, 1, 3, so button 1 has button 2 before it and button 3 is last.
    EXPECT_EQ(GetWindow(b[0], GW_HWNDFIRST), b[1]);
    EXPECT_EQ(GetWindow(b[0], GW_HWNDLAST), b[2]);
    EXPECT_EQ(GetWindow(b[0], GW_HWNDPREV), b[1]);
    // A new top-level window goes on top of the others.
    OwnedWindow second(make_frame("frame"));
    // The opposite of a new child, which is put below its siblings.
    EXPECT_EQ(GetWindow(frame, GW_HWNDFIRST), second.get());
}

TEST_F(Windows, SetWindowPosMovesSizesAndShowsAsTheFlagsSay)
{
    HostClass frame_class(ClassOptions("frame"));
    OwnedWindow frame(make_frame("frame"));
    // Created without WS_VISIBLE, so the window stays hidden until the row with SWP_SHOWWINDOW.
    const HWND w = CreateWindow("static", "s", WS_CHILD, 1, 2, 3, 4, frame, 7, 0);
    const struct {
        UINT flags;
        int x, y, width, height;
        bool visible;
        const char *label;
    } cases[] = {
        {SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER, 1, 2, 3, 4, false, "nothing"},
        {SWP_NOSIZE | SWP_NOZORDER, 10, 20, 3, 4, false, "move only"},
        {SWP_NOMOVE | SWP_NOZORDER, 10, 20, 30, 40, false, "size only"},
        {SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, 10, 20, 30, 40, true, "show"},
        {SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW, 10, 20, 30, 40, false, "hide"},
    };
    for (const auto &c : cases) {
        // Passes the same position and size each time, so the flags alone decide what takes
        // effect: the second row moves to 10, 20 and keeps the size 3 by 4.
        ASSERT_EQ(SetWindowPos(w, HWND_TOP, 10, 20, 30, 40, c.flags), 1) << c.label;
        Win16WindowDesc desc{};
        ASSERT_EQ(Win16GetWindowDesc(w, &desc), 1);
        EXPECT_EQ(desc.x, c.x) << c.label;
        EXPECT_EQ(desc.y, c.y) << c.label;
        EXPECT_EQ(desc.width, c.width) << c.label;
        EXPECT_EQ(desc.height, c.height) << c.label;
        EXPECT_EQ(IsWindowVisible(w) != 0, c.visible) << c.label;
    }
    // Visible only when every ancestor is.
    SetWindowPos(w, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    // Hides the parent only. The child keeps its own WS_VISIBLE bit, which is why the style and
    // IsWindowVisible disagree below.
    ShowWindow(frame, SW_HIDE);
    EXPECT_EQ(IsWindowVisible(w), 0);
    EXPECT_NE(GetWindowLong(w, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE), 0);
}

TEST_F(Windows, DestroyWindowTellsParentThenChildrenAndTakesTheFocusAway)
{
    HostClass frame_class(ClassOptions("frame"));
    const HWND frame = make_frame("frame", 2);
    const std::vector<HWND> b = children(frame);
    const HWND grandchild = CreateWindow("static", "g", kChild, 0, 0, 1, 1, b[1], 9, 0);
    // The focus is put on the deepest window, two levels below the one destroyed, so clearing it
    // has to cover the whole subtree.
    SetFocus(grandchild);
    const DWORD windows = Win16TestLiveWindows();
    fxtest::MessageLog log;
    ASSERT_EQ(DestroyWindow(frame), 1);
    std::vector<HWND> destroyed;
    for (const fxtest::Message &m : log.messages)
        if (m.message == WM_DESTROY)
            destroyed.push_back(m.window);
    // A parent hears of its end before its children do, and siblings follow in their order.
    // Handlers may therefore still find their child windows during WM_DESTROY.
    EXPECT_EQ(destroyed, (std::vector<HWND>{frame, b[0], b[1], grandchild}));
    EXPECT_EQ(Win16TestLiveWindows(), windows - 4);
    EXPECT_EQ(GetFocus(), 0) << "the focus went with its window";
    for (HWND w : {frame, b[0], b[1], grandchild})
        EXPECT_EQ(IsWindow(w), 0);
    EXPECT_EQ(DestroyWindow(frame), 0) << "a second destroy";
}

TEST_F(Windows, TextIsCopiedCutAndZeroTerminated)
{
    HostClass frame_class(ClassOptions("frame"));
    OwnedWindow frame(make_frame("frame"));
    CreateWindow("button", "Polar", kChild, 0, 0, 1, 1, frame, 30000, 0);
    // The count includes the zero byte: 5 leaves room for "Pola" and its end, and the return value
    // 4 leaves the zero out. With a count of 0 not even the zero byte may be written.
    const struct {
        INT16 max_count;
        INT16 copied;
        const char *expected; // nullptr: the buffer is untouched
        const char *label;
    } cases[] = {
        {0, 0, nullptr, "no room"}, {1, 0, "", "room for the zero byte only"},
        {5, 4, "Pola", "cut"},      {6, 5, "Polar", "exact"},
        {80, 5, "Polar", "roomy"},
    };
    for (const auto &c : cases) {
        // The 0xCC filling tells untouched bytes from written ones, and 100 bytes leave room to
        // look past the largest count, 80.
        Block buffer(100, 0xCC);
        EXPECT_EQ(GetDlgItemText(frame, 30000, buffer.far().value(), c.max_count), c.copied) << c.label;
        if (c.expected == nullptr)
            EXPECT_EQ(buffer[0], 0xCC) << c.label;
        else
            EXPECT_STREQ(reinterpret_cast<const char *>(buffer.bytes_ptr()), c.expected) << c.label;
        EXPECT_EQ(buffer[static_cast<size_t>(c.max_count)], 0xCC) << c.label << ": nothing past the count";
    }
    Block buffer(80, 0xCC);
    EXPECT_EQ(GetDlgItemText(frame, 1, buffer.far().value(), 80), 0) << "no control 1";
    EXPECT_EQ(buffer[0], 0) << "an empty text, not an unwritten buffer";
    // Puts the marker back, so that a write by the next call would show.
    buffer[78] = 0xCC;
    // Just 2 bytes of the block are left at offset 78 while the count promises 80.
    EXPECT_EQ(GetWindowText(frame, buffer.far().value() + 78, 80), 0) << "a buffer that runs past its block";
    EXPECT_EQ(buffer[78], 0xCC) << "gets nothing";
    EXPECT_EQ(GetWindowTextLength(GetDlgItem(frame, 30000)), 5);
    EXPECT_EQ(GetDlgCtrlID(frame), 0) << "a top-level window has no id";
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(frame, 30000)), 30000);
}

TEST_F(Windows, WindowLongsReachStyleAndTheClassExtraBytes)
{
    HostClass frame_class(ClassOptions("frame"));
    HostClass extra_class(ClassOptions("extra").with_window_extra(12));
    OwnedWindow frame(make_frame("frame"));
    OwnedWindow w(CreateWindow("extra", "", kChild, 0, 0, 1, 1, frame, 1, 0));
    EXPECT_EQ(GetWindowLong(w, GWL_STYLE), static_cast<LONG>(kChild));
    // SetWindowLong returns the previous value, so one call checks the old style as well.
    EXPECT_EQ(SetWindowLong(w, GWL_STYLE, static_cast<LONG>(kChild | WS_DISABLED)), static_cast<LONG>(kChild));
    EXPECT_EQ(GetWindowLong(w, GWL_STYLE), static_cast<LONG>(kChild | WS_DISABLED));
    // A long takes four bytes, so with 12 extra bytes index 8 is the last that fits; index 9 would
    // end at 13. Negative indexes are no way into the extra bytes.
    const struct {
        int index;
        bool reachable;
    } cases[] = {{0, true}, {4, true}, {8, true}, {9, false}, {12, false}, {-1, false}, {-4, false}};
    for (const auto &c : cases) {
        // Returns 0 whether the index is refused or the slot was still empty, so only the read
        // that follows tells the two apart.
        EXPECT_EQ(SetWindowLong(w, c.index, 0x12345678), 0) << c.index;
        EXPECT_EQ(GetWindowLong(w, c.index), c.reachable ? 0x12345678 : 0) << c.index;
    }
    EXPECT_EQ(GetWindowLong(frame, 0), 0) << "a class without extra bytes";
}

TEST_F(Windows, SystemClassesAreReadableAndCopiesOfThemRegister)
{
    // The 16 spare bytes serve twice: first as a guard area behind the record, later as the place
    // for the new class name.
    Block record(WNDCLASS_SIZE + 16, 0xCC);
    ASSERT_EQ(GetClassInfo(0, MAKEINTATOM(WIN16_DIALOG_CLASS_ATOM), record.far().value()), 1);
    const uint8_t *r = record.bytes_ptr();
    const FARPROC dialog_proc = win16::load(r, win16::wndclass::lpfnWndProc);
    // proc_target gives a pointer only for a procedure of the kind asked for, so this shows that
    // the class holds a window procedure and not a dialog procedure.
    EXPECT_NE(win16::proc_target<win16::WindowProc>(dialog_proc), nullptr);
    EXPECT_GE(win16::load(r, win16::wndclass::cbWndExtra), DLGWINDOWEXTRA);
    EXPECT_EQ(win16::load(r, win16::wndclass::hInstance), 0);
    EXPECT_EQ(win16::load(r, win16::wndclass::hCursor), LoadCursor(0, IDC_ARROW));
    // A class background may be a system colour number plus one; the one is added so that colour 0
    // differs from no background at all.
    EXPECT_EQ(win16::load(r, win16::wndclass::hbrBackground), COLOR_WINDOW + 1);
    EXPECT_EQ(win16::load(r, win16::wndclass::lpszClassName), win16::FarPtr{});
    EXPECT_EQ(record[WNDCLASS_SIZE], 0xCC) << "nothing past the record";

    // A block of its own, so that the dialog class record stays intact for the copy made below.
    Block button(WNDCLASS_SIZE);
    EXPECT_EQ(GetClassInfo(0, "BUTTON", button.far().value()), 1) << "names are case-blind";
    EXPECT_EQ(GetClassInfo(0, "#32770", button.far().value()), 1);
    EXPECT_EQ(GetClassInfo(0, "nosuchclass", button.far().value()), 0);
    // Only the 16 spare bytes remain there, less than a whole record needs.
    EXPECT_EQ(GetClassInfo(0, "button", record.far().value() + WNDCLASS_SIZE), 0) << "record past its block";

    // A copy of the dialog class under a new name, as the plug-in makes it.
    std::memcpy(record.bytes_ptr() + WNDCLASS_SIZE, "mydialog", 9);
    // The name was written right behind the record in the same block, "mydialog" and its zero
    // taking 9 of the 16 bytes. The record only points at it, so the block has to be alive when
    // RegisterClass reads it.
    win16::store(record.bytes_ptr(), win16::wndclass::lpszClassName, record.far() + WNDCLASS_SIZE);
    win16::store(record.bytes_ptr(), win16::wndclass::hbrBackground, uint16_t{GetStockObject(LTGRAY_BRUSH)});
    const DWORD classes = Win16TestRegisteredClasses();
    EXPECT_NE(RegisterClass(record.far().value()), 0);
    EXPECT_EQ(Win16TestRegisteredClasses(), classes + 1);
    EXPECT_EQ(RegisterClass(record.far().value()), 0) << "the name is taken";
    {
        HostClass frame_class(ClassOptions("frame"));
        OwnedWindow frame(make_frame("frame"));
        // Written in other letter case than it was registered, since class names are matched
        // without regard to case.
        OwnedWindow w(CreateWindow("MyDialog", "", kChild, 0, 0, 1, 1, frame, 1, 0));
        EXPECT_EQ(GetClassWord(w, GCW_HBRBACKGROUND), GetStockObject(LTGRAY_BRUSH));
        EXPECT_EQ(GetClassWord(w, GCW_CBWNDEXTRA), win16::load(r, win16::wndclass::cbWndExtra));
        // Refused while the window lives. The window goes at the end of this scope, and the same
        // call succeeds after it.
        EXPECT_EQ(UnregisterClass("mydialog", 0), 0) << "a window of the class exists";
    }
    EXPECT_EQ(UnregisterClass("mydialog", 0x4005), 0) << "another instance's";
    EXPECT_EQ(UnregisterClass("mydialog", 0), 1);
    EXPECT_EQ(UnregisterClass("mydialog", 0), 0) << "already gone";
    EXPECT_EQ(Win16TestRegisteredClasses(), classes);
}

TEST_F(Windows, RegisterClassRefusesBadRecords)
{
    fxtest::ResourceInstance instance(fxtest::TableBuilder{}.bytes());
    const FARPROC window_proc = win16::make_proc<win16::WindowProc>(&DefWindowProc);
    // A valid procedure, but of the dialog kind, which a class must not accept as its window
    // procedure.
    const FARPROC dialog_proc =
        win16::make_proc<win16::DialogProc>([](uint16_t, uint16_t, uint16_t, int32_t) -> int16_t { return 0; });
    HostClass taken(ClassOptions("taken"));
    struct Case {
        std::string name;
        HINSTANCE instance;
        FARPROC proc;
        int16_t window_extra;
        bool accepted;
        const char *label;
    };
    // A class is known by its name and its instance together: "fine" registers twice for two
    // instances, while "TAKEN" clashes with "taken" because both belong to instance 0.
    const Case cases[] = {
        {"fine", 0, window_proc, 0, true, "a host class"},
        {"fine", instance, window_proc, 4, true, "the same name for another instance"},
        {"TAKEN", 0, window_proc, 0, false, "a name taken, in other letters"},
        {"", 0, window_proc, 0, false, "an empty name"},
        {"odd", 0x4005 + 8 * 30, window_proc, 0, false, "an instance of no module"},
        {"odd", 0, dialog_proc, 0, false, "a dialog procedure as window procedure"},
        {"odd", 0, 0, 0, false, "no window procedure"},
        {"odd", 0, window_proc, -1, false, "negative extra bytes"},
    };
    // Remembers what was accepted, with its owner, so that the cleanup asks for exactly those
    // classes and checks that each was still there.
    std::vector<std::pair<std::string, HINSTANCE>> registered;
    for (const Case &c : cases) {
        Block record(WNDCLASS_SIZE + 16);
        fxtest::fill_class_record(
            record, ClassOptions(c.name).for_instance(c.instance).with_window_extra(c.window_extra), c.proc);
        const bool accepted = RegisterClass(record.far().value()) != 0;
        EXPECT_EQ(accepted, c.accepted) << c.label;
        if (accepted)
            registered.emplace_back(c.name, c.instance);
    }
    Block record(WNDCLASS_SIZE + 16);
    fxtest::fill_class_record(record, ClassOptions("late"), window_proc);
    EXPECT_EQ(RegisterClass(record.far().value() + 8), 0) << "a record that runs past its block";
    win16::store(record.bytes_ptr(), win16::wndclass::lpszClassName, win16::FarPtr{});
    EXPECT_EQ(RegisterClass(record.far().value()), 0) << "no name";
    // Filled in again because the call before needed the name pointer cleared. The record is now
    // valid, so the refusal that follows comes from the armed fault.
    fxtest::fill_class_record(record, ClassOptions("late"), window_proc);
    Win16TestFailRegisterClass(0, 1);
    EXPECT_EQ(RegisterClass(record.far().value()), 0) << "an injected failure";
    EXPECT_NE(RegisterClass(record.far().value()), 0) << "only the one call fails";
    registered.emplace_back("late", 0);
    for (const auto &[name, owner] : registered)
        EXPECT_EQ(UnregisterClass(name.c_str(), owner), 1) << name;
    // Freed after the loop above, when none of the classes registered here refers to the procedure
    // any more.
    Win16FreeProc(window_proc);
    Win16FreeProc(dialog_proc);
}

// A host window procedure that answers WM_SETCURSOR with a chosen value.
LONG g_setcursor_answer = 0;
// A non-zero answer to WM_SETCURSOR means the cursor has been dealt with and ends the handling
// there; with 0 it goes on to the window's own class cursor.
LONG answering_proc(HWND window, UINT message, WORD wParam, LONG lParam)
{
    if (message == WM_SETCURSOR)
        return g_setcursor_answer;
    return DefWindowProc(window, message, wParam, lParam);
}

// The parent is asked before the child, so a frame can override the cursor of every control in it.
TEST_F(Windows, MouseMovesAskTheParentsFirstThenSetTheClassCursor)
{
    const HCURSOR arrow = LoadCursor(0, IDC_ARROW);
    HostClass frame_class(ClassOptions("frame").with_proc(&answering_proc));
    HostClass plain(ClassOptions("plain"));
    OwnedWindow frame(make_frame("frame", 1));
    const HWND button = children(frame)[0];
    // Its class has no cursor, unlike the system button class, so the two children show both
    // outcomes when the parent answers 0.
    const HWND bare = CreateWindow("plain", "", kChild, 0, 0, 1, 1, frame, 2, 0);

    g_setcursor_answer = 1;
    // Cleared first, so that a cursor set by the move can be told from one that was there already.
    SetCursor(0);
    fxtest::MessageLog log;
    EXPECT_EQ(Win16MoveMouse(button), 1);
    EXPECT_EQ(GetCursor(), 0) << "the parent answered: nothing else is done";
    ASSERT_EQ(log.to(frame, WM_SETCURSOR).size(), 1u);
    EXPECT_EQ(log.to(frame, WM_SETCURSOR)[0].wParam, button) << "wParam is the window under the mouse";
    // The low word is the hit code and the high word the mouse message that caused the question.
    EXPECT_EQ(log.to(frame, WM_SETCURSOR)[0].lParam, MAKELONG(HTCLIENT, WM_MOUSEMOVE));

    g_setcursor_answer = 0;
    EXPECT_EQ(Win16MoveMouse(button), 1);
    EXPECT_EQ(GetCursor(), arrow) << "the button class's cursor";
    SetCursor(0);
    EXPECT_EQ(Win16MoveMouse(bare), 0) << "a class without cursor sets none";
    EXPECT_EQ(GetCursor(), 0);

    // No input reaches hidden or disabled windows.
    ShowWindow(button, SW_HIDE);
    EXPECT_EQ(Win16MoveMouse(button), 0);
    ShowWindow(button, SW_SHOW);
    // Adds the one bit to the style read back, so the window stays visible and being disabled is
    // the only reason for the refusal.
    SetWindowLong(button, GWL_STYLE, GetWindowLong(button, GWL_STYLE) | static_cast<LONG>(WS_DISABLED));
    // Counted after the window was shown and disabled, so that no message of the setup is mistaken
    // for one caused by the moves.
    const size_t delivered = log.messages.size();
    EXPECT_EQ(Win16MoveMouse(button), 0);
    EXPECT_EQ(Win16MoveMouse(0), 0);
    EXPECT_EQ(log.messages.size(), delivered);
}

TEST_F(Windows, PressingAControlFocusesItAndSendsItsParentACommand)
{
    HostClass frame_class(ClassOptions("frame"));
    OwnedWindow frame(make_frame("frame", 2));
    const std::vector<HWND> b = children(frame);
    // Gives the focus a holder, so that the press has a window to take it from and both focus
    // messages can be seen.
    SetFocus(b[0]);
    fxtest::MessageLog log;
    ASSERT_EQ(Win16PressControl(b[1]), 1);
    EXPECT_EQ(GetFocus(), b[1]);
    ASSERT_EQ(log.to(frame, WM_COMMAND).size(), 1u);
    EXPECT_EQ(log.to(frame, WM_COMMAND)[0].wParam, 2) << "the control id";
    // The control's handle is in the low word and the notification code in the high word, with the
    // id in wParam.
    EXPECT_EQ(log.to(frame, WM_COMMAND)[0].lParam, MAKELONG(b[1], BN_CLICKED));
    ASSERT_EQ(log.to(b[0], WM_KILLFOCUS).size(), 1u);
    // Each focus message names the other window: the loser is told who gains the focus, the gainer
    // who had it.
    EXPECT_EQ(log.to(b[0], WM_KILLFOCUS)[0].wParam, b[1]);
    ASSERT_EQ(log.to(b[1], WM_SETFOCUS).size(), 1u);
    EXPECT_EQ(log.to(b[1], WM_SETFOCUS)[0].wParam, b[0]);

    // One button is disabled and the other hidden, so each refusal below has a single cause.
    SetWindowLong(b[0], GWL_STYLE, GetWindowLong(b[0], GWL_STYLE) | static_cast<LONG>(WS_DISABLED));
    ShowWindow(b[1], SW_HIDE);
    const size_t delivered = log.messages.size();
    EXPECT_EQ(Win16PressControl(b[0]), 0) << "disabled";
    EXPECT_EQ(Win16PressControl(b[1]), 0) << "hidden";
    EXPECT_EQ(Win16PressControl(frame), 0) << "a top-level window";
    EXPECT_EQ(Win16PressControl(0), 0) << "no window";
    EXPECT_EQ(log.messages.size(), delivered);
    // SetFocus returns the previous holder. Hiding the second button did not take the focus from
    // it, so the first call still gives its handle and the second gives 0.
    EXPECT_EQ(SetFocus(0), b[1]);
    EXPECT_EQ(SetFocus(0), 0);
}

TEST_F(Windows, MessageBoxesGoToTheHostsHandlerAndHoldTheInput)
{
    HostClass frame_class(ClassOptions("frame"));
    OwnedWindow frame(make_frame("frame", 1));
    const HWND button = children(frame)[0];
    fxtest::FarText text("Body");
    fxtest::FarText caption("Title");

    // Without a handler the call cannot wait for anybody, so it returns at once.
    EXPECT_EQ(MessageBox(0, text.far(), caption.far(), MB_OK), IDOK) << "no handler: OK at once";
    {
        // While this object lives it is the host's handler; it notes each box and supplies the
        // answer.
        fxtest::BoxRecorder boxes;
        boxes.answer = IDCANCEL;
        SetFocus(button);
        // Runs while MessageBox has not returned yet, the one moment when the held focus and
        // blocked input can be seen. It stays set for the later box, so the checks run again
        // there.
        boxes.during = [&] {
            EXPECT_EQ(GetFocus(), 0) << "the box holds the focus";
            EXPECT_EQ(Win16PressControl(button), 0) << "no input while the box is open";
            EXPECT_EQ(Win16MoveMouse(button), 0);
            EXPECT_EQ(SendMessage(frame, WM_USER, 0, 0), 0) << "messages are still delivered";
        };
        // The flags are an arbitrary combination that has to reach the handler unchanged.
        EXPECT_EQ(MessageBox(0, text.far(), caption.far(), 0x2041), IDCANCEL);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].owner, 0);
        EXPECT_EQ(boxes.boxes[0].text, "Body");
        EXPECT_EQ(boxes.boxes[0].caption, "Title");
        EXPECT_EQ(boxes.boxes[0].flags, 0x2041);
        EXPECT_EQ(GetFocus(), 0) << "a box without owner gives the focus back to nobody";

        // The box without owner left the focus empty, so it is set anew to see whether a box with
        // an owner gives it back.
        SetFocus(button);
        // Null pointers are accepted here: the handler gets an empty text and the caption "Error".
        // The pointers further down are not null but lead outside their blocks, and those are
        // refused.
        EXPECT_EQ(MessageBox(frame, 0, 0, MB_OK), IDCANCEL);
        EXPECT_EQ(boxes.boxes.back().text, "");
        EXPECT_EQ(boxes.boxes.back().caption, "Error");
        EXPECT_EQ(GetFocus(), button) << "back inside the owner";

        const size_t shown = boxes.boxes.size();
        EXPECT_EQ(MessageBox(0, text.far() + 0x100, caption.far(), MB_OK), 0) << "an unreadable text";
        EXPECT_EQ(MessageBox(0, text.far(), caption.far() + 0x100, MB_OK), 0) << "an unreadable caption";
        EXPECT_EQ(MessageBox(0x8004, text.far(), caption.far(), MB_OK), 0) << "an owner that is no window";
        // The refused boxes must fail before the handler is called, not merely return 0
        // afterwards.
        EXPECT_EQ(boxes.boxes.size(), shown);
    }
}

TEST_F(Windows, SystemColoursAreTheWindows31Defaults)
{
    // The position in the array is the colour index, 0 to 20, so entries must not be reordered or
    // left out.
    const COLORREF expected[] = {
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(255, 255, 255),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(255, 255, 232), RGB(0, 0, 128),     RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255),
    };
    for (INT16 index = 0; index <= COLOR_BTNHIGHLIGHT; ++index)
        EXPECT_EQ(GetSysColor(index), expected[index]) << "system colour " << index;
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0x00C0C0C0u);
    // Indexes on both sides of the valid range, 21 being the first one past the end. The result 0
    // is also plain black, so callers cannot use it to detect an error.
    for (INT16 index : {-1, -32768, 21, 32767})
        EXPECT_EQ(GetSysColor(index), 0u) << "no system colour " << index;
}

TEST_F(Windows, StockBrushesAndSolidBrushesHaveLogicalBrushes)
{
    const struct {
        INT16 stock;
        uint16_t style;
        COLORREF color;
    } stock[] = {
        {WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255)}, {LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192)},
        {GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128)},  {DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64)},
        {BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0)},       {NULL_BRUSH, BS_NULL, 0},
    };
    // Larger than a brush record and filled with a marker, so that a write past the record shows.
    Block record(16, 0xCC);
    for (const auto &s : stock) {
        // A class background of 1 to 21 stands for a system colour plus one, so a brush handle has
        // to lie above that range to be told apart from it.
        const HGDIOBJ brush = GetStockObject(s.stock);
        // Class background values from 22 to 0x8000 are brush handles.
        EXPECT_GE(brush, 22) << s.stock;
        EXPECT_LE(brush, 0x8000) << s.stock;
        EXPECT_EQ(GetStockObject(s.stock), brush) << "the same object every time";
        EXPECT_EQ(GetObject(brush, LOGBRUSH_SIZE, record.far().value()), LOGBRUSH_SIZE) << s.stock;
        EXPECT_EQ(win16::load(record.bytes_ptr(), win16::logbrush::lbStyle), s.style) << s.stock;
        EXPECT_EQ(win16::load(record.bytes_ptr(), win16::logbrush::lbColor), s.color) << s.stock;
        EXPECT_EQ(record[LOGBRUSH_SIZE], 0xCC) << "nothing past the record";
        EXPECT_EQ(DeleteObject(brush), 0) << "stock objects are never deleted";
    }
    // The index right behind NULL_BRUSH and one below the first are both refused.
    EXPECT_EQ(GetStockObject(6), 0);
    EXPECT_EQ(GetStockObject(-1), 0);

    const HBRUSH solid = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    EXPECT_GE(solid, 22);
    EXPECT_LE(solid, 0x8000);
    EXPECT_EQ(GetObject(solid, LOGBRUSH_SIZE, record.far().value()), LOGBRUSH_SIZE);
    EXPECT_EQ(win16::load(record.bytes_ptr(), win16::logbrush::lbColor), RGB(0x12, 0x34, 0x56));
    // Restores the marker that the full record overwrote; without it the check of byte 4 below
    // would look at old data.
    std::memset(record.bytes_ptr(), 0xCC, 16);
    EXPECT_EQ(GetObject(solid, 4, record.far().value()), 4) << "a short buffer gets what fits";
    EXPECT_EQ(record[4], 0xCC);
    // With a null buffer nothing is copied and the return value is the full size needed, whatever
    // count was passed.
    EXPECT_EQ(GetObject(solid, 8, 0), LOGBRUSH_SIZE) << "the size a brush needs";
    // At offset 12 only 4 of the 16 bytes remain, too few for the 8 asked for.
    EXPECT_EQ(GetObject(solid, 8, record.far().value() + 12), 0) << "a buffer past its block";
    EXPECT_EQ(DeleteObject(solid), 1);
    EXPECT_EQ(GetObject(solid, 8, record.far().value()), 0) << "a deleted brush";
    EXPECT_EQ(DeleteObject(solid), 0);
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(GetObject(dc, 8, record.far().value()), 0) << "a device context is no brush";
    DeleteDC(dc);
}

TEST_F(Windows, DeviceContextsRecordTheirColours)
{
    const HDC dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0);
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    // The setters return the colour they replace, so these two lines also confirm the defaults:
    // black text on white.
    EXPECT_EQ(SetTextColor(dc, RGB(1, 2, 3)), RGB(0, 0, 0)) << "the previous colour";
    EXPECT_EQ(SetBkColor(dc, RGB(4, 5, 6)), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(GetBkColor(dc), RGB(4, 5, 6));
    EXPECT_EQ(DeleteDC(dc), 1);
    const HGDIOBJ brush = GetStockObject(WHITE_BRUSH);
    // The list holds zero, the context just deleted, and a live handle of another kind.
    for (HDC bad : {HDC{0}, dc, static_cast<HDC>(brush)}) {
        // The error value has to differ from any real colour, because 0 would look like a previous
        // colour of black.
        EXPECT_EQ(SetTextColor(bad, 0), WIN16_CLR_INVALID) << bad;
        EXPECT_EQ(GetBkColor(bad), WIN16_CLR_INVALID) << bad;
        EXPECT_EQ(DeleteDC(bad), 0) << bad;
    }
}

} // namespace
