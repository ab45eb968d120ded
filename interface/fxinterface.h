// fxinterface.h: the lowest layer of the effect framework: memory blocks,
// library start and exit, queries, the begin and end of an effect run, the
// progress report, and the framework's part of every plug-in's export table
// (ordinals 1 to 10, FX_STANDARD_EXPORTS). An effect's own entry points are
// declared in its own folder under plugins/.
//
// All entry points take and return the interface's widths: 16-bit integers,
// 32-bit longs, and far pointers (win16::FarPtr).
#pragma once

#include <cstdint>

#include "win16.hpp"

namespace fx {

using win16::FarPtr;

// The library's instance handle, kept by LibMain at load.
extern uint16_t hFxInstance;

// A new locked block of ((n + 1 + 15) / 16) x 16 bytes, or null.
FarPtr FXMEMALLOC(uint32_t size);
// Releases a block from FXMEMALLOC; null, or an address whose segment names
// no block, is ignored.
void FXMEMFREE(FarPtr block);

// Native address of `length` bytes at `p` that lie inside p's own 64 KiB
// segment, or null: 16-bit code reaching past the segment's end would wrap,
// so such a range is never treated as contiguous.
inline uint8_t *resolve_in_segment(FarPtr p, uint32_t length)
{
    if (uint32_t{p.offset()} + length > WIN16_TILE_BYTES)
        return nullptr;
    return win16::resolve(p, length);
}

// Reports progress through the effect record's callback: rows done against
// rows in all, or mapped into the record's _FXPROGRESSRANGE. The callback's
// answer (nonzero = stop); a record without a callback (null, or not a
// procedure "s(sss)") answers 0.
int16_t FXREPORTPROGRESS(FarPtr parms, int16_t done, int16_t total, int16_t flag);

// Library start and exit.
int16_t LibMain(uint16_t instance, uint16_t data_segment, uint16_t heap_size, FarPtr command_line);
int16_t WEP(int16_t exit_type); // ordinal 1
namespace framework {
int16_t WEP(int16_t exit_type); // ordinal 9, never called by the platform
}
int16_t exported_stub(); // "___EXPORTEDSTUB"

// Framework entry points. The parameters-dialog ones (FXSTANDARDBEGINPARMS,
// FXSTANDARDENDPARMS, FXDIALOG_HANDLEDEFAULTS) are defined by the dialog
// framework (dialog/); they are listed here with the others because
// FX_STANDARD_EXPORTS names them all.
int16_t FXSTANDARDQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
int16_t FXSTANDARDBEGINEFFECT(FarPtr parms, uint16_t scratchSize);
int16_t FXSTANDARDENDEFFECT(FarPtr parms);
int16_t FXSTANDARDMULTITHREAD1(FarPtr limits, FarPtr reply, int16_t units);
int16_t FXSTANDARDBEGINPARMS(FarPtr ui);
int16_t FXSTANDARDENDPARMS(FarPtr ui);
int16_t FXDIALOG_HANDLEDEFAULTS(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam, int16_t reserved);

} // namespace fx

// The first ten entries of a plug-in's export table, the framework's: WEP
// at ordinal 1, then ordinals 2 to 9 under decorated names that encode their
// argument types the way the compiler's C++ name mangling does, and the stub
// at 10. An effect's table (a const Win16Export array) starts with these and
// goes on with its own entry points at 401 to 408.
#define FX_STANDARD_EXPORTS                                                                                            \
    win16::export_entry(1, true, "WEP", &fx::WEP),                                                                     \
        win16::export_entry(2, true, "_Z21FXSTANDARDBEGINEFFECTP8_FXPARMSj", &fx::FXSTANDARDBEGINEFFECT),              \
        win16::export_entry(3, true, "_Z19FXSTANDARDENDEFFECTP8_FXPARMS", &fx::FXSTANDARDENDEFFECT),                   \
        win16::export_entry(4, true, "_Z20FXSTANDARDBEGINPARMSP10_FXUIPARMS", &fx::FXSTANDARDBEGINPARMS),              \
        win16::export_entry(5, true, "_Z18FXSTANDARDENDPARMSP10_FXUIPARMS", &fx::FXSTANDARDENDPARMS),                  \
        win16::export_entry(6, true, "_Z15FXSTANDARDQUERY8FX_QUERYPvS0_", &fx::FXSTANDARDQUERY),                       \
        win16::export_entry(7, true, "_Z22FXSTANDARDMULTITHREAD1PvS_i", &fx::FXSTANDARDMULTITHREAD1),                  \
        win16::export_entry(8, true, "_Z23FXDIALOG_HANDLEDEFAULTSjjjli", &fx::FXDIALOG_HANDLEDEFAULTS),                \
        win16::export_entry(9, true, "_Z3WEPi", &fx::framework::WEP),                                                  \
        win16::export_entry(10, true, "___EXPORTEDSTUB", &fx::exported_stub)
