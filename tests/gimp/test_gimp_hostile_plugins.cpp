// test_gimp_hostile_plugins.cpp: the bridge inside a real GIMP when its
// plug-in folder holds files that would take it down at query time: a
// truncated library, a plug-in whose start-up crashes and a FIFO named
// *.so. GIMP must start (not block on the FIFO), the bridge
// must skip each with a message and still offer and run the good plug-in.
#include <filesystem>
#include <sys/stat.h>

#include "gimp_test_support.h"

namespace fxgimptest {
namespace {

namespace fs = std::filesystem;

TEST(GimpHostilePlugins, BadFilesAreSkippedAndTheGoodPluginStillRuns)
{
    const std::string dir = fs::path(make_temp_dir("gimp-hostile")).lexically_normal().string();
    ASSERT_FALSE(dir.empty());
    const std::string gimp_dir = dir + "/gimp";
    const std::string bridge_dir = gimp_dir + "/plug-ins/fx-bridge";
    for (const char *sub : {"brushes", "gradients", "patterns", "palettes", "fonts"})
        fs::create_directories(gimp_dir + "/" + sub);
    fs::create_directories(bridge_dir);
    fs::copy_file(FX_BRIDGE_PATH, bridge_dir + "/fx-bridge");
    fs::copy_file(FX_WIN16_PATH, bridge_dir + "/" + base_name(FX_WIN16_PATH));
    fs::copy_file(FX_POL2RECT_PATH, bridge_dir + "/pol2rect.so");
    fs::copy_file(FX_POL2RECT_PATH, bridge_dir + "/a-truncated.so");
    fs::resize_file(bridge_dir + "/a-truncated.so", 16384); // inside the mapped code
    fs::copy_file(FX_MISBEHAVING_DIR "/crash_at_load.so", bridge_dir + "/b-crash-at-load.so");
    ASSERT_EQ(::mkfifo((bridge_dir + "/d-fifo.so").c_str(), 0600), 0);

    Image input;
    input.info.type = formats::PixelType::Rgb;
    input.info.width = 32;
    input.info.height = 24;
    input.pixels.resize(32 * 24 * 3);
    for (size_t i = 0; i < input.pixels.size(); ++i)
        input.pixels[i] = static_cast<uint8_t>(i * 5);
    ASSERT_TRUE(write_image(dir + "/input.png", input));
    const std::string output = dir + "/output.png";
    const std::string command =
        "cd '" + dir + "' && GIMP2_DIRECTORY='" + gimp_dir + "' XDG_CACHE_HOME='" + dir +
        "/cache' FX_PLUGIN_PATH= timeout -k 10 200 " GIMP_CONSOLE_PATH
        " -i -d -f -b '(let* ((image (car (file-png-load RUN-NONINTERACTIVE \"" +
        dir +
        "/input.png\" \"input\"))) (drawable (car (gimp-image-get-active-drawable image)))) "
        "(plug-in-fx-polar-to-rectangular RUN-NONINTERACTIVE image drawable \"\" \"\" 0 0 0 0) "
        "(file-png-save2 RUN-NONINTERACTIVE image drawable \"" +
        output + "\" \"output\" 0 9 0 0 0 0 0 0 1) (gimp-image-delete image))' -b '(gimp-quit 0)' > gimp.log 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = read_text(dir + "/gimp.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(fs::exists(output)) << log;
    EXPECT_EQ(log.find("execution error"), std::string::npos) << log;
    for (const std::string &skipped :
         {bridge_dir + "/a-truncated.so: cannot load plug-in: " + bridge_dir + "/a-truncated.so: truncated",
          bridge_dir + "/b-crash-at-load.so: the plug-in crashed while loading",
          bridge_dir + "/d-fifo.so: cannot load plug-in: " + bridge_dir + "/d-fifo.so: not a regular file"})
        EXPECT_NE(log.find("fx-bridge: " + skipped), std::string::npos) << skipped << "\n" << log;
    const std::string pluginrc = read_text(gimp_dir + "/pluginrc");
    EXPECT_NE(pluginrc.find("(proc-def \"plug-in-fx-polar-to-rectangular\""), std::string::npos) << pluginrc;
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

} // namespace
} // namespace fxgimptest
