// test_bridge_discovery.cpp: how the bridge loads the plug-ins the host
// library finds and names their procedures, without GIMP: the names made
// from the module's description, a plug-in loaded and a broken file refused,
// nothing of either left in the platform.
#include <filesystem>
#include <fstream>

#include "fx_module.h"
#include "gimp_test_support.h"
#include "win16_testing.h"

namespace fxgimptest {
namespace {

namespace fs = std::filesystem;
using fxgimp::procedure_name_for;

TEST(BridgeNames, ProcedureAndEffectNames)
{
    struct {
        const char *description, *effect, *procedure;
    } const kCases[] = {
        {"pol2rect: Polar To Rectangular", "Polar To Rectangular", "plug-in-fx-polar-to-rectangular"},
        {"rect2pol: Rectangular To Polar", "Rectangular To Polar", "plug-in-fx-rectangular-to-polar"},
        {"Twirl", "Twirl", "plug-in-fx-twirl"},
        {"a: B: c", "B: c", "plug-in-fx-b:-c"},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(hostkit::Plugin::effect_name_from_description(c.description), c.effect) << c.description;
        EXPECT_EQ(procedure_name_for(c.effect), c.procedure) << c.description;
    }
}

TEST(BridgeDiscovery, LoadsAPluginAndRefusesABrokenFile)
{
    const DWORD blocks = Win16TestLiveBlocks(), modules = Win16TestLoadedModules(), procs = Win16TestLiveProcs();
    {
        hostkit::Result<hostkit::Plugin> module = fxgimp::load_effect(FX_POL2RECT_PATH);
        ASSERT_TRUE(module) << module.error().message;
        EXPECT_EQ(module->effect_name(), "Polar To Rectangular");
        EXPECT_EQ(procedure_name_for(module->effect_name()), "plug-in-fx-polar-to-rectangular");
        EXPECT_EQ(Win16TestLoadedModules(), modules + 1);

        const std::string broken = make_temp_dir("bridge-broken") + "/broken.so";
        std::ofstream(broken) << "no library";
        hostkit::Result<hostkit::Plugin> refused = fxgimp::load_effect(broken);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message.rfind(broken + ": cannot load plug-in: ", 0), 0u) << refused.error().message;
        fs::remove_all(fs::path(broken).parent_path());
    }
    EXPECT_EQ(Win16TestLoadedModules(), modules);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    EXPECT_EQ(Win16TestLiveProcs(), procs);
}

} // namespace
} // namespace fxgimptest
