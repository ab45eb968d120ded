// `fxhost dialog PLUGIN` end to end: the built fxhost runs as its own process
// on the built plug-in, and what it prints is checked line by line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <png.h>
#include <vector>

#include "fxhost_process.h"

namespace {

using fxtest::expect_in_order;
using fxtest::FxhostRun;
using fxtest::run_fxhost;

TEST(FxhostDialog, ShowsPressesAndClosesTheDialog)
{
    // By name: the plug-in beside fxhost in the build tree.
    const FxhostRun by_name = run_fxhost("dialog pol2rect");
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    const FxhostRun run = run_fxhost("dialog " FX_PLUGIN_PATH);
    // The outputs are compared from their first newline on, so the first line may differ between
    // the two ways of naming the plug-in, while what follows has to be equal.
    EXPECT_EQ(by_name.out.substr(by_name.out.find('\n')), run.out.substr(run.out.find('\n')))
        << "the same dialog by name and by path";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Entries that end in a newline also fix where the line ends; those without, such as the
    // colours, leave the rest of it open. Flags 0x2040 are MB_TASKMODAL 0x2000 plus
    // MB_ICONINFORMATION 0x40, as MB_OK is 0.
    const std::vector<std::string> expected = {
        "  dialog: class \"fxdialog\", at (0, 0), 159 x 211 pixels, style 0x54000040, visible\n",
        "  control 30000: class \"button\", at (20, 8), 120 x 23 pixels, style 0x50010000, visible, text \"Polar To "
        "Rectangular\"\n",
        "    colours: text #000000 on #C0C0C0",
        "  mouse over control 30000: cursor 30000 of the plug-in, hot spot (3, 28), 32 x 32\n",
        "      ...H............................\n",
        "  mouse over the dialog: cursor 32512 of the system",
        "    title \"Polar To Rectangular\"\n",
        "    text  \"The Polar to Rectangular effect converts a polar image to rectangular coordinates.\" (82 "
        "characters)\n",
        "    flags 0x2040 (MB_OK | MB_ICONINFORMATION | MB_TASKMODAL); answered OK\n",
        "  focus afterwards: back on the control\n",
        "closed: the dialog and its controls are gone\n",
    };
    expect_in_order(run.out, expected);
}

// A PNG read back as 0xRRGGBB pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Rows lie one after the other from the top, so with a width of 100 the pixel (5, 2) is
    // element 205. Bounds are not checked: x and y must lie inside the picture.
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Uses libpng's simplified calls in their fixed order: begin reads the header, the caller picks a
// format, finish decodes. The picture is written only after both have succeeded, and pixels are
// appended, so it must come in empty.
bool read_png(const std::string &path, Picture &picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Has to be set before PNG_IMAGE_SIZE, which works out the buffer from it: three bytes per
    // pixel, so 10 x 4 pixels take 120 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr))
        return false;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        picture.pixels.push_back(uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
    return true;
}

// The numbers after `label` in fxhost's "picture:" line: "(x, y)" or "W x H".
bool find_pair(const std::string &text, const std::string &label, int &a, int &b)
{
    // A missing label returns before a or b is written, so the caller's starting values stay.
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return false;
    const char *p = text.c_str() + at + label.size();
    // From " (12, 30)" this skips the blank and the bracket, then 12 is read, the comma and blank
    // are skipped and 30 is read.
    while (*p == ' ' || *p == '(')
        ++p;
    char *end = nullptr;
    a = static_cast<int>(std::strtol(p, &end, 10));
    // strtol leaves end at the start when it finds no digits, which tells a missing number from a
    // real 0.
    if (end == p)
        return false;
    p = end;
    while (*p == ' ' || *p == ',' || *p == 'x')
        ++p;
    b = static_cast<int>(std::strtol(p, &end, 10));
    return end != p;
}

// The picture is the platform's layout pixel for pixel: the dialog
// (159 x 211 at the host's client origin, its button 120 x 23 at (20, 8))
// in a frame, in the Windows 3.1 default colours, the effect cursor placed
// by its hot spot, and with --press the information box over it.
TEST(FxhostDialog, DrawsTheDialogItsCursorAndTheInformationBox)
{
    // The process id keeps test processes that run at the same time out of each other's pictures.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fxhost-dialog-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (bool press : {false, true}) {
        const std::string png = (dir / (press ? "press.png" : "dialog.png")).string();
        const FxhostRun run = run_fxhost("dialog " FX_PLUGIN_PATH " --png " + png + (press ? " --press" : ""));
        ASSERT_EQ(run.status, 0) << run.err;
        int width = 0, height = 0, dx = 0, dy = 0, hx = 0, hy = 0;
        ASSERT_TRUE(find_pair(run.out, png + ",", width, height)) << run.out;
        ASSERT_TRUE(find_pair(run.out, "the dialog at", dx, dy)) << run.out;
        ASSERT_TRUE(find_pair(run.out, "hot spot at", hx, hy)) << run.out;
        Picture picture;
        ASSERT_TRUE(read_png(png, picture)) << png;
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        if (!press) {
            // dx is the frame's thickness on the left and is expected again on the right and at
            // the bottom, while dy is the offset from the top. With dx 4 the width would be 4 +
            // 159 + 4 = 167.
            EXPECT_EQ(width, dx + 159 + dx) << "the frame fits the dialog's width";
            EXPECT_EQ(height, dy + 211 + dx) << "the frame fits the dialog's height";
        }
        const int bx = dx + 20, by = dy + 8; // the button's top left
        // The button covers columns 0 to 119, so bx + 118 is the last but one, and by + 11 is the
        // middle of its 23 rows. Taking the hot spot (3, 28) off (hx, hy) gives the cursor's top
        // left, so adding (10, 10) reaches the cursor's own pixel (10, 10).
        const struct {
            int x, y;
            uint32_t colour;
            const char *what;
        } pixels[] = {
            {dx + 10, dy / 2, 0x000080, "the host frame's caption (active caption)"},
            {0, height / 2, 0x000000, "the frame's outer line (window frame)"},
            {dx + 5, dy + 60, 0xC0C0C0, "the dialog's background (its light grey class brush)"},
            {bx, by + 11, 0x000000, "the button's left outline"},
            {bx, by, 0xC0C0C0, "the button's rounded corner, left out"},
            {bx + 1, by + 11, 0xFFFFFF, "the button's highlight"},
            {bx + 118, by + 11, 0x808080, "the button's shadow"},
            {bx + 3, by + 3, 0xC0C0C0, "the button's face"},
            {hx, hy, 0x000000, "the cursor's hot spot, the tip of the balloon's tail"},
            {hx - 3 + 10, hy - 28 + 10, 0xFFFFFF, "inside the cursor's balloon"},
            {hx - 3 + 10, hy - 28 + 4, 0x000000, "the balloon's outline"},
        };
        for (const auto &p : pixels)
            EXPECT_EQ(picture.at(p.x, p.y), p.colour)
                << (press ? "--press: " : "") << p.what << " at (" << p.x << ", " << p.y << ")";
        int box_x = 0, box_y = 0, box_w = 0, box_h = 0;
        const bool has_box = find_pair(run.out, "information box at", box_x, box_y);
        EXPECT_EQ(has_box, press) << run.out;
        if (press) {
            // The label repeats the position just read, for example "information box at (30,
            // 40),", so the pair found after it is the size.
            ASSERT_TRUE(find_pair(run.out,
                                  "information box at (" + std::to_string(box_x) + ", " + std::to_string(box_y) + "),",
                                  box_w, box_h))
                << run.out;
            EXPECT_EQ(picture.at(box_x, box_y + box_h / 2), 0x000000u) << "the box's frame";
            EXPECT_EQ(picture.at(box_x + box_w - 10, box_y + 10), 0x000080u) << "the box's caption";
            EXPECT_EQ(picture.at(box_x + box_w - 10, box_y + 30), 0xFFFFFFu) << "the box's body (window colour)";
            // The body text right of the icon, above the OK button.
            int dark = 0;
            // Starts 30 rows down, below the caption, whose 0x000080 would also count as dark. The
            // packed values are compared as numbers, so black text counts and the white body does
            // not.
            for (int y = box_y + 30; y < box_y + box_h - 45; ++y)
                for (int x = box_x + 60; x < box_x + box_w - 10; ++x)
                    dark += picture.at(x, y) < 0x404040u;
            EXPECT_GT(dark, 200) << "the box's text";
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(FxhostDialog, PressWithoutAPictureIsAUsageError)
{
    const FxhostRun run = run_fxhost("dialog " FX_PLUGIN_PATH " --press");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(run.err.rfind("fxhost: usage: fxhost dialog PLUGIN", 0), 0u) << run.err;
}

TEST(FxhostDialog, APlugInThatCannotBeLoadedIsOneLineAndExitTwo)
{
    // One path that should not exist and one file that is no plug-in: both must fail with the same
    // status and a single line of error.
    for (const char *plugin : {"/nonexistent/pol2rect.so", "/etc/hostname"}) {
        const FxhostRun run = run_fxhost(std::string("dialog ") + plugin);
        EXPECT_EQ(run.status, 2) << plugin;
        EXPECT_EQ(run.out, "") << plugin;
        EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << plugin << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << plugin << ": " << run.err;
    }
    EXPECT_EQ(run_fxhost("dialog").status, 2) << "no plug-in named";
}

} // namespace
