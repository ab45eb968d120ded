// Where fxhost apply writes, as separate processes: OUTPUT as a FIFO, a
// device, a symbolic link or a name of up to 255 bytes; batches whose
// outputs would be their inputs, whose workers or parent are killed, or that
// are short of file descriptors; and a plug-in that changes the working
// folder under a relative OUTPUT, --out-dir and --swap-dir.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "formats_test_support.h"

namespace {

using namespace host::formats;
using namespace host::formats::testing;

const std::string kPolar = std::string(SAMPLES_DIR) + "/polar.ppm";
const std::string kRectangular = std::string(SAMPLES_DIR) + "/rectangular.ppm";

// The fxhost under test: the one built with the tests, or FXHOST_UNDER_TEST
// (to show that a test fails on an older build).
std::string fxhost_path()
{
    const char *other = std::getenv("FXHOST_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : FXHOST_PATH;
}

// Polls `done` every 10 ms for up to `seconds`; true once it holds.
bool eventually(const std::function<bool()> &done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits up to `seconds` for a child, then kills it; its exit code, or 128 +
// the signal that ended it.
int wait_for(pid_t pid, double seconds)
{
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The children of a process, as the system lists them.
std::vector<pid_t> children_of(pid_t pid)
{
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Launch {
    std::vector<std::string> args;             // after the program's name
    std::string folder = "";                   // the working folder; "" = the test's
    std::vector<std::string> environment = {}; // NAME=VALUE added
    long open_files = 0;                       // > 0: RLIMIT_NOFILE, as `ulimit -n`
};

// fxhost started as its own process, standard input and output on
// /dev/null, standard error kept, nothing else inherited.
class Fxhost {
public:
    Fxhost(Launch launch, std::string err_path) : m_err_path(std::move(err_path))
    {
        std::vector<std::string> all = {fxhost_path()};
        all.insert(all.end(), launch.args.begin(), launch.args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::dup2(::open(m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::close_range(3, ~0u, 0);
        if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0)
            ::_exit(126);
        for (std::string &variable : launch.environment)
            ::putenv(variable.data());
        if (launch.open_files > 0) {
            const rlimit limit = {static_cast<rlim_t>(launch.open_files), static_cast<rlim_t>(launch.open_files)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_t pid() const { return m_pid; }
    // Waits for the end (a run that hangs is killed after a minute).
    int wait() { return wait_for(m_pid, 60); }
    std::string err() const
    {
        const std::vector<uint8_t> bytes = read_file(m_err_path);
        return {bytes.begin(), bytes.end()};
    }

private:
    std::string m_err_path;
    pid_t m_pid = -1;
};

struct Ran {
    int status = -1;
    std::string err;
};

class FxhostOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *folder : {"in", "out", "swap", "tmp"})
            std::filesystem::create_directory(path(folder));
    }
    // Every run's temporary files go to the test's own folder, which must be
    // empty afterwards.
    void TearDown() override { EXPECT_EQ(names_in(path("tmp")), std::vector<std::string>{}) << "temporary files"; }
    std::string path(const std::string &name) const { return m_dir.path(name); }
    Fxhost start(Launch launch)
    {
        launch.environment.push_back("TMPDIR=" + path("tmp"));
        return Fxhost(std::move(launch), path("err.txt"));
    }
    Ran run(Launch launch)
    {
        Fxhost fxhost = start(std::move(launch));
        const int status = fxhost.wait();
        return {status, fxhost.err()};
    }
    // A batch of big inputs that takes seconds: every line paged.
    std::vector<std::string> big_batch(int count)
    {
        const Image big = make_image(PixelType::Rgb, 2500, 2500);
        std::vector<std::string> args = {"apply"};
        for (int i = 0; i < count; ++i) {
            args.push_back(path("in/big" + std::to_string(i) + ".ppm"));
            EXPECT_FALSE(write_image(args.back(), big));
        }
        return args;
    }
    // Waits until `workers` workers have each made their temporary output
    // (their swap files and folders are unlinked as soon as they are open,
    // so those are never seen).
    bool workers_writing(size_t workers)
    {
        return eventually([&] { return names_in(path("out")).size() == workers; }, 30);
    }

    TempDirectory m_dir;
};

// A FIFO or a device as OUTPUT gets the image, as `cat` would give it, and
// stays what it was; a write error on a device is reported as the output's.
TEST_F(FxhostOutputs, SpecialFilesAreWrittenNotReplaced)
{
    const std::string fifo = path("out/fifo.ppm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        const int from = ::open(fifo.c_str(), O_RDONLY);
        const int to = ::open(path("got.ppm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[4096];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
            if (::write(to, buffer, static_cast<size_t>(got)) != got)
                ::_exit(1);
        ::_exit(0);
    }
    const Ran fed = run({{"apply", kPolar, fifo, "-q"}});
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_EQ(wait_for(reader, 10), 0) << "the FIFO's reader got no end of file";
    struct stat info;
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
    EXPECT_TRUE(read_file(path("got.ppm")) == read_file(kRectangular)) << "the FIFO's reader got another image";
    // With no reader it waits, as cat would, until a stop signal ends it.
    Fxhost waiting = start({{"apply", kPolar, fifo, "-q"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(waiting.pid(), SIGTERM);
    EXPECT_EQ(waiting.wait(), 130) << waiting.err();
    EXPECT_EQ(waiting.err(), "fxhost: interrupted; no output written\n");

    // Devices of the system's null and full devices' numbers, of the test's
    // own so that nothing of the system's is at stake.
    const std::string null = path("out/null"), full = path("out/full");
    if (::mknod(null.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0 ||
        ::mknod(full.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const Ran nothing = run({{"apply", kPolar, "ppm:" + null, "-q"}});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    const Ran no_space = run({{"apply", kPolar, "--format", "ppm", full}});
    EXPECT_EQ(no_space.status, 2) << no_space.err;
    EXPECT_EQ(no_space.err, "fxhost: " + full + ": write error: No space left on device\n");
    for (const std::string &device : {null, full}) {
        ASSERT_EQ(::lstat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device << " was replaced";
    }
    EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"fifo.ppm", "full", "null"}));
}

// A symbolic link as OUTPUT is followed, through a chain of links too: its
// target is replaced (keeping its permissions) or, missing, made; the links
// stay as they were.
TEST_F(FxhostOutputs, SymbolicLinksAreFollowed)
{
    std::filesystem::create_directory(path("real"));
    write_file(path("real/target.ppm"), std::string("old"));
    ::chmod(path("real/target.ppm").c_str(), 0640);
    std::filesystem::create_symlink("../real/target.ppm", path("out/link.ppm"));
    std::filesystem::create_symlink("second.ppm", path("out/chain.ppm"));
    std::filesystem::create_symlink("../real/made.ppm", path("out/second.ppm"));
    for (const std::string link : {"link.ppm", "chain.ppm"}) {
        const Ran ran = run({{"apply", kPolar, path("out/" + link), "-q"}});
        EXPECT_EQ(ran.status, 0) << link << ": " << ran.err;
    }
    const struct {
        const char *link, *target;
    } links[] = {{"link.ppm", "../real/target.ppm"}, {"chain.ppm", "second.ppm"}, {"second.ppm", "../real/made.ppm"}};
    for (const auto &l : links) {
        std::error_code code;
        EXPECT_EQ(std::filesystem::read_symlink(path("out/") + l.link, code).string(), std::string(l.target))
            << l.link << " was replaced";
    }
    EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"chain.ppm", "link.ppm", "second.ppm"}));
    EXPECT_EQ(names_in(path("real")), (std::vector<std::string>{"made.ppm", "target.ppm"}));
    for (const std::string target : {"target.ppm", "made.ppm"})
        EXPECT_TRUE(read_file(path("real/" + target)) == read_file(kRectangular)) << target;
    struct stat info;
    ASSERT_EQ(::stat(path("real/target.ppm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Output names up to the longest a file name may be (255 bytes) are
// written, beside no leftover temporary.
TEST_F(FxhostOutputs, OutputNamesOfUpTo255Bytes)
{
    for (size_t length : {247, 248, 251, 255}) {
        const std::string name = std::string(length - 4, 'n') + ".ppm";
        const Ran ran = run({{"apply", kPolar, path("out/" + name), "-q"}});
        EXPECT_EQ(ran.status, 0) << length << ": " << ran.err;
        EXPECT_EQ(names_in(path("out")), std::vector<std::string>{name}) << length;
        EXPECT_TRUE(read_file(path("out/" + name)) == read_file(kRectangular)) << length;
        std::filesystem::remove(path("out/" + name));
    }
}

// A batch output that is one of the inputs (the same path, through a linked
// folder, a hard link or a symbolic link) is refused before anything runs.
TEST_F(FxhostOutputs, BatchOutputsThatAreInputsAreRefused)
{
    const std::string x = path("in/x.ppm"), y = path("in/y.ppm");
    std::filesystem::copy_file(kPolar, x);
    std::filesystem::copy_file(kPolar, y);
    std::filesystem::create_directory_symlink(path("in"), path("linked"));
    std::filesystem::create_hard_link(y, path("out/y.ppm"));
    std::filesystem::create_symlink(y, path("out/x.ppm"));
    const struct {
        std::vector<std::string> inputs;
        std::string out_dir, message;
    } cases[] = {
        {{x, y}, path("in"), x + ": its output " + path("in/x.ppm") + " is the input itself"},
        {{path("linked/y.ppm")}, path("in"), path("linked/y.ppm") + ": its output " + y + " is the input itself"},
        {{y}, path("out"), y + ": its output " + path("out/y.ppm") + " is the input itself"},
        {{x, y}, path("out"), x + ": its output " + path("out/x.ppm") + " is the input " + y},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"apply"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {"--out-dir", c.out_dir});
        const Ran ran = run({args});
        EXPECT_EQ(ran.status, 2) << c.message;
        EXPECT_EQ(ran.err, "fxhost: " + c.message + "; nothing was written\n");
        for (const std::string &input : {x, y})
            EXPECT_TRUE(read_file(input) == read_file(kPolar)) << c.message << ": " << input << " was replaced";
    }
    EXPECT_EQ(names_in(path("in")), (std::vector<std::string>{"x.ppm", "y.ppm"}));
    EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"x.ppm", "y.ppm"}));
}

// A worker killed at once (SIGKILL) leaves nothing behind: its parent
// removes its temporary output and swap folders, reports it and runs the
// rest.
TEST_F(FxhostOutputs, KilledWorkersLeaveNothing)
{
    std::vector<std::string> args = big_batch(2);
    args.push_back(path("in/small.ppm"));
    std::filesystem::copy_file(kPolar, args.back());
    args.insert(args.end(), {"--out-dir", path("out"), "-j", "2", "--lines", "2", "--swap-dir", path("swap")});
    Fxhost fxhost = start({args});
    ASSERT_TRUE(workers_writing(2)) << "the workers did not start writing";
    const std::vector<pid_t> workers = children_of(fxhost.pid());
    EXPECT_EQ(workers.size(), 2u);
    for (pid_t worker : workers)
        ::kill(worker, SIGKILL);
    EXPECT_EQ(fxhost.wait(), 1) << fxhost.err();
    EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"small.ppm"});
    EXPECT_EQ(names_in(path("swap")), std::vector<std::string>{}) << "swap folders left";
    std::vector<std::string> lines = lines_of(fxhost.err());
    ASSERT_EQ(lines.size(), 3u) << fxhost.err();
    std::sort(lines.begin(), lines.begin() + 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[i], "fxhost: " + path("in/big" + std::to_string(i) + ".ppm") +
                                ": the worker was stopped by signal 9 (Killed)");
    EXPECT_EQ(lines[2], "fxhost: 3 files: 1 written, 2 failed");
}

// A batch parent killed at once takes its workers with it: each stops as
// if interrupted, removing its unfinished output and swap folders, and
// none goes on to write its output.
TEST_F(FxhostOutputs, WorkersEndWithTheirParent)
{
    // Orphaned workers come back to the test, which can then wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<std::string> args = big_batch(4);
    args.insert(args.end(), {"--out-dir", path("out"), "-j", "2", "--lines", "2", "--swap-dir", path("swap")});
    Fxhost fxhost = start({args});
    ASSERT_TRUE(workers_writing(2)) << "the workers did not start writing";
    const std::vector<pid_t> workers = children_of(fxhost.pid());
    EXPECT_EQ(workers.size(), 2u);
    ::kill(fxhost.pid(), SIGKILL);
    EXPECT_EQ(fxhost.wait(), 128 + SIGKILL);
    const auto started = std::chrono::steady_clock::now();
    for (pid_t worker : workers)
        EXPECT_EQ(wait_for(worker, 30), 130) << "a worker went on without its parent";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
    EXPECT_EQ(names_in(path("out")), std::vector<std::string>{}) << "outputs written or left";
    EXPECT_EQ(names_in(path("swap")), std::vector<std::string>{}) << "swap folders left";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Short of file descriptors (`ulimit -n 12` with -j 16), a batch runs fewer
// workers at once, says so, and writes every output.
TEST_F(FxhostOutputs, FewFileDescriptorsLowerTheParallelism)
{
    std::vector<std::string> args = {"apply"};
    const Image image = make_image(PixelType::Rgb, 64, 48);
    for (int i = 0; i < 40; ++i) {
        args.push_back(path("in/image" + std::to_string(i) + ".ppm"));
        ASSERT_FALSE(write_image(args.back(), image));
    }
    args.insert(args.end(), {"--out-dir", path("out"), "-j", "16"});
    const Ran ran = run({.args = args, .open_files = 12});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(names_in(path("out")).size(), 40u);
    const std::vector<std::string> lines = lines_of(ran.err);
    ASSERT_GE(lines.size(), 2u) << ran.err;
    const std::string note = "fxhost: note: 16 workers at once are more than the system allows now (Too many open "
                             "files); running ";
    EXPECT_EQ(lines[0].rfind(note, 0), 0u) << ran.err;
    EXPECT_EQ(ran.err.find("cannot start a worker"), std::string::npos) << ran.err;
    EXPECT_EQ(lines.back(), "fxhost: 40 files: 40 written, 0 failed");
}

// A plug-in that changes the working folder while it runs: a relative
// OUTPUT, --out-dir and --swap-dir are where they were when fxhost started,
// so the outputs are written there and nothing is left behind.
TEST_F(FxhostOutputs, RelativePathsDoNotFollowThePluginsFolder)
{
    const std::string work = path("work"), elsewhere = path("elsewhere");
    for (const std::string &folder : {work, elsewhere, work + "/swap", work + "/outputs"})
        std::filesystem::create_directory(folder);
    const Image image = make_image(PixelType::Rgb, 64, 48);
    for (const char *name : {"a.ppm", "b.ppm"})
        ASSERT_FALSE(write_image(work + "/" + name, image));
    const std::vector<std::string> common = {"--plugin", CHDIR_PLUGIN_PATH, "--lines", "2", "--swap-dir", "swap", "-q"};
    const std::vector<std::string> runs[] = {{"apply", "a.ppm", "result.ppm"},
                                             {"apply", "a.ppm", "b.ppm", "--out-dir", "outputs", "-j", "2"}};
    for (std::vector<std::string> args : runs) {
        args.insert(args.end(), common.begin(), common.end());
        const Ran ran = run({.args = args, .folder = work, .environment = {"FX_TEST_CHDIR=" + elsewhere}});
        EXPECT_EQ(ran.status, 0) << args[2] << ": " << ran.err;
        EXPECT_EQ(ran.err, "") << args[2];
    }
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"a.ppm", "b.ppm", "outputs", "result.ppm", "swap"}));
    EXPECT_EQ(names_in(work + "/outputs"), (std::vector<std::string>{"a.ppm", "b.ppm"}));
    EXPECT_EQ(names_in(work + "/swap"), std::vector<std::string>{}) << "swap folders left";
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});
    // The plug-in leaves the destination as the host filled it: the input.
    for (const std::string written : {"result.ppm", "outputs/a.ppm", "outputs/b.ppm"}) {
        Result<Image> got = read_image(work + "/" + written);
        ASSERT_TRUE(got.ok()) << written << ": " << got.error().message;
        EXPECT_TRUE(got->rows == image.rows) << written;
    }
}

} // namespace
