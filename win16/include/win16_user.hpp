// win16_user.hpp: typed field tables of the platform's own records that
// cross as far pointers (the class record and the logical brush), built from
// the offsets of win16_user.h, and the procedure types of windows and dialogs.
//
//     uint8_t *record = win16::resolve(wndclass, WNDCLASS_SIZE);
//     win16::store(record, win16::wndclass::hbrBackground, uint16_t{brush});
//     auto *proc = win16::proc_target<win16::DialogProc>(dialog_proc);
#pragma once

#include <string_view>

#include "win16.hpp"
#include "win16_user.h"

namespace win16 {

using WindowProc = int32_t(uint16_t, uint16_t, uint16_t, int32_t);
using DialogProc = int16_t(uint16_t, uint16_t, uint16_t, int32_t);
static_assert(std::string_view(Signature<WindowProc>::value) == WIN16_WNDPROC_SIGNATURE);
static_assert(std::string_view(Signature<DialogProc>::value) == WIN16_DLGPROC_SIGNATURE);

namespace wndclass {
inline constexpr Field<uint16_t, WNDCLASS_style> style;
inline constexpr Field<uint32_t, WNDCLASS_lpfnWndProc> lpfnWndProc;
inline constexpr Field<int16_t, WNDCLASS_cbClsExtra> cbClsExtra;
inline constexpr Field<int16_t, WNDCLASS_cbWndExtra> cbWndExtra;
inline constexpr Field<uint16_t, WNDCLASS_hInstance> hInstance;
inline constexpr Field<uint16_t, WNDCLASS_hIcon> hIcon;
inline constexpr Field<uint16_t, WNDCLASS_hCursor> hCursor;
inline constexpr Field<uint16_t, WNDCLASS_hbrBackground> hbrBackground;
inline constexpr Field<FarPtr, WNDCLASS_lpszMenuName> lpszMenuName;
inline constexpr Field<FarPtr, WNDCLASS_lpszClassName> lpszClassName;
inline constexpr uint16_t size = WNDCLASS_SIZE;
static_assert(lpszClassName.offset + lpszClassName.width == size);
} // namespace wndclass

namespace logbrush {
inline constexpr Field<uint16_t, LOGBRUSH_lbStyle> lbStyle;
inline constexpr Field<uint32_t, LOGBRUSH_lbColor> lbColor;
inline constexpr Field<int16_t, LOGBRUSH_lbHatch> lbHatch;
inline constexpr uint16_t size = LOGBRUSH_SIZE;
static_assert(lbHatch.offset + lbHatch.width == size);
} // namespace logbrush

} // namespace win16
