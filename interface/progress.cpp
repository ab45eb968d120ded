// progress.cpp: FXREPORTPROGRESS, the framework's progress report for an
// effect's rows. It calls the host's callback in the effect record with the
// rows done against the rows in all, or, when the record carries a range,
// with the position mapped into that range against its full-scale value.
// The callback's answer is handed back unchanged: nonzero asks the run to
// stop.
#include <string_view>

#include "arith16.hpp"
#include "fxinterface.h"
#include "fxrecords.hpp"

namespace fx {

namespace {

using ProgressFn = int16_t(int16_t, int16_t, int16_t);
static_assert(std::string_view(win16::Signature<ProgressFn>::value) == FXPROGRESSPROC_SIGNATURE);

// nStart + (nEnd - nStart) x done / total: the span wraps to 16 bits, the
// product is 16 x 16 into 32, the quotient truncates and its low word is
// added. A total of 0 would divide by zero; the position is then nStart.
int16_t mapped_position(const uint8_t *range, int16_t done, int16_t total)
{
    const int16_t start = win16::load(range, fxrec::progress_range::nStart);
    const int16_t span = fx16::sub16(win16::load(range, fxrec::progress_range::nEnd), start);
    if (total == 0)
        return start;
    const int32_t quotient = fx16::div_trunc(fx16::mul_16x16(span, done), fx16::widen(total));
    return fx16::add16(start, fx16::wrap_s16(quotient));
}

} // namespace

int16_t FXREPORTPROGRESS(FarPtr parms, int16_t done, int16_t total, int16_t flag)
{
    const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 0;
    int16_t position = done;
    int16_t scale = total;
    // A range pointer that names no range record is taken as no range.
    if (const uint8_t *range =
            win16::resolve(win16::load(record, fxrec::parms::lpProgressRange), fxrec::progress_range::size)) {
        position = mapped_position(range, done, total);
        scale = win16::load(range, fxrec::progress_range::nScale);
    }
    // No callback, or a value that is not a procedure of the callback's
    // signature, answers "go on".
    ProgressFn *callback = win16::proc_target<ProgressFn>(win16::load(record, fxrec::parms::lpfnProgress).value());
    if (callback == nullptr)
        return 0;
    return callback(position, scale, flag);
}

} // namespace fx
