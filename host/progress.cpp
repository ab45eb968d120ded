// progress.cpp: the progress bar on stderr, and the signal flag behind the
// plug-in's "stop" answer.
#include "progress.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sys/ioctl.h>
#include <unistd.h>

#include "stop.h"

namespace host {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};
// Saved dispositions, matched by index to the two lists above; a longer list needs a longer array
// here. They are shared by the whole process, so a second guard alive at the same time would
// overwrite what the first one saved.
struct sigaction g_old_stop[3];
struct sigaction g_old_ignored[2];
// Where a batch worker sends its progress records, -1 when it is no worker.
int g_report_fd = -1;

std::string format_seconds(double seconds)
{
    // Adding a half rounds to the nearest second: 59.6 becomes 60 and prints as "1:00", while 3725
    // prints as "1:02:05".
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

InterruptGuard::InterruptGuard()
{
    // The flag is cleared before the handlers go in; clearing it afterwards could lose a signal
    // that had just arrived.
    stop::g_requested = 0;
    struct sigaction action = {};
    action.sa_handler = stop::on_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &g_old_stop[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i)
        sigaction(kIgnoredSignals[i], &ignore, &g_old_ignored[i]);
}

InterruptGuard::~InterruptGuard()
{
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &g_old_stop[i], nullptr);
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i)
        sigaction(kIgnoredSignals[i], &g_old_ignored[i], nullptr);
}

bool interrupted() { return stop::requested(); }

void report_progress_to(int fd) { g_report_fd = fd; }

// A total of zero or less becomes 1, because fraction_done() divides by it.
ProgressBar::ProgressBar(bool enabled, int64_t total_rows)
    : m_enabled(enabled && ::isatty(STDERR_FILENO)), m_total_rows(total_rows > 0 ? total_rows : 1),
      m_start(std::chrono::steady_clock::now())
{}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::begin_phase(std::string label, int64_t rows)
{
    // The finished phase counts with its planned rows, even if its last report fell short. With
    // phases of 100 and 300 rows out of 400, the second one starts at 25%.
    m_rows_before += m_phase_rows;
    m_label = std::move(label);
    m_phase_rows = rows;
    m_phase_done = 0;
    m_phase_drawn = false;
}

void ProgressBar::advance(int64_t rows_done)
{
    // The count is the phase's total so far, not an increment, so reporting the same row twice
    // does no harm.
    m_phase_done = rows_done;
    report();
    draw();
}

double ProgressBar::fraction_done() const
{
    // The clamp keeps records within 0 to 1000 and the filled part within the bar, even when more
    // rows are reported than were announced.
    const int64_t done = std::clamp<int64_t>(m_rows_before + m_phase_done, 0, m_total_rows);
    return static_cast<double>(done) / static_cast<double>(m_total_rows);
}

void ProgressBar::report()
{
    if (g_report_fd < 0)
        return;
    // The conversion truncates: 1 row of 3 gives 333. Rows that leave the thousandths unchanged
    // send nothing.
    const auto record = static_cast<ProgressRecord>(fraction_done() * kProgressRecordScale);
    if (record == m_reported)
        return;
    m_reported = record;
    // Only a full pipe fails, and the next change sends a newer value.
    [[maybe_unused]] const ssize_t sent = ::write(g_report_fd, &record, sizeof record);
}

void ProgressBar::draw()
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and always when a phase begins.
    if (m_phase_drawn && now - m_last_draw < std::chrono::milliseconds(100))
        return;
    m_last_draw = now;
    m_phase_drawn = true;
    m_drawn = true;
    const double fraction = fraction_done();
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    std::string left = "--:--";
    // The time so far divided by the share done estimates the whole: 10 s at 0.25 means 40 s, so
    // "0:30" is left. Very early the estimate would jump about, so dashes stand in.
    if (fraction > 0 && elapsed > 0.2)
        left = format_seconds(elapsed / fraction - elapsed);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %3d%% %s left", static_cast<int>(fraction * 100), left.c_str());
    // The line stays one column short of the terminal's width, so that it
    // never wraps (some terminals wrap on the last column).
    struct winsize size = {};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const int room = columns - 1;
    // The 3 is for " [" and "]". On 80 columns, a 7-character label and a 15-character tail leave
    // 79 - 22 - 3 = 54 cells, of which 13 are filled at 0.25. Below 8 cells the bar is left out.
    const int bar_width = std::min(room - static_cast<int>(m_label.size() + std::strlen(tail)) - 3, 60);
    std::string line = m_label;
    if (bar_width >= 8) {
        const int filled = static_cast<int>(fraction * bar_width);
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(bar_width - filled), '.') + "]";
    }
    line += tail;
    if (static_cast<int>(line.size()) > room)
        line.resize(static_cast<size_t>(std::max(room, 0)));
    // The carriage return redraws in place, and the escape sequence erases what a longer previous
    // line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (m_enabled && m_drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        // The destructor calls finish() too; clearing the flag keeps that second call from wiping
        // text printed since.
        m_drawn = false;
    }
}

} // namespace host
