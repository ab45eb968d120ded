// The rect2pol plug-in loaded side by side with pol2rect in one process:
// two modules, each with its own name, texts, dialog and framework state,
// the same interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fxrecords.hpp"
#include "plugin_fixture.h"
#include "window_test_support.h"

namespace {

using fxtest::Block;
using win16::FarPtr;

using QueryFn = int16_t(int16_t, FarPtr, FarPtr);
using GetParmsFn = FarPtr();
using ParmsFn = int16_t(FarPtr);

const char kText[] = "The Rectangular to Polar effect converts a rectangular image to polar coordinates.";
const char kPol2rectText[] = "The Polar to Rectangular effect converts a polar image to rectangular coordinates.";

// rect2pol, and pol2rect loaded beside it.
class SideBySide : public fxtest::PluginTest {
protected:
    SideBySide() : fxtest::PluginTest(R2P_PLUGIN_PATH) {}

    // The base fixture is set up first with the plug-in path given to the constructor; pol2rect is
    // then loaded next to it. LoadLibrary reports failure as a value below 32, so that bound
    // separates a module handle from an error code.
    void SetUp() override
    {
        PluginTest::SetUp();
        m_pol2rect = LoadLibrary(FX_PLUGIN_PATH);
        ASSERT_GE(m_pol2rect, 32) << Win16LoadError();
    }
    // GoogleTest runs this even when SetUp failed, so m_pol2rect may still be 0 or hold an error
    // code; only a real handle is freed.
    void TearDown() override
    {
        if (m_pol2rect >= 32)
            FreeLibrary(m_pol2rect);
        PluginTest::TearDown();
    }
    // The pol2rect counterpart of the fixture's entry(). A missing export is recorded as a
    // non-fatal failure naming it, and null is returned.
    template <class Fn> Fn *pol2rect_entry(const char *name)
    {
        Fn *fn = win16::proc_target<Fn>(GetProcAddress(m_pol2rect, name));
        EXPECT_NE(fn, nullptr) << "pol2rect export " << name;
        return fn;
    }

    HINSTANCE m_pol2rect = 0;
};

TEST_F(SideBySide, TwoModulesOfOneInterface)
{
    // Must hold before anything else is compared: with one shared handle, every equality below
    // would compare a module with itself.
    ASSERT_NE(m_instance, m_pol2rect);
    EXPECT_STREQ(Win16ModuleName(m_instance), "FXR2P");
    EXPECT_STREQ(Win16ModuleName(m_pol2rect), "FX");
    EXPECT_STREQ(Win16ModuleDescription(m_instance), "rect2pol: Rectangular To Polar");
    EXPECT_STREQ(Win16ModuleDescription(m_pol2rect), "pol2rect: Polar To Rectangular");

    // The same 18 exports: ordinals, names, name tables and signatures.
    WORD count = 0, pol2rect_count = 0;
    const Win16Export *exports = Win16ModuleExports(m_instance, &count);
    const Win16Export *pol2rect_exports = Win16ModuleExports(m_pol2rect, &pol2rect_count);
    // Both counts are fatal checks because the loop indexes both arrays with the one count.
    ASSERT_EQ(count, 18);
    ASSERT_EQ(pol2rect_count, 18);
    for (WORD i = 0; i < count; ++i) {
        EXPECT_EQ(exports[i].ordinal, pol2rect_exports[i].ordinal) << i;
        EXPECT_STREQ(exports[i].name, pol2rect_exports[i].name) << i;
        EXPECT_EQ(exports[i].resident, pol2rect_exports[i].resident) << i;
        EXPECT_STREQ(exports[i].signature, pol2rect_exports[i].signature) << i;
        EXPECT_NE(exports[i].native, pol2rect_exports[i].native) << "each module its own code, export " << i;
    }

    // The framework's answers, each module's own.
    for (int16_t code : {0, 1, 2, 3, -1}) {
        // Both reply blocks start with the same filler, so bytes that neither module writes still
        // compare equal, while a byte written by only one of them shows up as a difference.
        Block reply(4, 0xEE), pol2rect_reply(4, 0xEE);
        EXPECT_EQ(entry<QueryFn>("_FXQUERY")(code, FarPtr{}, reply.far()),
                  pol2rect_entry<QueryFn>("_FXQUERY")(code, FarPtr{}, pol2rect_reply.far()))
            << code;
        EXPECT_EQ(std::memcmp(reply.bytes_ptr(), pol2rect_reply.bytes_ptr(), 4), 0) << code;
    }
    const FarPtr settings = entry<GetParmsFn>("_FXGETPARMS")();
    ASSERT_NE(win16::resolve(settings, 1), nullptr);
    EXPECT_EQ(*win16::resolve(settings, 1), 0);
    // GlobalHandle returns the handle in the low word and the selector in the high word. The test
    // owns the block that _FXGETPARMS returned, so it unlocks and frees it after checking its
    // size.
    const HGLOBAL settings_handle = LOWORD(GlobalHandle(settings.selector()));
    EXPECT_EQ(GlobalSize(settings_handle), 16u);
    GlobalUnlock(settings_handle);
    GlobalFree(settings_handle);
    Block parms(fxrec::parms::size);
    // A scratch block as an earlier run might have left it. It is allocated before the live blocks
    // are counted, so _FXBEGINEFFECT freeing it shows as exactly one block fewer, provided the
    // call leaves no new block behind.
    const HGLOBAL leftover_handle = GlobalAlloc(GMEM_MOVEABLE, 112);
    win16::store(parms.bytes_ptr(), fxrec::parms::lpScratch, FarPtr{GlobalLock(leftover_handle)});
    const DWORD blocks = Win16TestLiveBlocks();
    EXPECT_EQ(entry<ParmsFn>("_FXBEGINEFFECT")(parms.far()), 1);
    EXPECT_TRUE(win16::load(parms.bytes_ptr(), fxrec::parms::lpScratch).is_null()) << "a leftover block is freed";
    EXPECT_EQ(Win16TestLiveBlocks(), blocks - 1);
    EXPECT_EQ(entry<ParmsFn>("_FXENDEFFECT")(parms.far()), 1);
}

// Both dialogs open at once in two host windows: each shows its own button
// and its own box, from its own resources.
TEST_F(SideBySide, EachDialogShowsItsOwnTexts)
{
    // What one module's dialog needs from opening to closing. The parameter block is held here
    // because the same block goes to _FXBEGINPARMS and later to _FXENDPARMS.
    struct Open {
        HINSTANCE instance;
        const char *button, *text;
        HWND frame = 0;
        std::unique_ptr<Block> ui;
    };
    Open opened[2] = {{m_instance, "Rectangular To Polar", kText, 0, nullptr},
                      {m_pol2rect, "Polar To Rectangular", kPol2rectText, 0, nullptr}};
    // Registered before the first CreateWindow that names it, and in scope until both frames are
    // destroyed.
    fxtest::HostClass frame_class(fxtest::ClassOptions("hostframe").with_cursor(LoadCursor(0, IDC_ARROW)));
    for (Open &o : opened) {
        o.frame = CreateWindow("hostframe", "host", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0);
        o.ui = std::make_unique<Block>(FXUIPARMS_SIZE, 0);
        win16::store(o.ui->bytes_ptr(), fxrec::uiparms::hwndParent, o.frame);
        auto *begin = win16::proc_target<ParmsFn>(GetProcAddress(o.instance, "_FXBEGINPARMS"));
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(begin(o.ui->far()), 1) << o.button;
    }
    // A separate loop, so that both dialogs are already open when the first is examined; a text or
    // resource shared between the modules would show here.
    for (Open &o : opened) {
        // The host frame is created without controls of its own, so its first child is the dialog
        // that _FXBEGINPARMS put there.
        const HWND dialog = GetWindow(o.frame, GW_CHILD);
        const HWND button = GetDlgItem(dialog, 30000);
        ASSERT_NE(button, 0) << o.button;
        Win16WindowDesc desc{};
        ASSERT_EQ(Win16GetWindowDesc(button, &desc), 1);
        EXPECT_STREQ(desc.text, o.button);
        ASSERT_EQ(Win16GetWindowDesc(dialog, &desc), 1);
        EXPECT_EQ(desc.instance, o.instance);
        // A fresh recorder for each dialog, so the count of one box belongs to this button press
        // alone.
        fxtest::BoxRecorder boxes;
        EXPECT_EQ(Win16PressControl(button), 1);
        ASSERT_EQ(boxes.boxes.size(), 1u) << o.button;
        EXPECT_EQ(boxes.boxes[0].caption, o.button);
        EXPECT_EQ(boxes.boxes[0].text, o.text);
        EXPECT_EQ(boxes.boxes[0].flags, 0x2040u);
    }
    // _FXENDPARMS comes first, while the frame window and the parameter block still exist; only
    // then are they destroyed.
    for (Open &o : opened) {
        auto *end = win16::proc_target<ParmsFn>(GetProcAddress(o.instance, "_FXENDPARMS"));
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end(o.ui->far()), 1) << o.button;
        DestroyWindow(o.frame);
        o.ui.reset();
    }
    SetFocus(0);
    SetCursor(0);
}

} // namespace
