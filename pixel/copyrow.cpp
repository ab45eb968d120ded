// copyrow.cpp: the scaled row copies (rows 0 and 1 of the operation table)
// and the byte routines FXMEMCOPY and FXMEMFILL.
//
// A row copy writes run positions first .. count - 1 to consecutive pixels,
// position j taking source pixel x + ((j x step + step / 2) >> 16), the
// source position kept in 16.16 fixed point and stepped once per pixel. At
// step 1.0 the plain copies are one block copy. Pixels are opaque groups of
// 1, 3 or 4 bytes.
#include <cstring>

#include "pixel.h"

namespace fx {

namespace {

// Copies `count` bytes front to back in 4-byte pieces, then single bytes.
// Where the destination starts inside the source the pieces see bytes
// already copied, exactly as such a forward copy does.
void forward_copy(const uint8_t *source, uint8_t *destination, uint32_t count)
{
    if (destination <= source || destination >= source + count) {
        std::memmove(destination, source, count);
        return;
    }
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t piece[4];
        std::memcpy(piece, source + i, 4);
        std::memcpy(destination + i, piece, 4);
    }
    for (; i < count; ++i)
        destination[i] = source[i];
}

// One row copy of pixels of `Bytes` bytes; `mask` is null for the plain
// form. The whole run is resolved once when its source, destination and
// mask each lie inside their segments; otherwise each pixel is reached
// through its own far address, in 16-bit offset arithmetic, and pixels that
// are not there are skipped.
template <uint32_t Bytes, bool Masked>
void copy_row(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step, FarPtr mask)
{
    if (count <= first)
        return;
    // Both are 16-bit, so the pixel count and every byte count below fit in 32 bits.
    const int32_t pixels = int32_t{count} - first;
    const uint32_t run_bytes = fx16::as_u32(pixels) * Bytes;
    uint8_t *to = resolve_in_segment(destination, run_bytes);

    if (!Masked && step == 0x10000) {
        // The straight path: source pixels x + first .. x + count - 1 as one block.
        const int32_t start = (int32_t{x} + first) * int32_t{Bytes};
        if (start >= 0 && to != nullptr) {
            const uint8_t *from = resolve_in_segment(source, fx16::as_u32(start) + run_bytes);
            if (from != nullptr) {
                forward_copy(from + start, to, run_bytes);
                return;
            }
        }
    }

    const int32_t first_position = fx16::add_wrap32(step >> 1, fx16::mul_wrap32(first, step));
    const int32_t last_position = fx16::add_wrap32(first_position, fx16::mul_wrap32(pixels - 1, step));

    // When the step is not negative and the 32-bit position does not
    // overflow on the way, the source positions rise steadily from the first
    // to the last, and the source run is one range.
    const int64_t exact_first = (int64_t{step} >> 1) + int64_t{first} * step;
    const int64_t exact_last = exact_first + int64_t{pixels - 1} * step;
    if (step >= 0 && exact_first >= 0 && exact_last <= INT32_MAX && to != nullptr) {
        const int32_t low = int32_t{x} + (first_position >> 16);
        const int32_t high = int32_t{x} + (last_position >> 16);
        const uint8_t *from = low >= 0 ? resolve_in_segment(source, fx16::as_u32(high + 1) * Bytes) : nullptr;
        const uint8_t *keep = Masked ? resolve_in_segment(mask, fx16::as_u32(pixels)) : nullptr;
        if (from != nullptr && (!Masked || keep != nullptr)) {
            int32_t position = first_position;
            for (int32_t i = 0; i < pixels; ++i, position = fx16::add_wrap32(position, step)) {
                if (Masked && keep[i] == 0)
                    continue;
                const int32_t pixel = int32_t{x} + (position >> 16);
                std::memcpy(to + i * int32_t{Bytes}, from + pixel * int32_t{Bytes}, Bytes);
            }
            return;
        }
    }

    // Pixel by pixel through far addresses that wrap within their segments.
    int32_t position = first_position;
    for (int32_t i = 0; i < pixels; ++i, position = fx16::add_wrap32(position, step)) {
        if (Masked) {
            const uint8_t *keep = win16::resolve(mask + i, 1);
            if (keep == nullptr || *keep == 0)
                continue;
        }
        const int16_t pixel = fx16::add16(x, fx16::wrap_s16(position >> 16));
        const uint8_t *from = win16::resolve(source + fx16::mul_16x16(pixel, int16_t{Bytes}), Bytes);
        uint8_t *out = win16::resolve(destination + i * int32_t{Bytes}, Bytes);
        if (from != nullptr && out != nullptr)
            std::memcpy(out, from, Bytes);
    }
}

} // namespace

void FXCOPYROW_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step)
{
    copy_row<1, false>(source, x, destination, first, count, step, FarPtr{});
}

void FXCOPYROW_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step)
{
    copy_row<3, false>(source, x, destination, first, count, step, FarPtr{});
}

void FXCOPYROW_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step)
{
    copy_row<4, false>(source, x, destination, first, count, step, FarPtr{});
}

void FXCOPYROWMASK_8(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                     FarPtr mask)
{
    copy_row<1, true>(source, x, destination, first, count, step, mask);
}

void FXCOPYROWMASK_24(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask)
{
    copy_row<3, true>(source, x, destination, first, count, step, mask);
}

void FXCOPYROWMASK_32(FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count, int32_t step,
                      FarPtr mask)
{
    copy_row<4, true>(source, x, destination, first, count, step, mask);
}

void FXMEMCOPY(FarPtr source, FarPtr destination, uint16_t count)
{
    if (count == 0)
        return;
    const uint8_t *from = resolve_in_segment(source, count);
    uint8_t *to = resolve_in_segment(destination, count);
    if (from == nullptr || to == nullptr)
        return;
    forward_copy(from, to, count);
}

void FXMEMFILL(FarPtr destination, uint16_t count, uint16_t value)
{
    if (count == 0)
        return;
    uint8_t *bytes = resolve_in_segment(destination, count);
    if (bytes == nullptr)
        return;
    // Pairs of bytes first, then the odd one: every byte gets the low byte,
    // so one block fill writes the same bytes.
    std::memset(bytes, fx16::lo_byte(value), count);
}

} // namespace fx
