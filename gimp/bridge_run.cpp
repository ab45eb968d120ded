// bridge_run.cpp: the bridge's effect run: fxhost's run of the plug-in's
// entry points, with the progress callback and the beep count of the bridge.
#include "bridge_run.h"

#include "effect_run.h"

namespace fxgimp {

namespace {

// The callback is a plain function of the platform's procedure table; it
// finds the run's report here. One run at a time, on one thread.
const ProgressReport *g_report = nullptr;
unsigned g_beeps = 0;

int16_t on_progress(int16_t position, int16_t scale, int16_t)
{
    if (g_report != nullptr && *g_report)
        (*g_report)(position, scale);
    return 0;
}

void on_beep(UINT, void *) { ++g_beeps; }

// The callback and the beep handler for the length of one run.
class RunHooks {
public:
    explicit RunHooks(const ProgressReport &report) : m_proc(win16::make_proc(&on_progress))
    {
        g_report = &report;
        g_beeps = 0;
        Win16SetBeepHandler(&on_beep, nullptr);
    }
    ~RunHooks()
    {
        Win16SetBeepHandler(nullptr, nullptr);
        g_report = nullptr;
        if (m_proc != 0)
            Win16FreeProc(m_proc);
    }
    RunHooks(const RunHooks &) = delete;
    RunHooks &operator=(const RunHooks &) = delete;
    FARPROC proc() const { return m_proc; }

private:
    FARPROC m_proc;
};

} // namespace

std::string run_effect(const FxModule &module, const RunRequest &request, const ProgressReport &progress)
{
    RunHooks hooks(progress);
    if (hooks.proc() == 0)
        return "out of platform memory for the progress callback";
    host::RunRequest run;
    run.source = request.source;
    run.destination = request.destination;
    run.bytes_per_pixel = request.bytes_per_pixel;
    run.rectangle = {request.left, request.top, request.right, request.bottom};
    for (int i = 0; i < 3; ++i)
        run.background[i] = request.background[i];
    run.progress = hooks.proc();
    if (host::Result<void> done = host::run_effect(module.plugin(), run); !done)
        return done.error().message;
    return g_beeps == 0 ? std::string() : "the plug-in could not provide a line of a frame";
}

} // namespace fxgimp
