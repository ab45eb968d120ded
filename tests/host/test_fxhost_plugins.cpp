// test_fxhost_plugins.cpp: fxhost with plug-in files and plug-ins that
// would take it down: a FIFO, a truncated library or a text file named as
// the plug-in, and plug-ins that exit, crash, abort, overrun the row buffer,
// print to standard output or crash while loading. Each run is a separate
// process under a time limit; afterwards the output folder holds only the
// input and the temporary and swap folders are empty. Also the memory
// budget charged with the bytes the frames really take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Process {
    int status = -1; // exit code; 128 + N for a death by signal N (the shell's way)
    std::string out;
    std::string err;
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

class FxhostPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/fxhost-plugins-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_work = m_dir + "/work";
        m_tmp = m_dir + "/tmp";
        m_swap = m_dir + "/swap";
        for (const std::string &dir : {m_work, m_tmp, m_swap})
            fs::create_directory(dir);
        write_ppm(m_work + "/in.ppm", 64, 48);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static void write_ppm(const std::string &path, int width, int height)
    {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int i = 0; i < width * height * 3; ++i)
            out.put(static_cast<char>(i * 7));
    }

    // fxhost with `arguments`, in the work folder, TMPDIR the private one,
    // stopped after 20 seconds (a run that blocks fails with 124).
    Process fxhost(const std::string &arguments) const
    {
        const std::string out = m_dir + "/stdout", err = m_dir + "/stderr";
        const std::string command = "cd '" + m_work + "' && TMPDIR='" + m_tmp + "' timeout -k 5 20 " FXHOST_PATH " " +
                                    arguments + " >'" + out + "' 2>'" + err + "' </dev/null";
        const int status = std::system(command.c_str());
        Process run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_file(out);
        run.err = read_file(err);
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    // Nothing but the input in the work folder, nothing in the temporary
    // and swap folders.
    void expect_nothing_left(const std::string &label) const
    {
        EXPECT_EQ(entries(m_work), std::vector<std::string>{"in.ppm"}) << label;
        EXPECT_TRUE(entries(m_tmp).empty()) << label << ": " << entries(m_tmp).front();
        EXPECT_TRUE(entries(m_swap).empty()) << label << ": " << entries(m_swap).front();
    }

    std::string m_dir, m_work, m_tmp, m_swap;
};

TEST_F(FxhostPlugins, FilesThatAreNoLoadableLibraryAreRefusedBeforeLoading)
{
    const std::string fifo = m_dir + "/fifo.so", truncated = m_dir + "/truncated.so", text = m_dir + "/text.so",
                      folder = m_dir + "/folder.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::copy_file(PLUGIN_PATH, truncated);
    // Cut inside the code the loader maps: a mapping past the end of a file
    // faults when touched.
    fs::resize_file(truncated, 16384);
    std::ofstream(text) << "no library";
    fs::create_directory(folder);
    struct Case {
        std::string path, why;
    } const cases[] = {
        {fifo, "not a regular file"},
        {truncated, "truncated: it has "},
        {text, "not a shared library (no ELF header)"},
        {folder, "not a regular file"},
    };
    for (const Case &c : cases) {
        for (const std::string &command :
             {"apply in.ppm out.png -q --plugin " + c.path, "info " + c.path, "dialog " + c.path}) {
            const Process run = fxhost(command);
            EXPECT_EQ(run.status, 2) << command << "\n" << run.err;
            EXPECT_EQ(run.err.rfind("fxhost: cannot load plug-in: " + c.path + ": " + c.why, 0), 0u) << command << "\n"
                                                                                                     << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << command << ": one line\n" << run.err;
            expect_nothing_left(command);
        }
    }
}

TEST_F(FxhostPlugins, APluginThatExitsOrCrashesLeavesNothingBehind)
{
    struct Case {
        const char *plugin;
        int status;
        const char *message;
    } const cases[] = {
        {"exit", 1, "fxhost: the plug-in called exit while running the effect; no output written\n"},
        {"segfault", 128 + SIGSEGV, "fxhost: the plug-in crashed while running the effect; no output written\n"},
        {"abort", 128 + SIGABRT, "fxhost: the plug-in aborted while running the effect; no output written\n"},
        {"overrun", 128 + SIGSEGV, "fxhost: the plug-in crashed while running the effect; no output written\n"},
        {"crash_at_load", 128 + SIGSEGV, "fxhost: the plug-in crashed while loading it; no output written\n"},
    };
    for (const Case &c : cases) {
        // Few lines in memory, so that every frame has a swap file in use.
        for (const std::string &output : {std::string("out.png"), std::string("png:-")}) {
            const std::string command = "apply in.ppm " + output + " -q --lines 4 --swap-dir '" + m_swap +
                                        "' --plugin " FX_MISBEHAVING_DIR "/" + c.plugin + ".so";
            const Process run = fxhost(command);
#if defined(__SANITIZE_ADDRESS__)
            // A sanitizer build catches the overrun itself and ends the run
            // with its report; the files must still go.
            if (std::string(c.plugin) == "overrun") {
                EXPECT_NE(run.err.find("AddressSanitizer: heap-buffer-overflow"), std::string::npos) << run.err;
                expect_nothing_left(command);
                continue;
            }
#endif
            EXPECT_EQ(run.status, c.status) << command << "\n" << run.err;
            // The message first (the shell may add its own line on a death by signal).
            EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << command << "\n" << run.err;
            EXPECT_EQ(run.out, "") << command;
            expect_nothing_left(command);
        }
    }
}

TEST_F(FxhostPlugins, APluginsTextGoesToStandardErrorNotIntoTheImage)
{
    const Process run = fxhost("apply in.ppm png:- -q --plugin " FX_MISBEHAVING_DIR "/print.so");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(run.err, "text from the plug-in\nand more, left in the buffer\n");
    expect_nothing_left("print");
}

// The budget is charged with the bytes the frames allocate, not with a
// 64 KiB selector for each table: 1 MiB runs an 800 x 800 RGB image with
// the source paged, and a budget below one line's tables is still refused.
TEST_F(FxhostPlugins, MemoryBudgetCountsTheBytesReallyAllocated)
{
    write_ppm(m_work + "/big.ppm", 800, 800);
    const Process run = fxhost("apply big.ppm out.png -q --memory 1M");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "fxhost: note: --memory 1M: both frames are paged through the swap file: source 403, "
                       "destination 16 of 800 lines in memory\n");
    EXPECT_TRUE(fs::exists(m_work + "/out.png"));
    const Process tiny = fxhost("apply big.ppm small.png -q --memory 20K");
    EXPECT_EQ(tiny.status, 2) << tiny.err;
    EXPECT_EQ(tiny.err,
              "fxhost: --memory 20K is too small for frames of 800 x 800 RGB pixels, even with one line in memory\n");
    EXPECT_FALSE(fs::exists(m_work + "/small.png"));
}

} // namespace
