// test_dialog_session.cpp: the host library's dialog session in process, as
// a front end meets it: the host window and the dialog the plug-in opens in
// it, the control list with places, texts and colours, a press that opens
// the plug-in's box through the front end's handler, the settings block, a
// refusal, and nothing of any of it left once the session goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostkit/dialog_session.h"
#include "hostkit_test_support.h"

namespace hostkittest {
namespace {

using hostkit::DialogSession;

class Session : public WithPlugin {};

TEST_F(Session, ListsTheDialogAndPassesItsBoxToTheFrontEnd)
{
    std::vector<hostkit::MessageBox> boxes;
    auto opened = DialogSession::open(*m_plugin, {"testhostframe", "test host", 500, 400},
                                      [&boxes](const hostkit::MessageBox &box) {
                                          boxes.push_back(box);
                                          return INT16{IDOK};
                                      });
    ASSERT_TRUE(opened) << opened.error().message;
    DialogSession &session = *opened.value();
    Win16WindowDesc host{};
    ASSERT_TRUE(Win16GetWindowDesc(session.host_window(), &host));
    EXPECT_STREQ(host.text, "test host");
    EXPECT_EQ(host.width, 500);

    const hostkit::DialogControl &dialog = session.dialog();
    EXPECT_EQ(dialog.parent, session.host_window());
    EXPECT_EQ(dialog.colour_type, CTLCOLOR_DLG);
    EXPECT_EQ(dialog.brush_colour, 0xC0C0C0u);
    ASSERT_EQ(session.controls().size(), 1u);
    const hostkit::DialogControl &button = session.controls()[0];
    EXPECT_EQ(button.id, 30000);
    EXPECT_EQ(button.class_name, "button");
    EXPECT_EQ(button.text, "Polar To Rectangular");
    EXPECT_EQ(button.x, 20);
    EXPECT_EQ(button.y, 8);
    EXPECT_EQ(button.width, 120);
    EXPECT_EQ(button.height, 23);
    EXPECT_TRUE(button.visible);
    EXPECT_EQ(button.colour_type, CTLCOLOR_BTN);
    EXPECT_EQ(button.text_colour, 0x000000u);

    const std::optional<Win16CursorDesc> cursor = hostkit::cursor_over(button.window);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->resource_id, 30000);

    Win16PressControl(button.window);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Polar To Rectangular");
    EXPECT_EQ(boxes[0].flags, 0x2040u);
    EXPECT_FALSE(boxes[0].text.empty());

    const std::vector<uint8_t> settings = session.take_settings();
    EXPECT_FALSE(settings.empty());
    EXPECT_TRUE(session.close());
    EXPECT_TRUE(session.close()) << "a second close does nothing";
}

// A platform that cannot register the host window's class gives a run
// failure and leaves nothing behind; the next open works.
TEST_F(Session, RefusalsLeaveNothingBehind)
{
    Win16TestFailRegisterClass(0, 1);
    auto refused = DialogSession::open(*m_plugin, {"testhostframe", "test host"}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().exit_code, hostkit::kExitFailure);
    EXPECT_EQ(refused.error().message, "cannot make the host window");
    Win16TestClearFaults();

    auto again = DialogSession::open(*m_plugin, {"testhostframe", "test host"}, {});
    ASSERT_TRUE(again) << again.error().message;
}

} // namespace
} // namespace hostkittest
