// The dialog framework's calls of the effect's hooks, linked in and given a
// table of recording hooks as a plug-in's start-up hands over its own: the
// begin hook runs before the framework and can stop the opening, the end
// hook runs after the framework has closed, the item hooks get the dialog
// and the message's lParam, and without a table every hook is a default.
#include <gtest/gtest.h>

#include "dialog.h"
#include "fxrecords.hpp"
#include "window_test_support.h"

namespace {

using fx::FarPtr;
using fxtest::Block;

struct Seen {
    int begin = 0, end = 0, measure = 0, draw = 0;
    int16_t begin_answer = 1;
    FarPtr ui;
    FarPtr parms_block_at_end{0xDEADBEEF};
    uint16_t dialog = 0;
    FarPtr item;
};
Seen g_seen;

int16_t begin_hook(FarPtr ui)
{
    ++g_seen.begin;
    g_seen.ui = ui;
    return g_seen.begin_answer;
}
void end_hook(FarPtr ui)
{
    ++g_seen.end;
    g_seen.parms_block_at_end = win16::load(win16::resolve(ui, FXUIPARMS_SIZE), fxrec::uiparms::lpParmsBlock);
}
void measure_hook(uint16_t dialog, FarPtr item)
{
    ++g_seen.measure;
    g_seen.dialog = dialog;
    g_seen.item = item;
}
void draw_hook(uint16_t dialog, FarPtr item)
{
    ++g_seen.draw;
    g_seen.dialog = dialog;
    g_seen.item = item;
}
const fx::FxEffectHooks kRecording = {&begin_hook, &end_hook, &measure_hook, &draw_hook};

class HookTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        fx::FXDIALOG_SETHOOKS(&kRecording);
    }
    void TearDown() override
    {
        fx::FXDIALOG_SETHOOKS(nullptr);
        fxtest::expect_same_counts(m_before, fxtest::PlatformCounts{});
    }
    fxtest::PlatformCounts m_before;
};

TEST_F(HookTable, BeginHookAnswering0StopsTheOpeningAfterTheBlockIsCleared)
{
    Block ui(FXUIPARMS_SIZE, 0xCC);
    g_seen.begin_answer = 0;
    EXPECT_EQ(fx::FXDIALOG_BEGINPARMS(ui.far()), 0);
    EXPECT_EQ(g_seen.begin, 1);
    EXPECT_EQ(g_seen.ui, ui.far());
    EXPECT_TRUE(win16::load(ui.bytes_ptr(), fxrec::uiparms::lpParmsBlock).is_null());
    EXPECT_EQ(fx::hFxDialog, 0);
}

TEST_F(HookTable, EndHookRunsAfterTheFrameworkFreedTheBlock)
{
    Block ui(FXUIPARMS_SIZE, 0);
    win16::store(ui.bytes_ptr(), fxrec::uiparms::lpParmsBlock, fx::FXMEMALLOC(16));
    EXPECT_EQ(fx::FXDIALOG_ENDPARMS(ui.far()), 1);
    EXPECT_EQ(g_seen.end, 1);
    EXPECT_TRUE(g_seen.parms_block_at_end.is_null()) << "the end hook ran before the framework had closed";
}

TEST_F(HookTable, ItemMessagesReachTheirHooksWithTheDialogAndLParam)
{
    EXPECT_EQ(fx::FXDIALOG_HANDLEDEFAULTS(0x1234, WM_DRAWITEM, 7, 0x56780010, 0), 1);
    EXPECT_EQ(g_seen.draw, 1);
    EXPECT_EQ(g_seen.dialog, 0x1234);
    EXPECT_EQ(g_seen.item, FarPtr{0x56780010});
    EXPECT_EQ(fx::FXDIALOG_HANDLEDEFAULTS(0x4321, WM_MEASUREITEM, 7, 0x12340020, 0), 1);
    EXPECT_EQ(g_seen.measure, 1);
    EXPECT_EQ(g_seen.dialog, 0x4321);
    EXPECT_EQ(g_seen.item, FarPtr{0x12340020});
}

TEST_F(HookTable, WithoutATableOrAMemberTheHooksAreDefaults)
{
    const fx::FxEffectHooks empty = {};
    for (const fx::FxEffectHooks *table : {static_cast<const fx::FxEffectHooks *>(nullptr), &empty}) {
        fx::FXDIALOG_SETHOOKS(table);
        Block ui(FXUIPARMS_SIZE, 0);
        EXPECT_EQ(fx::FXDIALOG_CALLBEGINHOOK(ui.far()), 1) << "the default begin hook goes on";
        EXPECT_EQ(fx::FXDIALOG_HANDLEDEFAULTS(0x1234, WM_DRAWITEM, 0, 0, 0), 1);
        EXPECT_EQ(fx::FXDIALOG_HANDLEDEFAULTS(0x1234, WM_MEASUREITEM, 0, 0, 0), 1);
        EXPECT_EQ(fx::FXDIALOG_ENDPARMS(ui.far()), 1);
    }
    EXPECT_EQ(g_seen.begin + g_seen.end + g_seen.measure + g_seen.draw, 0);
}

} // namespace
