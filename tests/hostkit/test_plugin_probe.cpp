// test_plugin_probe.cpp: the checks a plug-in file passes before it is
// mapped, and the probe that loads a plug-in in a child process with a
// time limit: a good plug-in answers with its description; a plug-in that
// crashes, exits or hangs while loading is reported, and this process goes
// on with nothing of it loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hostkit/plugin.h"
#include "win16_testing.h"

namespace hostkittest {
namespace {

namespace fs = std::filesystem;

TEST(PluginProbe, AnswersOrSaysWhatTheChildDid)
{
    hostkit::Result<std::string> good = hostkit::find_plugin("rect2pol");
    ASSERT_TRUE(good) << good.error().message;
    struct Case {
        std::string path;
        std::string answer; // the description, or the start of the error
        bool ok;
    } const cases[] = {
        {good.value(), "rect2pol: Rectangular To Polar", true},
        {FX_MISBEHAVING_DIR "/exit.so", "misbehave: Misbehaving Effect", true}, // it exits only when run
        {FX_MISBEHAVING_DIR "/crash_at_load.so",
         FX_MISBEHAVING_DIR "/crash_at_load.so: the plug-in crashed while loading (Segmentation fault)", false},
        {FX_MISBEHAVING_DIR "/exit_at_load.so",
         FX_MISBEHAVING_DIR "/exit_at_load.so: the plug-in ended the process while loading (exit status 1)", false},
        {FX_MISBEHAVING_DIR "/hang_at_load.so",
         FX_MISBEHAVING_DIR "/hang_at_load.so: the plug-in did not load within 1.0 s", false},
    };
    const DWORD modules = Win16TestLoadedModules();
    for (const Case &c : cases) {
        hostkit::Result<std::string> probed = hostkit::probe_plugin(c.path, 1000);
        ASSERT_EQ(static_cast<bool>(probed), c.ok)
            << c.path << ": " << (probed ? probed.value() : probed.error().message);
        EXPECT_EQ(probed ? probed.value() : probed.error().message, c.answer);
        EXPECT_EQ(Win16TestLoadedModules(), modules) << c.path << ": loaded only in the child";
    }
}

// A file that would block or fault the loader is refused before it is
// opened for loading; a good library passes. Each refusal names the file.
TEST(PluginProbe, FilesThatCannotBeMappedAreRefused)
{
    char pattern[] = "/tmp/plugin-check-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    hostkit::Result<std::string> good = hostkit::find_plugin("rect2pol");
    ASSERT_TRUE(good) << good.error().message;
    const std::string fifo = dir + "/fifo.so", cut = dir + "/cut.so", headers = dir + "/headers.so",
                      text = dir + "/text.so", missing = dir + "/missing.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::copy_file(good.value(), cut);
    fs::resize_file(cut, 16384);
    fs::copy_file(good.value(), headers);
    fs::resize_file(headers, 100); // the ELF header, not the program headers
    std::ofstream(text) << "no library";
    struct Case {
        std::string path, why;
    } const cases[] = {
        {fifo, "not a regular file"},
        {dir, "not a regular file"},
        {cut, "truncated: it has 16384 bytes, its segments need "},
        {headers, "truncated or damaged (its program headers lie outside the file)"},
        {text, "not a shared library (no ELF header)"},
        {missing, "no such file"},
    };
    EXPECT_TRUE(hostkit::check_plugin_file(good.value()));
    for (const Case &c : cases) {
        hostkit::Result<void> checked = hostkit::check_plugin_file(c.path);
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().message.rfind("cannot load plug-in: " + c.path + ": " + c.why, 0), 0u)
            << checked.error().message;
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace hostkittest
