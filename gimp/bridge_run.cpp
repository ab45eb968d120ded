// effect_run.cpp: building the effect-run record and driving the plug-in's
// entry points on it.
#include "effect_run.h"

#include "fxrecords.hpp"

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

RunOutcome run_effect(const FxModule &module, const RunRequest &request, const ProgressReport &progress)
{
    using win16::FarPtr;
    const EntryPoints &entry = module.entry_points();
    auto *query = win16::proc_target<int16_t(int16_t, FarPtr, FarPtr)>(entry.query);
    auto *begin = win16::proc_target<int16_t(FarPtr)>(entry.begin_effect);
    auto *apply = win16::proc_target<int16_t(FarPtr)>(entry.apply_effect);
    auto *end = win16::proc_target<int16_t(FarPtr)>(entry.end_effect);
    if (query == nullptr || begin == nullptr || apply == nullptr || end == nullptr)
        return RunOutcome::EffectFailed;

    const int32_t width = int32_t{request.right} - request.left + 1;
    win16::LockedBlock parms_block(fxrec::parms::size);
    win16::LockedBlock reply(fxrec::query_reply::size);
    win16::LockedBlock row_buffer(static_cast<DWORD>(width > 0 ? width : 1) *
                                  static_cast<DWORD>(request.bytes_per_pixel));
    RunHooks hooks(progress);
    uint8_t *parms = parms_block.bytes();
    if (parms == nullptr || reply.bytes() == nullptr || row_buffer.bytes() == nullptr || hooks.proc() == 0)
        return RunOutcome::OutOfMemory;

    namespace f = fxrec::parms;
    win16::store(parms, f::lpfnProgress, FarPtr{hooks.proc()});
    win16::store(parms, f::lpProgressRange, FarPtr{});
    for (int i = 0; i < 3; ++i)
        parms[f::clrBackground + i] = request.background[i];
    win16::store(parms, f::lpSource, request.source);
    win16::store(parms, f::lpDest, request.destination);
    win16::store(parms, f::nBytesPerPixel, request.bytes_per_pixel);
    win16::store(parms, f::lpRowBuffer, row_buffer.far());
    win16::store(parms, f::nLeft, request.left);
    win16::store(parms, f::nTop, request.top);
    win16::store(parms, f::nRight, request.right);
    win16::store(parms, f::nBottom, request.bottom);
    win16::store(parms, f::lpScratch, FarPtr{});

    // A host asks before it runs; the answers do not change what it does.
    query(0, FarPtr{}, reply.far());
    if (begin(parms_block.far()) == 0)
        return RunOutcome::EffectFailed;
    const int16_t applied = apply(parms_block.far());
    end(parms_block.far());
    if (applied == 0)
        return RunOutcome::EffectFailed;
    return g_beeps == 0 ? RunOutcome::Done : RunOutcome::PagingFailed;
}

} // namespace fxgimp
