// stream.h: the worker processes that run a stream's images N at a time
// (`fxhost apply -j N` on an input of several images). Each worker is a fork
// of fxhost with its own plug-in instance. Images and results travel in
// memory shared with the worker, not through pipes: fxhost writes an image
// into one of the worker's two input buffers and sends its size down a pipe;
// the worker reads it from there, runs it, writes the result into one of
// its two output buffers and sends the result's size back. The caller deals
// the images out in turn and reads the results back in the same turn, so
// they are written in the stream's order; a worker's n-th image and result
// use its buffers n % 2, so it can be given its next image while its result
// before is written out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "result.h"

namespace hostkit::cleanup {
struct Table;
}

namespace host {

// Takes a descriptor; when it is a pipe, makes it hold up to 1 MiB, so an
// image goes through in fewer, larger writes and wake-ups than the default
// 64 KiB allow. A pipe the system keeps smaller (fs.pipe-max-size) or
// another kind of file stays as it is.
void enlarge_pipe(int fd);

// Memory shared by fxhost and a worker: an unnamed in-memory file mapped by
// both, grown by the side that writes it, mapped again by the side that
// reads it once it grew. It goes with its last descriptor, however the
// processes end.
class SharedBuffer {
public:
    // Error (exit 1): the system made no such file.
    static Result<SharedBuffer> create();
    SharedBuffer(SharedBuffer &&other) noexcept;
    SharedBuffer &operator=(SharedBuffer &&) = delete;
    ~SharedBuffer();
    // The writer's side: room for `size_bytes` at the start, the file grown
    // first where it is smaller. Error (exit 1): out of memory.
    Result<uint8_t *> reserve(uint64_t size_bytes);
    // The reader's side: the first `size_bytes` the writer wrote. Error
    // (exit 1): the file holds fewer, or cannot be mapped.
    Result<const uint8_t *> view(uint64_t size_bytes);
    // Unmaps and closes it in this process (a worker drops the others').
    void release();

private:
    explicit SharedBuffer(int fd) : m_fd(fd) {}
    Result<void> map(uint64_t size_bytes);
    int m_fd = -1;
    uint8_t *m_base = nullptr;
    uint64_t m_mapped_bytes = 0;
};

// A worker's side of its buffers: the images it is given, and its results.
class WorkerChannel {
public:
    // Waits for the next image; returns its bytes, valid until the next
    // call, or nothing once fxhost has ended the worker's input. Error
    // (exit 1): a broken hand-over.
    Result<std::optional<std::span<const uint8_t>>> next_image();
    // Copies a result into the next output buffer and hands it over.
    // Error (exit 1): out of memory, or fxhost no longer listens.
    Result<void> send_result(const uint8_t *bytes, size_t size);

private:
    friend class StreamWorkers;
    WorkerChannel(int input_fd, int output_fd, std::vector<SharedBuffer> *inputs, std::vector<SharedBuffer> *outputs)
        : m_input_fd(input_fd), m_output_fd(output_fd), m_inputs(inputs), m_outputs(outputs)
    {}
    int m_input_fd;
    int m_output_fd;
    std::vector<SharedBuffer> *m_inputs;
    std::vector<SharedBuffer> *m_outputs;
    uint64_t m_received = 0;
    uint64_t m_sent = 0;
};

class StreamWorkers {
public:
    // Runs in worker k: it returns the exit status, having written the
    // message of a failure to `message_fd` (one line, without the program's
    // name).
    using Work = std::function<int(int k, int message_fd, WorkerChannel &channel)>;

    // Forks `count` workers running `work`. Error (exit 1): a pipe, a
    // shared buffer or a process could not be made (those made are stopped
    // again).
    static Result<StreamWorkers> start(int count, const Work &work);
    StreamWorkers(StreamWorkers &&other) noexcept;
    StreamWorkers &operator=(StreamWorkers &&) = delete;
    // Closes every pipe, stops the workers still running and waits for them.
    ~StreamWorkers();

    int count() const { return static_cast<int>(m_workers.size()); }

    // The dealing side (one thread): room for worker k's next image, then
    // its hand-over once written. Errors (exit 1): out of memory, a worker
    // that ended.
    Result<uint8_t *> image_room(int k, uint64_t size_bytes);
    Result<void> send_image(int k, uint64_t size_bytes);
    // Ends worker k's input: it finishes the images it has and ends.
    void close_input(int k);

    // The collecting side (another thread): waits for worker k's next
    // result and returns its bytes, valid until the result after it is
    // asked for; nothing when the worker ended without one (its failure()
    // says why). Error (exit 130): interrupted while waiting.
    Result<std::optional<std::span<const uint8_t>>> receive_result(int k);
    // Closes every worker's output: a worker still sending fails (and
    // cleans up) rather than wait for a reader.
    void close_outputs();
    // Closes worker k's output, waits for it to end and returns its failure
    // (its message and exit status), or `fallback` when it reported none
    // (with the signal that stopped it, if one did).
    Error failure(int k, const std::string &fallback);

private:
    struct Worker {
        pid_t pid = -1;
        int input = -1;   // the sizes of images handed over
        int output = -1;  // the sizes of results handed back
        int message = -1; // a failure's message
        std::vector<SharedBuffer> inputs;
        std::vector<SharedBuffer> outputs;
        uint64_t sent = 0;
        uint64_t received = 0;
        // Where the worker registers its temporary files, in memory shared
        // with it: what a killed worker left is removed once it ended.
        hostkit::cleanup::Table *cleanup = nullptr;
    };
    StreamWorkers() = default;
    // The worker's exit status; `signal` (when given) is the signal that
    // stopped it, or 0.
    int wait_for(Worker &worker, int *signal = nullptr);
    std::vector<Worker> m_workers;
};

} // namespace host
