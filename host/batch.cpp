// batch.cpp: several inputs, one worker process each, at most -j at once.
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostkit/cleanup.h"
#include "progress.h"
#include "report.h"

namespace host {
namespace {

std::string last_component(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replace_extension(const std::string &name, const std::string &extension)
{
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + extension;
}

// One running worker: its input, the read end of its stderr pipe and what
// it has sent of a line so far; on a terminal also the read end of its
// progress pipe, the bytes of a record not yet complete and the last
// record (thousandths of its run done); and the table, in memory shared
// with the worker, where it registers its temporary files: the parent
// removes what is left there once the worker ended (one killed at once
// could not).
struct Worker {
    size_t item = 0;
    int fd = -1;
    std::string pending;
    int progress_fd = -1;
    std::string progress_pending;
    ProgressRecord done = 0;
    hostkit::cleanup::Table *cleanup = nullptr;
};

// A worker could not be started for want of descriptors, processes or
// memory: the system's limits, which a worker ending frees again.
bool is_shortage(int error) { return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM; }

std::string percent(ProgressRecord done) { return std::to_string(done * 100 / kProgressRecordScale) + "%"; }

class Batch {
public:
    Batch(const std::vector<BatchItem> &items, const BatchSettings &settings)
        : m_items(items), m_settings(settings), m_terminal(!settings.quiet && ::isatty(STDERR_FILENO))
    {}

    int run(const std::function<int(size_t)> &run_one)
    {
        size_t next = 0;
        while (next < m_items.size() || !m_workers.empty()) {
            if (interrupted() && !m_stopping) {
                m_stopping = true;
                for (const auto &[pid, worker] : m_workers)
                    ::kill(pid, SIGTERM);
            }
            while (!m_stopping && next < m_items.size() && m_workers.size() < static_cast<size_t>(m_settings.jobs)) {
                const int error = start(next, run_one);
                if (error == 0) {
                    ++next;
                    continue;
                }
                // Short of descriptors or processes with workers running:
                // fewer at once from now on, the input waiting for a slot.
                if (is_shortage(error) && !m_workers.empty()) {
                    lower_jobs(error);
                    break;
                }
                finished(next++, kExitFailure, std::string("cannot start a worker: ") + std::strerror(error));
            }
            if (m_workers.empty())
                break;
            draw();
            wait_for_output();
        }
        clear_line();
        const size_t not_started = m_items.size() - m_written - m_failed;
        if (!m_settings.quiet) {
            std::string line = std::to_string(m_items.size()) + (m_items.size() == 1 ? " file: " : " files: ") +
                               std::to_string(m_written) + " written, " + std::to_string(m_failed) + " failed";
            if (not_started > 0)
                line += ", " + std::to_string(not_started) + " not started";
            std::fprintf(stderr, "fxhost: %s\n", line.c_str());
        }
        return m_stopping ? std::max(m_worst, kExitInterrupted) : m_worst;
    }

private:
    // Starts a worker on the item; returns 0, or the errno that kept it from
    // starting (nothing of it is left open).
    int start(size_t item, const std::function<int(size_t)> &run_one)
    {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return errno;
        // Progress comes back only to be drawn, so only on a terminal. The
        // worker's end does not block: a worker never waits for the drawing.
        int progress_fds[2] = {-1, -1};
        if (m_terminal && ::pipe2(progress_fds, O_CLOEXEC) == 0)
            ::fcntl(progress_fds[1], F_SETFL, O_NONBLOCK);
        const auto close_pipes = [&] {
            for (int fd : {pipe_fds[0], pipe_fds[1], progress_fds[0], progress_fds[1]})
                if (fd >= 0)
                    ::close(fd);
        };
        void *shared =
            ::mmap(nullptr, sizeof(hostkit::cleanup::Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            const int error = errno;
            close_pipes();
            return error;
        }
        auto *cleanup = new (shared) hostkit::cleanup::Table();
        std::fflush(nullptr); // nothing buffered is written twice
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            close_pipes();
            ::munmap(shared, sizeof(hostkit::cleanup::Table));
            return error;
        }
        if (pid == 0) {
            // A worker whose parent dies is stopped as by an interrupt: it
            // removes its unfinished output and writes nothing.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(kExitInterrupted);
            hostkit::cleanup::use_table(*cleanup);
            // The worker keeps only its own ends of its own pipes.
            for (const auto &[other, worker] : m_workers) {
                ::close(worker.fd);
                if (worker.progress_fd >= 0)
                    ::close(worker.progress_fd);
                ::munmap(worker.cleanup, sizeof(hostkit::cleanup::Table));
            }
            ::close(pipe_fds[0]);
            ::dup2(pipe_fds[1], STDERR_FILENO);
            ::close(pipe_fds[1]);
            if (progress_fds[0] >= 0) {
                ::close(progress_fds[0]);
                report_progress_to(progress_fds[1]);
            }
            const int status = run_one(item);
            std::fflush(nullptr);
            ::_exit(status);
        }
        ::close(pipe_fds[1]);
        if (progress_fds[1] >= 0)
            ::close(progress_fds[1]);
        m_workers[pid] = Worker{item, pipe_fds[0], "", progress_fds[0], "", 0, cleanup};
        return 0;
    }

    // Runs as many workers at once as run now, and says so once for each
    // lowering.
    void lower_jobs(int error)
    {
        const int running = static_cast<int>(m_workers.size());
        clear_line();
        note(std::to_string(m_settings.jobs) + " workers at once are more than the system allows now (" +
             std::strerror(error) + "); running " + std::to_string(running) + " at once");
        m_settings.jobs = running;
    }

    // Takes the worker's progress records; only the last whole one counts.
    // At the end of the pipe it stops listening to it.
    void read_progress(Worker &worker)
    {
        char buffer[256];
        const ssize_t got = ::read(worker.progress_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0) {
            ::close(worker.progress_fd);
            worker.progress_fd = -1;
            return;
        }
        worker.progress_pending.append(buffer, static_cast<size_t>(got));
        const size_t whole = worker.progress_pending.size() / sizeof(ProgressRecord) * sizeof(ProgressRecord);
        if (whole == 0)
            return;
        ProgressRecord record;
        std::memcpy(&record, worker.progress_pending.data() + whole - sizeof record, sizeof record);
        worker.done = std::min(record, kProgressRecordScale);
        worker.progress_pending.erase(0, whole);
    }

    // Reads what the workers sent, printing whole lines; a worker whose pipe
    // closed is waited for.
    void wait_for_output()
    {
        std::vector<pollfd> polled;
        std::vector<pid_t> pids;
        std::vector<pid_t> progress_pids;
        for (const auto &[pid, worker] : m_workers) {
            polled.push_back({worker.fd, POLLIN, 0});
            pids.push_back(pid);
        }
        for (const auto &[pid, worker] : m_workers)
            if (worker.progress_fd >= 0) {
                polled.push_back({worker.progress_fd, POLLIN, 0});
                progress_pids.push_back(pid);
            }
        // A short timeout notices a signal that arrived between the check
        // and poll.
        if (::poll(polled.data(), polled.size(), 200) <= 0)
            return;
        // Progress first: a worker whose stderr ended is reaped below.
        for (size_t i = 0; i < progress_pids.size(); ++i)
            if (polled[pids.size() + i].revents != 0)
                read_progress(m_workers[progress_pids[i]]);
        for (size_t i = 0; i < pids.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            Worker &worker = m_workers[pids[i]];
            char buffer[4096];
            const ssize_t got = ::read(worker.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                worker.pending.append(buffer, static_cast<size_t>(got));
                for (size_t end; (end = worker.pending.find('\n')) != std::string::npos;) {
                    print_line(worker.item, worker.pending.substr(0, end));
                    worker.pending.erase(0, end + 1);
                }
                continue;
            }
            reap(pids[i]);
        }
    }

    void reap(pid_t pid)
    {
        Worker worker = m_workers[pid];
        m_workers.erase(pid);
        ::close(worker.fd);
        if (worker.progress_fd >= 0)
            ::close(worker.progress_fd);
        if (!worker.pending.empty())
            print_line(worker.item, worker.pending);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Whatever the worker could not remove itself.
        if (worker.cleanup != nullptr) {
            hostkit::cleanup::remove_registered(*worker.cleanup);
            ::munmap(worker.cleanup, sizeof(hostkit::cleanup::Table));
        }
        if (WIFEXITED(status))
            finished(worker.item, WEXITSTATUS(status), "");
        else
            finished(worker.item, kExitFailure,
                     std::string("the worker was stopped by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                         strsignal(WTERMSIG(status)) + ")");
    }

    void finished(size_t item, int status, const std::string &message)
    {
        if (!message.empty())
            print_line(item, "fxhost: " + message);
        if (status == kExitSuccess)
            ++m_written;
        else
            ++m_failed;
        m_worst = std::max(m_worst, status);
    }

    // "fxhost: TEXT" from a worker becomes "fxhost: INPUT: TEXT", unless
    // TEXT already starts with the input's name.
    void print_line(size_t item, const std::string &line)
    {
        clear_line();
        const std::string name = escaped(m_items[item].input);
        std::string text = line.compare(0, 8, "fxhost: ") == 0 ? line.substr(8) : line;
        if (text.compare(0, name.size() + 2, name + ": ") != 0)
            text = name + ": " + text;
        std::fprintf(stderr, "fxhost: %s\n", text.c_str());
    }

    // One line in place: the files done and each running file's progress
    // ("3 of 10 files done; a.png 45%, b.png 12%"), or, where that does not
    // fit, how many run and the least advanced one; one column short of the
    // terminal's width, so that it never wraps. Redrawn at most ten times a
    // second unless a file finished.
    void draw()
    {
        if (!m_terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        const size_t done = m_written + m_failed;
        if (m_drawn && done == m_drawn_done && now - m_last_draw < std::chrono::milliseconds(100))
            return;
        std::vector<const Worker *> running;
        for (const auto &[pid, worker] : m_workers)
            running.push_back(&worker);
        std::sort(running.begin(), running.end(), [](const Worker *a, const Worker *b) { return a->item < b->item; });
        struct winsize size = {};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        const size_t room = static_cast<size_t>(std::max(columns - 1, 0));
        const std::string head = std::to_string(done) + " of " + std::to_string(m_items.size()) + " files done";
        std::string each;
        for (const Worker *worker : running)
            each += (each.empty() ? "; " : ", ") + escaped(last_component(m_items[worker->item].input)) + " " +
                    percent(worker->done);
        std::string line = head + each;
        if (line.size() > room && !running.empty()) {
            const Worker *least = *std::min_element(running.begin(), running.end(),
                                                    [](const Worker *a, const Worker *b) { return a->done < b->done; });
            const std::string name = escaped(last_component(m_items[least->item].input));
            line = head + "; " + std::to_string(running.size()) + " running, the least " + percent(least->done);
            if (line.size() + name.size() + 3 <= room)
                line += " (" + name + ")";
            else if (line.size() > room)
                line = head + "; least " + percent(least->done);
        }
        if (line.size() > room)
            line.resize(room);
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        m_drawn = true;
        m_drawn_done = done;
        m_last_draw = now;
    }

    void clear_line()
    {
        if (m_drawn)
            std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

    const std::vector<BatchItem> &m_items;
    BatchSettings m_settings;
    bool m_terminal;
    bool m_drawn = false;
    size_t m_drawn_done = 0; // files done when the line was last drawn
    std::chrono::steady_clock::time_point m_last_draw;
    bool m_stopping = false;
    std::map<pid_t, Worker> m_workers;
    size_t m_written = 0;
    size_t m_failed = 0;
    int m_worst = kExitSuccess;
};

} // namespace

Result<std::vector<std::string>> batch_inputs(const std::vector<std::string> &operands, const std::string &files_from,
                                              int shard_index, int shard_count)
{
    std::vector<std::string> inputs = operands;
    if (!files_from.empty()) {
        const bool from_stdin = files_from == "-";
        std::FILE *list = from_stdin ? stdin : std::fopen(files_from.c_str(), "r");
        if (list == nullptr)
            return Error(files_from + ": " + std::strerror(errno));
        std::string line;
        for (int c; (c = std::fgetc(list)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                inputs.push_back(line);
            line.clear();
        }
        if (!line.empty())
            inputs.push_back(line);
        const bool failed = std::ferror(list) != 0;
        if (!from_stdin)
            std::fclose(list);
        if (failed)
            return Error((from_stdin ? std::string("standard input") : files_from) + ": cannot be read");
    }
    if (shard_count > 0) {
        std::vector<std::string> part;
        for (size_t i = static_cast<size_t>(shard_index - 1); i < inputs.size(); i += static_cast<size_t>(shard_count))
            part.push_back(inputs[i]);
        inputs = std::move(part);
    }
    if (inputs.empty() && shard_count == 0)
        return Error((files_from == "-" ? std::string("standard input") : files_from) + " names no input");
    return inputs;
}

Result<std::vector<BatchItem>> plan_batch(const std::vector<std::string> &inputs, const std::string &out_dir,
                                          const std::string &extension)
{
    struct stat info;
    if (::stat(out_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error(out_dir + ": output directory does not exist");
    std::vector<BatchItem> items;
    std::map<std::string, std::string> taken; // output name -> the input that takes it
    for (const std::string &input : inputs) {
        if (input == "-")
            return Error("standard input cannot be one of the inputs of --out-dir; give a file name");
        std::string name = last_component(input);
        if (!extension.empty())
            name = replace_extension(name, extension);
        const std::string output = (out_dir.back() == '/' ? out_dir : out_dir + "/") + name;
        if (const auto [at, fresh] = taken.emplace(name, input); !fresh)
            return Error(at->second + " and " + input + " would both be written to " + output +
                         "; nothing was written");
        items.push_back({input, output});
    }
    // No output may be one of the inputs: the same file (by device and
    // inode, whatever links lead to it) or the same path once resolved.
    std::map<std::pair<dev_t, ino_t>, size_t> input_files;
    std::map<std::filesystem::path, size_t> input_paths;
    const auto resolved = [](const std::string &path) {
        std::error_code code;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, code);
        return code ? std::filesystem::path(path) : canonical;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        if (::stat(items[i].input.c_str(), &info) == 0)
            input_files.emplace(std::pair{info.st_dev, info.st_ino}, i);
        input_paths.emplace(resolved(items[i].input), i);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        std::optional<size_t> overwritten;
        if (const auto path = input_paths.find(resolved(items[i].output)); path != input_paths.end())
            overwritten = path->second;
        else if (::stat(items[i].output.c_str(), &info) == 0)
            if (const auto file = input_files.find({info.st_dev, info.st_ino}); file != input_files.end())
                overwritten = file->second;
        if (overwritten)
            return Error(items[i].input + ": its output " + items[i].output + " is " +
                         (*overwritten == i ? "the input itself" : "the input " + items[*overwritten].input) +
                         "; nothing was written");
    }
    return items;
}

int processor_count()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

int run_batch(const std::vector<BatchItem> &items, const BatchSettings &settings,
              const std::function<int(size_t)> &run_one)
{
    return Batch(items, settings).run(run_one);
}

} // namespace host
