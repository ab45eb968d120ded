// stream.cpp: the worker processes of a stream run with -j N: their pipes,
// their start and their end.
#include "stream.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"

namespace host {
namespace {

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The most a worker's pipe holds: an image goes through in fewer, larger
// writes and wake-ups than the default 64 KiB allow. A pipe the system
// keeps smaller (fs.pipe-max-size) works as it is.
constexpr int kPipeBytes = 1 << 20;

} // namespace

void enlarge_pipe(int fd) { static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, kPipeBytes)); }

Result<StreamWorkers> StreamWorkers::start(int count, const Work &work)
{
    StreamWorkers workers;
    for (int k = 0; k < count; ++k) {
        int input[2], output[2], message[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return run_failure(std::string("cannot make a pipe for a stream worker: ") + std::strerror(errno));
        if (::pipe2(output, O_CLOEXEC) != 0) {
            const int saved = errno;
            ::close(input[0]), ::close(input[1]);
            return run_failure(std::string("cannot make a pipe for a stream worker: ") + std::strerror(saved));
        }
        if (::pipe2(message, O_CLOEXEC) != 0) {
            const int saved = errno;
            ::close(input[0]), ::close(input[1]), ::close(output[0]), ::close(output[1]);
            return run_failure(std::string("cannot make a pipe for a stream worker: ") + std::strerror(saved));
        }
        enlarge_pipe(input[1]);
        enlarge_pipe(output[1]);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int saved = errno;
            for (int fd : {input[0], input[1], output[0], output[1], message[0], message[1]})
                ::close(fd);
            return run_failure(std::string("cannot start a stream worker: ") + std::strerror(saved));
        }
        if (pid == 0) {
            // The worker: its pipes on standard input and output; the other
            // workers' ends are closed on exec only, so they are closed here.
            for (Worker &other : workers.m_workers)
                for (int fd : {other.input, other.output, other.message})
                    ::close(fd);
            ::close(input[1]), ::close(output[0]), ::close(message[0]);
            if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0)
                ::_exit(kExitFailure);
            ::close(input[0]), ::close(output[1]);
            const int status = work(k, message[1]);
            ::_exit(status);
        }
        ::close(input[0]), ::close(output[1]), ::close(message[1]);
        workers.m_workers.push_back({pid, input[1], output[0], message[0]});
    }
    return workers;
}

StreamWorkers::StreamWorkers(StreamWorkers &&other) noexcept : m_workers(std::move(other.m_workers))
{
    other.m_workers.clear();
}

StreamWorkers::~StreamWorkers()
{
    for (Worker &worker : m_workers) {
        close_fd(worker.input);
        close_fd(worker.output);
        close_fd(worker.message);
        if (worker.pid > 0)
            ::kill(worker.pid, SIGTERM);
    }
    for (Worker &worker : m_workers)
        wait_for(worker);
}

void StreamWorkers::close_input(int k) { close_fd(m_workers[static_cast<size_t>(k)].input); }

void StreamWorkers::close_outputs()
{
    for (Worker &worker : m_workers)
        close_fd(worker.output);
}

int StreamWorkers::wait_for(Worker &worker)
{
    if (worker.pid <= 0)
        return kExitFailure;
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? kExitInterrupted : kExitFailure;
}

Error StreamWorkers::failure(int k, const std::string &fallback)
{
    Worker &worker = m_workers[static_cast<size_t>(k)];
    close_fd(worker.output);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(worker.message, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (message.size() < 65536)
            message.append(buffer, static_cast<size_t>(got));
    }
    close_fd(worker.message);
    const int status = wait_for(worker);
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (message.empty())
        return Error(fallback, status == kExitSuccess ? kExitFailure : status);
    return Error(message, status == kExitSuccess ? kExitFailure : status);
}

} // namespace host
