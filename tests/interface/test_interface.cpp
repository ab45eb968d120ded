// The plug-in's interface through its real exports, loaded as a host loads
// them: the export table, queries, scratch blocks, the settings block, the
// multithreading verdict and the memory-block rules behind them.
#include <cstdlib>
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <string>

#include "fxrecords.hpp"
#include "plugin_fixture.h"

namespace {

using fxtest::Block;
using win16::FarPtr;

using QueryFn = int16_t(int16_t, FarPtr, FarPtr);
using RecordFn = int16_t(FarPtr);
using BeginFn = int16_t(FarPtr, uint16_t);
using GetParmsFn = FarPtr();
using ThreadFn = int16_t(FarPtr, FarPtr, int16_t);

// The tests here call the plug-in's exports directly, fetched by ordinal or by name through
// entry<Fn>(), with the function types above giving each one's arguments. Records and reply
// buffers are blocks pre-filled with a pattern byte, so a write outside the expected fields shows
// up as a changed byte. Tests that make the plug-in allocate take a count of live blocks first and
// compare against it later, which catches both leaks and blocks freed too early.
class Interface : public fxtest::PluginTest {};

// __cxa_demangle returns a malloc'd buffer that the caller must free, so the text is copied into
// the string first. On failure the status is nonzero and the pointer is null, which free accepts.
std::string demangle(const char *name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 ? text : std::string("<not mangled>");
    std::free(text);
    return result;
}

TEST_F(Interface, ExportTableHasEveryOrdinalAndName)
{
    // A null meaning marks a name that is not put through the demangler. A signature gives the
    // return type, then the arguments in parentheses: s is a signed 16-bit value, w an unsigned
    // one, l a long and p a far pointer, so "s(pw)" matches BeginFn.
    struct Case {
        uint16_t ordinal;
        const char *name;
        const char *meaning; // what the decorated name encodes
        const char *signature;
    };
    // Rows must stay in the order of the export table, because row i is compared with exports[i].
    const Case cases[] = {
        {1, "WEP", nullptr, "s(s)"},
        {2, "_Z21FXSTANDARDBEGINEFFECTP8_FXPARMSj", "FXSTANDARDBEGINEFFECT(_FXPARMS*, unsigned int)", "s(pw)"},
        {3, "_Z19FXSTANDARDENDEFFECTP8_FXPARMS", "FXSTANDARDENDEFFECT(_FXPARMS*)", "s(p)"},
        {4, "_Z20FXSTANDARDBEGINPARMSP10_FXUIPARMS", "FXSTANDARDBEGINPARMS(_FXUIPARMS*)", "s(p)"},
        {5, "_Z18FXSTANDARDENDPARMSP10_FXUIPARMS", "FXSTANDARDENDPARMS(_FXUIPARMS*)", "s(p)"},
        {6, "_Z15FXSTANDARDQUERY8FX_QUERYPvS0_", "FXSTANDARDQUERY(FX_QUERY, void*, void*)", "s(spp)"},
        {7, "_Z22FXSTANDARDMULTITHREAD1PvS_i", "FXSTANDARDMULTITHREAD1(void*, void*, int)", "s(pps)"},
        {8, "_Z23FXDIALOG_HANDLEDEFAULTSjjjli",
         "FXDIALOG_HANDLEDEFAULTS(unsigned int, unsigned int, unsigned int, long, int)", "s(wwwls)"},
        {9, "_Z3WEPi", "WEP(int)", "s(s)"},
        {10, "___EXPORTEDSTUB", nullptr, "s()"},
        {401, "_FXQUERY", nullptr, "s(spp)"},
        {402, "_FXBEGINPARMS", nullptr, "s(p)"},
        {403, "_FXGETPARMS", nullptr, "p()"},
        {404, "_FXENDPARMS", nullptr, "s(p)"},
        {405, "_FXBEGINEFFECT", nullptr, "s(p)"},
        {406, "_FXAPPLYEFFECT", nullptr, "s(p)"},
        {407, "_FXENDEFFECT", nullptr, "s(p)"},
        {408, "DLGPROC", nullptr, "s(wwwl)"},
    };
    WORD count = 0;
    const Win16Export *exports = Win16ModuleExports(m_instance, &count);
    // This has to stop the test on a mismatch, since the loop below indexes exports by the size of
    // cases.
    ASSERT_EQ(count, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(exports[i].ordinal, c.ordinal) << c.name;
        EXPECT_STREQ(exports[i].name, c.name);
        // Ordinals 1 to 10 are expected in the resident name table, and 401 to 408 outside it.
        EXPECT_EQ(exports[i].resident, c.ordinal <= 10 ? 1 : 0) << c.name;
        FARPROC by_name = GetProcAddress(m_instance, c.name);
        EXPECT_NE(by_name, 0u) << c.name;
        EXPECT_EQ(by_name, GetProcAddress(m_instance, MAKEINTRESOURCE(c.ordinal))) << c.name;
        EXPECT_STREQ(Win16ProcSignature(by_name), c.signature) << c.name;
        if (c.meaning != nullptr) {
            EXPECT_EQ(demangle(c.name), c.meaning) << c.name;
        }
    }
}

TEST_F(Interface, SmallExitsAndStub)
{
    EXPECT_EQ(entry<int16_t(int16_t)>(1)(0), 1);
    EXPECT_EQ(entry<int16_t(int16_t)>(9)(0), 1);
    EXPECT_EQ(entry<int16_t()>("___EXPORTEDSTUB")(), 0);
}

TEST_F(Interface, QueryRepliesByteForByte)
{
    struct Case {
        int16_t code;
        int16_t result;
        uint8_t reply[4];
    };
    // Codes 0 and 2 are answered with the little-endian words 1, 0 and 2, 0. The refused codes,
    // negative ones included, return 0 and must leave the 0xCC fill as it was.
    const Case cases[] = {
        {0, 1, {0x01, 0x00, 0x00, 0x00}}, {2, 1, {0x02, 0x00, 0x00, 0x00}},  {1, 0, {0xCC, 0xCC, 0xCC, 0xCC}},
        {3, 0, {0xCC, 0xCC, 0xCC, 0xCC}}, {-1, 0, {0xCC, 0xCC, 0xCC, 0xCC}}, {-32768, 0, {0xCC, 0xCC, 0xCC, 0xCC}},
    };
    for (const char *name : {"_FXQUERY", "_Z15FXSTANDARDQUERY8FX_QUERYPvS0_"}) {
        auto *query = entry<QueryFn>(name);
        for (const Case &c : cases) {
            Block reply(6, 0xCC); // canaries after the four reply bytes
            // The second argument is an arbitrary far pointer, so the answer has to come from the
            // code alone.
            EXPECT_EQ(query(c.code, FarPtr(0xDEAD, 0xBEEF), reply.far()), c.result) << name << " " << c.code;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(reply[i], c.reply[i]) << name << " code " << c.code << " byte " << i;
            EXPECT_EQ(reply[4], 0xCC);
            EXPECT_EQ(reply[5], 0xCC);
        }
    }
}

class EffectRecord {
public:
    // The scratch pointer must start null: begin and end free whatever block it names, and the
    // 0xA5 fill would otherwise be taken for a leftover one. The four bytes past the record are
    // canaries.
    EffectRecord() : m_block(fxrec::parms::size + 4, 0xA5) { set_scratch(FarPtr{}); }
    FarPtr far() const { return m_block.far(); }
    FarPtr scratch() const { return win16::load(m_block.bytes_ptr(), fxrec::parms::lpScratch); }
    void set_scratch(FarPtr p) { win16::store(m_block.bytes_ptr(), fxrec::parms::lpScratch, p); }
    uint8_t byte(size_t i) const { return m_block[i]; }

private:
    Block m_block;
};

TEST_F(Interface, ScratchBlockLifeCycle)
{
    auto *begin = entry<BeginFn>(2);
    auto *end = entry<RecordFn>(3);
    EffectRecord parms;
    // Counted after parms is built, so memory held by the record itself is already in the
    // baseline.
    const DWORD blocks = Win16TestLiveBlocks();
    EXPECT_EQ(begin(parms.far(), 100), 1);
    FarPtr scratch = parms.scratch();
    ASSERT_FALSE(scratch.is_null());
    // GlobalHandle returns the handle in its low word and the selector in its high word, hence
    // LOWORD before asking for the size.
    EXPECT_EQ(GlobalSize(LOWORD(GlobalHandle(scratch.selector()))), 112u);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks + 1);
    // A second begin frees the first block before taking a new one.
    EXPECT_EQ(begin(parms.far(), 15), 1);
    EXPECT_EQ(GlobalSize(LOWORD(GlobalHandle(parms.scratch().selector()))), 16u);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks + 1);
    EXPECT_EQ(end(parms.far()), 1);
    EXPECT_TRUE(parms.scratch().is_null());
    EXPECT_EQ(end(parms.far()), 1) << "a second end finds null";
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    // Only lpScratch was touched; the rest of the record is the host's.
    for (size_t i = 0; i < fxrec::parms::size + 4; ++i)
        if (i < fxrec::parms::lpScratch.offset || i >= fxrec::parms::size) {
            EXPECT_EQ(parms.byte(i), 0xA5) << i;
        }
}

// The plain begin allocates nothing itself: it frees the block left by the standard begin and
// nulls the pointer. Both ends then run on a null pointer and still return 1.
TEST_F(Interface, BeginEffectReleasesALeftoverBlock)
{
    auto *begin_standard = entry<BeginFn>(2);
    auto *begin = entry<RecordFn>("_FXBEGINEFFECT");
    auto *end = entry<RecordFn>("_FXENDEFFECT");
    EffectRecord parms;
    const DWORD blocks = Win16TestLiveBlocks();
    ASSERT_EQ(begin_standard(parms.far(), 40), 1);
    EXPECT_EQ(begin(parms.far()), 1);
    EXPECT_TRUE(parms.scratch().is_null());
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    EXPECT_EQ(end(parms.far()), 1);
    EXPECT_EQ(end(parms.far()), 1);
}

TEST_F(Interface, ScratchAllocationAndLockFailures)
{
    auto *begin = entry<BeginFn>(2);
    EffectRecord parms;
    const DWORD blocks = Win16TestLiveBlocks();
    ASSERT_EQ(begin(parms.far(), 8), 1);
    // The failure strikes after the old block has been freed, so the pointer must be nulled or the
    // record would keep naming freed memory.
    Win16TestFailGlobalAlloc(0, 1);
    EXPECT_EQ(begin(parms.far(), 8), 0);
    EXPECT_TRUE(parms.scratch().is_null());
    EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "the earlier block was freed, nothing new kept";
    // The record holds no block at this point, so the unchanged count shows that the newly
    // allocated block was given back when its lock failed.
    Win16TestFailGlobalLock(0, 1);
    EXPECT_EQ(begin(parms.far(), 8), 0);
    EXPECT_TRUE(parms.scratch().is_null());
    EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "a block that cannot be locked is released";
}

TEST_F(Interface, ScratchSizeRounding)
{
    struct Case {
        uint16_t request;
        DWORD block;
    };
    // The block size is (request / 16 + 1) * 16, so an exact multiple still gains 16 bytes: 16
    // gives 32, and 2880 gives 2896. For 65535 the result is 65536, which no longer fits in 16
    // bits.
    const Case cases[] = {{1, 16}, {15, 16}, {16, 32}, {100, 112}, {2880, 2896}, {65535, 65536}};
    auto *begin = entry<BeginFn>(2);
    auto *end = entry<RecordFn>(3);
    EffectRecord parms;
    for (const Case &c : cases) {
        ASSERT_EQ(begin(parms.far(), c.request), 1) << c.request;
        EXPECT_EQ(GlobalSize(LOWORD(GlobalHandle(parms.scratch().selector()))), c.block) << c.request;
        end(parms.far());
    }
}

TEST_F(Interface, SettingsBlockHoldsOneZeroByteAndPassesToTheHost)
{
    auto *get_parms = entry<GetParmsFn>("_FXGETPARMS");
    const DWORD blocks = Win16TestLiveBlocks();
    FarPtr block = get_parms();
    ASSERT_FALSE(block.is_null());
    EXPECT_EQ(*win16::resolve(block, 1), 0);
    HGLOBAL handle = LOWORD(GlobalHandle(block.selector()));
    EXPECT_EQ(GlobalSize(handle), 16u);
    // The block arrives locked and belongs to the caller, who must unlock it before freeing it.
    GlobalUnlock(handle);
    GlobalFree(handle);
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    Win16TestFailGlobalAlloc(0, 1);
    EXPECT_TRUE(get_parms().is_null());
    Win16TestFailGlobalLock(0, 1);
    EXPECT_TRUE(get_parms().is_null());
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
}

// The verdict compares amount * units, cut to 16 bits, with the limit: 0x8001 * 2 is 0x10002,
// which wraps to 2 and is refused against 1.
TEST_F(Interface, MultithreadVerdictsWithWrapAround)
{
    struct Case {
        uint16_t amount;
        int16_t units;
        uint16_t limit;
        bool accepted;
        const char *label;
    };
    const Case cases[] = {
        {100, 3, 300, true, "exactly at the limit"},
        {100, 3, 299, false, "one over"},
        {0x8000, 2, 0, true, "product wraps to 0"},
        {0x8001, 2, 1, false, "wraps to 2, over 1"},
        {0xFFFF, -1, 1, true, "units taken unsigned: 0xFFFF x 0xFFFF wraps to 1"},
        {0, 0, 0, true, "nothing needed"},
    };
    auto *thread = entry<ThreadFn>(7);
    for (const Case &c : cases) {
        Block limits(fxrec::thread_limits::size, 0x11);
        win16::store(limits.bytes_ptr(), fxrec::thread_limits::wLimit, c.limit);
        Block reply(fxrec::thread_reply::size + 2, 0x77);
        win16::store(reply.bytes_ptr(), fxrec::thread_reply::wAmount, c.amount);
        // The return value is 1 for refusals too; the verdict is carried only by wAccepted.
        EXPECT_EQ(thread(limits.far(), reply.far(), c.units), 1) << c.label;
        const uint8_t *r = reply.bytes_ptr();
        EXPECT_EQ(win16::load(r, fxrec::thread_reply::wAccepted), c.accepted ? 1 : 0) << c.label;
        EXPECT_EQ(win16::load(r, fxrec::thread_reply::wAmount), c.amount) << c.label;
        // Accepting zeroes both clear fields, while refusing leaves their 0x77 fill in place.
        EXPECT_EQ(win16::load(r, fxrec::thread_reply::dwClear), c.accepted ? 0u : 0x77777777u) << c.label;
        EXPECT_EQ(win16::load(r, fxrec::thread_reply::wClear), c.accepted ? 0 : 0x7777) << c.label;
        // These two bytes lie just past the reply record and must survive either verdict.
        EXPECT_EQ(r[10], 0x77) << c.label;
        EXPECT_EQ(r[11], 0x77) << c.label;
    }
}

TEST_F(Interface, LibMainKeptTheInstanceForTheLibrary)
{
    // The plug-in's start-up ran: its entry points answer once loaded, and
    // unloading runs WEP without leaving anything behind (checked at teardown).
    EXPECT_NE(entry<QueryFn>("_FXQUERY"), nullptr);
}

} // namespace
