// progress.cpp: the progress bar on stderr, and the signal flag and beep
// count behind the plug-in's "stop" answer.
#include "progress.h"

#include <csignal>
#include <cstdio>
#include <iterator>
#include <unistd.h>

namespace host {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};
struct sigaction g_old_stop[3];
struct sigaction g_old_ignored[2];
unsigned g_beeps = 0;

void count_beep(UINT, void *) { ++g_beeps; }
// The progress callback is a plain function; it finds its bar here. One run
// at a time, on one thread.
ProgressBar *g_active_bar = nullptr;

void on_signal(int) { g_interrupted = 1; }

std::string format_seconds(double seconds)
{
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
    g_interrupted = 0;
    struct sigaction action = {};
    action.sa_handler = on_signal;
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

bool interrupted() { return g_interrupted != 0; }

BeepCounter::BeepCounter()
{
    g_beeps = 0;
    Win16SetBeepHandler(&count_beep, nullptr);
}

BeepCounter::~BeepCounter() { Win16SetBeepHandler(nullptr, nullptr); }

unsigned BeepCounter::count() const { return g_beeps; }

ProgressBar::ProgressBar(bool enabled, std::string label, int64_t total_rows)
    : m_enabled(enabled && ::isatty(STDERR_FILENO)), m_label(std::move(label)),
      m_total_rows(total_rows > 0 ? total_rows : 1), m_start(std::chrono::steady_clock::now())
{
    m_proc = win16::make_proc(&ProgressBar::callback);
    g_active_bar = this;
}

ProgressBar::~ProgressBar()
{
    finish();
    if (g_active_bar == this)
        g_active_bar = nullptr;
    Win16FreeProc(m_proc);
}

void ProgressBar::begin_run(int64_t rows_before)
{
    m_rows_before = rows_before;
    m_last_position = 0;
}

int16_t ProgressBar::callback(int16_t position, int16_t scale, int16_t flag)
{
    (void)scale;
    (void)flag;
    if (g_active_bar != nullptr) {
        g_active_bar->m_last_position = position;
        g_active_bar->draw(g_active_bar->m_rows_before + position);
    }
    // A beep means a line may have been lost: the result cannot be used, so
    // the rest of the run would only cost time.
    return interrupted() || g_beeps > 0 ? 1 : 0;
}

void ProgressBar::draw(int64_t rows_done)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and always for the first row.
    if (m_drawn && now - m_last_draw < std::chrono::milliseconds(100))
        return;
    m_last_draw = now;
    m_drawn = true;
    const double fraction = static_cast<double>(rows_done) / static_cast<double>(m_total_rows);
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    std::string left = "--:--";
    if (rows_done > 0 && elapsed > 0.2)
        left = format_seconds(elapsed / fraction - elapsed);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r%s [%s] %lld/%lld rows %3d%% %s left ", m_label.c_str(), bar.c_str(),
                 static_cast<long long>(rows_done), static_cast<long long>(m_total_rows),
                 static_cast<int>(fraction * 100), left.c_str());
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (m_enabled && m_drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_drawn = false;
    }
}

} // namespace host
