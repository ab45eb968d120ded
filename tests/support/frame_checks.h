// frame_checks.h: what tests ask of a host frame beyond what a front end
// does: all its rows at once, and the invariants of its tables that the
// plug-in relies on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fxrecords.hpp"
#include "hostkit/framestore.h"

namespace frame_checks {

// All rows concatenated (empty on error).
inline std::vector<uint8_t> read_all(hostkit::Frame &frame)
{
    // Rows are appended at full line length, so byte b of row y lies at y * bytes_per_line + b,
    // padding included.
    std::vector<uint8_t> all;
    const size_t bytes = static_cast<size_t>(frame.bytes_per_line());
    all.reserve(static_cast<size_t>(frame.height()) * bytes);
    const bool ok = frame
                        .read_rows([&all, bytes](int16_t, const uint8_t *line) {
                            all.insert(all.end(), line, line + bytes);
                            return true;
                        })
                        .ok();
    // A failed read may already have appended some rows; they are dropped so that a caller gets
    // either the whole frame or nothing.
    if (!ok)
        all.clear();
    return all;
}

// Selector and offset as four hex digits each, such as 0127:0010: nine characters and the
// terminator, within the 16 bytes.
inline std::string far_text(win16::FarPtr p)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", p.selector(), p.offset());
    return text;
}

// Reads a link table of height + 1 entries.
struct LinkView {
    const uint8_t *entries;
    // For the head entry, at index height, this is the least recently used line, as the circle
    // closes there.
    int16_t newer(int32_t i) const
    {
        return win16::load(entries + fxrec::line_link::size * static_cast<uint32_t>(i), fxrec::line_link::nNewer);
    }
    // For the head entry this is the most recently used line, where a walk through the list
    // starts.
    int16_t older(int32_t i) const
    {
        return win16::load(entries + fxrec::line_link::size * static_cast<uint32_t>(i), fxrec::line_link::nOlder);
    }
};

// The invariants the plug-in relies on; nullopt when they hold, else a
// description of the first breach: each line in the recency list exactly
// when it has a buffer, every buffer in exactly one place (one line's entry
// or the free stack), links consistent (circular through the head,
// nNewer/nOlder agree), entries of lines not in the list (0, 0), the free
// stack within its bounds.
inline std::optional<std::string> check_invariants(const hostkit::Frame &frame)
{
    using win16::FarPtr;
    namespace rec = fxrec::frame;
    constexpr uint32_t kEntryBytes = FXLINEENTRY_SIZE;
    constexpr uint32_t kLinkBytes = fxrec::line_link::size;
    const uint8_t *record = frame.record();
    const int16_t height = frame.height();
    const hostkit::Frame::Tables t = frame.tables();
    const FarPtr links_table = t.links, buffers = t.buffers, offsets = t.offsets;
    const FarPtr free_bottom = t.free_bottom, free_end = t.free_end;
    const uint32_t lines = static_cast<uint32_t>(height);
    // The head is the extra entry behind the last line's: with 47 lines, lines are 0 to 46, the
    // head is 47 and the table has 48 entries.
    const int16_t head = height;
    // The record is memory the plug-in can write, so its copies of the size and table pointers are
    // compared with what the frame itself reports. The walks below use the frame's values, not the
    // record's.
    if (win16::load(record, rec::nHeight) != height ||
        win16::load(record, rec::nBytesPerLine) != frame.bytes_per_line())
        return "the record's nHeight or nBytesPerLine changed";
    // lpLruHead has to address the entry behind the last line. huge_add is used because a byte
    // offset into the table may carry past the end of a segment.
    if (win16::load(record, rec::lpLineLinks) != links_table || win16::load(record, rec::lpLineBuffers) != buffers ||
        win16::load(record, rec::lpLineOffsets) != offsets ||
        win16::load(record, rec::lpLruHead) != win16::huge_add(links_table, kLinkBytes * lines))
        return "the record's table pointers changed";
    if (win16::load(record, rec::lpFreeBottom) != free_bottom || win16::load(record, rec::lpFreeEnd) != free_end)
        return "the free stack's bounds changed";
    const int16_t pending = win16::load(record, rec::nPendingLine);
    if (pending < -1 || pending >= height)
        return "nPendingLine " + std::to_string(pending) + " is neither -1 nor a line";

    const LinkView links{win16::resolve(links_table, kLinkBytes * (lines + 1))};
    const uint8_t *buffer_table = win16::resolve(buffers, kEntryBytes * lines);

    // Walk the list from the most recent line, checking each back link.
    std::vector<bool> listed(lines, false);
    // In an empty list the head's nOlder is the head itself: the loop does not run, previous stays
    // the head, and the check after the loop then wants the head's nNewer to be the head too.
    int32_t previous = head;
    int32_t current = links.older(head);
    for (uint32_t steps = 0; current != head; ++steps) {
        // Comes before any use of current as an index, since a damaged link can hold any 16-bit
        // value, negative ones included.
        if (current < 0 || current > head)
            return "the recency list leads from " + std::to_string(previous) + " to " + std::to_string(current) +
                   ", outside the table";
        // Ends the walk on a loop that bypasses the head, such as 5, 3, 5: the second 5 is already
        // marked. A sound list visits at most one entry per line.
        if (steps >= lines || listed[static_cast<size_t>(current)])
            return "the recency list meets line " + std::to_string(current) + " twice";
        if (links.newer(current) != previous)
            return "line " + std::to_string(current) + " has nNewer " + std::to_string(links.newer(current)) +
                   " but follows " + std::to_string(previous);
        listed[static_cast<size_t>(current)] = true;
        previous = current;
        current = links.older(current);
    }
    // Closes the circle: previous is now the last line reached, or the head if there was none.
    if (links.newer(head) != previous)
        return "the head's nNewer is " + std::to_string(links.newer(head)) + " but the least recently used line is " +
               std::to_string(previous);

    // Every buffer in exactly one place.
    std::unordered_map<SEGPTR, std::string> owner;
    // Every buffer of the frame starts with an empty place, which means not yet found; claim()
    // fills it in.
    for (const FarPtr buffer : frame.line_buffers())
        owner.emplace(buffer.value(), std::string());
    // Records where a buffer was found. It returns a breach if the pointer is not one of the
    // frame's buffers or if another place already holds it, so a buffer both in a line and on the
    // free stack is caught at the second sighting.
    auto claim = [&owner](FarPtr buffer, const std::string &place) -> std::optional<std::string> {
        auto it = owner.find(buffer.value());
        if (it == owner.end())
            return place + " holds " + far_text(buffer) + ", which is none of the frame's buffers";
        if (!it->second.empty())
            return "buffer " + far_text(buffer) + " is held by " + it->second + " and by " + place;
        it->second = place;
        return std::nullopt;
    };
    for (int32_t y = 0; y < height; ++y) {
        const FarPtr buffer =
            win16::load(buffer_table + kEntryBytes * static_cast<uint32_t>(y), fxrec::line_buffer::lpBuffer);
        const bool in_list = listed[static_cast<size_t>(y)];
        if (in_list && buffer.is_null())
            return "line " + std::to_string(y) + " is in the recency list without a buffer";
        if (!in_list && !buffer.is_null())
            return "line " + std::to_string(y) + " has a buffer but is not in the recency list";
        if (!in_list && (links.newer(y) != 0 || links.older(y) != 0))
            return "line " + std::to_string(y) + " is not in the list but its link entry is (" +
                   std::to_string(links.newer(y)) + ", " + std::to_string(links.older(y)) + ")";
        if (!buffer.is_null())
            if (auto breach = claim(buffer, "line " + std::to_string(y)))
                return breach;
    }
    // The top may equal free_end, which means an empty stack, but it must stay in the same segment
    // and lie a whole number of slots above free_bottom.
    const FarPtr top = win16::load(record, rec::lpFreeTop);
    if (top.selector() != free_bottom.selector() || top.offset() < free_bottom.offset() ||
        top.offset() > free_end.offset() || (top.offset() - free_bottom.offset()) % FXFREESLOT_SIZE != 0)
        return "the free stack's top " + far_text(top) + " lies outside " + far_text(free_bottom) + " .. " +
               far_text(free_end);
    const uint8_t *stack = win16::resolve(free_bottom, free_end.offset() - free_bottom.offset());
    // The occupied slots run from the top up to free_end; those below the top are not in use and
    // are not read.
    for (uint32_t at = top.offset(); at < free_end.offset(); at += FXFREESLOT_SIZE) {
        const FarPtr buffer = win16::load(stack + (at - free_bottom.offset()), fxrec::free_slot::lpBuffer);
        // The slot number in the message counts from the start of the segment, not from
        // free_bottom.
        if (auto breach = claim(buffer, "free-stack slot " + std::to_string(at / FXFREESLOT_SIZE)))
            return breach;
    }
    // Lines and stack have all made their claims by now, so a place still empty means a lost
    // buffer. The map is unordered, so with several lost, which one is named is arbitrary.
    for (const auto &[value, place] : owner)
        if (place.empty())
            return "buffer " + far_text(FarPtr{value}) + " is in no line and not on the free stack";
    return std::nullopt;
}

} // namespace frame_checks
