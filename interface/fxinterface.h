// fxinterface.h: the plug-in's interface subsystem: memory blocks, library
// start and exit, queries, the begin and end of an effect run, and every
// entry point the export table names. The entry points of the effect and
// dialog subsystems are declared here too, so that the export table and
// the framework see one list.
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

// Library start and exit.
int16_t LibMain(uint16_t instance, uint16_t data_segment, uint16_t heap_size, FarPtr command_line);
int16_t WEP(int16_t exit_type); // ordinal 1
namespace framework {
int16_t WEP(int16_t exit_type); // ordinal 9, never called by the platform
}
int16_t exported_stub(); // "___EXPORTEDSTUB"

// Framework entry points.
int16_t FXSTANDARDQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
int16_t FXSTANDARDBEGINEFFECT(FarPtr parms, uint16_t scratchSize);
int16_t FXSTANDARDENDEFFECT(FarPtr parms);
int16_t FXSTANDARDMULTITHREAD1(FarPtr limits, FarPtr reply, int16_t units);
int16_t FXSTANDARDBEGINPARMS(FarPtr ui);
int16_t FXSTANDARDENDPARMS(FarPtr ui);
int16_t FXDIALOG_HANDLEDEFAULTS(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam, int16_t reserved);

// Effect entry points.
int16_t FXQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
int16_t FXBEGINPARMS(FarPtr ui);
FarPtr FXGETPARMS();
int16_t FXENDPARMS(FarPtr ui);
int16_t FXBEGINEFFECT(FarPtr parms);
int16_t FXAPPLYEFFECT(FarPtr parms);
int16_t FXENDEFFECT(FarPtr parms);
int16_t DLGPROC(uint16_t hDlg, uint16_t msg, uint16_t wParam, int32_t lParam);

// Effect hooks, called by the framework.
int16_t FXHOOK_BEGINPARMS(FarPtr ui);
void FXHOOK_ENDPARMS(FarPtr ui);
void FXHOOK_MEASUREITEM(uint16_t hDlg, FarPtr measure_item);
void FXHOOK_DRAWITEM(uint16_t hDlg, FarPtr draw_item);

} // namespace fx
