// memory.cpp: global memory blocks and the selectors through which plug-in
// and host reach them.
//
// A handle indexes a fixed table of block records. Each block gets one
// selector per 64 KiB tile, consecutive, while its native memory is one
// contiguous allocation; win16::resolve reads the selector table directly.
// Selectors are handed out round-robin, so a freed selector is reused only
// after all others have been, and a stale far pointer resolves to nothing
// instead of aliasing a newer block.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "win16_testing.h"

extern "C" {
WIN16_API win16::SelectorEntry win16_selector_table[win16::kSelectorCount];
}

namespace win16::internal {
namespace {

constexpr unsigned kBlockCount = 8192;
// Selector index 0 is never valid; the last one is kept for procedure values.
constexpr unsigned kFirstDataSelector = 1;
constexpr unsigned kLastDataSelector = kSelectorCount - 2;
constexpr uint16_t kHandleTag = 6;

struct Block {
    uint8_t *memory = nullptr;
    uint32_t size = 0;
    uint16_t lock_count = 0;
    uint16_t first_selector = 0; // index into the selector table
    uint16_t selector_count = 0;
    bool live = false;
};

Block g_blocks[kBlockCount];
unsigned g_next_block = 1;
unsigned g_next_selector = kFirstDataSelector;
uint32_t g_live_blocks = 0;
// Which selector indexes are taken, whether by a block or reserved.
bool g_selector_taken[kSelectorCount] = {};
// Block index whose first selector is this index, 0 for none.
uint16_t g_first_selector_owner[kSelectorCount] = {};
FaultPlan g_alloc_faults;
FaultPlan g_lock_faults;
// Data selectors held by blocks, and how many may be (a test can lower the
// budget to try a host's behaviour when the address space runs out).
constexpr unsigned kDataSelectors = kLastDataSelector - kFirstDataSelector + 1;
unsigned g_selectors_in_use = 0;
unsigned g_selector_budget = kDataSelectors;

uint16_t handle_of(unsigned index) { return static_cast<uint16_t>((index << 3) | kHandleTag); }

Block *block_from_handle(HGLOBAL handle)
{
    if ((handle & 7) != kHandleTag)
        return nullptr;
    unsigned index = handle >> 3;
    if (index == 0 || index >= kBlockCount || !g_blocks[index].live)
        return nullptr;
    return &g_blocks[index];
}

// Finds `count` consecutive free selector indexes, searching from the
// round-robin cursor; 0 when there are none.
unsigned take_selectors(unsigned count)
{
    if (g_selectors_in_use + count > g_selector_budget)
        return 0;
    const unsigned span = kLastDataSelector - kFirstDataSelector + 1;
    for (unsigned tried = 0; tried < span; ++tried) {
        unsigned start = kFirstDataSelector + (g_next_selector - kFirstDataSelector + tried) % span;
        if (start + count - 1 > kLastDataSelector)
            continue;
        unsigned i = 0;
        while (i < count && !g_selector_taken[start + i])
            ++i;
        if (i == count) {
            for (i = 0; i < count; ++i)
                g_selector_taken[start + i] = true;
            g_next_selector = start + count > kLastDataSelector ? kFirstDataSelector : start + count;
            g_selectors_in_use += count;
            return start;
        }
    }
    return 0;
}

unsigned take_block_slot()
{
    for (unsigned tried = 0; tried < kBlockCount - 1; ++tried) {
        unsigned index = 1 + (g_next_block - 1 + tried) % (kBlockCount - 1);
        if (!g_blocks[index].live) {
            g_next_block = index + 1 >= kBlockCount ? 1 : index + 1;
            return index;
        }
    }
    return 0;
}

// Native memory of a block. Large blocks (a host's pools of line buffers)
// are aligned to huge pages, so that a system handing them out to every
// mapping may back them so. They are not advised for huge pages: on a
// virtual machine that returns free memory to its host, a fresh huge page is
// mostly memory the host must fault in again, and a run's first fill of its
// frames then cost two to four times that of small pages, while the effects
// ran no faster for the fewer TLB misses.
constexpr size_t kHugePageBytes = size_t{2} << 20;

size_t rounded_native(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

// Large blocks freed lately, kept for the next block of the same rounded
// size: a host running one image after another in a process asks for the
// same pools each time, and fresh memory would be faulted in (and zeroed by
// the system) again. A block of another size releases them all, so what is
// kept never outgrows what was once in use.
struct KeptBlock {
    uint8_t *memory = nullptr;
    size_t rounded = 0;
};
constexpr unsigned kKeptBlocks = 256; // 512 MiB of full pools at most
KeptBlock g_kept[kKeptBlocks];

void release_kept()
{
    for (KeptBlock &kept : g_kept) {
        std::free(kept.memory);
        kept = KeptBlock{};
    }
}

uint8_t *allocate_native(size_t bytes)
{
    if (bytes < kHugePageBytes)
        return static_cast<uint8_t *>(std::malloc(bytes));
    const size_t rounded = rounded_native(bytes);
    for (KeptBlock &kept : g_kept)
        if (kept.memory != nullptr && kept.rounded == rounded) {
            uint8_t *memory = kept.memory;
            kept = KeptBlock{};
            return memory;
        }
    release_kept();
    void *memory = nullptr;
    if (::posix_memalign(&memory, kHugePageBytes, rounded) != 0)
        return nullptr;
    return static_cast<uint8_t *>(memory);
}

void free_native(uint8_t *memory, size_t bytes)
{
    if (bytes >= kHugePageBytes)
        for (KeptBlock &kept : g_kept)
            if (kept.memory == nullptr) {
                kept = KeptBlock{memory, rounded_native(bytes)};
                return;
            }
    std::free(memory);
}

} // namespace

uint32_t live_block_count() { return g_live_blocks; }
void clear_memory_faults()
{
    g_alloc_faults = {};
    g_lock_faults = {};
    g_selector_budget = kDataSelectors;
}

uint16_t global_lock_count(HGLOBAL handle)
{
    const Block *block = block_from_handle(handle);
    return block ? block->lock_count : 0;
}

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes)
{
    if (g_alloc_faults.next())
        return 0;
    if (bytes == 0 || bytes > WIN16_MAX_BLOCK_BYTES)
        return 0;
    unsigned index = take_block_slot();
    if (index == 0)
        return 0;
    unsigned tiles = static_cast<unsigned>((bytes + WIN16_TILE_BYTES - 1) / WIN16_TILE_BYTES);
    unsigned selector = take_selectors(tiles);
    if (selector == 0)
        return 0;
    auto *memory = allocate_native(bytes);
    if (memory == nullptr) {
        for (unsigned i = 0; i < tiles; ++i)
            g_selector_taken[selector + i] = false;
        g_selectors_in_use -= tiles;
        return 0;
    }
    if (flags & GMEM_ZEROINIT)
        std::memset(memory, 0, bytes);
    Block &block = g_blocks[index];
    block = Block{memory, bytes, 0, static_cast<uint16_t>(selector), static_cast<uint16_t>(tiles), true};
    for (unsigned i = 0; i < tiles; ++i) {
        win16_selector_table[selector + i].base = memory + i * WIN16_TILE_BYTES;
        win16_selector_table[selector + i].limit = bytes - i * WIN16_TILE_BYTES;
    }
    g_first_selector_owner[selector] = static_cast<uint16_t>(index);
    ++g_live_blocks;
    return handle_of(index);
}

SEGPTR GlobalLock(HGLOBAL handle)
{
    Block *block = block_from_handle(handle);
    if (block == nullptr || g_lock_faults.next())
        return 0;
    ++block->lock_count;
    return MAKESEGPTR((block->first_selector << win16::kSelectorShift) | win16::kSelectorTag, 0);
}

DWORD GlobalHandle(UINT selector)
{
    if ((selector & 7) != win16::kSelectorTag)
        return 0;
    unsigned index = g_first_selector_owner[selector >> win16::kSelectorShift];
    if (index == 0)
        return 0;
    return (DWORD{selector} << 16) | handle_of(index);
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    Block *block = block_from_handle(handle);
    if (block == nullptr || block->lock_count == 0)
        return 0;
    --block->lock_count;
    return block->lock_count != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    Block *block = block_from_handle(handle);
    if (block == nullptr)
        return handle;
    for (unsigned i = 0; i < block->selector_count; ++i) {
        win16_selector_table[block->first_selector + i] = win16::SelectorEntry{};
        g_selector_taken[block->first_selector + i] = false;
    }
    g_first_selector_owner[block->first_selector] = 0;
    g_selectors_in_use -= block->selector_count;
    free_native(block->memory, block->size);
    *block = Block{};
    --g_live_blocks;
    return 0;
}

DWORD GlobalSize(HGLOBAL handle)
{
    Block *block = block_from_handle(handle);
    return block ? block->size : 0;
}

DWORD Win16FreeSelectors(void)
{
    return g_selector_budget > g_selectors_in_use ? g_selector_budget - g_selectors_in_use : 0;
}

void Win16TestSetSelectorBudget(DWORD selectors)
{
    g_selector_budget = selectors < kDataSelectors ? static_cast<unsigned>(selectors) : kDataSelectors;
}

void *Win16Resolve(SEGPTR p, DWORD length) { return win16::resolve(win16::FarPtr{p}, length); }

void Win16TestFailGlobalAlloc(DWORD skip, DWORD count) { g_alloc_faults = FaultPlan{skip, count}; }
void Win16TestFailGlobalLock(DWORD skip, DWORD count) { g_lock_faults = FaultPlan{skip, count}; }
DWORD Win16TestLiveBlocks(void) { return g_live_blocks; }

void Win16TestListBlocks(Win16BlockVisitor visit, void *context)
{
    for (unsigned index = 1; index < kBlockCount; ++index) {
        const Block &block = g_blocks[index];
        if (block.live)
            visit(handle_of(index),
                  static_cast<UINT>((block.first_selector << win16::kSelectorShift) | win16::kSelectorTag), block.size,
                  context);
    }
}

} // extern "C"
