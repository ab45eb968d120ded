// hostkit_test_support.h: the fixture of the host library's in-process
// tests: the built plug-in loaded through hostkit, and at the end the
// platform's faults cleared and nothing of the test left in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hostkit/plugin.h"
#include "plugin_fixture.h"

namespace hostkittest {

class WithPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostkit::Result<hostkit::Plugin> loaded = hostkit::Plugin::load(FX_PLUGIN_PATH);
        ASSERT_TRUE(loaded) << loaded.error().message;
        m_plugin = std::make_unique<hostkit::Plugin>(std::move(loaded).value());
    }
    void TearDown() override
    {
        m_plugin.reset();
        Win16TestClearFaults();
        fxtest::expect_same_counts(m_start, fxtest::PlatformCounts{});
    }
    fxtest::PlatformCounts m_start;
    std::unique_ptr<hostkit::Plugin> m_plugin;
};

} // namespace hostkittest
