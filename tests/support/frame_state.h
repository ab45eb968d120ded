// A frame's tables as a value, for comparing two frames driven two ways:
// links, residency, offset entries, free-stack depth, the pending span, the
// expand line and the swap-file records, buffer addresses aside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "fxrecords.hpp"
#include "hostkit/framestore.h"
#include "plugin_fixture.h"

namespace fxtest {

using Bytes = std::vector<uint8_t>;
using hostkit::Frame;

// What a frame's tables say, buffer addresses aside (two frames have
// different buffers): links, residency, offset entries, free-stack depth,
// the pending span, the expand line, and the swap-file records of every
// stored line.
struct FrameState {
    // Entry i takes values 2*i and 2*i + 1, so a mismatch reported at value 7 is the nOlder of
    // entry 3.
    std::vector<int16_t> links; // nNewer, nOlder per entry, head last
    std::vector<bool> resident;
    std::vector<uint32_t> offsets;
    int free_depth = 0;
    // The byte and span stay 0 unless the frame is bilevel and a line is pending, so leftovers in
    // an idle record do not make two frames differ.
    int16_t pending_line = -1, pending_byte = 0, pending_span = 0;
    Bytes expand;
    // Keyed by the masked offset; an empty value means that the record could not be read or lay at
    // the end of the file.
    std::map<uint32_t, Bytes> records; // by file offset

    friend bool operator==(const FrameState &, const FrameState &) = default;
};

// Reads the tables through the far pointers in the frame's record. The tables are not written, but
// the position of the swap file moves when a line has a stored record.
inline FrameState snapshot(const Frame &frame)
{
    namespace rec = fxrec::frame;
    FrameState s;
    const uint8_t *record = frame.record();
    const int16_t height = win16::load(record, rec::nHeight);
    const int16_t bytes_per_line = win16::load(record, rec::nBytesPerLine);
    const uint32_t lines = static_cast<uint32_t>(height);
    // One entry more than there are lines, for the list head: a height of 10 gives 11 entries, or
    // 44 bytes.
    const uint8_t *links = win16::resolve(win16::load(record, rec::lpLineLinks), 4 * (lines + 1));
    const uint8_t *buffers = win16::resolve(win16::load(record, rec::lpLineBuffers), 4 * lines);
    const uint8_t *offsets = win16::resolve(win16::load(record, rec::lpLineOffsets), 4 * lines);
    for (uint32_t i = 0; i <= lines; ++i) {
        s.links.push_back(win16::load(links + 4 * i, fxrec::line_link::nNewer));
        s.links.push_back(win16::load(links + 4 * i, fxrec::line_link::nOlder));
    }
    // One scratch buffer serves all the reads below; each record is copied out before the next
    // read overwrites it.
    Block line(static_cast<DWORD>(bytes_per_line));
    for (uint32_t y = 0; y < lines; ++y) {
        s.resident.push_back(!win16::load(buffers + 4 * y, fxrec::line_buffer::lpBuffer).is_null());
        const uint32_t entry = win16::load(offsets + 4 * y, fxrec::line_offset::dwOffset);
        s.offsets.push_back(entry);
        // The whole entry, with the bits outside the mask, has been saved for comparison; only the
        // masked part is a file position. Position 0 stands for a line with no stored record.
        const uint32_t at = entry & FXLINE_OFFSET_MASK;
        if (at != 0) {
            const HFILE file = static_cast<HFILE>(win16::load(record, rec::hSwapFile));
            _llseek(file, static_cast<LONG>(at), 0);
            const UINT got = _lread(file, line.far().value(), static_cast<UINT>(bytes_per_line));
            // Keeps just the bytes that arrived. The error value has to become 0 first, or it
            // would be taken for a length and the copy would run far past the buffer.
            s.records[at] = Bytes(line.bytes_ptr(), line.bytes_ptr() + (got == WIN16_LFILE_ERROR ? 0 : got));
        }
    }
    // Only the offset halves are subtracted, then counted in 4-byte entries: an end at 0x30 and a
    // top at 0x20 give a depth of 4.
    s.free_depth = (win16::load(record, rec::lpFreeEnd).offset() - win16::load(record, rec::lpFreeTop).offset()) / 4;
    s.pending_line = win16::load(record, rec::nPendingLine);
    if (win16::load(record, rec::nPixelType) == FXPIXEL_BILEVEL) {
        if (s.pending_line >= 0) {
            s.pending_byte = win16::load(record, rec::nPendingByte);
            s.pending_span = win16::load(record, rec::nPendingSpan);
        }
        // The width rounded up to a multiple of 8, one byte per pixel position: 13 gives 8 * (20 /
        // 8) = 16 bytes.
        const uint32_t expand_bytes = 8 * ((static_cast<uint32_t>(frame.width()) + 7) / 8);
        const uint8_t *expand = win16::resolve(win16::load(record, rec::lpExpandLine), expand_bytes);
        s.expand = Bytes(expand, expand + expand_bytes);
    }
    return s;
}

// The first difference between two snapshots, or "" when they agree.
inline std::string difference(const FrameState &a, const FrameState &b)
{
    // Meant for two sequences already known to differ: if the common part matches, the lengths
    // must be what differs, so the fall-through reports those.
    auto first_of = [](const auto &u, const auto &v) {
        for (size_t i = 0; i < u.size() && i < v.size(); ++i)
            if (u[i] != v[i])
                return std::to_string(i) + ": " + std::to_string(u[i]) + " vs " + std::to_string(v[i]);
        return std::string("length ") + std::to_string(u.size()) + " vs " + std::to_string(v.size());
    };
    // The tables are compared in a fixed order and the first mismatch ends the search, so a later
    // table may differ as well without being named.
    if (a.links != b.links)
        return "link table, value " + first_of(a.links, b.links);
    if (a.resident != b.resident)
        return "residency, line " + first_of(a.resident, b.resident);
    if (a.offsets != b.offsets)
        return "offset table, line " + first_of(a.offsets, b.offsets);
    if (a.free_depth != b.free_depth)
        return "free stack depth " + std::to_string(a.free_depth) + " vs " + std::to_string(b.free_depth);
    // The three values are one state and are printed together as line/byte/span.
    if (a.pending_line != b.pending_line || a.pending_byte != b.pending_byte || a.pending_span != b.pending_span)
        return "pending span " + std::to_string(a.pending_line) + "/" + std::to_string(a.pending_byte) + "/" +
               std::to_string(a.pending_span) + " vs " + std::to_string(b.pending_line) + "/" +
               std::to_string(b.pending_byte) + "/" + std::to_string(b.pending_span);
    if (a.expand != b.expand)
        return "expand line, byte " + first_of(a.expand, b.expand);
    // The records sit in a map, which first_of cannot index, so no position is given.
    if (a.records != b.records)
        return "swap-file records";
    // Every field has been compared by now, so an empty result agrees with operator==. A field
    // added to FrameState needs its own check above.
    return "";
}

} // namespace fxtest
