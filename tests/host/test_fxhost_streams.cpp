// End-to-end tests of fxhost apply on inputs of several images: clips made
// by ffmpeg's own test sources sent through fxhost between two ffmpegs,
// PAM with alpha, images of several sizes, -j 1 against -j 4, a stream that
// fails part way, bytes after an image, a folder of numbered results and
// multi-page TIFF. The built fxhost runs as a separate process, in shell
// pipelines as a user would write them; every image of a result is compared
// with fxhost's run on that image alone.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "formats_test_support.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

std::string fxhost_path()
{
    const char *other = std::getenv("FXHOST_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : FXHOST_PATH;
}

struct ShellRun {
    int status = -1;
    std::string err; // the pipeline's stderr
};

// Runs a pipeline with bash (pipefail: the status of the last program that
// failed); `fxhost` in it is the fxhost under test.
ShellRun shell(const TempDirectory &dir, const std::string &line)
{
    const std::string err_path = dir.path("stderr.txt");
    const std::string script = "set -o pipefail; fxhost() { '" + fxhost_path() + "' \"$@\"; }; cd '" + dir.path("") +
                               "' && { " + line + " ; } 2>'" + err_path + "'";
    FILE *bash = ::popen("bash", "w");
    if (bash == nullptr) {
        ADD_FAILURE() << "cannot start bash";
        return {};
    }
    std::fputs(script.c_str(), bash);
    const int status = ::pclose(bash);
    ShellRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<uint8_t> err = read_file(err_path);
    run.err.assign(err.begin(), err.end());
    return run;
}

// ffmpeg's test clip, `frames` frames of `size`, as a PNM/PAM stream.
std::string clip(const std::string &size, int frames, const std::string &codec = "ppm", const std::string &filter = "")
{
    return "ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=10" + filter + " -frames:v " +
           std::to_string(frames) + " -f image2pipe -c:v " + codec + " -";
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FxhostStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (shell(dir, "command -v ffmpeg >/dev/null").status != 0)
            GTEST_SKIP() << "ffmpeg is not installed (./build.sh test installs it)";
    }

    // Splits `stream` into one file per image with ffmpeg, runs fxhost on
    // each alone, and returns the results one after another.
    std::vector<uint8_t> one_by_one(const std::string &stream, const std::string &extension,
                                    const std::string &options = "")
    {
        std::filesystem::create_directory(dir.path("alone"));
        std::filesystem::create_directory(dir.path("alone-out"));
        const ShellRun split = shell(dir, "ffmpeg -v error -f image2pipe -c:v " + extension + " -i " + stream +
                                              " alone/%04d." + extension);
        EXPECT_EQ(split.status, 0) << split.err;
        std::vector<uint8_t> results;
        for (const std::string &name : files_in(dir.path("alone"))) {
            const ShellRun alone = shell(dir, "fxhost apply -q " + options + " alone/" + name + " alone-out/" + name);
            EXPECT_EQ(alone.status, 0) << alone.err;
            const std::vector<uint8_t> bytes = read_file(dir.path("alone-out/" + name));
            results.insert(results.end(), bytes.begin(), bytes.end());
        }
        std::filesystem::remove_all(dir.path("alone"));
        std::filesystem::remove_all(dir.path("alone-out"));
        return results;
    }

    TempDirectory dir;
};

// The pipeline of the manual page: ffmpeg | fxhost | ffmpeg. Every frame
// ffmpeg reads back is fxhost's run on that frame alone, with -j 1 and -j 4.
TEST_F(FxhostStreams, FfmpegClipThroughFxhostFrameByFrame)
{
    ASSERT_EQ(shell(dir, clip("96x64", 12) + " > clip.ppm").status, 0);
    const std::vector<uint8_t> expected = one_by_one("clip.ppm", "ppm");
    ASSERT_FALSE(expected.empty());
    for (const std::string jobs : {"1", "4"}) {
        std::filesystem::remove_all(dir.path("back"));
        std::filesystem::create_directory(dir.path("back"));
        const ShellRun piped = shell(dir, clip("96x64", 12) + " | fxhost apply -q -j " + jobs +
                                              " - ppm:- | ffmpeg -v error -f image2pipe -c:v ppm -i - back/%04d.ppm");
        ASSERT_EQ(piped.status, 0) << piped.err;
        const std::vector<std::string> frames = files_in(dir.path("back"));
        EXPECT_EQ(frames.size(), 12u) << "-j " << jobs;
        std::vector<uint8_t> got;
        for (const std::string &name : frames) {
            const std::vector<uint8_t> bytes = read_file(dir.path("back/" + name));
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(got == expected) << "-j " << jobs << ": the frames differ from the runs on each frame alone";
    }
}

// PAM with alpha (ffmpeg's RGB_ALPHA), and a rectangle: the stream's result
// is the runs of its images alone, in order, the same with -j 1 and -j 4.
TEST_F(FxhostStreams, PamWithAlphaAndOneWorkerOrFour)
{
    ASSERT_EQ(shell(dir, clip("80x60", 7, "pam", ",format=rgba") + " > clip.pam").status, 0);
    ASSERT_EQ(shell(dir, "head -c 80 clip.pam | grep -q RGB_ALPHA").status, 0) << "ffmpeg wrote no alpha";
    const std::string options = "--rect 10,5,69,54";
    const std::vector<uint8_t> expected = one_by_one("clip.pam", "pam", options);
    for (const std::string jobs : {"1", "4"}) {
        const ShellRun piped =
            shell(dir, "fxhost apply -q -j " + jobs + " " + options + " - pam:- < clip.pam > out.pam");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(read_file(dir.path("out.pam")) == expected) << "-j " << jobs;
    }
}

// Images of their own sizes in one stream, the size repeating and changing
// (frames kept, then made anew); into a file, and a folder of numbered files.
TEST_F(FxhostStreams, ImagesOfSeveralSizesToAFileAndToAFolder)
{
    ASSERT_EQ(shell(dir, clip("64x48", 2) + " > a.ppm && " + clip("40x30", 1) + " > b.ppm && " + clip("64x48", 1) +
                             " > c.ppm && cat a.ppm b.ppm c.ppm > mixed.ppm")
                  .status,
              0);
    // ffmpeg would scale the images to one size, so --page gives each alone.
    std::vector<uint8_t> expected;
    for (int page = 1; page <= 4; ++page) {
        ASSERT_EQ(shell(dir, "fxhost apply -q --page " + std::to_string(page) + " mixed.ppm picked.ppm").status, 0);
        const std::vector<uint8_t> bytes = read_file(dir.path("picked.ppm"));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    for (const std::string jobs : {"1", "3"}) {
        const ShellRun ran = shell(dir, "fxhost apply -j " + jobs + " mixed.ppm out.ppm");
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_TRUE(read_file(dir.path("out.ppm")) == expected) << "-j " << jobs;
        EXPECT_NE(ran.err.find("wrote out.ppm: 4 images"), std::string::npos) << ran.err;
    }

    std::filesystem::create_directory(dir.path("folder"));
    const ShellRun folder = shell(dir, "fxhost apply -q mixed.ppm --out-dir folder --format png");
    ASSERT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(files_in(dir.path("folder")), (std::vector<std::string>{"mixed-000001.png", "mixed-000002.png",
                                                                      "mixed-000003.png", "mixed-000004.png"}));
    // Each numbered file holds its image: the one --page picks.
    for (int page = 1; page <= 4; ++page) {
        ASSERT_EQ(shell(dir, "fxhost apply -q --page " + std::to_string(page) + " mixed.ppm picked.ppm").status, 0);
        char name[32];
        std::snprintf(name, sizeof name, "folder/mixed-%06d.png", page);
        Result<Image> numbered = read_image(dir.path(name));
        Result<Image> picked = read_image(dir.path("picked.ppm"));
        ASSERT_TRUE(numbered && picked) << name;
        EXPECT_EQ(numbered->info.width, page == 3 ? 40 : 64) << name;
        EXPECT_EQ(numbered->rows, picked->rows) << name;
    }
    const ShellRun single = shell(dir, "fxhost apply -q a.ppm --out-dir folder --format png --page 1");
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path("folder/a.png"))) << "one image keeps its plain name";
}

// Streams of every PNM kind, the frames paged through a few line buffers
// and reused image after image (a bilevel frame's pending span among what a
// reused frame starts again without): each image as it is alone.
TEST_F(FxhostStreams, ReusedFramesPagedForEveryPnmKind)
{
    const struct {
        std::string codec, filter;
    } kinds[] = {{"pbm", ",format=monob"}, {"pgm", ",format=gray"}, {"ppm", ""}};
    for (const auto &kind : kinds) {
        const std::string stream = "clip." + kind.codec;
        ASSERT_EQ(shell(dir, clip("72x40", 4, kind.codec, kind.filter) + " > " + stream).status, 0) << kind.codec;
        std::vector<uint8_t> expected;
        for (int page = 1; page <= 4; ++page) {
            ASSERT_EQ(
                shell(dir, "fxhost apply -q --page " + std::to_string(page) + " " + stream + " picked." + kind.codec)
                    .status,
                0);
            const std::vector<uint8_t> bytes = read_file(dir.path("picked." + kind.codec));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        const ShellRun paged = shell(dir, "fxhost apply -q --lines 3 " + stream + " paged." + kind.codec);
        ASSERT_EQ(paged.status, 0) << paged.err;
        EXPECT_TRUE(read_file(dir.path("paged." + kind.codec)) == expected) << kind.codec;
    }
}

// A stream whose third image is cut short: the message names it; a file
// output is not made, while standard output keeps the two images before it.
TEST_F(FxhostStreams, AFailedImageStopsTheStreamWithItsNumber)
{
    ASSERT_EQ(shell(dir, clip("64x48", 2) + " > two.ppm && " + clip("64x48", 1) +
                             " | head -c 5000 > cut.ppm && cat two.ppm cut.ppm > broken.ppm")
                  .status,
              0);
    const std::vector<uint8_t> expected = one_by_one("two.ppm", "ppm");
    for (const std::string jobs : {"1", "2"}) {
        const ShellRun to_file = shell(dir, "fxhost apply -j " + jobs + " broken.ppm out.ppm");
        EXPECT_EQ(to_file.status, 2);
        EXPECT_NE(to_file.err.find("fxhost: broken.ppm: image 3: "), std::string::npos) << to_file.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.ppm"))) << "-j " << jobs;

        const ShellRun to_pipe = shell(dir, "fxhost apply -q -j " + jobs + " - ppm:- < broken.ppm > piped.ppm");
        EXPECT_EQ(to_pipe.status, 2);
        EXPECT_NE(to_pipe.err.find("fxhost: standard input: image 3: file is truncated"), std::string::npos)
            << to_pipe.err;
        EXPECT_TRUE(read_file(dir.path("piped.ppm")) == expected) << "-j " << jobs;
    }
}

// Bytes after an image that are no image: refused, naming where it ended.
// Whitespace after it is not.
TEST_F(FxhostStreams, BytesAfterTheEndOfAnImage)
{
    ASSERT_EQ(shell(dir, clip("32x24", 1) + " > one.ppm && cat one.ppm > junk.ppm && printf 'xyz' >> junk.ppm && "
                                            "cat one.ppm > spaced.ppm && printf '\\n\\n' >> spaced.ppm")
                  .status,
              0);
    const auto ends_at = std::to_string(std::filesystem::file_size(dir.path("one.ppm")));
    const ShellRun file = shell(dir, "fxhost apply junk.ppm out.ppm");
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err, "fxhost: junk.ppm: data after the end of the image, which ends at byte " + ends_at + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.ppm")));
    const ShellRun pipe = shell(dir, "cat junk.ppm | fxhost apply - ppm:- > piped.ppm");
    EXPECT_EQ(pipe.status, 2);
    EXPECT_EQ(pipe.err,
              "fxhost: standard input: data after the end of the image, which ends at byte " + ends_at + "\n");
    EXPECT_EQ(std::filesystem::file_size(dir.path("piped.ppm")), 0u);
    const ShellRun spaced = shell(dir, "fxhost apply -q spaced.ppm out.ppm");
    EXPECT_EQ(spaced.status, 0) << spaced.err;
}

// A TIFF of three pages: every page runs into a TIFF of three pages; a PNG
// is refused before any work, naming --page, which picks one.
TEST_F(FxhostStreams, MultiPageTiff)
{
    ASSERT_EQ(shell(dir, clip("48x36", 3) + " > clip.ppm && " +
                             "ffmpeg -v error -f image2pipe -c:v ppm -i clip.ppm page%d.ppm && "
                             "convert page1.ppm page2.ppm page3.ppm -compress lzw pages.tif")
                  .status,
              0);
    const ShellRun all = shell(dir, "fxhost apply -q pages.tif out.tif");
    ASSERT_EQ(all.status, 0) << all.err;
    Result<std::unique_ptr<ImageReader>> reader = open_image(dir.path("out.tif"));
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader.value()->info().page_count, 3);
    for (int page = 1; page <= 3; ++page) {
        const std::string name = "page" + std::to_string(page);
        ASSERT_EQ(shell(dir, "fxhost apply -q " + name + ".ppm " + name + "-alone.ppm").status, 0);
        const std::vector<uint8_t> alone = read_file(dir.path(name + "-alone.ppm"));
        // The page of the TIFF result, and --page N of the input, as PPM.
        ASSERT_EQ(shell(dir, "fxhost apply -q --page " + std::to_string(page) + " pages.tif picked.ppm").status, 0);
        EXPECT_TRUE(read_file(dir.path("picked.ppm")) == alone) << name;
        const ShellRun split =
            shell(dir, "convert 'out.tif[" + std::to_string(page - 1) + "]' -depth 8 ppm:- > paged.ppm");
        ASSERT_EQ(split.status, 0) << split.err;
        Result<Image> paged = read_image(dir.path("paged.ppm"));
        Result<Image> expected = read_image(dir.path(name + "-alone.ppm"));
        ASSERT_TRUE(paged && expected);
        EXPECT_EQ(paged->rows, expected->rows) << name;
    }
    const ShellRun png = shell(dir, "fxhost apply pages.tif out.png");
    EXPECT_EQ(png.status, 2);
    EXPECT_EQ(png.err, "fxhost: pages.tif has 3 pages, and out.png (PNG) holds one image: pick one with --page N, "
                       "or write TIFF\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
    const ShellRun beyond = shell(dir, "fxhost apply --page 4 pages.tif out.png");
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.err, "fxhost: pages.tif holds 3 images, not the 4 --page asks for\n");
}

// Animations: a GIF made by ImageMagick from a clip's frames (and the same
// GIF optimised into frames of sub-rectangles over the ones before) and a
// lossless WebP made by ffmpeg run every frame, composed onto the canvas.
// Into GIF and WebP they stay animations with each frame's delay and the
// loop count, into PNM a stream; every frame of a result is fxhost's run on
// that frame alone (as ImageMagick composes it, or the clip's own frame),
// with -j 1 and -j 4 alike, to a file or standard output. A PNG is refused
// naming --page, which picks one.
TEST_F(FxhostStreams, AnimatedGifAndWebp)
{
    ASSERT_EQ(
        shell(dir, clip("48x36", 3) + " > clip.ppm && " +
                       "ffmpeg -v error -f image2pipe -c:v ppm -i clip.ppm frame%d.ppm && "
                       "convert -delay 20 -loop 0 frame1.ppm frame2.ppm frame3.ppm anim.gif && "
                       "convert anim.gif -layers Optimize optimised.gif && "
                       "convert anim.gif -coalesce composed%d.ppm && "
                       "ffmpeg -v error -f image2pipe -framerate 10 -c:v ppm -i clip.ppm -c:v libwebp_anim -lossless 1 "
                       "-loop 0 -pix_fmt bgra anim.webp")
            .status,
        0);
    struct Case {
        const char *input;
        std::string alone; // the frames alone: NAME1.ppm and on (%d)
        int first_alone;
        int32_t delay_ms;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"anim.gif", "composed%d.ppm", 0, 200, {"gif", "webp", "ppm"}},
        {"optimised.gif", "composed%d.ppm", 0, 200, {"gif", "ppm"}},
        {"anim.webp", "frame%d.ppm", 1, 100, {"webp", "pam"}},
    };
    for (const Case &test : cases) {
        // fxhost on each frame alone.
        std::vector<std::vector<uint8_t>> expected;
        for (int f = 0; f < 3; ++f) {
            std::string name = test.alone;
            name.replace(name.find("%d"), 2, std::to_string(f + test.first_alone));
            ASSERT_EQ(shell(dir, "fxhost apply -q " + name + " alone.ppm").status, 0) << name;
            Result<Image> alone = read_image(dir.path("alone.ppm"));
            ASSERT_TRUE(alone) << alone.error().message;
            expected.push_back(rgba_of(alone.value()));
        }
        for (const std::string &extension : test.outputs) {
            const std::string label = std::string(test.input) + " to " + extension;
            const std::string out = "out." + extension;
            // A file, four workers, and standard output: the same bytes.
            const ShellRun one =
                shell(dir, "fxhost apply -q -j 1 " + std::string(test.input) + " " + out + " && fxhost apply -q -j 4 " +
                               test.input + " out4." + extension + " && fxhost apply -q " + test.input + " " +
                               extension + ":- > piped." + extension);
            ASSERT_EQ(one.status, 0) << label << ": " << one.err;
            EXPECT_TRUE(read_file(dir.path(out)) == read_file(dir.path("out4." + extension))) << label;
            EXPECT_TRUE(read_file(dir.path(out)) == read_file(dir.path("piped." + extension))) << label;
            Result<std::vector<Image>> frames = read_images(dir.path(out));
            ASSERT_TRUE(frames) << label << ": " << frames.error().message;
            ASSERT_EQ(frames->size(), 3u) << label;
            for (size_t f = 0; f < 3; ++f) {
                const ImageInfo &info = frames.value()[f].info;
                EXPECT_EQ(rgba_of(frames.value()[f]), expected[f]) << label << ", frame " << f + 1;
                if (extension == "gif" || extension == "webp") {
                    ASSERT_TRUE(info.animation) << label;
                    EXPECT_EQ(info.animation->delay_ms, test.delay_ms) << label << ", frame " << f + 1;
                    EXPECT_EQ(info.animation->loop_count, uint16_t{0}) << label;
                }
            }
        }
        const ShellRun png = shell(dir, "fxhost apply " + std::string(test.input) + " out.png");
        EXPECT_EQ(png.status, 2) << test.input;
        EXPECT_EQ(png.err, "fxhost: " + std::string(test.input) +
                               " has 3 frames, and out.png (PNG) holds one image: pick one with --page N, or write "
                               "GIF, WebP or TIFF\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
        const ShellRun picked = shell(dir, "fxhost apply -q --page 2 " + std::string(test.input) + " picked.png");
        ASSERT_EQ(picked.status, 0) << picked.err;
        Result<Image> second = read_image(dir.path("picked.png"));
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(rgba_of(second.value()), expected[1]) << test.input;
    }
}

// Images larger than the ones before in the same worker's buffers (-j 2
// gives worker 0 images 1, 3 and 5, through its buffers 0, 1 and 0): the
// buffers grow on both sides, into standard output and into a file, and the
// result is the runs of the images alone.
TEST_F(FxhostStreams, ImagesOutgrowingTheWorkersBuffers)
{
    ASSERT_EQ(shell(dir, clip("48x32", 4) + " > small.ppm && " + clip("800x600", 1) + " > large.ppm && " +
                             clip("48x32", 1) + " > last.ppm && cat small.ppm large.ppm last.ppm > growing.ppm")
                  .status,
              0);
    std::vector<uint8_t> expected;
    for (int page = 1; page <= 6; ++page) {
        ASSERT_EQ(shell(dir, "fxhost apply -q --page " + std::to_string(page) + " growing.ppm picked.ppm").status, 0);
        const std::vector<uint8_t> bytes = read_file(dir.path("picked.ppm"));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    const ShellRun piped = shell(dir, "cat growing.ppm | fxhost apply -q -j 2 - ppm:- | cat > piped.ppm");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(read_file(dir.path("piped.ppm")) == expected) << "standard output";
    const ShellRun to_file = shell(dir, "fxhost apply -q -j 2 growing.ppm out.ppm");
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_TRUE(read_file(dir.path("out.ppm")) == expected) << "a file";
}

// Stream workers killed while the stream runs: fxhost stops with a message
// naming the image, standard output holds the whole images written before
// (no part of one), and no file is left in the temporary or the swap folder.
TEST_F(FxhostStreams, AKilledWorkerStopsTheStreamAfterWholeImages)
{
    ASSERT_EQ(shell(dir, clip("64x48", 8) + " > clip.ppm").status, 0);
    const std::vector<uint8_t> expected = one_by_one("clip.ppm", "ppm");
    const size_t image_bytes = std::filesystem::file_size(dir.path("clip.ppm")) / 8;
    ASSERT_EQ(expected.size() % 8, 0u);
    const size_t result_bytes = expected.size() / 8;
    std::filesystem::create_directory(dir.path("tmp"));
    std::filesystem::create_directory(dir.path("swap"));
    // Four images go in (a worker sends its result once its next image
    // comes); once two results are out the workers are killed, then the
    // rest of the stream follows.
    const ShellRun ran =
        shell(dir, "mkfifo in && { TMPDIR=tmp '" + fxhost_path() +
                       "' apply -q -j 2 --lines 2 --swap-dir swap - ppm:- < in > out.ppm & } && " +
                       "f=$! && exec 3>in && head -c " + std::to_string(4 * image_bytes) + " clip.ppm >&3 && " +
                       "for i in $(seq 300); do [ $(stat -c %s out.ppm) -ge " + std::to_string(2 * result_bytes) +
                       " ] && break; sleep 0.1; done && kill -KILL $(cat /proc/$f/task/$f/children) && " + "tail -c +" +
                       std::to_string(4 * image_bytes + 1) + " clip.ppm >&3; exec 3>&-; wait $f");
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("fxhost: standard input: image "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(": its worker ended without a result: it was stopped by signal 9 (Killed)"),
              std::string::npos)
        << ran.err;
    const std::vector<uint8_t> got = read_file(dir.path("out.ppm"));
    EXPECT_GE(got.size(), 2 * result_bytes);
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(got.size() % result_bytes, 0u) << "a part of an image was written";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "the images written differ";
    EXPECT_EQ(files_in(dir.path("tmp")), std::vector<std::string>{}) << "files left";
    EXPECT_EQ(files_in(dir.path("swap")), std::vector<std::string>{}) << "swap folders left";
}

// SIGINT to fxhost while its -j 2 stream waits for more input: it stops at
// once with exit 130, the workers with it, however long the input stays
// open.
TEST_F(FxhostStreams, AnInterruptStopsAStreamWaitingForItsInput)
{
    ASSERT_EQ(shell(dir, clip("64x48", 3) + " > clip.ppm").status, 0);
    const ShellRun ran =
        shell(dir, "mkfifo in && { '" + fxhost_path() + "' apply -q -j 2 - ppm:- < in > out.ppm & } && f=$! && " +
                       "exec 3>in && cat clip.ppm >&3 && sleep 0.5 && kill -INT $f && " +
                       "{ timeout 20 tail --pid=$f -f /dev/null; s=$?; } && exec 3>&- && wait $f; r=$?; " +
                       "[ $s -eq 0 ] && exit $r || exit 99");
    EXPECT_EQ(ran.status, 130) << "99: fxhost went on waiting; " << ran.err;
    EXPECT_EQ(ran.err, "fxhost: interrupted; no output written\n");
}

// A stream into a format of one image: refused at its second image, nothing
// written.
TEST_F(FxhostStreams, AStreamIntoAFormatOfOneImage)
{
    ASSERT_EQ(shell(dir, clip("32x24", 2) + " > two.ppm").status, 0);
    const ShellRun ran = shell(dir, "fxhost apply two.ppm out.png");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("fxhost: image 2 of two.ppm: out.png (PNG) holds one image, and two.ppm holds several"),
              std::string::npos)
        << ran.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
}

} // namespace
