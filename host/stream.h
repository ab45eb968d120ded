// stream.h: the worker processes that run a stream's images N at a time
// (`fxhost apply -j N` on an input of several images). Each worker is a fork
// of fxhost with its own plug-in instance; it reads its images from a pipe
// on its standard input and writes its results, in the order it got them,
// to a pipe on its standard output. The caller deals the images out in turn
// and reads the results back in the same turn, so they are written in the
// stream's order.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "result.h"

namespace host {

// Takes a descriptor; when it is a pipe, makes it hold up to 1 MiB, so an
// image goes through in fewer, larger writes and wake-ups than the default
// 64 KiB allow. A pipe the system keeps smaller (fs.pipe-max-size) or
// another kind of file stays as it is.
void enlarge_pipe(int fd);

class StreamWorkers {
public:
    // Runs in worker k: its standard input and output are the pipes; it
    // returns the exit status, having written the message of a failure to
    // `message_fd` (one line, without the program's name).
    using Work = std::function<int(int k, int message_fd)>;

    // Forks `count` workers running `work`. Error (exit 1): a pipe or a
    // process could not be made (those made are stopped again).
    static Result<StreamWorkers> start(int count, const Work &work);
    StreamWorkers(StreamWorkers &&other) noexcept;
    StreamWorkers &operator=(StreamWorkers &&) = delete;
    // Closes every pipe, stops the workers still running and waits for them.
    ~StreamWorkers();

    int count() const { return static_cast<int>(m_workers.size()); }
    // The write end of worker k's input, and the read end of its output.
    int input_fd(int k) const { return m_workers[static_cast<size_t>(k)].input; }
    int output_fd(int k) const { return m_workers[static_cast<size_t>(k)].output; }
    // Ends worker k's input: it finishes the images it has and ends.
    void close_input(int k);
    // Closes every worker's output: a worker still writing fails (and
    // cleans up) rather than wait for a reader.
    void close_outputs();
    // Closes worker k's output, waits for it to end and returns its failure
    // (its message and exit status), or `fallback` when it reported none.
    Error failure(int k, const std::string &fallback);

private:
    struct Worker {
        pid_t pid = -1;
        int input = -1;
        int output = -1;
        int message = -1;
    };
    StreamWorkers() = default;
    int wait_for(Worker &worker);
    std::vector<Worker> m_workers;
};

} // namespace host
