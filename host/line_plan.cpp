// line_plan.cpp: fitting a run's frames into the platform's address space.
#include "line_plan.h"

#include <algorithm>

namespace host {
namespace {

using framestore::Frame;
using framestore::FrameLayout;

// Selectors of one frame per plane with `lines` buffers (capped at each
// plane's height; 0 = all).
uint64_t selectors(const std::vector<FrameLayout> &planes, int32_t lines)
{
    uint64_t total = 0;
    // Each layout is a copy, so the caller's planes keep their own line_buffers.
    for (FrameLayout layout : planes) {
        layout.line_buffers = lines == 0 || lines >= layout.height ? 0 : lines;
        total += Frame::selectors_needed(layout);
    }
    return total;
}

// The most lines (1..most) one frame per plane may have within `budget`,
// or 0 when not even one line fits.
int32_t most_lines(const std::vector<FrameLayout> &planes, int32_t most, uint64_t budget)
{
    // Binary search, which relies on the selector count not falling as lines grow. At each step
    // low is 0 or a count known to fit, and everything above high is known not to fit.
    int32_t low = 0;
    int32_t high = most;
    while (low < high) {
        // Rounds up so that the range always shrinks: with low 3 and high 4, middle is 4, while
        // rounding down would give 3 and loop forever. It also keeps middle at 1 or more, since
        // selectors() would read 0 as all lines.
        const int32_t middle = low + (high - low + 1) / 2;
        if (selectors(planes, middle) <= budget)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

std::string LinePlan::describe(int32_t height) const
{
    const auto lines = [height](int32_t n) { return std::to_string(n == 0 ? height : n); };
    const std::string of = " of " + std::to_string(height) + " lines in memory";
    switch (paging) {
    case Paging::AsAsked: return "";
    case Paging::DestinationPaged:
        return "the frames do not fit the platform's 512 MiB address space together: the source stays in memory "
               "and the destination is paged through the swap file (" +
               lines(destination_lines[0]) + of + ")";
    case Paging::BothPaged:
        return "the frames do not fit the platform's 512 MiB address space together: both are paged through the "
               "swap file (source " +
               lines(source_lines[0]) + ", destination " + lines(destination_lines[0]) + of + ")";
    }
    return "";
}

Result<LinePlan> plan_lines(const std::vector<FrameLayout> &planes, uint32_t free_selectors)
{
    LinePlan plan;
    if (planes.empty())
        return plan;
    const int32_t height = planes.front().height;
    const int32_t asked = planes.front().line_buffers; // 0 = all
    // The subtraction is unsigned, so a count at or below the reserve gives a budget of 0 instead
    // of wrapping to a huge one.
    const uint64_t budget = free_selectors > kSelectorReserve ? free_selectors - kSelectorReserve : 0;
    const auto fill = [&](int32_t source, int32_t destination) {
        plan.source_lines.assign(planes.size(), source);
        plan.destination_lines.assign(planes.size(), destination);
    };
    // The searches need a real upper bound, so an asked 0 is turned into the full height.
    const int32_t wanted = asked == 0 ? height : asked;
    const uint64_t sources = selectors(planes, asked);
    if (2 * sources <= budget) {
        fill(asked, asked);
        return plan;
    }
    // The source keeps what was asked and the destination gets the rest: with a budget of 1000 and
    // sources of 600, two full frames need 1200, so the destination is fitted into 400.
    if (sources < budget) {
        const int32_t destination = most_lines(planes, wanted, budget - sources);
        if (destination > 0) {
            plan.paging = Paging::DestinationPaged;
            fill(asked, destination);
            return plan;
        }
    }
    // With both paged, the destination's small share is set aside first and the source takes as
    // many lines as the remainder holds.
    const int32_t destination = std::min(kPagedDestinationLines, wanted);
    const uint64_t destinations = selectors(planes, destination);
    const int32_t source = destinations < budget ? most_lines(planes, wanted, budget - destinations) : 0;
    // Zero covers both failures: the destination alone uses up the budget, or what it leaves
    // cannot hold one source line per plane.
    if (source == 0)
        return run_failure("the frames do not fit the platform's address space (" + std::to_string(free_selectors) +
                           " selectors of 64 KiB free), not even with one line in memory");
    plan.paging = Paging::BothPaged;
    fill(source, destination);
    return plan;
}

} // namespace host
