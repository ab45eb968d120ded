// progress.h: fxhost's progress bar and what can stop a run. The plug-in
// reports progress before each row through the host library's callback;
// the bar draws from it, and the answer asks the plug-in to stop once a
// signal arrived (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace host {

// For the life of the object: SIGINT, SIGTERM and SIGHUP set the
// interrupted flag (every way out then removes the temporary output and the
// swap files); SIGXFSZ and SIGPIPE are ignored, so a write past a file-size
// limit or to a closed pipe fails and is reported instead of killing the
// process. The previous dispositions come back afterwards.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};

// True once SIGINT, SIGTERM or SIGHUP arrived.
bool interrupted();

// A batch worker's progress goes to the parent as fixed records on a pipe
// of its own: each record is one ProgressRecord, the thousandths of the run
// done (0 to 1000), written whole (a pipe never splits a write this small)
// when the value changes. The parent draws them; the worker draws nothing.
using ProgressRecord = uint16_t;
constexpr ProgressRecord kProgressRecordScale = 1000;

// From now on every ProgressBar of this process sends its records to `fd`
// (a non-blocking pipe's write end, owned by the caller; a full pipe drops a
// record rather than wait); -1 stops it.
void report_progress_to(int fd);

// One bar for the whole run, drawn in place on stderr (only when it is a
// terminal) and fitted to its width, through the run's phases: reading the
// input, the effect on each plane, writing the output. Every phase counts
// its rows, and the bar shows the share of all of them done so far; an
// effect run's progress reports move it too.
class ProgressBar {
public:
    // `total_rows` is the rows of every phase together.
    ProgressBar(bool enabled, int64_t total_rows);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Starts the next phase, of `rows` rows, after the rows of those before.
    void begin_phase(std::string label, int64_t rows);
    // `rows_done` rows of the current phase are done.
    void advance(int64_t rows_done);
    // Rows of the current phase reported so far (an effect run's last
    // report).
    int64_t rows_reported() const { return m_phase_done; }
    // Clears the bar's line.
    void finish();

private:
    double fraction_done() const;
    void report();
    void draw();

    bool m_enabled;
    int64_t m_total_rows;
    std::string m_label;
    int64_t m_rows_before = 0; // rows of the phases before the current one
    int64_t m_phase_rows = 0;
    int64_t m_phase_done = 0;
    bool m_phase_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
    bool m_drawn = false;
    int m_reported = -1; // the last record sent, -1 before the first
};

} // namespace host
