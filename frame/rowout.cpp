// rowout.cpp: the row output. FXFRAME_WRITEROW stretches or squeezes one
// row of pixels onto a run of a destination line, clips the run to the
// frame, looks the line up for writing and hands the copy to the row-copy
// routine of the frame's pixel type (FXFRAME_COPYROW); FXRATIO16 gives the
// 16.16 step between them.
#include "frame_internal.h"

namespace fx {

void FXFRAME_COPYROW(FarPtr frame, FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count,
                     int32_t step)
{
    const uint8_t *record = frame::resolve_record(frame);
    if (record == nullptr)
        return;
    // Only the five pixel-type codes have a column in the table.
    const int16_t type = win16::load(record, frame::rec::nPixelType);
    if (type < 0 || type >= kPixelTypes)
        return;
    pixel_op<FxCopyRowFn>(FXOP_COPYROW, type)(source, x, destination, first, count, step);
}

int16_t FXFRAME_WRITEROW(FarPtr frame, int16_t x, int16_t y, int16_t count, FarPtr buffer, int16_t bufferCount)
{
    // A frame that is not there is no frame.
    if (win16::resolve(frame, fxrec::frame::size) == nullptr)
        return 0;
    // Equal lengths give the straight step 1.0 without a division.
    const int32_t step = bufferCount == count ? 0x10000 : FXRATIO16(fx16::widen(bufferCount), fx16::widen(count));
    int16_t left = x;
    int16_t right = fx16::wrap_s16(int32_t{x} + count - 1);
    if (FXFRAME_CLIPSPAN(frame, y, &left, &right) != 0)
        return 1;
    // Run positions from the unclipped start: those cut away on the left,
    // and the end of the visible part.
    const int16_t first = fx16::sub16(left, x);
    const int16_t end = fx16::wrap_s16(int32_t{right} - x + 1);
    const FarPtr destination = FXFRAME_PIXELPTR(frame, left, y, 1, count);
    if (destination.is_null())
        return 0;
    FXFRAME_COPYROW(frame, buffer, 0, destination, first, end, step);
    return 1;
}

int32_t FXRATIO16(int32_t numerator, int32_t denominator)
{
    const bool negative = (numerator < 0) != (denominator < 0);
    // Magnitudes as unsigned 32-bit numbers, so that -2^31 has one too.
    uint32_t n = numerator < 0 ? 0u - fx16::as_u32(numerator) : fx16::as_u32(numerator);
    uint32_t d = denominator < 0 ? 0u - fx16::as_u32(denominator) : fx16::as_u32(denominator);
    // Halve both, rounding up, until the numerator fits in 16 bits.
    while (n >= 0x10000u) {
        n = (n + 1) >> 1;
        d = (d + 1) >> 1;
    }
    if (d == 0)
        return 0;
    const uint32_t q = (n << 16) / d;
    return fx16::wrap_s32(negative ? 0u - q : q);
}

} // namespace fx
