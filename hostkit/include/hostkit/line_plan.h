// line_plan.h: how many line buffers each frame of a run gets.
//
// The platform's 16:16 address space holds 8190 data selectors of 64 KiB
// (about 512 MiB), and every buffer, table and record of a frame lives in
// it; a memory budget, when given, bounds the bytes they allocate too.
// A run has a source and a destination frame for the colours, and
// another pair for an alpha plane. The rule, in order:
//   1. every frame with the lines asked for (all of them by default);
//   2. else the sources keep those lines (the effect reads them along
//      circles, where paging is dearest) and the destinations, written row
//      by row, are paged with the most lines that fit;
//   3. else the destinations keep a few lines (fewer when only fewer fit
//      beside a one-line source) and the sources are paged with the most
//      lines that fit.
// Anything smaller than that does not fit at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/framestore.h"
#include "hostkit/result.h"

namespace hostkit {

enum class Paging { AsAsked, DestinationPaged, BothPaged };

struct LinePlan {
    Paging paging = Paging::AsAsked;
    // Per plane (colour, then alpha): line_buffers for the source and the
    // destination (0 = every line resident).
    std::vector<int32_t> source_lines;
    std::vector<int32_t> destination_lines;
    // What was chosen when it was not what was asked, for a note.
    std::string describe(int32_t height) const;
    // What a memory budget (as the user wrote it) bought, for the note.
    std::string describe_budget(int32_t height, const std::string &budget) const;
};

// A memory size as a user writes it (fxhost's --memory): digits, then optionally K, M or G
// (KiB, MiB, GiB; in either case, an optional "B" or "iB" after it);
// nullopt when malformed, zero or above 1 TiB.
std::optional<uint64_t> parse_memory_size(const std::string &text);
// Lines a paged destination keeps when even the source must be paged.
inline constexpr int32_t kPagedDestinationLines = 16;
// Selectors left for everything that is not a frame: the effect-run record,
// the row buffer, the plug-in's tables and scratch block.
inline constexpr uint32_t kSelectorReserve = 32;

// Takes the frames' layouts (one per plane; line_buffers is the count asked
// for, 0 for all), the free selectors and a memory budget for all frames
// together in bytes (0 = none), charged with the bytes the frames really
// allocate (Frame::bytes_needed); returns the plan, or an error (exit 1)
// when not even the smallest plan fits both.
Result<LinePlan> plan_lines(const std::vector<FrameLayout> &planes, uint32_t free_selectors, uint64_t budget_bytes = 0);

} // namespace hostkit
