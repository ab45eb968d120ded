// Tests of line paging: the victims of both eviction choices (also against
// the choice walked afresh for every victim, on damaged link tables), where
// records go in the swap file, the free stack, the batch a miss evicts, and what
// happens to lines and beeps when the swap file fails a write, a read or a
// seek.
#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <random>

#include "frame_state.h"
#include "frame_test_support.h"

namespace frametest {
namespace {

using fx::FXFRAME_EVICT;
using fx::FXFRAME_LOADLINE;

// Drives eviction both directly and through lookups that miss, then checks which lines went out,
// where their records landed and what a file fault leaves behind. A line's entry holds its file
// offset plus a mark for unsaved changes, and 0 means it has no record yet. An evicted line is
// written if it is marked or has no record, then its buffer goes onto the free stack, where the
// next miss takes it. Frames with few buffers force this traffic, and reading the whole image back
// afterwards shows that no line was lost.
class PagingTest : public FrameTest {};

// Which line each buffer belongs to now.
std::map<SEGPTR, int> buffer_owners(const Probe &probe)
{
    // Keyed by the pointer's value, so that a buffer found on the free stack can be traced to its
    // line. The map has to be taken before an eviction, which clears the line's own pointer.
    std::map<SEGPTR, int> owners;
    for (int y = 0; y < probe.height(); ++y)
        if (!probe.buffer(y).is_null())
            owners[probe.buffer(y).value()] = y;
    return owners;
}

// The former lines of the buffers on the free stack, in the order they were
// pushed (the bottom of the stack first).
std::vector<int> released_order(const Probe &probe, const std::map<SEGPTR, int> &owners)
{
    std::vector<int> order;
    // The probe lists the top of the stack first, so walking it backwards gives the order of
    // release. A buffer that had no owner when the map was taken shows as -1.
    const std::vector<FarPtr> stack = probe.free_stack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        auto found = owners.find(it->value());
        order.push_back(found == owners.end() ? -1 : found->second);
    }
    return order;
}

// Both ends are included, and the step has to be nonzero and lead from the first value towards the
// last: range(29, 18, -1) gives 12 lines, while a positive step with a start above the end gives
// none.
std::vector<int> range(int from, int to_inclusive, int step = 1)
{
    std::vector<int> lines;
    for (int y = from; step > 0 ? y <= to_inclusive : y >= to_inclusive; y += step)
        lines.push_back(y);
    return lines;
}

TEST_F(PagingTest, EvictionVictims)
{
    struct Case {
        bool evict_oldest;
        int16_t height;
        int line_buffers;
        std::vector<int> touches; // after all lines were released, if not empty
        // Counted in lines; the calls multiply it by 4, the bytes in a grey line of width 4.
        int budget_lines;
        std::vector<int> expected_released;
        std::vector<int> expected_list;
        const char *label;
    };
    std::vector<int> spare_12_of_30 = range(29, 18, -1);
    for (int y : range(5, 0, -1))
        spare_12_of_30.push_back(y);
    // In the case of 20 lines, 19 to 8 are spared at first and 7 down to 0 go out. Only 12 lines
    // are then listed, so there is no 13th and the choice falls back to the oldest: 8, 9, 10 and
    // 11.
    const Case cases[] = {
        {true, 10, 3, {9, 3, 7}, 1, {9}, {7, 3}, "oldest first, one line"},
        {true, 10, 3, {9, 3, 7}, 12, {9, 3, 7}, {}, "oldest first, the whole list"},
        {false, 30, 0, {}, 12, range(17, 6, -1), spare_12_of_30, "spare 12 of 30: the 13th to 24th"},
        {false, 12, 0, {}, 1, {0}, range(11, 1, -1), "spare 12 of 12: the oldest"},
        {false, 13, 0, {}, 1, {0}, range(12, 1, -1), "spare 12 of 13: the 13th is the oldest"},
        {false, 5, 0, {}, 12, {0, 1, 2, 3, 4}, {}, "spare 12 of 5: all, oldest first"},
        {false,
         20,
         0,
         {},
         12,
         {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11},
         range(19, 12, -1),
         "spare 12 of 20: the 8 beyond, then the oldest"},
        {true, 20, 0, {}, 12, range(0, 11), range(19, 12, -1), "oldest first of 20"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = FXPIXEL_GREY,
                             .width = 4,
                             .height = c.height,
                             .line_buffers = c.line_buffers,
                             .evict_oldest = c.evict_oldest});
        Probe probe(frame);
        if (!c.touches.empty()) {
            // Releasing all lines first makes the list hold just the touched ones, in a known
            // order. The budget of 100 lines is more than any case has resident.
            ASSERT_EQ(FXFRAME_EVICT(frame.far(), 4 * 100), 1) << c.label;
            ASSERT_EQ(probe.free_stack().size(), static_cast<size_t>(c.line_buffers)) << c.label;
            for (int y : c.touches)
                FXFRAME_LOADLINE(frame.far(), 0, static_cast<int16_t>(y), 0);
        }
        const auto owners = buffer_owners(probe);
        EXPECT_EQ(FXFRAME_EVICT(frame.far(), 4 * c.budget_lines), 1) << c.label;
        EXPECT_EQ(released_order(probe, owners), c.expected_released) << c.label;
        EXPECT_EQ(probe.recency(), c.expected_list) << c.label;
        for (int y : c.expected_released)
            EXPECT_TRUE(probe.buffer(y).is_null()) << c.label << ", line " << y;
        expect_consistent(frame, c.label);
        // Reading the image back pages the released lines in again, so a record written wrongly or
        // to the wrong place shows up here.
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
    }
    EXPECT_EQ(Win16TestBeepCount(), 0u);
}

// Eviction as the rule reads, choosing every victim afresh: the 13th most
// recently used line walked from the head (or the least recently used), on
// the frame's tables through the public calls.
int16_t evict_walking_every_round(Frame &frame, int32_t budget)
{
    if (budget <= 0)
        return 1;
    Probe probe(frame);
    const int16_t height = probe.height();
    const int16_t bytes_per_line = frame.bytes_per_line();
    const bool oldest_first = win16::load(probe.record(), rec::bEvictOldest) != 0;
    fxrec::LinkTable links = fxrec::LinkTable::of(probe.record(), height);
    // Each round handles one victim, so a sound list needs no more rounds than there are lines.
    // The bound also ends the loop when damaged links never lead back to the head.
    for (int32_t round = 0; round < height; ++round) {
        // The oldest line is the victim unless the walk below reaches a 13th line.
        int16_t v = links.oldest();
        if (!oldest_first) {
            // The walk cannot go on from the head, from an index outside the table or from an
            // entry that is on no list.
            auto broken = [&links](int16_t line) {
                return line == links.head() || !links.in_table(line) || links.unlinked(line);
            };
            int16_t walked = links.newest();
            bool reached = true;
            for (int step = 0; step < 12 && reached; ++step) {
                reached = !broken(walked);
                walked = links.older(walked);
            }
            if (reached && !broken(walked))
                v = walked;
        }
        // An empty list gives the head's index, which equals the height. That is no failure, so
        // the result is 1 even with budget left.
        if (v < 0 || v >= height)
            return 1;
        const FarPtr buffer = probe.buffer(v);
        // A listed line without a buffer frees no memory. It leaves the list without reducing the
        // budget, and the next round picks another victim.
        if (buffer.is_null()) {
            links.unlink(v);
            continue;
        }
        const uint32_t entry = probe.offset(v);
        // A line without a record has to be written even if nothing changed it, because its buffer
        // is the only copy.
        if (entry == 0 || (entry & FXLINE_MODIFIED) != 0) {
            uint32_t offset = entry & FXLINE_OFFSET_MASK;
            if (offset == 0)
                offset = 5 + static_cast<uint32_t>(v) * static_cast<uint32_t>(bytes_per_line);
            const HFILE file = probe.file();
            // A failed seek must stop the write, which would otherwise land on another line's
            // record. On either failure the line keeps its buffer, its entry and its place in the
            // list, and lines released earlier stay released.
            if (fx::FXSWAP_SEEK(static_cast<uint16_t>(file), static_cast<int32_t>(offset), 0) !=
                    static_cast<int32_t>(offset) ||
                fx::FXSWAP_WRITE(static_cast<uint16_t>(file), buffer, bytes_per_line) != bytes_per_line)
                return 0;
            // Storing the bare offset also clears the mark, so this has to wait until the whole
            // record is written.
            probe.set_offset(v, offset);
        }
        // The push comes before the line lets go of its buffer. If the stack is full, the line
        // stays listed and usable, already saved, and the result is still 1.
        if (fx::FXFRAME_PUSHFREE(frame.far(), buffer) == 0)
            return 1;
        links.unlink(v);
        probe.set_buffer(v, FarPtr{});
        // Only a released buffer counts, and the last one may overshoot: a budget of 10 bytes with
        // 4-byte lines goes 6, 2, -2 and releases three.
        budget -= bytes_per_line;
        if (budget <= 0)
            return 1;
    }
    return 1;
}

// The spare-the-recent choice walks to the 13th line once per eviction and
// then goes on from the 12th; every victim, every table and every record
// must come out as when each victim is walked to afresh. Both frames get
// the same damage: links anywhere (some outside the table), lines on a
// cycle of their own, the head's links, a line's entry cleared, a listed
// line without a buffer, a small free stack; between evictions the same
// lines are made most recently used on both.
TEST_F(PagingTest, EvictionMatchesVictimsWalkedAfreshOnDamagedLinks)
{
    // The fixed seed repeats the same cases from run to run, so the case number in a label leads
    // back to a failure.
    std::mt19937 rng(20261225);
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int index = 0; index < 500; ++index) {
        const int16_t height = static_cast<int16_t>(pick(1, 60));
        // About a third of the cases have fewer buffers than lines or just as many; with 0 all
        // lines are resident. One case in five evicts the oldest first.
        const FrameLayout layout{.pixel_type = FXPIXEL_GREY,
                                 .width = 4,
                                 .height = height,
                                 .line_buffers = pick(0, 2) == 0 ? pick(1, height) : 0,
                                 .evict_oldest = pick(0, 4) == 0};
        const std::string label = "case " + std::to_string(index) + ": " + std::to_string(height) + " lines, " +
                                  std::to_string(layout.line_buffers) + " buffers" +
                                  (layout.evict_oldest ? ", oldest first" : ", spare 12");
        Frame &chosen = make(layout);
        Frame &walked = make(layout);
        // Some lines marked, so that their eviction writes them.
        for (int y = 0; y < height; ++y)
            if (pick(0, 2) == 0)
                for (Frame *frame : {&chosen, &walked})
                    Probe(*frame).set_offset(y, Probe(*frame).offset(y) | FXLINE_MODIFIED);

        // The damage is drawn once into this list and then applied to both frames, since drawing
        // inside the loop over the frames would make them differ. Field 3 is no part of an entry:
        // its value is the number of free slots left on the stack.
        std::vector<std::array<int16_t, 3>> edits; // entry, field (0 newer, 1 older, 2 buffer), value
        switch (pick(0, 6)) {
        case 0: // nothing
            break;
        case 1: // a few links anywhere, some outside the table
            // The values run from -2 to height + 1. Index height is the head and still in the
            // table, while -2, -1 and height + 1 are outside it.
            for (int d = pick(1, 3); d > 0; --d)
                edits.push_back({static_cast<int16_t>(pick(0, height)), static_cast<int16_t>(pick(0, 1)),
                                 static_cast<int16_t>(pick(-2, height + 1))});
            break;
        case 2: { // some lines on a cycle of their own, linked both ways
            std::vector<int16_t> lines(static_cast<size_t>(height));
            std::iota(lines.begin(), lines.end(), int16_t{0});
            std::shuffle(lines.begin(), lines.end(), rng);
            // Up to 14 lines, so that there are cycles shorter than the 13 lines a walk visits as
            // well as longer ones.
            const int count = pick(1, std::min<int>(height, 14));
            for (int i = 0; i < count; ++i) {
                const int16_t a = lines[static_cast<size_t>(i)];
                // The remainder links the last line back to the first; with a count of 1 the line
                // points to itself. Lines outside the cycle keep their links, so the main list may
                // still lead into it.
                const int16_t b = lines[static_cast<size_t>((i + 1) % count)];
                edits.push_back({a, 1, b});
                edits.push_back({b, 0, a});
            }
            break;
        }
        case 3: // the head's links
            // The value may be the head's own index, which makes the list look empty from one end
            // while the other end still names a line.
            edits.push_back({height, static_cast<int16_t>(pick(0, 1)), static_cast<int16_t>(pick(0, height))});
            break;
        case 4: // a line's entry cleared, its neighbours left
            // Two zero links are what a line off the list has, yet its neighbours still point to
            // it. The second edit takes the line number from the first so that both hit the same
            // entry.
            edits.push_back({static_cast<int16_t>(pick(0, height - 1)), 0, 0});
            edits.push_back({edits.back()[0], 1, 0});
            break;
        case 5: // listed lines without a buffer
            for (int d = pick(1, 3); d > 0; --d)
                edits.push_back({static_cast<int16_t>(pick(0, height - 1)), 2, 0});
            break;
        default: // a free stack of a few slots
            edits.push_back({0, 3, static_cast<int16_t>(pick(0, 4))});
            break;
        }
        for (Frame *frame : {&chosen, &walked}) {
            Probe probe(*frame);
            fxrec::LinkTable links = fxrec::LinkTable::of(probe.record(), height);
            for (const auto &e : edits) {
                if (e[1] == 0) {
                    links.set_newer(e[0], e[2]);
                } else if (e[1] == 1) {
                    links.set_older(e[0], e[2]);
                } else if (e[1] == 2) {
                    // The buffer goes to the free stack, the line stays listed.
                    if (!probe.buffer(e[0]).is_null() && fx::FXFRAME_PUSHFREE(frame->far(), probe.buffer(e[0])) != 0)
                        probe.set_buffer(e[0], FarPtr{});
                } else {
                    const FarPtr top = win16::load(probe.record(), rec::lpFreeTop);
                    // The stack grows downwards in slots of four bytes, so a value of 3 puts the
                    // bottom 12 bytes below the top and leaves room for three pushes.
                    win16::store(probe.record(), rec::lpFreeBottom, top - 4 * e[2]);
                }
            }
        }

        // Several evictions in a row let the state left by one feed the next, including tables
        // that were only partly repaired.
        for (int round = 0; round < 4; ++round) {
            // From -4 to 120 bytes, which takes in budgets that release nothing and ones larger
            // than the whole frame.
            const int32_t budget = 4 * pick(-1, 30);
            const int16_t got = FXFRAME_EVICT(chosen.far(), budget);
            EXPECT_EQ(got, evict_walking_every_round(walked, budget)) << label << ", eviction " << round;
            // The snapshots are compared as well as the result, because two choices can both
            // return 1 and still release different lines. After a first difference the later
            // rounds would only repeat it.
            const std::string differs = fxtest::difference(fxtest::snapshot(chosen), fxtest::snapshot(walked));
            EXPECT_EQ(differs, "") << label << ", eviction " << round;
            if (!differs.empty())
                break;
            // The same lines made the most recently used on both.
            for (int touch = pick(0, 20); touch > 0; --touch) {
                // Drawn once for both frames. A line without a buffer is passed over, since making
                // it the newest would list a line that has nothing to release.
                const int16_t y = static_cast<int16_t>(pick(0, height - 1));
                for (Frame *frame : {&chosen, &walked})
                    if (!Probe(*frame).buffer(y).is_null())
                        fxrec::LinkTable::of(frame->record(), height).make_newest(y);
            }
        }
        // Damaged tables are left as they are; the frames go without checks.
        m_frames.clear();
    }
    EXPECT_EQ(Win16TestBeepCount(), 0u);
}

TEST_F(PagingTest, BudgetOfNothingReleasesNothing)
{
    // INT32_MIN checks that the budget is tested before anything is taken off it: subtracting even
    // one line's bytes would overflow.
    for (int32_t budget : {0, -1, -4 * 12, INT32_MIN}) {
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 6});
        Probe probe(frame);
        EXPECT_EQ(FXFRAME_EVICT(frame.far(), budget), 1) << budget;
        EXPECT_EQ(probe.resident().size(), 6u) << budget;
    }
}

TEST_F(PagingTest, VictimRecordOffsets)
{
    struct Case {
        uint32_t entry_before;
        bool written;
        uint32_t expected_at;
        const char *label;
    };
    // The victim is line 3 of 6 lines of 8 bytes (it is made the least recent).
    const Case cases[] = {
        {0, true, 5 + 3 * 8, "never stored: at 5 + line x bytes"},
        {FXLINE_MODIFIED, true, 5 + 3 * 8, "never stored, marked"},
        {4096 | FXLINE_MODIFIED, true, 4096, "stored and marked: at its offset"},
        {4096, false, 4096, "stored and unchanged: no file access"},
        {7 | FXLINE_MODIFIED, true, 7, "an offset is kept whatever it is"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 6, .evict_oldest = true});
        Probe probe(frame);
        // Touching all lines but 3 leaves it the least recently used, and the head's newer link
        // confirms it.
        touch(frame, {0, 1, 2, 4, 5});
        ASSERT_EQ(probe.newer(6), 3) << c.label;
        probe.set_offset(3, c.entry_before);
        uint32_t in_before = 0, out_before = 0, in = 0, out = 0;
        // The counters are compared as differences, so that paging done before the eviction does
        // not count.
        frame.paging_statistics(in_before, out_before);
        EXPECT_EQ(FXFRAME_EVICT(frame.far(), 8), 1) << c.label;
        frame.paging_statistics(in, out);
        EXPECT_EQ(out - out_before, c.written ? 1u : 0u) << c.label;
        EXPECT_EQ(in - in_before, 0u) << c.label;
        // The entry ends as a bare offset in each case: 4096 with the mark becomes 4096, and 0
        // becomes 5 + 3 x 8 = 29.
        EXPECT_EQ(probe.offset(3), c.expected_at) << c.label;
        EXPECT_TRUE(probe.buffer(3).is_null()) << c.label;
        if (c.written) {
            EXPECT_EQ(probe.file_bytes(c.expected_at, 8), pattern_line(3, 8)) << c.label;
        }
        expect_consistent(frame, c.label);
    }
}

TEST_F(PagingTest, FreeStackBounds)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 3});
    Probe probe(frame);
    EXPECT_TRUE(fx::FXFRAME_POPFREE(frame.far()).is_null()) << "empty stack";
    // A budget of 12 lines releases all three, which fills the stack: it has one slot per line of
    // the frame.
    ASSERT_EQ(FXFRAME_EVICT(frame.far(), 4 * 12), 1);
    ASSERT_EQ(probe.free_stack().size(), 3u);
    // The stack is full; its bottom lies at offset 0 of its segment, so the
    // top must not wrap below it.
    const FarPtr top = win16::load(frame.record(), rec::lpFreeTop);
    ASSERT_EQ(top, win16::load(frame.record(), rec::lpFreeBottom));
    // The refused push returns 0 and leaves the top where it was, so the pointers already stored
    // are still popped in order.
    EXPECT_EQ(fx::FXFRAME_PUSHFREE(frame.far(), FarPtr{0x1234, 0x5678}), 0);
    EXPECT_EQ(win16::load(frame.record(), rec::lpFreeTop), top);
    const std::vector<FarPtr> stack = probe.free_stack();
    for (size_t i = 0; i < stack.size(); ++i)
        EXPECT_EQ(fx::FXFRAME_POPFREE(frame.far()), stack[i]) << "pop " << i;
    EXPECT_TRUE(fx::FXFRAME_POPFREE(frame.far()).is_null());
    // Pushing from the bottom up restores the order the stack had before the pops.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        EXPECT_EQ(fx::FXFRAME_PUSHFREE(frame.far(), *it), 1);
    expect_consistent(frame);
}

TEST_F(PagingTest, EvictionStopsWhenTheStackIsFull)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = 6, .evict_oldest = true});
    Probe probe(frame);
    // Shrink the stack to two slots: the third victim is written but stays.
    const FarPtr end = win16::load(frame.record(), rec::lpFreeEnd);
    win16::store(frame.record(), rec::lpFreeBottom, end - 8);
    EXPECT_EQ(FXFRAME_EVICT(frame.far(), 4 * 12), 1);
    EXPECT_EQ(probe.resident(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(probe.offset(2), 5u + 2 * 4) << "written before the push failed";
    // Puts back six slots of four bytes, one for each line.
    win16::store(frame.record(), rec::lpFreeBottom, end - 4 * 6);
}

TEST_F(PagingTest, MissWithAnEmptyStackEvictsABatch)
{
    struct Case {
        bool evict_oldest;
        int16_t height;
        int line_buffers;
        std::vector<int> expected_resident;
        const char *label;
    };
    std::vector<int> oldest_of_20 = range(12, 19);
    oldest_of_20.push_back(25);
    std::vector<int> spare_of_30 = range(0, 5);
    for (int y : range(18, 29))
        spare_of_30.push_back(y);
    spare_of_30.push_back(35);
    std::vector<int> oldest_of_30 = range(12, 29);
    oldest_of_30.push_back(35);
    const Case cases[] = {
        {true, 30, 20, oldest_of_20, "oldest first, 20 resident"},
        {false, 30, 20, oldest_of_20, "spare 12, 20 resident"},
        {true, 40, 30, oldest_of_30, "oldest first, 30 resident"},
        {false, 40, 30, spare_of_30, "spare 12, 30 resident"},
    };
    for (const Case &c : cases) {
        Frame &frame = make({.pixel_type = FXPIXEL_RGB,
                             .width = 5,
                             .height = c.height,
                             .line_buffers = c.line_buffers,
                             .evict_oldest = c.evict_oldest});
        Probe probe(frame);
        const int16_t line = static_cast<int16_t>(c.expected_resident.back());
        const FarPtr p = FXFRAME_LOADLINE(frame.far(), 2, line, 0);
        // Column 2 of an RGB line starts at byte 2 x 3 = 6.
        EXPECT_EQ(p, probe.buffer(line) + 6) << c.label;
        EXPECT_EQ(bytes_at(probe.buffer(line), 15), pattern_line(line, 15)) << c.label;
        EXPECT_EQ(probe.resident(), c.expected_resident) << c.label;
        // Twelve buffers were released and the missed line took one, so the next 11 misses need no
        // eviction.
        EXPECT_EQ(probe.free_stack().size(), 11u) << c.label;
        EXPECT_EQ(probe.recency().front(), line) << c.label;
        uint32_t in = 0, out = 0;
        frame.paging_statistics(in, out);
        EXPECT_EQ(in, 1u) << c.label;
        EXPECT_EQ(out, 12u) << c.label << ": resident lines never stored are written";
        expect_consistent(frame, c.label);
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
    }
    EXPECT_EQ(Win16TestBeepCount(), 0u);
}

TEST_F(PagingTest, ShortWriteBeepsAndKeepsTheLine)
{
    struct Case {
        bool evict_oldest;
        uint32_t beeps;
        const char *label;
    };
    const Case cases[] = {{false, 2, "spare 12: eviction and lookup beep"},
                          {true, 1, "oldest first: the lookup beeps"}};
    for (const Case &c : cases) {
        Win16TestResetBeepCount();
        // One buffer, held by line 0, never stored.
        Frame &frame = make(
            {.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1, .evict_oldest = c.evict_oldest});
        Probe probe(frame);
        // One byte less than a record of 8, so the write comes up short without failing outright.
        Win16TestSetWriteLimit(probe.file(), 7);
        EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 3, 2, 0), probe.dummy()) << c.label;
        EXPECT_EQ(Win16TestBeepCount(), c.beeps) << c.label;
        EXPECT_EQ(probe.resident(), (std::vector<int>{0})) << c.label;
        EXPECT_EQ(probe.offset(0), 0u) << c.label << ": no offset for a record not written";
        EXPECT_TRUE(probe.buffer(2).is_null()) << c.label;
        expect_consistent(frame, c.label);
        // With room on the disk again the same lookup succeeds and line 0
        // is written in full at its own offset.
        Win16TestClearFaults();
        const FarPtr p = FXFRAME_LOADLINE(frame.far(), 3, 2, 0);
        // The lookup asked for column 3, so the line starts three bytes before the pointer.
        EXPECT_EQ(bytes_at(p - 3, 8), pattern_line(2, 8)) << c.label;
        EXPECT_EQ(probe.offset(0), 5u) << c.label;
        EXPECT_EQ(probe.file_bytes(5, 8), pattern_line(0, 8)) << c.label;
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(PagingTest, ShortWriteAfterOtherReleasesKeepsThem)
{
    Frame &frame =
        make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 30, .line_buffers = 20, .evict_oldest = true});
    Probe probe(frame);
    // Room for three records and a bit of the fourth.
    Win16TestSetWriteLimit(probe.file(), 3 * 8 + 2);
    // The lookup gives the dummy line although three buffers were freed before the failure: a
    // failed eviction ends it without trying them.
    EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 0, 25, 0), probe.dummy());
    EXPECT_EQ(Win16TestBeepCount(), 1u);
    EXPECT_EQ(probe.free_stack().size(), 3u) << "lines 0, 1, 2 stay released";
    EXPECT_EQ(probe.resident(), range(3, 19));
    EXPECT_EQ(probe.offset(3), 0u) << "the line cut short keeps its entry";
    expect_consistent(frame);
    Win16TestClearFaults();
    EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame));
}

TEST_F(PagingTest, ShortReadLeavesTheLineStored)
{
    struct Case {
        int16_t write;
        uint32_t expected_entry;
        const char *label;
    };
    // Line 2's record lies at 5 + 2 x 8 = 21.
    const Case cases[] = {{0, 21, "read lookup"}, {1, 21 | FXLINE_MODIFIED, "write lookup keeps its mark"}};
    for (const Case &c : cases) {
        Win16TestResetBeepCount();
        Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1});
        Probe probe(frame);
        ASSERT_EQ(FXFRAME_EVICT(frame.far(), 8), 1) << c.label;
        const FarPtr free_buffer = probe.free_stack().at(0);
        Win16TestSetReadLimit(probe.file(), 5);
        const FarPtr p = FXFRAME_LOADLINE(frame.far(), 1, 2, c.write);
        EXPECT_EQ(p, probe.dummy()) << c.label;
        EXPECT_EQ(Win16TestBeepCount(), 1u) << c.label;
        EXPECT_TRUE(probe.buffer(2).is_null()) << c.label << ": the unread buffer is not the line's";
        // Both links at 0 mean the line is not listed, so no eviction can pick it.
        EXPECT_EQ(probe.newer(2), 0) << c.label;
        EXPECT_EQ(probe.older(2), 0) << c.label;
        EXPECT_EQ(probe.free_stack(), std::vector<FarPtr>{free_buffer}) << c.label << ": the buffer went back";
        // The offset has to outlive the failed read, or the line would count as never stored and
        // come back filled.
        EXPECT_EQ(probe.offset(2), c.expected_entry) << c.label;
        expect_consistent(frame, c.label);
        // Whatever the caller wrote into the dummy line is lost, but the
        // record is not: paging other lines through never writes the unread
        // buffer over it, and the next lookup reads it whole.
        if (uint8_t *dummy = win16::resolve(p, 8))
            std::memset(dummy, 0xEE, 8);
        Win16TestClearFaults();
        touch(frame, {3, 0, 1, 2, 3});
        EXPECT_EQ(probe.file_bytes(21, 8), pattern_line(2, 8)) << c.label;
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
        expect_consistent(frame, c.label);
    }
}

TEST_F(PagingTest, FailedSeekBeforeAWriteWritesNothing)
{
    struct Case {
        bool evict_oldest;
        uint32_t beeps;
        const char *label;
    };
    const Case cases[] = {{false, 2, "spare 12"}, {true, 1, "oldest first"}};
    for (const Case &c : cases) {
        Win16TestResetBeepCount();
        Frame &frame = make(
            {.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1, .evict_oldest = c.evict_oldest});
        Probe probe(frame);
        uint32_t in_before = 0, out_before = 0, in = 0, out = 0;
        frame.paging_statistics(in_before, out_before);
        Win16TestFailSeek(probe.file(), 0, 1);
        EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 0, 3, 1), probe.dummy()) << c.label;
        EXPECT_EQ(Win16TestBeepCount(), c.beeps) << c.label;
        frame.paging_statistics(in, out);
        EXPECT_EQ(out, out_before) << c.label << ": nothing written anywhere";
        EXPECT_EQ(in, in_before) << c.label;
        EXPECT_EQ(probe.resident(), (std::vector<int>{0})) << c.label;
        EXPECT_EQ(probe.offset(0), 0u) << c.label;
        // Every record in the file is still its own line's.
        for (int y = 1; y < 4; ++y)
            EXPECT_EQ(probe.file_bytes(5 + 8 * static_cast<uint32_t>(y), 8), pattern_line(y, 8)) << c.label;
        expect_consistent(frame, c.label);
        EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame)) << c.label;
    }
}

TEST_F(PagingTest, FailedSeekBeforeAReadIsAFailedRead)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1});
    Probe probe(frame);
    // The eviction does its own seek before the fault is set, which leaves the fault to the seek
    // before the read.
    ASSERT_EQ(FXFRAME_EVICT(frame.far(), 8), 1);
    Win16TestFailSeek(probe.file(), 0, 1);
    EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 0, 2, 1), probe.dummy());
    EXPECT_EQ(Win16TestBeepCount(), 1u);
    EXPECT_TRUE(probe.buffer(2).is_null());
    EXPECT_EQ(probe.free_stack().size(), 1u);
    EXPECT_EQ(probe.offset(2), (5u + 16) | FXLINE_MODIFIED);
    expect_consistent(frame);
    // Only one seek was set to fail, so the retry finds the record and the free buffer and
    // succeeds.
    const FarPtr p = FXFRAME_LOADLINE(frame.far(), 0, 2, 0);
    EXPECT_EQ(bytes_at(p, 8), pattern_line(2, 8));
    EXPECT_EQ(frame_checks::read_all(frame), pattern_image(frame));
}

TEST_F(PagingTest, PoppedBufferThatIsNotThereIsNotHandedOut)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 4, .line_buffers = 1});
    Probe probe(frame);
    ASSERT_EQ(FXFRAME_EVICT(frame.far(), 8), 1);
    // Taking the only real buffer off the stack makes the bad pointer the one the next miss pops.
    const FarPtr real = fx::FXFRAME_POPFREE(frame.far());
    ASSERT_EQ(fx::FXFRAME_PUSHFREE(frame.far(), FarPtr{0x1FFF, 0x0010}), 1);
    EXPECT_EQ(FXFRAME_LOADLINE(frame.far(), 0, 2, 0), probe.dummy());
    EXPECT_EQ(Win16TestBeepCount(), 1u);
    EXPECT_TRUE(probe.buffer(2).is_null());
    // Pushed back, the pointer would be popped again by the next miss and fail it as well.
    EXPECT_TRUE(probe.free_stack().empty()) << "the bad pointer is dropped";
    ASSERT_EQ(fx::FXFRAME_PUSHFREE(frame.far(), real), 1);
    EXPECT_EQ(bytes_at(FXFRAME_LOADLINE(frame.far(), 0, 2, 0), 8), pattern_line(2, 8));
}

TEST_F(PagingTest, FileWrappersWidenThePlatformResults)
{
    Frame &frame = make({.pixel_type = FXPIXEL_GREY, .width = 8, .height = 2, .line_buffers = 1});
    Probe probe(frame);
    const uint16_t file = static_cast<uint16_t>(probe.file());
    fxtest::Block buffer(16, 0xAB);
    struct Case {
        int32_t result, expected;
        const char *label;
    };
    const Case cases[] = {
        {fx::FXSWAP_SEEK(file, 5 + 8, 0), 13, "seek from the start"},
        {fx::FXSWAP_READ(file, buffer.far(), 0x10000 + 8), 8, "only the low 16 bits of a count are used"},
        {fx::FXSWAP_SEEK(file, 100, 0), 100, "seek past the end"},
        {fx::FXSWAP_WRITE(file, buffer.far(), 0x30000 + 4), 4, "write count's low word"},
        {fx::FXSWAP_READ(0x7FF0, buffer.far(), 8), 65535, "a failed read comes back as 65535"},
        {fx::FXSWAP_WRITE(0x7FF0, buffer.far(), 8), -1, "a failed write comes back as -1"},
        {fx::FXSWAP_SEEK(0x7FF0, 0, 0), -1, "a failed seek"},
        {fx::FXSWAP_WRITE(file, FarPtr{0x1FFF, 0}, 8), -1, "a buffer that is not there"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.label;
    // Only the first read delivered bytes: the failed one left the buffer as it was.
    EXPECT_EQ(Bytes(buffer.bytes_ptr(), buffer.bytes_ptr() + 8), pattern_line(1, 8));
}

TEST_F(PagingTest, ListedLineWithoutABufferIsDroppedOnce)
{
    struct Case {
        bool evict_oldest;
        int16_t height;
        int broken_line;
        int expected_released;
        const char *label;
    };
    const Case cases[] = {
        {true, 6, 0, 1, "oldest first: the oldest line has no buffer"},
        {false, 20, 7, 6, "spare 12: the 13th line has no buffer"},
        {false, 6, 0, 1, "spare 12, short list: the oldest has no buffer"},
    };
    for (const Case &c : cases) {
        Frame &frame =
            make({.pixel_type = FXPIXEL_GREY, .width = 4, .height = c.height, .evict_oldest = c.evict_oldest});
        Probe probe(frame);
        // The line loses its buffer to the free stack but stays listed.
        ASSERT_EQ(fx::FXFRAME_PUSHFREE(frame.far(), probe.buffer(c.broken_line)), 1) << c.label;
        probe.set_buffer(c.broken_line, FarPtr{});
        // Confirms that the frame really breaks its rules now; otherwise the consistency check
        // after the eviction would prove nothing.
        ASSERT_TRUE(frame_checks::check_invariants(frame).has_value()) << c.label << ": the breach is set up";

        // A budget of one line: the broken line leaves the list and one
        // real line is released.
        EXPECT_EQ(FXFRAME_EVICT(frame.far(), 4), 1) << c.label;
        EXPECT_EQ(probe.newer(c.broken_line), 0) << c.label;
        EXPECT_EQ(probe.older(c.broken_line), 0) << c.label;
        EXPECT_TRUE(probe.buffer(c.expected_released).is_null()) << c.label;
        EXPECT_EQ(probe.free_stack().size(), 2u) << c.label;
        expect_consistent(frame, c.label);

        // The second eviction runs on the mended list and empties it, which shows that dropping
        // the line left the others properly joined.
        EXPECT_EQ(FXFRAME_EVICT(frame.far(), 4 * 100), 1) << c.label;
        EXPECT_TRUE(probe.recency().empty()) << c.label;
        expect_consistent(frame, c.label);
    }
}

} // namespace
} // namespace frametest
