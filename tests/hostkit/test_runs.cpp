// test_runs.cpp: the host library's effect runs in process, with the faults
// a shipped front end cannot be asked for: frames planned into a small
// address space give the same pixels as resident ones, a swap disk that
// fills up once the frames are built stops the run at its next report, and
// a callback that says stop cancels it; the canvas past the image's edges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "hostkit/canvas.h"
#include "hostkit/line_plan.h"
#include "hostkit/run.h"
#include "hostkit_test_support.h"

namespace hostkittest {
namespace {

using hostkit::Frame;
using hostkit::FrameLayout;
using hostkit::Outcome;
using hostkit::Plane;

uint8_t pattern(int16_t y, int32_t i) { return static_cast<uint8_t>(y * 7 + i * 13 + 1); }

// A plane of `layout` (line_buffers as given for each frame), the source
// holding the pattern, the destination zero.
Plane make_plane(FrameLayout layout, int32_t source_lines, int32_t destination_lines)
{
    Plane plane;
    layout.line_buffers = source_lines;
    const size_t bytes = hostkit::line_bytes(layout.pixel_type, layout.width);
    auto source = Frame::create(layout, [bytes](int16_t y, uint8_t *line) {
        for (size_t i = 0; i < bytes; ++i)
            line[i] = pattern(y, static_cast<int32_t>(i));
        return true;
    });
    layout.line_buffers = destination_lines;
    auto destination = Frame::create_filled(layout, 0);
    EXPECT_TRUE(source && destination);
    if (source && destination)
        plane = {std::move(source).value(), std::move(destination).value()};
    return plane;
}

class HostRuns : public WithPlugin {
protected:
    hostkit::Result<hostkit::RunReport> run(std::vector<Plane> &planes, const hostkit::Rectangle &rect,
                                            const hostkit::ProgressCallback &progress = {})
    {
        return hostkit::run_planes(*m_plugin, planes, rect, hostkit::Colour{}, progress);
    }
};

// 600 x 400 RGB takes about 21 selectors of 64 KiB a frame, 32 kept for the
// run itself: the rule pages the destination first, then both, and refuses
// what does not fit with one line; every plan gives the resident pixels.
TEST_F(HostRuns, FramesPlannedIntoASmallAddressSpaceGiveTheSamePixels)
{
    FrameLayout layout{.pixel_type = FXPIXEL_RGB, .width = 600, .height = 400};
    const hostkit::Rectangle rect{0, 0, 599, 399};
    std::vector<Plane> resident;
    resident.push_back(make_plane(layout, 0, 0));
    ASSERT_TRUE(resident[0].source);
    hostkit::Result<hostkit::RunReport> ran = run(resident, rect);
    ASSERT_TRUE(ran) << ran.error().message;
    const std::vector<uint8_t> expected = frame_checks::read_all(*resident[0].destination);
    resident.clear();

    struct Case {
        uint32_t selectors;
        hostkit::Paging paging;
        const char *note; // the start of describe()
    };
    const Case cases[] = {
        {8190, hostkit::Paging::AsAsked, ""},
        {70, hostkit::Paging::DestinationPaged,
         "the frames do not fit the platform's 512 MiB address space together: the source stays in memory and the "
         "destination is paged"},
        {55, hostkit::Paging::BothPaged,
         "the frames do not fit the platform's 512 MiB address space together: both are paged"},
    };
    for (const Case &c : cases) {
        hostkit::Result<hostkit::LinePlan> plan = hostkit::plan_lines({layout}, c.selectors);
        ASSERT_TRUE(plan) << c.selectors << ": " << plan.error().message;
        EXPECT_EQ(plan->paging, c.paging) << c.selectors;
        EXPECT_EQ(plan->describe(400).rfind(c.note, 0), 0u) << c.selectors << ": " << plan->describe(400);
        std::vector<Plane> planes;
        planes.push_back(make_plane(layout, plan->source_lines[0], plan->destination_lines[0]));
        ASSERT_TRUE(planes[0].source) << c.selectors;
        hostkit::Result<hostkit::RunReport> paged = run(planes, rect);
        ASSERT_TRUE(paged) << c.selectors << ": " << paged.error().message;
        EXPECT_EQ(paged->outcome, Outcome::Done) << c.selectors;
        EXPECT_EQ(frame_checks::read_all(*planes[0].destination), expected) << c.selectors;
        EXPECT_EQ(frame_checks::check_invariants(*planes[0].source), std::nullopt) << c.selectors;
    }
    hostkit::Result<hostkit::LinePlan> none = hostkit::plan_lines({layout}, 40);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().exit_code, hostkit::kExitFailure);
    EXPECT_EQ(none.error().message.rfind("the frames do not fit the platform's address space", 0), 0u);
}

// A destination that stores only the effect's rows (the others skipped,
// taken from the source afterwards, as fxhost does with a small rectangle)
// gives the pixels of one that holds the whole image, and pages nothing.
TEST_F(HostRuns, ADestinationOfTheEffectsRowsGivesTheSamePixels)
{
    struct Case {
        int16_t type;
        hostkit::Rectangle rect;
        const char *label;
    };
    const Case cases[] = {
        {FXPIXEL_RGB, {40, 30, 139, 89}, "RGB, a rectangle inside"},
        {FXPIXEL_BILEVEL, {3, 0, 60, 44}, "bilevel, from the first row (a pending span at the end)"},
        {FXPIXEL_GREY, {0, 99, 199, 119}, "grey, to the last row"},
    };
    for (const Case &c : cases) {
        const FrameLayout layout{.pixel_type = c.type, .width = 200, .height = 120};
        const size_t bytes = hostkit::line_bytes(c.type, layout.width);
        std::vector<uint8_t> row(bytes);
        const auto fill = [&](int16_t y) {
            for (size_t i = 0; i < bytes; ++i)
                row[i] = pattern(y, static_cast<int32_t>(i));
        };
        std::vector<Plane> whole(1), rows_only(1);
        whole[0] = make_plane(layout, 0, 0);
        rows_only[0] = make_plane(layout, 0, 0);
        FrameLayout kept = layout;
        kept.line_buffers = static_cast<int32_t>(c.rect.height());
        auto whole_destination = Frame::begin(layout);
        auto kept_destination = Frame::begin(kept);
        ASSERT_TRUE(whole_destination && kept_destination) << c.label;
        for (int16_t y = 0; y < layout.height; ++y) {
            fill(y);
            ASSERT_TRUE(whole_destination.value()->append_row(row.data())) << c.label;
            const bool inside = y >= c.rect.top && y <= c.rect.bottom;
            ASSERT_TRUE(inside ? kept_destination.value()->append_row(row.data())
                               : kept_destination.value()->skip_row())
                << c.label;
        }
        whole[0].destination = std::move(whole_destination).value();
        rows_only[0].destination = std::move(kept_destination).value();
        hostkit::Result<hostkit::RunReport> ran = run(whole, c.rect);
        ASSERT_TRUE(ran) << c.label << ": " << ran.error().message;
        hostkit::Result<hostkit::RunReport> ran_kept = run(rows_only, c.rect);
        ASSERT_TRUE(ran_kept) << c.label << ": " << ran_kept.error().message;
        EXPECT_EQ(ran_kept->outcome, Outcome::Done) << c.label;
        EXPECT_EQ(ran_kept->lines_in + ran_kept->lines_out, 0u) << c.label;
        EXPECT_EQ(frame_checks::check_invariants(*rows_only[0].destination), std::nullopt) << c.label;
        std::vector<uint8_t> expected(bytes), got(bytes);
        for (int16_t y = 0; y < layout.height; ++y) {
            ASSERT_TRUE(whole[0].destination->read_row(y, expected.data())) << c.label;
            Frame &from = rows_only[0].destination->skipped(y) ? *rows_only[0].source : *rows_only[0].destination;
            ASSERT_TRUE(from.read_row(y, got.data())) << c.label;
            EXPECT_EQ(got, expected) << c.label << ", row " << y;
        }
    }
}

// Once a line cannot be paged (a beep), the next report stops the run: the
// result is lost anyway. The swap disks fill up once the frames are built.
TEST_F(HostRuns, APagingFailureStopsTheRun)
{
    FrameLayout layout{.pixel_type = FXPIXEL_RGB, .width = 300, .height = 300};
    std::vector<Plane> planes;
    planes.push_back(make_plane(layout, 4, 4));
    ASSERT_TRUE(planes[0].source);
    Win16TestSetWriteLimit(planes[0].source->swap_file(), 0);
    Win16TestSetWriteLimit(planes[0].destination->swap_file(), 0);
    int reports = 0;
    hostkit::Result<hostkit::RunReport> ran = run(planes, {0, 0, 299, 299}, [&](const hostkit::RunProgress &) {
        ++reports;
        return true;
    });
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->outcome, Outcome::PagingFailed);
    EXPECT_GT(ran->beeps, 0u);
    EXPECT_LT(ran->rows_reported, 20);
    EXPECT_LT(reports, 20);
}

// The callback's "stop" reaches the plug-in at once; with two planes the
// second never runs. The reports name the plane and count its rows.
TEST_F(HostRuns, TheCallbackCancelsAndCountsEachPlane)
{
    FrameLayout layout{.pixel_type = FXPIXEL_GREY, .width = 40, .height = 30};
    std::vector<Plane> planes;
    planes.push_back(make_plane(layout, 0, 0));
    planes.push_back(make_plane(layout, 0, 0));
    std::vector<hostkit::RunProgress> seen;
    hostkit::Result<hostkit::RunReport> ran = run(planes, {0, 0, 39, 29}, [&](const hostkit::RunProgress &report) {
        seen.push_back(report);
        return true;
    });
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->outcome, Outcome::Done);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().plane, 0u);
    EXPECT_EQ(seen.back().plane, 1u);
    EXPECT_EQ(seen.back().planes, 2u);

    seen.clear();
    ran = run(planes, {0, 0, 39, 29}, [&](const hostkit::RunProgress &report) {
        seen.push_back(report);
        return report.position < 5;
    });
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->outcome, Outcome::Cancelled);
    EXPECT_EQ(ran->plane, 0u);
    EXPECT_EQ(ran->rows_reported, 5);
    EXPECT_EQ(seen.back().plane, 0u);
}

// A rectangle past the image's edges: the canvas is the union, the image
// placed inside it, the background and transparency filled around it.
TEST(Canvas, PlacesTheImageAndFillsAroundIt)
{
    hostkit::Result<hostkit::Canvas> canvas = hostkit::place({-2, 1, 3, 4}, 4, 3, hostkit::Crop::No);
    ASSERT_TRUE(canvas) << canvas.error().message;
    EXPECT_EQ(canvas->width, 6);
    EXPECT_EQ(canvas->height, 5);
    EXPECT_EQ(canvas->image_x, 2);
    EXPECT_EQ(canvas->image_y, 0);
    EXPECT_EQ(canvas->effect.text(), "0,1,5,4");
    EXPECT_EQ(canvas->output.text(), "2,0,5,2");
    EXPECT_EQ(hostkit::place({-2, 1, 3, 4}, 4, 3, hostkit::Crop::Yes)->output.text(), "0,1,5,4");
    EXPECT_FALSE(hostkit::place({4, 0, 9, 2}, 4, 3, hostkit::Crop::No));
    EXPECT_FALSE(hostkit::place({2, 2, 1, 2}, 4, 3, hostkit::Crop::No));

    const hostkit::Colour red{{0xFF, 0x00, 0x00}};
    hostkit::CanvasRows rgb(canvas.value(), FXPIXEL_RGB, {}, red, false);
    const uint8_t image_row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t *row = rgb.place(image_row);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 18),
              (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    uint8_t taken[6] = {};
    rgb.take(row, 3, 2, taken);
    EXPECT_EQ(std::vector<uint8_t>(taken, taken + 6), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));
    hostkit::CanvasRows alpha(canvas.value(), FXPIXEL_RGB, {}, red, true);
    EXPECT_EQ(std::vector<uint8_t>(alpha.fill_row(), alpha.fill_row() + 6), std::vector<uint8_t>(6, 0));

    struct {
        int16_t type;
        std::vector<uint8_t> palette;
        std::vector<uint8_t> expected;
    } const kPixels[] = {
        {FXPIXEL_RGB, {}, {0xFF, 0x00, 0x00}},
        {FXPIXEL_CMYK, {}, {0x00, 0xFF, 0xFF, 0x00}},
        {FXPIXEL_GREY, {}, {0x7F}},
        {FXPIXEL_BILEVEL, {}, {0}},
        {FXPIXEL_INDEXED, {0, 0, 0, 0xF0, 0x10, 0x00, 0xF0, 0x10, 0x00}, {1}},
    };
    for (const auto &c : kPixels)
        EXPECT_EQ(hostkit::background_pixel(c.type, c.palette, red), c.expected) << c.type;
}

} // namespace
} // namespace hostkittest
