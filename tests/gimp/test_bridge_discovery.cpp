// test_bridge_discovery.cpp: how the bridge finds plug-in files and names
// their procedures, without GIMP: the folders beside the bridge and of
// FX_PLUGIN_PATH, the order, the platform library and repeated files left
// out, and the names made from the module's description.
#include <filesystem>
#include <fstream>

#include "fx_module.h"
#include "gimp_test_support.h"
#include "win16_testing.h"

namespace fxgimptest {
namespace {

namespace fs = std::filesystem;
using fxgimp::effect_name_from_description;
using fxgimp::FxModule;
using fxgimp::plugin_candidates;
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
        EXPECT_EQ(effect_name_from_description(c.description), c.effect) << c.description;
        EXPECT_EQ(procedure_name_for(c.effect), c.procedure) << c.description;
    }
}

TEST(BridgeDiscovery, BesideTheBridgeThenEachSearchFolderInOrder)
{
    const std::string root = make_temp_dir("bridge-discovery");
    ASSERT_FALSE(root.empty());
    const std::string beside = root + "/bridge", more = root + "/more", last = root + "/last";
    for (const std::string &dir : {beside, more, last})
        fs::create_directories(dir);
    for (const std::string &file :
         {beside + "/b.so", beside + "/a.so", beside + "/notes.txt", more + "/c.so", last + "/z.so", last + "/so"})
        std::ofstream(file) << "x";
    // The platform library beside the bridge is no plug-in; a link to a file
    // already listed is the same plug-in.
    fs::create_symlink(fs::canonical(FX_WIN16_PATH), beside + "/libwin16.so");
    fs::create_symlink(beside + "/a.so", more + "/again.so");

    const std::vector<std::string> found = plugin_candidates(beside, more + "::" + root + "/missing:" + last + ":");
    const std::vector<std::string> expected = {beside + "/a.so", beside + "/b.so", more + "/c.so", last + "/z.so"};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(plugin_candidates(beside, ""), (std::vector<std::string>{beside + "/a.so", beside + "/b.so"}));
    fs::remove_all(root);
}

TEST(BridgeDiscovery, LoadsAPluginAndRefusesABrokenFile)
{
    const DWORD blocks = Win16TestLiveBlocks(), modules = Win16TestLoadedModules(), procs = Win16TestLiveProcs();
    {
        std::string error;
        std::unique_ptr<FxModule> module = FxModule::load(FX_POL2RECT_PATH, error);
        ASSERT_TRUE(module) << error;
        EXPECT_EQ(module->effect_name(), "Polar To Rectangular");
        EXPECT_EQ(module->procedure_name(), "plug-in-fx-polar-to-rectangular");
        EXPECT_EQ(Win16TestLoadedModules(), modules + 1);

        const std::string broken = make_temp_dir("bridge-broken") + "/broken.so";
        std::ofstream(broken) << "no library";
        EXPECT_FALSE(FxModule::load(broken, error));
        EXPECT_EQ(error.rfind(broken + ": cannot load plug-in: ", 0), 0u) << error;
        fs::remove_all(fs::path(broken).parent_path());
    }
    EXPECT_EQ(Win16TestLoadedModules(), modules);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    EXPECT_EQ(Win16TestLiveProcs(), procs);
}

} // namespace
} // namespace fxgimptest
