// `fxhost info PLUGIN` end to end: the built fxhost describes the built
// plug-in in words, and each line a user relies on is checked in order.
#include <algorithm>
#include <gtest/gtest.h>

#include "fxhost_process.h"

namespace {

using fxtest::expect_in_order;
using fxtest::FxhostRun;
using fxtest::run_fxhost;

TEST(FxhostInfo, DescribesTheEffectItsExportsAndItsQueryAnswers)
{
    const FxhostRun run = run_fxhost("info " FX_PLUGIN_PATH);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> expected = {
        "  effect  \"Polar To Rectangular\"\n",
        "  module  FX\n",
        "(the module names its file \"pol2rect\")\n",
        "18 exports",
        "     1  int WEP(int);\n",
        // Decorated names read back as the declarations they encode.
        "     2  int FXSTANDARDBEGINEFFECT(_FXPARMS far *, unsigned int);\n",
        "        exported as \"_Z21FXSTANDARDBEGINEFFECTP8_FXPARMSj\", resident name table\n",
        "     6  int FXSTANDARDQUERY(FX_QUERY, void far *, void far *);\n",
        "     8  int FXDIALOG_HANDLEDEFAULTS(unsigned int, unsigned int, unsigned int, long, int);\n",
        "     9  int WEP(int);\n",
        "    10  int ___EXPORTEDSTUB(void);\n",
        // Undecorated names take their argument widths from the signature.
        "   401  int FXQUERY(int, void far *, void far *);\n",
        "        exported as \"_FXQUERY\", non-resident name table\n",
        "   403  void far *FXGETPARMS(void);\n",
        "   406  int FXAPPLYEFFECT(void far *);\n",
        "        run the effect over the record's rectangle\n",
        "   408  int DLGPROC(unsigned, unsigned, unsigned, long);\n",
        "  FXQUERY(0) = 1, reply 01 00 00 00: answered, the words 1 and 0\n",
        "  FXQUERY(1) = 0, reply untouched: not answered\n",
        "  FXQUERY(2) = 1, reply 02 00 00 00: answered, the words 2 and 0\n",
        "  FXQUERY(3) = 0, reply untouched: not answered\n",
    };
    expect_in_order(run.out, expected);
}

TEST(FxhostInfo, APlugInThatCannotBeLoadedIsOneLineAndExitTwo)
{
    for (const char *plugin : {"/nonexistent/pol2rect.so", "/etc/hostname"}) {
        const FxhostRun run = run_fxhost(std::string("info ") + plugin);
        EXPECT_EQ(run.status, 2) << plugin;
        EXPECT_EQ(run.out, "") << plugin;
        EXPECT_EQ(run.err.rfind("fxhost: ", 0), 0u) << plugin << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << plugin << ": " << run.err;
    }
}

// PLUGIN is found by name as --plugin finds it (the build tree keeps the
// plug-in beside fxhost), and a name found nowhere says where it looked.
TEST(FxhostInfo, TakesThePlugInByNameOrPath)
{
    const FxhostRun by_name = run_fxhost("info pol2rect");
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_NE(by_name.out.find("  effect  \"Polar To Rectangular\"\n"), std::string::npos) << by_name.out;
    const FxhostRun missing = run_fxhost("info no-such-effect");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("fxhost: cannot find the plug-in no-such-effect.so: looked in ", 0), 0u) << missing.err;
    EXPECT_EQ(missing.out, "");
}

} // namespace
