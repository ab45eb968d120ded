// Loading modules: the plug-in as a host loads it, and the failures.
#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace {

TEST(Modules, LoadFindUnload)
{
    const fxtest::PlatformCounts before;
    HINSTANCE instance = LoadLibrary(FX_PLUGIN_PATH);
    ASSERT_GE(instance, 32) << Win16LoadError();
    EXPECT_STREQ(Win16ModuleName(instance), "FX");
    EXPECT_STREQ(Win16ModuleDescription(instance), "pol2rect: Polar To Rectangular");
    EXPECT_EQ(GetProcAddress(instance, "_FXQUERY"), GetProcAddress(instance, MAKEINTRESOURCE(401)));
    EXPECT_EQ(GetProcAddress(instance, "NOSUCHEXPORT"), 0u);
    EXPECT_EQ(GetProcAddress(instance, MAKEINTRESOURCE(11)), 0u);
    // A second load counts a use and gives the same instance.
    EXPECT_EQ(LoadLibrary(FX_PLUGIN_PATH), instance);
    FreeLibrary(instance);
    EXPECT_NE(GetProcAddress(instance, "_FXQUERY"), 0u);
    FreeLibrary(instance);
    EXPECT_EQ(GetProcAddress(instance, "_FXQUERY"), 0u);
    EXPECT_EQ(Win16ModuleDescription(instance), nullptr);
    fxtest::expect_same_counts(before, fxtest::PlatformCounts{});
}

TEST(Modules, LoadFailuresAreReported)
{
    EXPECT_EQ(LoadLibrary("/nonexistent/plugin.so"), WIN16_LOAD_FILE_NOT_FOUND);
    EXPECT_EQ(LoadLibrary("/etc/hostname"), WIN16_LOAD_BAD_FORMAT);
    EXPECT_NE(std::string(Win16LoadError()), "");
    // A real shared library that is no module of this interface.
    EXPECT_EQ(LoadLibrary("libm.so.6"), WIN16_LOAD_FILE_NOT_FOUND) << "not a path";
    FreeLibrary(0);
    FreeLibrary(0x4005);
    EXPECT_EQ(GetProcAddress(0, "_FXQUERY"), 0u);
}

} // namespace
