// `fxhost dialog PLUGIN` end to end: the built fxhost runs as its own process
// on the built plug-in, and what it prints is checked line by line.
#include <algorithm>
#include <gtest/gtest.h>

#include "fxhost_process.h"

namespace {

using fxtest::FxhostRun;
using fxtest::run_fxhost;

TEST(FxhostDialog, ShowsPressesAndClosesTheDialog)
{
    const FxhostRun run = run_fxhost("dialog " FX_PLUGIN_PATH);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const char *expected[] = {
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
    size_t from = 0;
    for (const char *line : expected) {
        const size_t at = run.out.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << run.out;
        if (at != std::string::npos)
            from = at;
    }
}

TEST(FxhostDialog, APlugInThatCannotBeLoadedIsOneLineAndExitTwo)
{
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
