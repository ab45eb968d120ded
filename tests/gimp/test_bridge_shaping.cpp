// test_bridge_shaping.cpp: the bridge's shaping settings without GIMP: what
// Repeat keeps gives the same settings back, the request is hostkit's for
// the same options, and a bad value is refused naming its option.
#include <gtest/gtest.h>

#include "shaping.h"

namespace fxgimptest {
namespace {

using fxgimp::ShapeSettings;

TEST(BridgeShaping, KeptSettingsComeBackAndAskWhatFxhostsOptionsAsk)
{
    // A filter counts as sized even without a size: "nearest" alone expects sized with 0 columns
    // and 0 rows, while a start of 22.5 with anticlockwise expects any but not sized.
    struct {
        ShapeSettings settings;
        int32_t columns, rows;
        bool sized, any;
    } const kCases[] = {
        {{}, 0, 0, false, false},
        {{.size = "720x256", .filter = "lanczos"}, 720, 256, true, true},
        {{.filter = "nearest"}, 0, 0, true, true},
        {{.start = 22.5, .anticlockwise = true}, 0, 0, false, true},
        {{.size = "90x20", .start = 270, .rim_first = true, .inner = 3}, 90, 20, true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.settings.text());
        // The round trip covers the default settings and a fractional start too, so the text form
        // must carry 22.5 unrounded.
        EXPECT_EQ(ShapeSettings::from_text(c.settings.text()), c.settings);
        hostkit::Result<hostkit::ShapeRequest> request = c.settings.request();
        // Stops the whole test at a failed request, since the lines below read through its value.
        ASSERT_TRUE(request.ok()) << request.error().message;
        EXPECT_EQ(request->columns, c.columns);
        EXPECT_EQ(request->rows, c.rows);
        EXPECT_EQ(request->sized(), c.sized);
        EXPECT_EQ(request->any(), c.any);
        EXPECT_EQ(request->anticlockwise, c.settings.anticlockwise);
        EXPECT_EQ(request->rim_first, c.settings.rim_first);
        EXPECT_EQ(request->inner, c.settings.inner);
        // A start of 0 must leave the optional empty; 22.5 and 270 must fill it.
        EXPECT_EQ(request->start_degrees.has_value(), c.settings.start != 0);
    }
}

TEST(BridgeShaping, BadValuesAreRefusedNamingTheOption)
{
    // Each case spoils one field and leaves the rest at their defaults, so the refusal can come
    // from that option alone.
    struct {
        ShapeSettings settings;
        const char *option;
    } const kCases[] = {
        {{.size = "0x5"}, "--size"},
        {{.size = "720"}, "--size"},
        {{.filter = "bilinear"}, "--filter"},
        {{.inner = -3}, "--inner"},
    };
    for (const auto &c : kCases) {
        hostkit::Result<hostkit::ShapeRequest> request = c.settings.request();
        ASSERT_FALSE(request.ok()) << c.option;
        // Looks for the option's name only, so the message may be reworded around it.
        EXPECT_NE(request.error().message.find(c.option), std::string::npos) << request.error().message;
    }
}

} // namespace
} // namespace fxgimptest
