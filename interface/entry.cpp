// entry.cpp: library start and exit, the capability query, the begin and end
// of an effect run with its scratch block and the multithreading verdict:
// the framework entry points an effect's own entry points hand their
// arguments to, and the framework's versions of those effect entry points.
//
// Records arrive as far pointers; each is resolved once, for its whole
// extent, and read through the field table. A record that cannot be reached
// is refused (result 0) rather than dereferenced.
#include "arith16.hpp"
#include "fxinterface.h"
#include "fxrecords.hpp"

namespace fx {

uint16_t hFxInstance = 0;

int16_t LibMain(uint16_t instance, uint16_t data_segment, uint16_t heap_size, FarPtr command_line)
{
    (void)data_segment;
    (void)heap_size;
    (void)command_line;
    hFxInstance = instance;
    return 1;
}

// The run time has nothing to tear down: static objects of the library go
// with it when the platform unloads it.
int16_t WEP(int16_t exit_type)
{
    (void)exit_type;
    return 1;
}

namespace framework {
int16_t WEP(int16_t exit_type)
{
    (void)exit_type;
    return 1;
}
} // namespace framework

int16_t exported_stub() { return 0; }

int16_t FXSTANDARDQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply)
{
    (void)lpIgnored;
    uint16_t first = 0;
    if (code == 0)
        first = 1;
    else if (code == 2)
        first = 2;
    else
        return 0;
    uint8_t *bytes = win16::resolve(reply, fxrec::query_reply::size);
    if (bytes == nullptr)
        return 0;
    win16::store(bytes, fxrec::query_reply::wFirst, first);
    win16::store(bytes, fxrec::query_reply::wSecond, uint16_t{0});
    return 1;
}

int16_t FXSTANDARDBEGINEFFECT(FarPtr parms, uint16_t scratchSize)
{
    uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 0;
    FarPtr scratch = win16::load(record, fxrec::parms::lpScratch);
    if (!scratch.is_null())
        FXMEMFREE(scratch);
    win16::store(record, fxrec::parms::lpScratch, FarPtr{});
    if (scratchSize == 0)
        return 1;
    scratch = FXMEMALLOC(fx16::widen_u(scratchSize));
    win16::store(record, fxrec::parms::lpScratch, scratch);
    return scratch.is_null() ? 0 : 1;
}

int16_t FXSTANDARDENDEFFECT(FarPtr parms)
{
    uint8_t *record = win16::resolve(parms, fxrec::parms::size);
    if (record == nullptr)
        return 1;
    FarPtr scratch = win16::load(record, fxrec::parms::lpScratch);
    if (!scratch.is_null()) {
        FXMEMFREE(scratch);
        win16::store(record, fxrec::parms::lpScratch, FarPtr{});
    }
    return 1;
}

int16_t FXSTANDARDMULTITHREAD1(FarPtr limits, FarPtr reply, int16_t units)
{
    uint8_t *limit_record = win16::resolve(limits, fxrec::thread_limits::size);
    uint8_t *reply_record = win16::resolve(reply, fxrec::thread_reply::size);
    if (limit_record == nullptr || reply_record == nullptr)
        return 1;
    // Unsigned 16 x 16, keeping the low word: the product wraps modulo 65536.
    const uint16_t amount = win16::load(reply_record, fxrec::thread_reply::wAmount);
    const uint16_t needed = fx16::wrap_u16(fx16::widen_u(amount) * static_cast<uint16_t>(units));
    if (needed <= win16::load(limit_record, fxrec::thread_limits::wLimit)) {
        win16::store(reply_record, fxrec::thread_reply::wAccepted, uint16_t{1});
        win16::store(reply_record, fxrec::thread_reply::dwClear, uint32_t{0});
        win16::store(reply_record, fxrec::thread_reply::wClear, uint16_t{0});
    } else {
        win16::store(reply_record, fxrec::thread_reply::wAccepted, uint16_t{0});
    }
    return 1;
}

namespace standard {

int16_t FXQUERY(int16_t code, FarPtr lpIgnored, FarPtr reply) { return FXSTANDARDQUERY(code, lpIgnored, reply); }

int16_t FXBEGINEFFECT(FarPtr parms) { return FXSTANDARDBEGINEFFECT(parms, 0) != 0 ? 1 : 0; }

int16_t FXENDEFFECT(FarPtr parms) { return FXSTANDARDENDEFFECT(parms); }

FarPtr FXGETPARMS()
{
    FarPtr block = FXMEMALLOC(1);
    uint8_t *bytes = win16::resolve(block, 1);
    if (bytes == nullptr)
        return FarPtr{};
    bytes[0] = 0;
    return block;
}

} // namespace standard

} // namespace fx
