// plugin_fixture.h: loads the built plug-in the way a host does (LoadLibrary,
// entry points by name) and checks at the end of every test that nothing was
// left allocated, open or bound.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include "win16.hpp"
#include "win16_testing.h"

namespace fxtest {

using win16::FarPtr;

// What the platform holds right now; a test ends with what it started with.
struct PlatformCounts {
    DWORD blocks = Win16TestLiveBlocks();
    DWORD files = Win16TestOpenFiles();
    DWORD procs = Win16TestLiveProcs();
    DWORD modules = Win16TestLoadedModules();
    DWORD windows = Win16TestLiveWindows();
    DWORD classes = Win16TestRegisteredClasses();
    DWORD loaded_resources = Win16TestLoadedResources();
    DWORD locked_resources = Win16TestLockedResources();
    DWORD cursors = Win16TestLiveCursors();
    DWORD drawing_objects = Win16TestLiveGdiObjects();
};

inline void expect_same_counts(const PlatformCounts &before, const PlatformCounts &after)
{
    EXPECT_EQ(after.blocks, before.blocks) << "memory blocks leaked";
    EXPECT_EQ(after.files, before.files) << "files left open";
    EXPECT_EQ(after.procs, before.procs) << "procedure values left bound";
    EXPECT_EQ(after.modules, before.modules) << "modules left loaded";
    EXPECT_EQ(after.windows, before.windows) << "windows left open";
    EXPECT_EQ(after.classes, before.classes) << "window classes left registered";
    EXPECT_EQ(after.loaded_resources, before.loaded_resources) << "resources left loaded";
    EXPECT_EQ(after.locked_resources, before.locked_resources) << "resources left locked";
    EXPECT_EQ(after.cursors, before.cursors) << "cursors left loaded";
    EXPECT_EQ(after.drawing_objects, before.drawing_objects) << "drawing objects left undeleted";
}

// A locked global block owned by a test, freed at scope end, its bytes
// poisoned with `fill` so that untouched bytes show.
class Block {
public:
    explicit Block(DWORD bytes, uint8_t fill = 0xCC) : m_block(bytes, GMEM_MOVEABLE)
    {
        if (uint8_t *p = bytes_ptr())
            std::fill(p, p + bytes, fill);
    }
    FarPtr far() const { return m_block.far(); }
    uint8_t *bytes_ptr() const { return m_block.bytes(); }
    uint8_t &operator[](size_t i) const { return bytes_ptr()[i]; }
    DWORD size() const { return m_block.size(); }

private:
    win16::LockedBlock m_block;
};

// The plug-in, loaded for one test: pol2rect's FX_PLUGIN_PATH unless a
// fixture names another one.
class PluginTest : public ::testing::Test {
protected:
    explicit PluginTest(const char *path = FX_PLUGIN_PATH) : m_path(path) {}

    void SetUp() override
    {
        Win16TestClearFaults();
        m_before = PlatformCounts{};
        m_instance = LoadLibrary(m_path);
        ASSERT_GE(m_instance, 32) << Win16LoadError();
    }
    void TearDown() override
    {
        Win16TestClearFaults();
        if (m_instance >= 32)
            FreeLibrary(m_instance);
        expect_same_counts(m_before, PlatformCounts{});
    }

    // The typed entry point exported under `name` (or ordinal), failing the
    // test when it is missing or has another signature.
    template <class Fn> Fn *entry(const char *name)
    {
        Fn *fn = win16::proc_target<Fn>(GetProcAddress(m_instance, name));
        EXPECT_NE(fn, nullptr) << "export " << name;
        return fn;
    }
    template <class Fn> Fn *entry(uint16_t ordinal)
    {
        Fn *fn = win16::proc_target<Fn>(GetProcAddress(m_instance, MAKEINTRESOURCE(ordinal)));
        EXPECT_NE(fn, nullptr) << "export ordinal " << ordinal;
        return fn;
    }

    const char *m_path;
    HINSTANCE m_instance = 0;
    PlatformCounts m_before;
};

} // namespace fxtest
