// progress.h: fxhost's progress bar and its interrupt handling. The plug-in
// reports progress through a far procedure; the bar draws from it, and a
// SIGINT (or SIGTERM) makes the next report ask the plug-in to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "win16.hpp"

namespace host {

// Installs the SIGINT/SIGTERM handlers for the life of the object; the
// previous handlers come back afterwards.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};

// True once SIGINT or SIGTERM arrived.
bool interrupted();

// The progress callback the plug-in calls before each row: draws the bar
// (when enabled) and answers 1 (stop) once interrupted.
class ProgressBar {
public:
    // `label` is shown before the bar; `total_rows` is the run's rows, to
    // count all runs of one job (colour and alpha) as one bar.
    ProgressBar(bool enabled, std::string label, int64_t total_rows);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // The far procedure value to put into lpfnProgress; 0 if none could be
    // made.
    FARPROC proc() const { return m_proc; }
    // Starts a new run whose row positions come after `rows_before`.
    void begin_run(int64_t rows_before);
    // Clears the bar's line.
    void finish();

private:
    static int16_t callback(int16_t position, int16_t scale, int16_t flag);
    void draw(int64_t rows_done);

    bool m_enabled;
    std::string m_label;
    int64_t m_total_rows;
    int64_t m_rows_before = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
    FARPROC m_proc = 0;
    bool m_drawn = false;
};

} // namespace host
