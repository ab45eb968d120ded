// line_plan.cpp: fitting a run's frames into the platform's address space.
#include "hostkit/line_plan.h"

#include <algorithm>

namespace hostkit {
namespace {

// What one frame per plane with `lines` buffers (capped at each plane's
// height; 0 = all) takes of the address space and of a memory budget.
struct Cost {
    // Counted over all planes together; a limit uses the same pair, so two costs compare field by
    // field.
    uint64_t selectors = 0;
    uint64_t bytes = 0;
};

Cost cost(const std::vector<FrameLayout> &planes, int32_t lines)
{
    Cost total;
    for (FrameLayout layout : planes) {
        layout.line_buffers = lines == 0 || lines >= layout.height ? 0 : lines;
        total.selectors += Frame::selectors_needed(layout);
        total.bytes += Frame::bytes_needed(layout);
    }
    return total;
}

// Both resources must fit; plenty of one never makes up for a lack of the other.
bool within(const Cost &cost, const Cost &limit)
{
    return cost.selectors <= limit.selectors && cost.bytes <= limit.bytes;
}

// What is left of `limit` after `used`; nothing when `used` does not fit.
std::optional<Cost> left_after(const Cost &limit, const Cost &used)
{
    // Using up either resource exactly also counts as nothing left, since the other frame needs
    // some of both. Testing within first keeps the unsigned subtractions below from wrapping.
    if (!within(used, limit) || used.selectors == limit.selectors || used.bytes == limit.bytes)
        return std::nullopt;
    return Cost{limit.selectors - used.selectors, limit.bytes - used.bytes};
}

// The most lines (1..most) one frame per plane may have within `limit`,
// or 0 when not even one line fits.
int32_t most_lines(const std::vector<FrameLayout> &planes, int32_t most, const Cost &limit)
{
    // Binary search: the answer stays within low..high, which relies on cost not falling as lines
    // grow. The 0 for "nothing fits" is a result only and is never costed, because cost reads 0 as
    // all lines.
    int32_t low = 0;
    int32_t high = most;
    while (low < high) {
        // Rounded up so that each step makes progress: with low 0 and high 1, middle is 1.
        // Rounding down would give 0, which cost takes as all lines, and low = middle could then
        // loop for ever.
        const int32_t middle = low + (high - low + 1) / 2;
        if (within(cost(planes, middle), limit))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

// The first plane's count speaks for all planes, as plan_lines gives each the same one. Indexing
// [0] is done for the paged cases only, which plan_lines sets only when there are planes.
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

std::string LinePlan::describe_budget(int32_t height, const std::string &budget) const
{
    // A stored 0 means all lines, so it is printed as the height; lines(0) below is thus the
    // height itself.
    const auto lines = [height](int32_t n) { return std::to_string(n == 0 ? height : n); };
    const std::string head = "--memory " + budget + ": ";
    switch (paging) {
    case Paging::AsAsked: return head + "every line of both frames in memory (" + lines(0) + " lines)";
    case Paging::DestinationPaged:
        return head + "the source keeps all " + lines(0) + " lines in memory and the destination " +
               lines(destination_lines[0]) + ", paged through the swap file";
    case Paging::BothPaged:
        return head + "both frames are paged through the swap file: source " + lines(source_lines[0]) +
               ", destination " + lines(destination_lines[0]) + " of " + lines(0) + " lines in memory";
    }
    return "";
}

// Accepts a plain byte count or a number with K, M or G in either case, optionally followed by B,
// b or iB; "2k" and "2KiB" both give 2048. A lone "B" is refused.
std::optional<uint64_t> parse_memory_size(const std::string &text)
{
    size_t digits = 0;
    // Thirteen digits are enough for the largest size accepted, 1099511627776, and keep stoull
    // from overflowing. A fourteenth digit is left over as the unit and refused there.
    while (digits < text.size() && digits < 13 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    uint64_t value = std::stoull(text.substr(0, digits));
    std::string unit = text.substr(digits);
    int shift = 0;
    if (!unit.empty()) {
        const char letter = static_cast<char>(unit[0] & ~0x20); // upper case
        shift = letter == 'K' ? 10 : letter == 'M' ? 20 : letter == 'G' ? 30 : -1;
        unit = unit.substr(1);
        if (shift < 0 || !(unit.empty() || unit == "B" || unit == "iB" || unit == "b"))
            return std::nullopt;
    }
    // The ceiling is shifted down instead of the value up, so the test cannot overflow: for G it
    // is 1024, so "1024G" passes and "1025G" is refused.
    if (value == 0 || value > (uint64_t{1} << 40) >> shift)
        return std::nullopt;
    return value << shift;
}

// Tries the arrangements from least to most paging and returns the first that fits. The source and
// destination frames share the same layouts, and the first plane's height and line_buffers stand
// for all planes.
Result<LinePlan> plan_lines(const std::vector<FrameLayout> &planes, uint32_t free_selectors, uint64_t budget_bytes)
{
    LinePlan plan;
    if (planes.empty())
        return plan;
    const int32_t height = planes.front().height;
    const int32_t asked = planes.front().line_buffers; // 0 = all
    // The reserve is held back from the free selectors, stopping at 0 because the subtraction is
    // unsigned. A budget of 0 means no limit on bytes.
    const Cost limit{free_selectors > kSelectorReserve ? free_selectors - kSelectorReserve : 0,
                     budget_bytes == 0 ? UINT64_MAX : budget_bytes};
    const auto fill = [&](int32_t source, int32_t destination) {
        plan.source_lines.assign(planes.size(), source);
        plan.destination_lines.assign(planes.size(), destination);
    };
    // The search needs a real upper bound, so "all" becomes the height here.
    const int32_t wanted = asked == 0 ? height : asked;
    const Cost sources = cost(planes, asked);
    if (within(Cost{2 * sources.selectors, 2 * sources.bytes}, limit)) {
        fill(asked, asked);
        return plan;
    }
    // The source keeps what was asked, and the destination gets the most lines that fit in the
    // remainder.
    if (const std::optional<Cost> left = left_after(limit, sources)) {
        const int32_t destination = most_lines(planes, wanted, *left);
        if (destination > 0) {
            plan.paging = Paging::DestinationPaged;
            fill(asked, destination);
            return plan;
        }
    }
    // The destination is held to a small fixed count first, so that the source gets as many lines
    // as possible.
    int32_t destination = std::min(kPagedDestinationLines, wanted);
    std::optional<Cost> left = left_after(limit, cost(planes, destination));
    int32_t source = left ? most_lines(planes, wanted, *left) : 0;
    if (source == 0) {
        // A budget just above the frames' tables: the destination keeps
        // what fits beside a one-line source.
        if (const std::optional<Cost> beside = left_after(limit, cost(planes, 1)))
            destination = most_lines(planes, destination, *beside);
        // A destination of 0 must not reach cost, which would price it as a full frame. Otherwise
        // the search above left room for a one-line source: if that costs 3 of 10, the destination
        // takes at most 7.
        left = destination > 0 ? left_after(limit, cost(planes, destination)) : std::nullopt;
        source = left ? most_lines(planes, wanted, *left) : 0;
    }
    if (source == 0)
        return run_failure("the frames do not fit the platform's address space (" + std::to_string(free_selectors) +
                           " selectors of 64 KiB free), not even with one line in memory");
    plan.paging = Paging::BothPaged;
    fill(source, destination);
    return plan;
}

} // namespace hostkit
