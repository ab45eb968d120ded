// arith16.hpp: exact 16- and 32-bit arithmetic, the widths of the 16-bit
// platform and of the plug-in interface on it.
//
// Coordinates, counts and sizes are signed 16-bit numbers; products and
// quotients are formed in 32 bits, and every division truncates toward zero.
// Each width is written on purpose with these helpers instead of casts:
//
//     int16_t w = fx16::wrap_s16(right - left + 1);     // may wrap, as 16-bit code does
//     int32_t q = fx16::div_trunc(fx16::mul_16x16(u, w), h);
#pragma once

#include <cstdint>

namespace fx16 {

// Low 16 bits, read as signed or unsigned.
constexpr int16_t wrap_s16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
constexpr uint16_t wrap_u16(uint32_t v) { return static_cast<uint16_t>(v); }
// Widening keeps the sign of a signed word and zero-extends an unsigned one.
constexpr int32_t widen(int16_t v) { return v; }
constexpr uint32_t widen_u(uint16_t v) { return v; }
// 16 x 16 into 32 bits: never overflows.
constexpr int32_t mul_16x16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }
// 32 x 32 keeping the low 32 bits, as a 32-bit machine multiply does.
constexpr int32_t mul_wrap32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t add_wrap32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Division truncating toward zero (the quotient of INT32_MIN / -1 wraps).
constexpr int32_t div_trunc(int32_t n, int32_t d) { return (n == INT32_MIN && d == -1) ? INT32_MIN : n / d; }
constexpr uint16_t lo_word(uint32_t v) { return static_cast<uint16_t>(v); }
constexpr uint16_t hi_word(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
// 16-bit sum and difference that wrap.
constexpr int16_t add16(int16_t a, int16_t b) { return wrap_s16(int32_t{a} + b); }
constexpr int16_t sub16(int16_t a, int16_t b) { return wrap_s16(int32_t{a} - b); }
// The same 16 bits read as unsigned: a positive count handed on as a byte count.
constexpr uint16_t as_u16(int16_t v) { return static_cast<uint16_t>(v); }
// A 32-bit pattern read as signed or as unsigned, as a register holding it is.
constexpr int32_t wrap_s32(uint32_t v) { return static_cast<int32_t>(v); }
constexpr uint32_t as_u32(int32_t v) { return static_cast<uint32_t>(v); }
// Byte `index` of a 32-bit value (0 = bits 0-7), and the low byte alone.
constexpr uint8_t byte_of(uint32_t v, unsigned index) { return static_cast<uint8_t>(v >> (8 * index)); }
constexpr uint8_t lo_byte(uint32_t v) { return static_cast<uint8_t>(v); }

static_assert(wrap_s16(0x8000) == -32768);
static_assert(wrap_u16(uint32_t{0x8000} * 2) == 0);
static_assert(wrap_s16(0x12345) == 0x2345);
static_assert(mul_16x16(-32768, -32768) == 0x40000000);
static_assert(div_trunc(-7, 2) == -3 && div_trunc(7, -2) == -3);
static_assert(lo_word(0x12345678u) == 0x5678 && hi_word(0x12345678u) == 0x1234);
static_assert(add16(32767, 1) == -32768);
static_assert(as_u16(-1) == 0xFFFF && as_u16(32767) == 0x7FFF);
static_assert(wrap_s32(0xFFFF0000u) == -65536 && wrap_s32(0u - 0x8000u) == -0x8000 && as_u32(-1) == 0xFFFFFFFFu);
static_assert(byte_of(0x11223344u, 0) == 0x44 && byte_of(0x11223344u, 3) == 0x11 && lo_byte(0x1AB) == 0xAB);

} // namespace fx16
