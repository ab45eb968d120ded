// test_discovery.cpp: how the host library finds plug-ins: the candidate
// files of the search folders in order (the platform library and repeated
// files left out), the one search order with FX_PLUGIN_PATH after the
// program's own folders, and the names a module's description gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hostkit/plugin.h"

namespace hostkittest {
namespace {

namespace fs = std::filesystem;
using hostkit::plugin_candidates;

std::string make_temp_dir(const std::string &stem)
{
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

TEST(Discovery, EachFolderInOrderWithoutThePlatformOrRepeats)
{
    const std::string root = make_temp_dir("bridge-discovery");
    ASSERT_FALSE(root.empty());
    const std::string beside = root + "/bridge", more = root + "/more", last = root + "/last";
    for (const std::string &dir : {beside, more, last})
        fs::create_directories(dir);
    for (const std::string &file :
         {beside + "/b.so", beside + "/a.so", beside + "/notes.txt", more + "/c.so", last + "/z.so", last + "/so"})
        std::ofstream(file) << "x";
    // The platform library beside the program is no plug-in; a link to a
    // file already listed is the same plug-in.
    fs::create_symlink(fs::canonical(FX_WIN16_PATH), beside + "/libwin16.so");
    fs::create_symlink(beside + "/a.so", more + "/again.so");

    const std::vector<std::string> found = plugin_candidates({beside, more, root + "/missing", last});
    const std::vector<std::string> expected = {beside + "/a.so", beside + "/b.so", more + "/c.so", last + "/z.so"};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(plugin_candidates({beside}), (std::vector<std::string>{beside + "/a.so", beside + "/b.so"}));
    fs::remove_all(root);
}

// The program's folder and the installed plug-in folder from it come
// first, then FX_PLUGIN_PATH's folders in order, empty entries skipped; a
// name is found in the first folder that has it.
TEST(Discovery, OneSearchOrderForEveryFrontEnd)
{
    const std::string root = make_temp_dir("hostkit-search");
    ASSERT_FALSE(root.empty());
    const std::string first = root + "/first", second = root + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    std::ofstream(second + "/only-second.so") << "x";
    std::ofstream(first + "/both.so") << "x";
    std::ofstream(second + "/both.so") << "x";
    ::setenv(hostkit::kPluginPathVariable, (first + "::" + second + "/").c_str(), 1);
    const std::vector<std::string> folders = hostkit::plugin_folders();
    const std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], self);
    EXPECT_EQ(folders[1], (fs::path(self) / "../lib/fx").lexically_normal().string());
    EXPECT_EQ(folders[2], first);
    EXPECT_EQ(folders[3], second);
    EXPECT_EQ(hostkit::find_plugin("both").value(), first + "/both.so");
    EXPECT_EQ(hostkit::find_plugin("only-second.so").value(), second + "/only-second.so");
    EXPECT_EQ(hostkit::find_plugin("./here").value(), "./here");
    const hostkit::Result<std::string> missing = hostkit::find_plugin("missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().exit_code, hostkit::kExitUsage);
    EXPECT_NE(missing.error().message.find(", then FX_PLUGIN_PATH's " + first + ", " + second), std::string::npos)
        << missing.error().message;
    ::unsetenv(hostkit::kPluginPathVariable);
    fs::remove_all(root);
}

TEST(Discovery, EffectNameFromTheDescription)
{
    struct {
        const char *description, *effect;
    } const kCases[] = {
        {"pol2rect: Polar To Rectangular", "Polar To Rectangular"},
        {"Twirl", "Twirl"},
        {"a: B: c", "B: c"},
        {"", ""},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(hostkit::Plugin::effect_name_from_description(c.description), c.effect) << c.description;
    hostkit::Result<hostkit::Plugin> plugin = hostkit::Plugin::load(FX_PLUGIN_PATH);
    ASSERT_TRUE(plugin) << plugin.error().message;
    EXPECT_EQ(plugin->effect_name(), "Polar To Rectangular");
    EXPECT_EQ(plugin->description_file(), "pol2rect");
}

} // namespace
} // namespace hostkittest
