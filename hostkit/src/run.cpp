// run.cpp: building the effect-run record and driving the plug-in's entry
// points on it, plane after plane, with the progress callback and the count
// of the platform's beeps.
#include "hostkit/run.h"

#include <cstring>

#include "arith16.hpp"
#include "fxrecords.hpp"
#include "plugin_code.h"

namespace hostkit {

Result<void> run_effect(const Plugin &plugin, const RunRequest &request)
{
    using win16::FarPtr;
    const EntryPoints &entry = plugin.entry_points();
    auto *query = win16::proc_target<int16_t(int16_t, FarPtr, FarPtr)>(entry.query);
    auto *begin = win16::proc_target<int16_t(FarPtr)>(entry.begin_effect);
    auto *apply = win16::proc_target<int16_t(FarPtr)>(entry.apply_effect);
    auto *end = win16::proc_target<int16_t(FarPtr)>(entry.end_effect);
    if (query == nullptr || begin == nullptr || apply == nullptr || end == nullptr)
        return run_failure("the plug-in's effect entry points have unexpected signatures");

    const int64_t width = request.rectangle.width();
    win16::LockedBlock parms_block(fxrec::parms::size);
    win16::LockedBlock reply(fxrec::query_reply::size);
    win16::LockedBlock row_buffer(static_cast<DWORD>(width > 0 ? width : 1) *
                                  static_cast<DWORD>(request.bytes_per_pixel));
    uint8_t *parms = parms_block.bytes();
    if (parms == nullptr || reply.bytes() == nullptr || row_buffer.bytes() == nullptr)
        return run_failure("out of memory for the effect run");

    namespace f = fxrec::parms;
    win16::store(parms, f::lpfnProgress, FarPtr{request.progress});
    win16::store(parms, f::lpProgressRange, FarPtr{});
    for (int i = 0; i < 3; ++i)
        parms[f::clrBackground + i] = request.background[i];
    win16::store(parms, f::lpSource, request.source);
    win16::store(parms, f::lpDest, request.destination);
    win16::store(parms, f::nBytesPerPixel, request.bytes_per_pixel);
    win16::store(parms, f::lpRowBuffer, row_buffer.far());
    win16::store(parms, f::nLeft, fx16::wrap_s16(request.rectangle.left));
    win16::store(parms, f::nTop, fx16::wrap_s16(request.rectangle.top));
    win16::store(parms, f::nRight, fx16::wrap_s16(request.rectangle.right));
    win16::store(parms, f::nBottom, fx16::wrap_s16(request.rectangle.bottom));
    win16::store(parms, f::lpScratch, FarPtr{});

    // The plug-in's own code runs from here to its end call: its text goes
    // to standard error, an exit or a crash leaves nothing behind.
    PluginCode guard("running the effect");
    // A host asks before it runs; the answers do not change what it does here.
    query(0, FarPtr{}, reply.far());
    if (begin(parms_block.far()) == 0)
        return run_failure("the effect could not begin (the plug-in returned 0); no output written");
    const int16_t applied = apply(parms_block.far());
    end(parms_block.far());
    if (applied == 0)
        return run_failure("the effect failed (the plug-in returned 0); no output written");
    return {};
}

std::vector<FrameLayout> plane_layouts(const FrameLayout &colours, bool alpha)
{
    std::vector<FrameLayout> layouts = {colours};
    if (alpha) {
        FrameLayout grey = colours;
        grey.pixel_type = FXPIXEL_GREY;
        grey.palette.clear();
        layouts.push_back(std::move(grey));
    }
    return layouts;
}

namespace {

// The plug-in's callback is a plain function of the platform's procedure
// table; it finds the run here. One run at a time, on one thread.
struct ActiveRun {
    const ProgressCallback *progress = nullptr;
    RunProgress report;
    unsigned beeps = 0;
    bool cancelled = false;
};
ActiveRun *g_run = nullptr;

int16_t on_progress(int16_t position, int16_t scale, int16_t)
{
    if (g_run == nullptr)
        return 0;
    g_run->report.position = position;
    g_run->report.scale = scale;
    if (*g_run->progress && !(*g_run->progress)(g_run->report))
        g_run->cancelled = true;
    // A beep means a line may have been lost: the result cannot be used, so
    // the rest of the run would only cost time.
    return g_run->cancelled || g_run->beeps > 0 ? 1 : 0;
}

void on_beep(UINT, void *)
{
    if (g_run != nullptr)
        ++g_run->beeps;
}

// The callback and the beep handler for the length of the runs.
class RunHooks {
public:
    explicit RunHooks(ActiveRun &run) : m_proc(win16::make_proc(&on_progress))
    {
        g_run = &run;
        Win16SetBeepHandler(&on_beep, nullptr);
    }
    ~RunHooks()
    {
        Win16SetBeepHandler(nullptr, nullptr);
        g_run = nullptr;
        if (m_proc != 0)
            Win16FreeProc(m_proc);
    }
    RunHooks(const RunHooks &) = delete;
    RunHooks &operator=(const RunHooks &) = delete;
    FARPROC proc() const { return m_proc; }

private:
    FARPROC m_proc;
};

void add_paging(RunReport &report, const Frame &frame)
{
    uint32_t lines_in = 0, lines_out = 0;
    frame.paging_statistics(lines_in, lines_out);
    report.lines_in += lines_in;
    report.lines_out += lines_out;
}

} // namespace

Result<RunReport> run_planes(const Plugin &plugin, std::vector<Plane> &planes, const Rectangle &rectangle,
                             const Colour &background, const ProgressCallback &progress)
{
    return run_planes(plugin, planes, rectangle, std::vector<Colour>(planes.size(), background), progress);
}

Result<RunReport> run_planes(const Plugin &plugin, std::vector<Plane> &planes, const Rectangle &rectangle,
                             const std::vector<Colour> &backgrounds, const ProgressCallback &progress)
{
    ActiveRun active;
    active.progress = &progress;
    active.report.planes = planes.size();
    RunHooks hooks(active);
    if (hooks.proc() == 0)
        return run_failure("out of procedure values");
    RunReport report;
    for (size_t p = 0; p < planes.size(); ++p) {
        active.report.plane = p;
        active.report.position = 0;
        active.report.scale = 0;
        RunRequest request;
        request.source = planes[p].source->far();
        request.destination = planes[p].destination->far();
        request.bytes_per_pixel = static_cast<int16_t>(pixel_bytes(planes[p].source->pixel_type()));
        request.rectangle = rectangle;
        std::memcpy(request.background, backgrounds[p].bytes, 3);
        request.progress = hooks.proc();
        const Result<void> ran = run_effect(plugin, request);
        add_paging(report, *planes[p].source);
        add_paging(report, *planes[p].destination);
        report.beeps = active.beeps;
        if (active.cancelled || active.beeps > 0) {
            report.outcome = active.cancelled ? Outcome::Cancelled : Outcome::PagingFailed;
            report.plane = p;
            report.rows_reported = active.report.position;
            return report;
        }
        if (!ran)
            return ran.error();
    }
    return report;
}

} // namespace hostkit
