// effect_run.cpp: building the effect-run record and driving the plug-in's
// entry points on it.
#include "effect_run.h"

#include "arith16.hpp"
#include "fxrecords.hpp"

namespace host {

// Fills one parameter record and takes the plug-in through query, begin, apply and end, in that
// order. Entry points and memory blocks are checked before the first call, so a failure there
// leaves the plug-in uncalled. The blocks are locals that outlive the last call, which matters
// because the record holds a far pointer to the row buffer.
Result<void> run_effect(const Plugin &plugin, const RunRequest &request)
{
    using win16::FarPtr;
    const EntryPoints &entry = plugin.entry_points();
    auto *query = win16::proc_target<int16_t(int16_t, FarPtr, FarPtr)>(entry.query);
    auto *begin = win16::proc_target<int16_t(FarPtr)>(entry.begin_effect);
    auto *apply = win16::proc_target<int16_t(FarPtr)>(entry.apply_effect);
    auto *end = win16::proc_target<int16_t(FarPtr)>(entry.end_effect);
    // All four are required up front, even end, so no run begins that could not be closed.
    if (query == nullptr || begin == nullptr || apply == nullptr || end == nullptr)
        return run_failure("the plug-in's effect entry points have unexpected signatures");

    const int64_t width = request.rectangle.width();
    win16::LockedBlock parms_block(fxrec::parms::size);
    win16::LockedBlock reply(fxrec::query_reply::size);
    // Room for one row: 200 pixels of 3 bytes take 600 bytes. A width of zero or less counts as
    // one pixel, which also keeps a negative width out of the unsigned product.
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
    // Corners are narrowed to 16 bits with no range check here, so the caller must pass ones that
    // fit.
    win16::store(parms, f::nLeft, fx16::wrap_s16(request.rectangle.left));
    win16::store(parms, f::nTop, fx16::wrap_s16(request.rectangle.top));
    win16::store(parms, f::nRight, fx16::wrap_s16(request.rectangle.right));
    win16::store(parms, f::nBottom, fx16::wrap_s16(request.rectangle.bottom));
    win16::store(parms, f::lpScratch, FarPtr{});

    // A host asks before it runs; the answers do not change what it does here.
    query(0, FarPtr{}, reply.far());
    // A zero here returns before apply, and end is not called either.
    if (begin(parms_block.far()) == 0)
        return run_failure("the effect could not begin (the plug-in returned 0); no output written");
    const int16_t applied = apply(parms_block.far());
    // Runs whether or not apply succeeded, so its result is held and tested only afterwards.
    end(parms_block.far());
    if (applied == 0)
        return run_failure("the effect failed (the plug-in returned 0); no output written");
    return {};
}

} // namespace host
