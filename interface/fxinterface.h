// fxinterface.h: the lowest layer of the effect framework: memory blocks,
// library start and exit, queries, the begin and end of an effect run, the
// progress report, and the framework's versions of the effect entry points
// that need no dialog. The export table that names them is put together
// in resources/fxmodule.h.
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

// Framework entry points (the dialog framework, dialog/, adds
// FXSTANDARDBEGINPARMS, FXSTANDARDENDPARMS and FXDIALOG_HANDLEDEFAULTS).
int16_t FXSTANDARDQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
int16_t FXSTANDARDBEGINEFFECT(FarPtr parms, uint16_t scratchSize);
int16_t FXSTANDARDENDEFFECT(FarPtr parms);
int16_t FXSTANDARDMULTITHREAD1(FarPtr limits, FarPtr reply, int16_t units);

// The framework's versions of an effect's own entry points (ordinals 401,
// 403, 405 and 407), which a plug-in exports unless its effect writes its
// own: each hands its arguments to the framework entry point of the same
// role, with no scratch block; FXGETPARMS hands the host a settings block
// of one zero byte, for an effect without settings (null when it cannot be
// allocated).
namespace standard {
int16_t FXQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply);
FarPtr FXGETPARMS();
int16_t FXBEGINEFFECT(FarPtr parms);
int16_t FXENDEFFECT(FarPtr parms);
} // namespace standard

} // namespace fx
