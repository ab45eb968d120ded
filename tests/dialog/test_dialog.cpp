// The parameters dialog through the loaded plug-in, driven as a host drives
// it: opened in a host window by _FXBEGINPARMS, its messages delivered to
// DLGPROC (and the framework's defaults, ordinal 8), the user's clicks and
// mouse moves played through the platform, and closed by _FXENDPARMS.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

#include "fxrecords.hpp"
#include "window_test_support.h"

namespace {

using fxtest::Block;
using fxtest::ClassOptions;
using fxtest::HostClass;
using win16::FarPtr;

using ParmsFn = int16_t(FarPtr);
using DlgProcFn = int16_t(uint16_t, uint16_t, uint16_t, int32_t);
using DefaultsFn = int16_t(uint16_t, uint16_t, uint16_t, int32_t, int16_t);

// The number is used twice by these tests: as the id of the button in the dialog, and as the id of
// the cursor resource shown over that button.
constexpr INT16 kEffectId = 30000;
const char kEffectText[] = "The Polar to Rectangular effect converts a polar image to rectangular coordinates.";

// Holds what a host owns: a parent window with its class, and the zeroed parameter record that
// passes between begin and end. Each test starts with no dialog open, and may leave one open
// because TearDown calls end.
class Dialog : public fxtest::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // looked for here. Going on would look up entry points in a plug-in that may not be
        // loaded.
        if (HasFatalFailure())
            return;
        m_begin = entry<ParmsFn>("_FXBEGINPARMS");
        m_end = entry<ParmsFn>("_FXENDPARMS");
        m_dialog_proc = entry<DlgProcFn>("DLGPROC");
        // The framework's default handler is reached by ordinal, the others by name.
        m_defaults = entry<DefaultsFn>(8);
        // The class must exist before the window made from it. Its arrow cursor and the one the
        // later tests compare with come from the same LoadCursor call.
        m_frame_class = std::make_unique<HostClass>(ClassOptions("hostframe").with_cursor(LoadCursor(0, IDC_ARROW)));
        m_frame = CreateWindow("hostframe", "host", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0);
        m_ui = std::make_unique<Block>(FXUIPARMS_SIZE, 0);
        // The parent is the one field a begin needs from the host here; the rest of the record
        // stays zero.
        win16::store(m_ui->bytes_ptr(), fxrec::uiparms::hwndParent, m_frame);
    }
    void TearDown() override
    {
        // End comes first, while the parent window and the record still exist. It is harmless when
        // the test has already closed its dialog, since end answers 1 with nothing open. The null
        // checks cover a SetUp that returned early.
        if (m_end != nullptr && m_ui != nullptr)
            m_end(m_ui->far());
        DestroyWindow(m_frame);
        // A class can be unregistered only once its windows are gone, so this follows
        // DestroyWindow.
        m_frame_class.reset();
        m_ui.reset();
        // Focus and cursor belong to the platform rather than to the fixture, so they are put back
        // before the base class finishes and the next test starts.
        SetFocus(0);
        SetCursor(0);
        PluginTest::TearDown();
    }

    FarPtr ui() const { return m_ui->far(); }
    // Opens the dialog; the host finds it as the top child of its window.
    HWND open()
    {
        // A failed begin is recorded but does not stop the test. The child returned may then be 0
        // or some older window, so tests that go on to use the handle assert on it.
        EXPECT_EQ(m_begin(ui()), 1);
        return GetWindow(m_frame, GW_CHILD);
    }
    HWND button(HWND dialog) const { return GetDlgItem(dialog, kEffectId); }

    ParmsFn *m_begin = nullptr;
    ParmsFn *m_end = nullptr;
    DlgProcFn *m_dialog_proc = nullptr;
    DefaultsFn *m_defaults = nullptr;
    std::unique_ptr<HostClass> m_frame_class;
    HWND m_frame = 0;
    std::unique_ptr<Block> m_ui;
};

Win16WindowDesc describe(HWND window)
{
    Win16WindowDesc desc{};
    // On failure the description stays zeroed, so the caller's comparisons fail too instead of
    // reading garbage.
    EXPECT_EQ(Win16GetWindowDesc(window, &desc), 1) << window;
    return desc;
}

// ---- Lifecycle ---------------------------------------------------------------

TEST_F(Dialog, OpensAsAVisibleFxdialogChildHoldingTheEffectButton)
{
    // A sibling that was there first: the dialog goes on top of it.
    const HWND sibling = CreateWindow("static", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, m_frame, 1, 0);
    // The focus is given to the sibling so that a dialog which took it on opening would be
    // noticed.
    SetFocus(sibling);
    // The counts are taken before the open and compared again after the end. A class or procedure
    // binding left behind shows up as a difference, whatever was registered earlier.
    const DWORD classes = Win16TestRegisteredClasses();
    const DWORD procs = Win16TestLiveProcs();
    const HWND dialog = open();
    ASSERT_NE(dialog, 0);
    EXPECT_NE(dialog, sibling);
    EXPECT_EQ(GetWindow(sibling, GW_HWNDPREV), dialog) << "the dialog is above its sibling";
    EXPECT_EQ(GetFocus(), sibling) << "opening does not move the focus";
    EXPECT_EQ(Win16TestRegisteredClasses(), classes + 1);

    const Win16WindowDesc d = describe(dialog);
    EXPECT_STREQ(d.class_name, "fxdialog");
    EXPECT_EQ(d.parent, m_frame);
    EXPECT_EQ(d.instance, m_instance);
    EXPECT_EQ(d.style, 0x54000040u);
    EXPECT_NE(IsWindowVisible(dialog), 0);
    // 106 x 130 dialog units at 6 x 13 base units, at the parent's top left.
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    // Horizontal units are quarters of the base width and vertical units are eighths of the base
    // height: 106 x 6 / 4 = 159, and 130 x 13 / 8 = 211.25, which becomes 211.
    EXPECT_EQ(d.width, 159);
    EXPECT_EQ(d.height, 211);
    EXPECT_EQ(GetClassWord(dialog, GCW_HBRBACKGROUND), GetStockObject(LTGRAY_BRUSH));
    // The dialog manager keeps its own data in the window's extra bytes, the message result among
    // them, so a private dialog class must reserve at least this many.
    EXPECT_GE(GetClassWord(dialog, GCW_CBWNDEXTRA), DLGWINDOWEXTRA) << "the system dialog class's";

    const HWND effect = GetWindow(dialog, GW_CHILD);
    ASSERT_NE(effect, 0);
    EXPECT_EQ(GetWindow(effect, GW_HWNDNEXT), 0) << "one control";
    const Win16WindowDesc b = describe(effect);
    EXPECT_STREQ(b.class_name, "button");
    EXPECT_EQ(b.id, kEffectId);
    EXPECT_STREQ(b.text, "Polar To Rectangular");
    EXPECT_EQ(b.style, 0x50010000u);
    // 13, 5, 80 x 14 dialog units.
    EXPECT_EQ(b.x, 20);
    // The same scaling rounds to the nearest pixel instead of cutting off: 13 x 6 / 4 = 19.5 gives
    // 20, 5 x 13 / 8 = 8.125 gives 8, 80 x 6 / 4 = 120, and 14 x 13 / 8 = 22.75 gives 23.
    EXPECT_EQ(b.y, 8);
    EXPECT_EQ(b.width, 120);
    EXPECT_EQ(b.height, 23);
    EXPECT_NE(IsWindowVisible(effect), 0);

    EXPECT_EQ(m_end(ui()), 1);
    EXPECT_EQ(IsWindow(dialog), 0);
    EXPECT_EQ(IsWindow(effect), 0);
    EXPECT_EQ(Win16TestRegisteredClasses(), classes);
    EXPECT_EQ(Win16TestLiveProcs(), procs) << "the binding is released";
    DestroyWindow(sibling);
}

TEST_F(Dialog, EachOpenRegistersTheClassAndEachEndRemovesIt)
{
    const DWORD classes = Win16TestRegisteredClasses();
    const DWORD procs = Win16TestLiveProcs();
    // The second round proves that end resets what begin set up. A flag or handle kept from the
    // first round would make the second open fail or the counts drift.
    for (int round = 0; round < 2; ++round) {
        const HWND dialog = open();
        EXPECT_NE(dialog, 0) << round;
        EXPECT_EQ(Win16TestRegisteredClasses(), classes + 1) << round;
        EXPECT_EQ(Win16TestLiveProcs(), procs + 1) << "one binding, round " << round;
        EXPECT_EQ(m_end(ui()), 1) << round;
        EXPECT_EQ(Win16TestRegisteredClasses(), classes) << round;
        EXPECT_EQ(Win16TestLiveProcs(), procs) << round;
        EXPECT_EQ(GetWindow(m_frame, GW_CHILD), 0) << round;
    }
}

TEST_F(Dialog, ASecondOpenTellsTheOpenDialogAndFails)
{
    const HWND dialog = open();
    ASSERT_NE(dialog, 0);
    const DWORD windows = Win16TestLiveWindows();
    // The log starts after the dialog is open, so the message found below can come only from the
    // refused begin.
    fxtest::MessageLog log;
    EXPECT_EQ(m_begin(ui()), 0);
    const std::vector<fxtest::Message> told = log.to(dialog, WM_USER);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].wParam, 0);
    EXPECT_EQ(told[0].lParam, 0);
    EXPECT_EQ(told[0].result, 0) << "the effect's procedure ignores it";
    EXPECT_EQ(Win16TestLiveWindows(), windows) << "nothing new, nothing gone";
    EXPECT_EQ(GetWindow(m_frame, GW_CHILD), dialog);
    EXPECT_EQ(m_end(ui()), 1);
    EXPECT_EQ(IsWindow(dialog), 0) << "one end closes it";
}

TEST_F(Dialog, EndWithoutBeginOnlyFreesTheRecordsBlock)
{
    uint8_t *record = m_ui->bytes_ptr();
    // Fills 40 bytes that end must leave alone. The two host fields set next lie outside this
    // range, since the check at the end still expects 0xA5 throughout it.
    for (size_t i = 4; i < 44; ++i) // the host's bytes 4 to 43
        (*m_ui)[i] = 0xA5;
    win16::store(record, fxrec::uiparms::wHostWord, uint16_t{0x1234});
    win16::store(record, fxrec::uiparms::dwHostLong, uint32_t{0x89ABCDEF});
    // Counted before the allocation, so an equal count after end means that this block was freed.
    const DWORD blocks = Win16TestLiveBlocks();
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 32);
    // The record carries just the far pointer of the locked block, not its handle, so end has to
    // free the block from the pointer alone.
    win16::store(record, fxrec::uiparms::lpParmsBlock, FarPtr{GlobalLock(handle)});
    const DWORD classes = Win16TestRegisteredClasses();

    EXPECT_EQ(m_end(ui()), 1);
    EXPECT_EQ(win16::load(record, fxrec::uiparms::lpParmsBlock), FarPtr{});
    EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "the block was freed";
    EXPECT_EQ(Win16TestRegisteredClasses(), classes);
    EXPECT_EQ(win16::load(record, fxrec::uiparms::wHostWord), 0x1234);
    EXPECT_EQ(win16::load(record, fxrec::uiparms::dwHostLong), 0x89ABCDEFu);
    EXPECT_TRUE(std::all_of(record + 4, record + 44, [](uint8_t b) { return b == 0xA5; }));
    // The first end set the pointer to null. That is what makes a repeated end harmless instead of
    // freeing the same block twice.
    EXPECT_EQ(m_end(ui()), 1) << "and again, with nothing to free";
    EXPECT_EQ(m_end(FarPtr{}), 1) << "even without a record";
}

TEST_F(Dialog, BeginClearsTheRecordsBlockAndEndFreesWhatItFinds)
{
    uint8_t *record = m_ui->bytes_ptr();
    // A pointer to no real block stands for whatever a host left in the field. Begin has to
    // overwrite it without freeing it, or the later end would be handed a bad pointer.
    win16::store(record, fxrec::uiparms::lpParmsBlock, FarPtr{0x12345678});
    const HWND dialog = open();
    EXPECT_NE(dialog, 0);
    EXPECT_EQ(win16::load(record, fxrec::uiparms::lpParmsBlock), FarPtr{}) << "cleared before anything else";
    // Taken with the dialog already open, so the one block that end must account for is the one
    // stored in the record just below.
    const DWORD blocks = Win16TestLiveBlocks();
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 100);
    win16::store(record, fxrec::uiparms::lpParmsBlock, FarPtr{GlobalLock(handle)});
    EXPECT_EQ(m_end(ui()), 1);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    EXPECT_EQ(win16::load(record, fxrec::uiparms::lpParmsBlock), FarPtr{});
}

TEST_F(Dialog, FailedOpensLeaveNoWindowOrBinding)
{
    // Each case arranges one cause of failure. class_stays tells whether the class is already
    // registered when the open fails.
    struct Case {
        std::function<void()> arrange;
        bool class_stays;
        const char *label;
    };
    // Destroyed at once, leaving a nonzero handle that names no window. This tests more than a
    // check for a zero parent.
    const HWND stale = CreateWindow("hostframe", "", WS_OVERLAPPED, 0, 0, 1, 1, 0, 0, 0);
    DestroyWindow(stale);
    uint8_t *record = m_ui->bytes_ptr();
    const Case cases[] = {
        {[] { Win16TestFailCreateDialog(0, 1); }, true, "the dialog cannot be made"},
        {[] { Win16TestFailMakeProcInstance(0, 1); }, true, "the procedure cannot be bound"},
        {[] { Win16TestFailFindResource(0, 1); }, true, "the template cannot be found"},
        {[] { Win16TestFailRegisterClass(0, 1); }, false, "the class cannot be registered"},
        {[=] { win16::store(record, fxrec::uiparms::hwndParent, uint16_t{0}); }, true, "no parent window"},
        {[=] { win16::store(record, fxrec::uiparms::hwndParent, stale); }, true, "a parent that is gone"},
    };
    const DWORD classes = Win16TestRegisteredClasses();
    for (const Case &c : cases) {
        // The last two cases spoil the parent field, so every round starts by putting the good
        // window back.
        win16::store(record, fxrec::uiparms::hwndParent, m_frame);
        const DWORD windows = Win16TestLiveWindows();
        const DWORD procs = Win16TestLiveProcs();
        c.arrange();
        EXPECT_EQ(m_begin(ui()), 0) << c.label;
        // Faults are cleared before the counts and the end, so one that was not used up cannot
        // disturb the recovery tested below.
        Win16TestClearFaults();
        EXPECT_EQ(Win16TestLiveWindows(), windows) << c.label;
        EXPECT_EQ(Win16TestLiveProcs(), procs) << c.label << ": the binding was released";
        // The class is registered before the parent, template and binding matter, so those
        // failures leave one class more. Only a failed registration leaves the count as it was.
        EXPECT_EQ(Win16TestRegisteredClasses(), classes + (c.class_stays ? 1 : 0)) << c.label;
        // The end that follows removes the class; then an open works again.
        EXPECT_EQ(m_end(ui()), 1) << c.label;
        EXPECT_EQ(Win16TestRegisteredClasses(), classes) << c.label;
        win16::store(record, fxrec::uiparms::hwndParent, m_frame);
        EXPECT_NE(open(), 0) << c.label;
        EXPECT_EQ(m_end(ui()), 1) << c.label;
        EXPECT_EQ(Win16TestRegisteredClasses(), classes) << c.label;
    }
    // Even this failed begin registers the class, and an end with a null record must still remove
    // it. Removing the class therefore cannot depend on the record.
    EXPECT_EQ(m_begin(FarPtr{}), 0) << "a record that cannot be read gives no parent";
    EXPECT_EQ(m_end(FarPtr{}), 1);
    EXPECT_EQ(Win16TestRegisteredClasses(), classes);
}

// ---- The effect button and its information box ----------------------------

// The blocks of a given size that are live.
std::vector<DWORD> block_sizes()
{
    std::vector<DWORD> sizes;
    // The callback is a plain function pointer, so the lambda can capture nothing; the vector
    // travels through the context argument instead.
    Win16TestListBlocks(
        [](HGLOBAL, UINT, DWORD bytes, void *context) { static_cast<std::vector<DWORD> *>(context)->push_back(bytes); },
        &sizes);
    return sizes;
}

TEST_F(Dialog, PressingTheEffectButtonShowsTheInformationBox)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    ASSERT_NE(effect, 0);
    fxtest::BoxRecorder boxes;
    const DWORD blocks = Win16TestLiveBlocks();
    std::vector<DWORD> sizes_during;
    // Runs while the information box is open, which is the moment when the title and body buffers
    // exist and the string resource should already have been let go.
    boxes.during = [&] {
        sizes_during = block_sizes();
        EXPECT_EQ(Win16TestLiveBlocks(), blocks + 2) << "the title and body buffers";
        EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << "the text was released";
        EXPECT_EQ(Win16TestLockedResources(), m_before.locked_resources);
        // The box's loop re-enters the dialog procedure; the dialog takes no input.
        const HDC dc = CreateCompatibleDC(0);
        // A message sent from inside the box arrives while the button's command is still being
        // handled. The procedure must answer it normally, without relying on state the outer call
        // is using.
        EXPECT_EQ(SendMessage(dialog, WM_CTLCOLOR, dc, MAKELONG(effect, CTLCOLOR_BTN)), GetStockObject(LTGRAY_BRUSH));
        DeleteDC(dc);
        // The press is refused while the box is open. If it went through, a second box would be
        // recorded and the count below would be 2.
        EXPECT_EQ(Win16PressControl(effect), 0);
    };
    fxtest::MessageLog log;
    ASSERT_EQ(Win16PressControl(effect), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u) << "one box, and none from the press inside it";
    EXPECT_EQ(boxes.boxes[0].owner, 0);
    EXPECT_EQ(boxes.boxes[0].caption, "Polar To Rectangular");
    EXPECT_EQ(boxes.boxes[0].text, kEffectText);
    EXPECT_EQ(boxes.boxes[0].text.size(), 82u);
    EXPECT_EQ(boxes.boxes[0].flags, 0x2040u);
    EXPECT_EQ(GetFocus(), effect) << "the focus is back where the click put it";
    ASSERT_EQ(log.to(dialog, WM_COMMAND).size(), 1u);
    EXPECT_EQ(log.to(dialog, WM_COMMAND)[0].wParam, kEffectId);
    // 80 and 2048 bytes, as blocks of the rounded sizes.
    EXPECT_EQ(std::count(sizes_during.begin(), sizes_during.end(), 96u), 1);
    EXPECT_EQ(std::count(sizes_during.begin(), sizes_during.end(), 2064u), 1);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "both freed before the press returned";
}

TEST_F(Dialog, TheHostMayCloseTheDialogWhileItsBoxIsOpen)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    fxtest::BoxRecorder boxes;
    // End destroys the dialog in the middle of its own command. After the box returns, the
    // procedure still has to free its buffers and put the focus back, so neither step may need the
    // dialog window.
    boxes.during = [&] {
        EXPECT_EQ(m_begin(ui()), 0) << "still open: a second open is refused";
        EXPECT_EQ(m_end(ui()), 1);
    };
    const DWORD blocks = Win16TestLiveBlocks();
    // The press still counts as delivered, although the button was destroyed before it returned.
    EXPECT_EQ(Win16PressControl(effect), 1);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(IsWindow(dialog), 0);
    EXPECT_EQ(GetFocus(), 0) << "the window that had the focus is gone";
    EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "the box's buffers were freed all the same";
    // This dialog is left open on purpose; TearDown ends it.
    EXPECT_NE(open(), 0) << "and the dialog opens again";
}

TEST_F(Dialog, TheFocusGoesBackWhereverItWas)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    const HWND other = CreateWindow("edit", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, m_frame, 2, 0);
    fxtest::BoxRecorder boxes;
    // The cases are the parent, the button, a window outside the dialog, and no focus at all.
    for (HWND focus : {m_frame, effect, other, HWND{0}}) {
        SetFocus(focus);
        // The command goes straight to the procedure because a simulated click would first move
        // the focus to the button and hide where it was before.
        EXPECT_EQ(m_dialog_proc(dialog, WM_COMMAND, kEffectId, MAKELONG(effect, BN_CLICKED)), 1);
        EXPECT_EQ(GetFocus(), focus) << focus;
    }
    EXPECT_EQ(boxes.boxes.size(), 4u);
    DestroyWindow(other);
}

TEST_F(Dialog, OnlyTheEffectButtonsCommandShowsABox)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    fxtest::BoxRecorder boxes;
    // The expected number of boxes depends on the id alone. The ids on either side of 30000 guard
    // against a range test, and the last two rows show that neither the notification code nor the
    // control handle is looked at.
    const struct {
        uint16_t id;
        int32_t lParam;
        size_t boxes;
        const char *label;
    } cases[] = {
        {1, 0, 0, "IDOK"},
        {2, 0, 0, "IDCANCEL"},
        {0, 0, 0, "id 0"},
        {29999, MAKELONG(effect, BN_CLICKED), 0, "just below"},
        {30001, MAKELONG(effect, BN_CLICKED), 0, "just above"},
        {0xFFFF, 0, 0, "0xFFFF"},
        {30000, MAKELONG(effect, 5), 1, "any notification of the effect button"},
        {30000, 0, 1, "even without a control"},
    };
    for (const auto &c : cases) {
        boxes.boxes.clear();
        // The answer is 1 for every command in the table, including those that show nothing, so a
        // result of 1 does not mean that a box appeared.
        EXPECT_EQ(m_dialog_proc(dialog, WM_COMMAND, c.id, c.lParam), 1) << c.label;
        EXPECT_EQ(boxes.boxes.size(), c.boxes) << c.label;
    }
}

// ---- Default handling ---------------------------------------------------------

TEST_F(Dialog, TheMouseOverTheEffectButtonShowsTheEffectCursor)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    const HCURSOR arrow = LoadCursor(0, IDC_ARROW);
    for (int move = 0; move < 3; ++move) {
        // Cleared before each move, so a cursor left from the previous move cannot pass for a
        // newly set one.
        SetCursor(0);
        EXPECT_EQ(Win16MoveMouse(effect), 1) << move;
        Win16CursorDesc cursor{};
        ASSERT_EQ(Win16GetCursorDesc(GetCursor(), &cursor), 1) << move;
        EXPECT_EQ(cursor.instance, m_instance);
        EXPECT_EQ(cursor.resource_id, 30000);
        EXPECT_EQ(cursor.hot_x, 3);
        EXPECT_EQ(cursor.hot_y, 28);
        // A dialog procedure's return value only says that the message was handled. The answer to
        // the message itself travels in this window long.
        EXPECT_EQ(GetWindowLong(dialog, DWL_MSGRESULT), 1) << "the dialog manager is told the cursor is set";
    }
    // Repeated loads must share one cursor; three moves that each made their own would give a
    // count of 3 above the start.
    EXPECT_EQ(Win16TestLiveCursors(), m_before.cursors + 1) << "loaded at every move, one cursor all the same";

    // Any hit-test code and mouse message over the button; nothing elsewhere.
    SetCursor(0);
    EXPECT_EQ(m_dialog_proc(dialog, WM_SETCURSOR, effect, MAKELONG(18, 0x0201)), 1);
    EXPECT_NE(GetCursor(), 0);
    // Returning 0 without touching the cursor is what lets the default handling choose one for the
    // window under the mouse.
    for (HWND elsewhere : {dialog, m_frame, HWND{0}}) {
        SetCursor(arrow);
        EXPECT_EQ(m_dialog_proc(dialog, WM_SETCURSOR, elsewhere, MAKELONG(HTCLIENT, WM_MOUSEMOVE)), 0) << elsewhere;
        EXPECT_EQ(GetCursor(), arrow) << "left to the default handling";
    }
    SetCursor(0);
    EXPECT_EQ(Win16MoveMouse(dialog), 1);
    EXPECT_EQ(GetCursor(), arrow) << "the dialog class's cursor";

    // A cursor that cannot be loaded leaves the button its own class cursor.
    Win16TestFailLoadCursor(0, 1);
    SetCursor(0);
    EXPECT_EQ(Win16MoveMouse(effect), 1);
    EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(Dialog, ControlsGetTheFrameworksColours)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    // The extra controls are children of the dialog, so they go with it when TearDown calls end
    // and need no cleanup here.
    const HWND edit = CreateWindow("edit", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, dialog, 2, 0);
    const HWND list = CreateWindow("listbox", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, dialog, 3, 0);
    const HWND off_list = CreateWindow("listbox", "", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 0, 5, 5, dialog, 4, 0);
    const HWND off_edit = CreateWindow("edit", "", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 0, 5, 5, dialog, 5, 0);
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255), grey = RGB(192, 192, 192);
    const HGDIOBJ white_brush = GetStockObject(WHITE_BRUSH), grey_brush = GetStockObject(LTGRAY_BRUSH);
    // Message boxes, edit controls and list boxes get black on white; the other types follow the
    // class background, light grey for this dialog. Being disabled changes just the list box,
    // whose text turns grey, while a disabled edit control keeps black.
    const struct {
        INT16 type;
        HWND control;
        COLORREF text, background;
        HGDIOBJ brush;
        const char *label;
    } cases[] = {
        {CTLCOLOR_MSGBOX, effect, black, white, white_brush, "message box"},
        {CTLCOLOR_EDIT, edit, black, white, white_brush, "edit control"},
        {CTLCOLOR_EDIT, off_edit, black, white, white_brush, "disabled edit control"},
        {CTLCOLOR_LISTBOX, list, black, white, white_brush, "list box"},
        {CTLCOLOR_LISTBOX, off_list, grey, white, white_brush, "disabled list box: button-face text"},
        {CTLCOLOR_BTN, effect, black, grey, grey_brush, "the effect button: the class brush"},
        {CTLCOLOR_BTN, off_list, black, grey, grey_brush, "the type decides, not the control"},
        {CTLCOLOR_DLG, dialog, black, grey, grey_brush, "dialog"},
        {CTLCOLOR_SCROLLBAR, effect, black, grey, grey_brush, "scroll bar"},
        {CTLCOLOR_STATIC, effect, black, grey, grey_brush, "static"},
        {7, effect, black, grey, grey_brush, "a type beyond the list"},
        {-1, effect, black, grey, grey_brush, "a negative type"},
    };
    const HDC dc = CreateCompatibleDC(0);
    const DWORD objects = Win16TestLiveGdiObjects();
    const DWORD blocks = Win16TestLiveBlocks();
    for (const auto &c : cases) {
        // Colours that no case expects are set first, so a handler that forgets either the text or
        // the background colour fails instead of passing on the previous case's values.
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkColor(dc, RGB(4, 5, 6));
        // The control goes into the low word and the type into the high word. The cast keeps a
        // type of -1 to 16 bits, 0xFFFF, so it does not spill into other bits.
        const LONG lParam = MAKELONG(c.control, static_cast<WORD>(c.type));
        // The same message takes three routes: the framework's defaults, the effect's procedure,
        // and the dialog manager. Equal brushes show that the procedure passes it on and that the
        // manager hands the brush back as the result.
        EXPECT_EQ(m_defaults(dialog, WM_CTLCOLOR, dc, lParam, 0), static_cast<int16_t>(c.brush)) << c.label;
        EXPECT_EQ(GetTextColor(dc), c.text) << c.label;
        EXPECT_EQ(GetBkColor(dc), c.background) << c.label;
        EXPECT_EQ(m_dialog_proc(dialog, WM_CTLCOLOR, dc, lParam), static_cast<int16_t>(c.brush)) << c.label;
        EXPECT_EQ(SendMessage(dialog, WM_CTLCOLOR, dc, lParam), c.brush) << c.label << ", through the dialog manager";
    }
    // The brushes handed out are stock objects, which need no freeing, so the count of drawing
    // objects must not grow as controls are repainted.
    EXPECT_EQ(Win16TestLiveGdiObjects(), objects) << "no drawing object made";
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    DeleteDC(dc);
}

TEST_F(Dialog, TheClassBackgroundDecidesTheColourOfButtonsAndStatics)
{
    const HWND dialog = open();
    const HWND effect = button(dialog);
    const HBRUSH solid = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    const HBRUSH deleted = CreateSolidBrush(RGB(1, 1, 1));
    DeleteObject(deleted);
    const HDC dc = CreateCompatibleDC(0);
    const HDC other_dc = CreateCompatibleDC(0);
    const HGDIOBJ white = GetStockObject(WHITE_BRUSH);
    // A class background is either a system colour index plus one or a brush handle. Indexes end
    // at COLOR_BTNHIGHLIGHT, 20, so 21 is the last colour value and 22 already counts as a brush.
    // In signed 16 bits, 0x9000 less one is still negative, while 0x8000 less one wraps to 0x7FFF,
    // a large positive number, which fits the split shown by the last two rows.
    const struct {
        WORD background;
        COLORREF colour;
        WORD brush;
        const char *label;
    } cases[] = {
        {COLOR_BTNSHADOW + 1, RGB(128, 128, 128), GetStockObject(DKGRAY_BRUSH), "button shadow"},
        {COLOR_WINDOWFRAME + 1, RGB(0, 0, 0), GetStockObject(BLACK_BRUSH), "window frame"},
        {COLOR_BTNFACE + 1, RGB(192, 192, 192), GetStockObject(LTGRAY_BRUSH), "button face"},
        {COLOR_BTNHIGHLIGHT + 1, RGB(255, 255, 255), white, "button highlight"},
        {COLOR_GRAYTEXT + 1, RGB(128, 128, 128), white, "grey text: 17 to 20 take white"},
        {COLOR_SCROLLBAR + 1, RGB(192, 192, 192), white, "scroll bar: any other colour takes white"},
        {COLOR_WINDOW + 1, RGB(255, 255, 255), white, "window"},
        {0, RGB(255, 255, 255), white, "none: the window colour"},
        {solid, RGB(0x12, 0x34, 0x56), solid, "a solid brush: its own colour"},
        {deleted, RGB(192, 192, 192), deleted, "a brush that cannot be read: button face"},
        {other_dc, RGB(192, 192, 192), other_dc, "a handle that is no brush"},
        {22, RGB(192, 192, 192), 22, "the first brush value"},
        {0x8000, RGB(192, 192, 192), 0x8000, "the last brush value"},
        {0x9000, 0, white, "above 0x8000: a negative system colour"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        // A class name can be registered once at a time and a background belongs to the class, so
        // each case gets a name of its own.
        const std::string name = "background" + std::to_string(i);
        HostClass window_class(ClassOptions(name).with_background(c.background));
        // Declared after the class, so it is destroyed before it at the end of the round; a class
        // still in use could not be unregistered.
        fxtest::OwnedWindow window(CreateWindow(name.c_str(), "", WS_CHILD, 0, 0, 1, 1, m_frame, 9, 0));
        SetBkColor(dc, RGB(4, 5, 6));
        // The window receiving the message supplies the background. The control named in lParam is
        // the same button throughout, so it cannot be what changes the result.
        EXPECT_EQ(m_defaults(window, WM_CTLCOLOR, dc, MAKELONG(effect, CTLCOLOR_BTN), 0), static_cast<int16_t>(c.brush))
            << c.label;
        EXPECT_EQ(GetBkColor(dc), c.colour) << c.label;
        EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0)) << c.label;
    }
    // Kept alive through the loop because its handle serves as a background that is valid but not
    // a brush.
    DeleteDC(other_dc);
    DeleteDC(dc);
    DeleteObject(solid);
}

TEST_F(Dialog, OtherMessagesAreAnsweredByTheDefaults)
{
    const HWND dialog = open();
    // These messages carry zero parameters, so the results depend on the number alone. The
    // procedure and the defaults must agree on each row, which shows that the procedure adds
    // nothing of its own here.
    const struct {
        uint16_t message;
        int16_t result;
        const char *label;
    } cases[] = {
        {WM_ERASEBKGND, 1, "erase: handled, nothing drawn"},
        {WM_DRAWITEM, 1, "draw item: the effect's hook"},
        {WM_MEASUREITEM, 1, "measure item: the effect's hook"},
        {WM_INITDIALOG, 0, "init dialog: the focus is not moved"},
        {WM_USER, 0, "the second-open message"},
        {WM_DESTROY, 0, "destroy"},
        {0x002D, 0, "the first number above 44"},
        {0, 0, "message 0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(m_dialog_proc(dialog, c.message, 0, 0), c.result) << c.label;
        EXPECT_EQ(m_defaults(dialog, c.message, 0, 0, 0), c.result) << c.label;
    }
    // This is where the two differ: the defaults answer 0 to a command and leave it alone, while
    // the effect's procedure answers 1.
    EXPECT_EQ(m_defaults(dialog, WM_COMMAND, kEffectId, 0, 0), 0) << "commands are the effect's own";
    // Handled by the procedure, so the dialog manager's own erase (which
    // answers 1) does not run; its answer is the message result.
    EXPECT_EQ(SendMessage(dialog, WM_ERASEBKGND, 0, 0), 0);
}

} // namespace
