// stream.cpp: the worker processes of a stream run with -j N: their pipes
// and shared buffers, their start, the hand-over of images and results, and
// their end.
#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "hostkit/cleanup.h"
#include "progress.h"

namespace host {
namespace {

// Resetting the descriptor to -1 makes a repeated call harmless; otherwise it could close an
// unrelated file that had since been given the same number.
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

// Shared buffers grow in steps of this many bytes, so that images of
// slightly different sizes use the same mapping.
constexpr uint64_t kBufferStep = uint64_t{1} << 20;

// Every buffer a worker has, for images and for results.
constexpr int kBuffersEach = 2;

// A hand-over is the size of what the buffer holds, in the machine's byte
// order (both ends are this process's forks).
using HandOver = uint64_t;

// Writes one hand-over; false when the other end has gone.
bool send_size(int fd, uint64_t size)
{
    const HandOver record = size;
    for (;;) {
        const ssize_t put = ::write(fd, &record, sizeof record);
        if (put < 0 && errno == EINTR)
            continue;
        // A record of 8 bytes is far below the size up to which a pipe write is atomic, so it goes
        // in whole or not at all, and there is no remainder to resend.
        return put == static_cast<ssize_t>(sizeof record);
    }
}

// Reads one hand-over: 1 and its size, 0 at the end of the pipe (or a cut
// record), -1 with errno on an error.
int receive_size(int fd, uint64_t &size)
{
    HandOver record = 0;
    size_t got = 0;
    // A read may return part of a record, so the loop goes on until all 8 bytes are there.
    while (got < sizeof record) {
        const ssize_t read = ::read(fd, reinterpret_cast<char *>(&record) + got, sizeof record - got);
        if (read < 0)
            return -1;
        if (read == 0)
            return 0;
        got += static_cast<size_t>(read);
    }
    size = record;
    return 1;
}

std::string errno_message(const std::string &what, int error) { return what + ": " + std::strerror(error); }

} // namespace

void enlarge_pipe(int fd) { static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, kPipeBytes)); }

Result<SharedBuffer> SharedBuffer::create()
{
    // The new file has no bytes until reserve() grows it. The descriptor survives a fork, which is
    // how fxhost and its worker come to share the same memory, but not an exec.
    const int fd = ::memfd_create("fxhost-stream", MFD_CLOEXEC);
    if (fd < 0)
        return run_failure(errno_message("cannot make shared memory for a stream worker", errno));
    return SharedBuffer(fd);
}

SharedBuffer::SharedBuffer(SharedBuffer &&other) noexcept
    : m_fd(other.m_fd), m_base(other.m_base), m_mapped_bytes(other.m_mapped_bytes)
{
    // The source is emptied so that its destructor neither unmaps nor closes what now belongs
    // here; this matters when a vector moves its buffers.
    other.m_fd = -1;
    other.m_base = nullptr;
    other.m_mapped_bytes = 0;
}

SharedBuffer::~SharedBuffer() { release(); }

// Leaves the buffer empty, so calling it again does nothing. In a forked worker it drops that
// process's copy of the mapping and descriptor and leaves fxhost's in place.
void SharedBuffer::release()
{
    if (m_base != nullptr)
        ::munmap(m_base, m_mapped_bytes);
    m_base = nullptr;
    m_mapped_bytes = 0;
    close_fd(m_fd);
}

Result<void> SharedBuffer::map(uint64_t size_bytes)
{
    // The old mapping goes first, so pointers handed out earlier by reserve() or view() become
    // invalid here. If the new mapping fails, the buffer is left unmapped with size 0, and the
    // next call tries again.
    if (m_base != nullptr)
        ::munmap(m_base, m_mapped_bytes);
    m_base = nullptr;
    m_mapped_bytes = 0;
    void *base = ::mmap(nullptr, size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (base == MAP_FAILED)
        return run_failure(errno_message("cannot map memory shared with a stream worker", errno));
    m_base = static_cast<uint8_t *>(base);
    m_mapped_bytes = size_bytes;
    return {};
}

Result<uint8_t *> SharedBuffer::reserve(uint64_t size_bytes)
{
    if (size_bytes > m_mapped_bytes || m_base == nullptr) {
        // Rounds up to whole steps of 1 MiB: 1,500,000 bytes become 2,097,152. A request for 0
        // bytes still gets one step, since mmap refuses an empty mapping.
        const uint64_t grown = (std::max<uint64_t>(size_bytes, 1) + kBufferStep - 1) / kBufferStep * kBufferStep;
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            return run_failure(errno_message("cannot size memory shared with a stream worker", errno));
        // The file is grown but not shrunk: the process at the other end may still have the larger
        // size mapped, and touching pages past the end of the file would kill it with SIGBUS.
        if (static_cast<uint64_t>(status.st_size) < grown && ::ftruncate(m_fd, static_cast<off_t>(grown)) != 0)
            return run_failure(errno_message("cannot grow memory shared with a stream worker", errno));
        if (Result<void> mapped = map(grown); !mapped)
            return mapped.error();
    }
    return m_base;
}

Result<const uint8_t *> SharedBuffer::view(uint64_t size_bytes)
{
    // The reader keeps its mapping until a hand-over exceeds it. If 1 MiB is mapped and the writer
    // has grown the file to 2 MiB for an image of 1.5 MiB, the new size is read from the file and
    // all of it is mapped.
    if (size_bytes > m_mapped_bytes || m_base == nullptr) {
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            return run_failure(errno_message("cannot size memory shared with a stream worker", errno));
        const auto file_bytes = static_cast<uint64_t>(status.st_size);
        // Checked before mapping, because a mapping longer than the file would succeed and then
        // fault when read.
        if (file_bytes < size_bytes || file_bytes == 0)
            return run_failure("memory shared with a stream worker holds " + std::to_string(file_bytes) +
                               " bytes, not the " + std::to_string(size_bytes) + " handed over");
        if (Result<void> mapped = map(file_bytes); !mapped)
            return mapped.error();
    }
    return const_cast<const uint8_t *>(m_base);
}

Result<std::optional<std::span<const uint8_t>>> WorkerChannel::next_image()
{
    uint64_t size = 0;
    int got;
    // A signal that is no stop request restarts the read; after a stop request the loop ends with
    // got below 0, and the call fails.
    while ((got = receive_size(m_input_fd, size)) < 0 && errno == EINTR && !interrupted()) {
    }
    if (got < 0)
        return run_failure(errno_message("cannot take an image from fxhost", errno));
    // The end of the pipe means fxhost closed its end: there are no more images, which is not an
    // error.
    if (got == 0)
        return std::optional<std::span<const uint8_t>>();
    // Buffers are taken in turn, 0, 1, 0, 1, in the same order as image_room() and send_image()
    // fill them. No index is sent, so both counts must stay in step. The returned span lasts until
    // its buffer comes round again, two images later.
    SharedBuffer &buffer = (*m_inputs)[m_received++ % kBuffersEach];
    Result<const uint8_t *> bytes = buffer.view(size);
    if (!bytes)
        return bytes.error();
    return std::optional<std::span<const uint8_t>>(std::span<const uint8_t>(bytes.value(), size));
}

Result<void> WorkerChannel::send_result(const uint8_t *bytes, size_t size)
{
    SharedBuffer &buffer = (*m_outputs)[m_sent++ % kBuffersEach];
    Result<uint8_t *> room = buffer.reserve(size);
    if (!room)
        return room.error();
    // The bytes must be in place before the size is sent, because fxhost reads the buffer as soon
    // as the size arrives.
    std::memcpy(room.value(), bytes, size);
    if (!send_size(m_output_fd, size))
        return run_failure(errno_message("cannot hand a result back to fxhost", errno));
    return {};
}

// Starts the workers one after another, each with its own buffers, three pipes and cleanup table,
// all made before the fork so that both processes have them. On a failure part way, the destructor
// of `workers` stops those already running.
Result<StreamWorkers> StreamWorkers::start(int count, const Work &work)
{
    StreamWorkers workers;
    for (int k = 0; k < count; ++k) {
        Worker worker;
        // The first two buffers carry images to the worker, the last two carry results back.
        for (int b = 0; b < 2 * kBuffersEach; ++b) {
            Result<SharedBuffer> buffer = SharedBuffer::create();
            if (!buffer)
                return buffer.error();
            (b < kBuffersEach ? worker.inputs : worker.outputs).push_back(std::move(buffer).value());
        }
        int input[2], output[2], message[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return run_failure(errno_message("cannot make a pipe for a stream worker", errno));
        if (::pipe2(output, O_CLOEXEC) != 0) {
            // The close calls may change errno, so the cause is kept first.
            const int saved = errno;
            ::close(input[0]), ::close(input[1]);
            return run_failure(errno_message("cannot make a pipe for a stream worker", saved));
        }
        if (::pipe2(message, O_CLOEXEC) != 0) {
            const int saved = errno;
            ::close(input[0]), ::close(input[1]), ::close(output[0]), ::close(output[1]);
            return run_failure(errno_message("cannot make a pipe for a stream worker", saved));
        }
        void *shared =
            ::mmap(nullptr, sizeof(hostkit::cleanup::Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        const int map_error = errno;
        // The table lies in shared memory so that fxhost can still read what the worker registered
        // after the worker has died.
        if (shared != MAP_FAILED)
            worker.cleanup = new (shared) hostkit::cleanup::Table();
        // Unwritten stdio output would be copied by the fork and could then appear twice.
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        // A failed mapping is treated like a failed fork, so both share one clean-up path.
        const pid_t pid = shared == MAP_FAILED ? -1 : ::fork();
        if (pid < 0) {
            const int saved = shared == MAP_FAILED ? map_error : errno;
            for (int fd : {input[0], input[1], output[0], output[1], message[0], message[1]})
                ::close(fd);
            if (shared != MAP_FAILED)
                ::munmap(shared, sizeof(hostkit::cleanup::Table));
            return run_failure(errno_message("cannot start a stream worker", saved));
        }
        if (pid == 0) {
            // A worker whose fxhost dies is stopped as by an interrupt.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If fxhost died between the fork and the prctl call, no signal will come; a changed
            // parent id reveals that.
            if (::getppid() != parent)
                ::_exit(kExitInterrupted);
            // Its temporary files are registered in its own table, which
            // holds none of fxhost's. It keeps its own ends and buffers
            // only; the others' are closed on exec only, so they are closed
            // here.
            hostkit::cleanup::use_table(*worker.cleanup);
            // Were a later worker to keep the writing end of an earlier one's input pipe, closing
            // it in fxhost would no longer end that pipe, and the earlier worker would wait
            // forever for its next image.
            for (Worker &other : workers.m_workers) {
                for (int fd : {other.input, other.output, other.message})
                    ::close(fd);
                ::munmap(other.cleanup, sizeof(hostkit::cleanup::Table));
                for (std::vector<SharedBuffer> *buffers : {&other.inputs, &other.outputs})
                    for (SharedBuffer &buffer : *buffers)
                        buffer.release();
            }
            ::close(input[1]), ::close(output[0]), ::close(message[0]);
            // Standard input and output are fxhost's: a worker touches
            // neither.
            const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0)
                ::_exit(kExitFailure);
            // If fxhost was started with a standard descriptor closed, /dev/null may itself have
            // landed on 0, 1 or 2 and has to stay open.
            if (null_fd > STDERR_FILENO)
                ::close(null_fd);
            WorkerChannel channel(input[0], output[1], &worker.inputs, &worker.outputs);
            // The child must leave through _exit: returning from here would run the destructor of
            // `workers`, which sends SIGTERM to the earlier workers.
            const int status = work(k, message[1], channel);
            ::_exit(status);
        }
        ::close(input[0]), ::close(output[1]), ::close(message[1]);
        // With the worker's ends closed above, fxhost sees the end of the output and message pipes
        // once the worker exits.
        worker.pid = pid;
        worker.input = input[1];
        worker.output = output[0];
        worker.message = message[0];
        workers.m_workers.push_back(std::move(worker));
    }
    return workers;
}

StreamWorkers::StreamWorkers(StreamWorkers &&other) noexcept : m_workers(std::move(other.m_workers))
{
    // The source must hold no workers, or its destructor would stop those that were just moved.
    other.m_workers.clear();
}

StreamWorkers::~StreamWorkers()
{
    // All workers are told to stop before the first wait, so they wind down side by side and not
    // one after another.
    for (Worker &worker : m_workers) {
        close_fd(worker.input);
        close_fd(worker.output);
        close_fd(worker.message);
        if (worker.pid > 0)
            ::kill(worker.pid, SIGTERM);
    }
    for (Worker &worker : m_workers) {
        // The wait comes before the unmapping because wait_for() still reads the cleanup table.
        wait_for(worker);
        if (worker.cleanup != nullptr)
            ::munmap(worker.cleanup, sizeof(hostkit::cleanup::Table));
    }
}

// Gives the place to write the next image for worker k. It does not advance the count, so a
// repeated call picks the same buffer; send_image() must follow once the bytes are in. A third
// image sent before the worker is done with the first would overwrite it.
Result<uint8_t *> StreamWorkers::image_room(int k, uint64_t size_bytes)
{
    Worker &worker = m_workers[static_cast<size_t>(k)];
    return worker.inputs[worker.sent % kBuffersEach].reserve(size_bytes);
}

Result<void> StreamWorkers::send_image(int k, uint64_t size_bytes)
{
    Worker &worker = m_workers[static_cast<size_t>(k)];
    // A worker that ended closed its end: the write fails (SIGPIPE is
    // ignored while fxhost runs), and the worker's own message says why.
    if (worker.input < 0 || !send_size(worker.input, size_bytes))
        return run_failure("a stream worker ended before it took its image");
    // Counted after the hand-over succeeded, so that the count matches what the worker can have
    // received.
    ++worker.sent;
    return {};
}

// The worker's next_image() then reports the end of the images once it has taken those already
// sent. A later send_image() to this worker fails.
void StreamWorkers::close_input(int k) { close_fd(m_workers[static_cast<size_t>(k)].input); }

// An empty result means that the worker has no more to give: it ended, or its pipe was closed
// here. Whether that is an error is for the caller to decide; failure() collects the reason.
Result<std::optional<std::span<const uint8_t>>> StreamWorkers::receive_result(int k)
{
    Worker &worker = m_workers[static_cast<size_t>(k)];
    if (worker.output < 0)
        return std::optional<std::span<const uint8_t>>();
    // A short timeout notices a stop signal that another thread took.
    for (pollfd polled = {worker.output, POLLIN, 0}; ::poll(&polled, 1, 200) <= 0;)
        if (interrupted())
            return Error("interrupted; no output written", kExitInterrupted);
    uint64_t size = 0;
    int got;
    while ((got = receive_size(worker.output, size)) < 0 && errno == EINTR) {
        if (interrupted())
            return Error("interrupted; no output written", kExitInterrupted);
    }
    if (got <= 0)
        return std::optional<std::span<const uint8_t>>();
    // The same alternation as in send_result(), so the span is valid until the worker's result
    // after next reuses the buffer.
    Result<const uint8_t *> bytes = worker.outputs[worker.received++ % kBuffersEach].view(size);
    if (!bytes)
        return bytes.error();
    return std::optional<std::span<const uint8_t>>(std::span<const uint8_t>(bytes.value(), size));
}

// After this, receive_result() returns an empty result at once for every worker.
void StreamWorkers::close_outputs()
{
    for (Worker &worker : m_workers)
        close_fd(worker.output);
}

int StreamWorkers::wait_for(Worker &worker, int *signal)
{
    // A worker already waited for has pid -1, so the destructor can call this again after
    // failure() without waiting on a process id that may have been reused.
    if (worker.pid <= 0)
        return kExitFailure;
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    // Whatever the worker could not remove itself.
    if (worker.cleanup != nullptr)
        hostkit::cleanup::remove_registered(*worker.cleanup);
    if (signal != nullptr)
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Death by SIGINT counts as an interrupted run; death by another signal, SIGTERM included, is
    // a plain failure.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? kExitInterrupted : kExitFailure;
}

Error StreamWorkers::failure(int k, const std::string &fallback)
{
    Worker &worker = m_workers[static_cast<size_t>(k)];
    // Closed first, so that a worker blocked on handing over a result gets a failed write and can
    // go on to its end.
    close_fd(worker.output);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(worker.message, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Past 64 KiB the text is dropped but still read, since a worker blocked on a full message
        // pipe would not exit.
        if (message.size() < 65536)
            message.append(buffer, static_cast<size_t>(got));
    }
    close_fd(worker.message);
    int signal = 0;
    // Waiting comes after reading to the end of the pipe; the other order could leave both
    // processes waiting for each other.
    const int status = wait_for(worker, &signal);
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    // The worker's own words come first, then the signal that stopped it, then the bare fallback.
    // In all three cases exit code 0 is replaced, so that an error cannot end fxhost as a success.
    if (message.empty() && signal != 0)
        return Error(fallback + ": it was stopped by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")",
                     status == kExitSuccess ? kExitFailure : status);
    if (message.empty())
        return Error(fallback, status == kExitSuccess ? kExitFailure : status);
    return Error(message, status == kExitSuccess ? kExitFailure : status);
}

} // namespace host
