// Global memory, selectors and far pointers of the platform stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "plugin_fixture.h"

namespace {

using fxtest::Block;
using win16::FarPtr;

// A handle names the block and a selector addresses its bytes. They are different numbers, and
// GlobalHandle leads from the selector back to both.
TEST(GlobalMemory, HandlesAndSelectorsAreDistinctAndFindEachOther)
{
    const DWORD before = Win16TestLiveBlocks();
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(handle, 0);
    FarPtr p{GlobalLock(handle)};
    ASSERT_FALSE(p.is_null());
    EXPECT_EQ(p.offset(), 0);
    EXPECT_NE(p.selector(), handle);
    // The result packs the handle in the low word and the selector in the high word.
    EXPECT_EQ(LOWORD(GlobalHandle(p.selector())), handle);
    EXPECT_EQ(HIWORD(GlobalHandle(p.selector())), p.selector());
    EXPECT_EQ(GlobalSize(handle), 100u);
    EXPECT_EQ(Win16TestLiveBlocks(), before + 1);
    // FALSE means that the lock count has reached zero, not that the call failed.
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GlobalFree(handle), 0);
    EXPECT_EQ(Win16TestLiveBlocks(), before);
    // Once the block is freed, its selector must no longer lead to a handle.
    EXPECT_EQ(GlobalHandle(p.selector()), 0u);
}

TEST(GlobalMemory, BadHandlesGiveFailureValues)
{
    // Zero and several values that no GlobalAlloc call in this test handed out.
    const HGLOBAL bad[] = {0, 1, 0x0006, 0xFFFE, 0x1237};
    for (HGLOBAL handle : bad) {
        EXPECT_EQ(GlobalLock(handle), 0u) << handle;
        // GlobalFree reports failure by returning the handle it was given, and success by
        // returning 0.
        EXPECT_EQ(GlobalFree(handle), handle) << handle;
        EXPECT_EQ(GlobalSize(handle), 0u) << handle;
    }
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 0), 0);
    // One byte over the largest block size; like the request for 0 bytes above, it gives no
    // handle.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, WIN16_MAX_BLOCK_BYTES + 1), 0);
    EXPECT_EQ(GlobalHandle(0), 0u);
}

// A range must fit the block as a whole: 100 bytes from offset 0 fit, while the same length from
// offset 1 runs one byte over.
TEST(GlobalMemory, ResolveChecksTheBlockBounds)
{
    Block block(100);
    const FarPtr p = block.far();
    EXPECT_NE(win16::resolve(p, 100), nullptr);
    EXPECT_EQ(win16::resolve(p + 1, 100), nullptr);
    EXPECT_EQ(win16::resolve(p + 99, 1), block.bytes_ptr() + 99);
    EXPECT_EQ(win16::resolve(p + 100, 1), nullptr);
    // An empty range just past the last byte is accepted, as with an ordinary end pointer; the
    // null pointer is refused even for zero bytes.
    EXPECT_EQ(win16::resolve(p + 100, 0), block.bytes_ptr() + 100);
    EXPECT_EQ(win16::resolve(FarPtr{}, 0), nullptr);
    // Flipping the lowest bit makes a near miss of a live selector, which must not be taken for
    // the block.
    EXPECT_EQ(win16::resolve(FarPtr(p.selector() ^ 1, 0), 1), nullptr);
}

TEST(GlobalMemory, LargeBlocksAreTiledOverConsecutiveSelectors)
{
    // Three full tiles and 10 bytes over, so the block spans four selectors.
    const DWORD size = 3 * WIN16_TILE_BYTES + 10;
    Block block(size);
    const FarPtr p = block.far();
    uint8_t *base = block.bytes_ptr();
    ASSERT_NE(base, nullptr);
    // Positions on both sides of the first tile boundary, one inside a later tile and the last
    // byte. 0x2ABCD lies in tile 2, so its selector is two steps above the first and its offset is
    // 0xABCD.
    for (DWORD linear : {DWORD{0}, DWORD{0xFFFF}, DWORD{0x10000}, DWORD{0x2ABCD}, size - 1}) {
        FarPtr q = win16::huge_add(p, linear);
        EXPECT_EQ(q.selector(), p.selector() + (linear >> 16) * WIN16_SELECTOR_STEP) << linear;
        EXPECT_EQ(win16::resolve(q, 1), base + linear) << linear;
    }
    // Native memory is contiguous: a range may run across a tile boundary.
    EXPECT_EQ(win16::resolve(p + 0xFFF0, 0x20), base + 0xFFF0);
    // One byte past the end is refused, although the last tile is mostly unused.
    EXPECT_EQ(win16::resolve(win16::huge_add(p, size), 1), nullptr);
}

// If the next block got the same selector, a stale pointer would quietly reach the new block's
// bytes instead of resolving to nothing.
TEST(GlobalMemory, FreedSelectorIsNotHandedOutAgainAtOnce)
{
    HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 16);
    FarPtr stale{GlobalLock(first)};
    GlobalUnlock(first);
    GlobalFree(first);
    Block next(16);
    EXPECT_NE(next.far().selector(), stale.selector());
    EXPECT_EQ(win16::resolve(stale, 1), nullptr);
}

TEST(GlobalMemory, ZeroInitClearsAndLockCountsNest)
{
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    // This lock is the first of two; the bytes are inspected while it is held.
    uint8_t *bytes = static_cast<uint8_t *>(Win16Resolve(GlobalLock(handle), 64));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    GlobalLock(handle);
    // TRUE means still locked: the count went from 2 to 1. The next unlock brings it to 0 and
    // gives FALSE.
    EXPECT_TRUE(GlobalUnlock(handle));
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_FALSE(GlobalUnlock(handle)); // not locked any more
    GlobalFree(handle);
}

// Large blocks freed are kept for the next ones of their size: the memory
// comes back, zeroed when asked, and a stale pointer to the freed block
// still resolves to nothing.
TEST(GlobalMemory, KeptLargeBlocksComeBackZeroedAndStalePointersStayDead)
{
    constexpr DWORD kBytes = DWORD{2} << 20;
    uint8_t *first_memory = nullptr;
    SEGPTR stale = 0;
    {
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kBytes);
        ASSERT_NE(handle, 0);
        stale = GlobalLock(handle);
        first_memory = static_cast<uint8_t *>(Win16Resolve(stale, kBytes));
        ASSERT_NE(first_memory, nullptr);
        // Dirties the memory, so zeros found after it is reused must come from a new clearing.
        std::memset(first_memory, 0xA5, kBytes);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    EXPECT_EQ(Win16Resolve(stale, 1), nullptr);
    // Tries the same size, a little more, double, a little less and the first size again, so that
    // a kept block meets requests it fits and requests it does not.
    for (const DWORD bytes : {kBytes, kBytes + 100, 2 * kBytes, kBytes - 100, kBytes}) {
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        ASSERT_NE(handle, 0) << bytes;
        const uint8_t *memory = static_cast<uint8_t *>(Win16Resolve(GlobalLock(handle), bytes));
        ASSERT_NE(memory, nullptr) << bytes;
        // The address is compared in the first round only, where the size matches the freed block;
        // later rounds promise nothing about where the memory lies.
        if (first_memory != nullptr) {
            EXPECT_EQ(memory, first_memory); // the same size: the kept block
            first_memory = nullptr;
        }
        EXPECT_EQ(std::count(memory, memory + bytes, 0), static_cast<std::ptrdiff_t>(bytes)) << bytes;
        // Fills the block again for the next round's zero check. This takes a second lock, hence
        // the two unlocks below.
        std::memset(static_cast<uint8_t *>(Win16Resolve(GlobalLock(handle), bytes)), 0x5A, bytes);
        GlobalUnlock(handle);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    EXPECT_EQ(Win16Resolve(stale, 1), nullptr);
}

TEST(GlobalMemory, FaultInjectionFailsTheChosenCalls)
{
    // The arguments are how many calls to let through and how many to fail after that: the first
    // allocation works, the second and third fail, and the fourth works again.
    Win16TestFailGlobalAlloc(1, 2);
    HGLOBAL ok = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(ok, 0);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), 0);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), 0);
    HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(again, 0);
    // With none let through, the very next lock fails and the one after it succeeds.
    Win16TestFailGlobalLock(0, 1);
    EXPECT_EQ(GlobalLock(ok), 0u);
    EXPECT_NE(GlobalLock(ok), 0u);
    GlobalFree(ok);
    GlobalFree(again);
}

// Each 64 KiB tile of a block takes a selector; the free count follows
// allocations and frees, and a lowered budget makes GlobalAlloc fail when
// it would be passed, as the whole address space does.
TEST(GlobalMemory, SelectorsAreCountedAndTheBudgetLimitsThem)
{
    // 8192 selectors less the null one and the one kept for procedure values.
    constexpr DWORD kDataSelectors = 8190;
    const DWORD before = Win16FreeSelectors();
    // One byte over two tiles, which costs a third selector.
    HGLOBAL three = GlobalAlloc(GMEM_MOVEABLE, 2 * WIN16_TILE_BYTES + 1);
    ASSERT_NE(three, 0);
    EXPECT_EQ(Win16FreeSelectors(), before - 3);
    // kDataSelectors - before is what was in use at the start, 3 belong to the block above and 2
    // are left over. If nothing had been in use, the budget would be 5.
    Win16TestSetSelectorBudget(kDataSelectors - before + 3 + 2); // what is in use now, plus 2
    EXPECT_EQ(Win16FreeSelectors(), 2u);
    // Three tiles do not fit in the two selectors left. The failed call must take none of them, or
    // the two-tile request that follows would fail as well.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 3 * WIN16_TILE_BYTES), 0);
    HGLOBAL two = GlobalAlloc(GMEM_MOVEABLE, 2 * WIN16_TILE_BYTES);
    EXPECT_NE(two, 0);
    EXPECT_EQ(Win16FreeSelectors(), 0u);
    GlobalFree(two);
    GlobalFree(three);
    Win16TestClearFaults(); // the whole address space again
    // Equal to the first count only if both blocks gave back all their selectors and the budget is
    // lifted.
    EXPECT_EQ(Win16FreeSelectors(), before);
}

// A pointer is null only when both halves are zero. Adding changes the offset alone: 0xFFFE + 4
// wraps to 0x0002 with the selector kept, so crossing into the next tile takes huge_add.
TEST(FarPointer, NullIsAllBitsZeroAndOffsetsWrapInTheSegment)
{
    EXPECT_TRUE(FarPtr{}.is_null());
    EXPECT_FALSE(FarPtr(0, 1).is_null());
    EXPECT_FALSE(FarPtr(1, 0).is_null());
    EXPECT_EQ((FarPtr(0x1237, 0xFFFE) + 4).value(), 0x12370002u);
    EXPECT_EQ((FarPtr(0x1237, 0x0002) - 4).value(), 0x1237FFFEu);
}

TEST(Procedures, SignatureIsCheckedAndStaleValuesAreRefused)
{
    // Static because a lambda converted to a plain function pointer cannot capture a local
    // variable.
    static int calls = 0;
    auto callback = +[](int16_t a, int16_t b, int16_t c) -> int16_t {
        ++calls;
        return static_cast<int16_t>(a + b + c);
    };
    FARPROC proc = win16::make_proc(callback);
    ASSERT_NE(proc, 0u);
    // The letter before the brackets is the result and those inside are the arguments, here
    // int16_t throughout.
    EXPECT_STREQ(Win16ProcSignature(proc), "s(sss)");
    auto *fn = win16::proc_target<int16_t(int16_t, int16_t, int16_t)>(proc);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(1, 2, 3), 6);
    // Asking with one argument fewer gives null instead of a pointer that would be called with the
    // wrong arguments.
    EXPECT_EQ((win16::proc_target<int16_t(int16_t, int16_t)>(proc)), nullptr);
    EXPECT_EQ(win16::resolve(FarPtr{proc}, 1), nullptr) << "a procedure is no data";

    // Binding yields a value of its own, which has to be freed separately from the procedure.
    FARPROC bound = MakeProcInstance(proc, 0x4005);
    ASSERT_NE(bound, 0u);
    EXPECT_NE(bound, proc);
    Win16TestFailMakeProcInstance(0, 1);
    EXPECT_EQ(MakeProcInstance(proc, 0x4005), 0u);
    FreeProcInstance(bound);
    Win16FreeProc(proc);
    EXPECT_EQ((win16::proc_target<int16_t(int16_t, int16_t, int16_t)>(proc)), nullptr);
    // Looking up, binding and freeing must not run the callback; the one call is the direct one
    // above.
    EXPECT_EQ(calls, 1);
}

// A host may build the signature in a temporary buffer: the value must keep
// its own copy. The buffer is scribbled over and freed before any use.
TEST(Procedures, SignatureOutlivesTheCallersBuffer)
{
    auto callback = +[](int16_t a, int16_t, int16_t) -> int16_t { return a; };
    char *temporary = new char[8];
    std::strcpy(temporary, "s(sss)");
    FARPROC proc = Win16MakeProc(reinterpret_cast<Win16NativeProc>(callback), temporary);
    // Overwrites the six characters and the terminator, so a value that still pointed here would
    // not read back as the signature.
    std::memset(temporary, 'x', 7);
    delete[] temporary;
    ASSERT_NE(proc, 0u);
    EXPECT_STREQ(Win16ProcSignature(proc), "s(sss)");
    auto *fn = win16::proc_target<int16_t(int16_t, int16_t, int16_t)>(proc);
    ASSERT_NE(fn, nullptr) << "the progress callback must still resolve as s(sss)";
    EXPECT_EQ(fn(7, 0, 0), 7);
    Win16FreeProc(proc);
}

TEST(Beep, CountsAndCallsTheHandler)
{
    Win16TestResetBeepCount();
    // Starts at a value other than the beep type, so a 0 afterwards proves that the handler ran.
    UINT seen = 0xFFFF;
    Win16SetBeepHandler([](UINT type, void *context) { *static_cast<UINT *>(context) = type; }, &seen);
    MessageBeep(0);
    EXPECT_EQ(seen, 0u);
    // The handler holds the address of a local variable, so it must be removed before the test
    // returns.
    Win16SetBeepHandler(nullptr, nullptr);
    MessageBeep(0);
    // Both beeps count, including the one sent with no handler set.
    EXPECT_EQ(Win16TestBeepCount(), 2u);
}

} // namespace
