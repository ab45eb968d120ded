// linereader.cpp: the lookups of the line readers that are not served from
// the most recently used line: real lookups, the check that a lookup has
// left its line resident and most recently used, and the writing out of
// bilevel expansions (frame.h explains why each step is exact).
#include <algorithm>
#include <cstring>
#include <new>

#include "frame_internal.h"

namespace fx::frame {

namespace {

constexpr uint8_t kLevels[2] = {0x00, 0xFF};

} // namespace

// ---- Frame tables -----------------------------------------------------------

bool FrameTables::open(FarPtr frame)
{
    m_frame = frame;
    m_record = win16::resolve(frame, rec::size);
    if (m_record == nullptr)
        return false;
    m_pixel_type = win16::load(m_record, rec::nPixelType);
    m_width = win16::load(m_record, rec::nWidth);
    m_height = win16::load(m_record, rec::nHeight);
    m_bytes_per_line = win16::load(m_record, rec::nBytesPerLine);
    m_dummy = win16::load(m_record, rec::lpDummyLine);
    if (m_height <= 0 || m_bytes_per_line <= 0)
        return false;
    const uint32_t lines = fx16::widen_u(fx16::as_u16(m_height));
    m_buffers = win16::resolve(win16::load(m_record, rec::lpLineBuffers), fxrec::line_buffer::size * lines);
    uint8_t *links =
        win16::resolve(win16::load(m_record, rec::lpLineLinks), uint32_t{fxrec::line_link::size} * (lines + 1));
    if (m_buffers == nullptr || links == nullptr)
        return false;
    m_links = links;
    m_head = links + fxrec::line_link::size * lines;
    return true;
}

// ---- Frames of one byte per pixel or more ---------------------------------

bool RelinkLog::reserve(int16_t height)
{
    if (height <= 0)
        return false;
    if (m_changes == nullptr) {
        m_changes.reset(new (std::nothrow) int16_t[kChanges]);
        if (m_changes == nullptr)
            return false;
    }
    if (height > m_line_capacity) {
        m_lines.reset(new (std::nothrow) Line[static_cast<size_t>(height)]);
        m_placed.reset(new (std::nothrow) uint32_t[static_cast<size_t>(height)]());
        m_order.reset(new (std::nothrow) int16_t[static_cast<size_t>(height)]);
        m_line_capacity = m_lines != nullptr && m_placed != nullptr && m_order != nullptr ? height : 0;
        // New records carry stamp 0, which no stretch uses.
        m_stretch = 0;
    }
    return m_line_capacity >= height;
}

bool LineReader::open(FarPtr frame, uint16_t pixel_bytes, RelinkLog *log)
{
    m_pixel_bytes = pixel_bytes;
    m_line = kNoReaderLine;
    m_deferring = false;
    m_stretches = 0;
    if (!FrameTables::open(frame) || m_pixel_type == FXPIXEL_BILEVEL)
        return false;
    if (log != nullptr && log->reserve(m_height)) {
        m_log = log;
        m_deferring = true;
        begin_stretch();
    }
    return true;
}

// Stretches a row may begin before the reader relinks at once.
constexpr int kStretchesPerRow = 8;

void LineReader::begin_stretch()
{
    RelinkLog &log = *m_log;
    if (++log.m_stretch == 0) {
        // The stamps wrapped: clear them, so that none matches by chance.
        for (int32_t i = 0; i < log.m_line_capacity; ++i) {
            log.line(i) = RelinkLog::Line{};
            log.placed(i) = 0;
        }
        log.m_stretch = 1;
    }
    log.m_change_count = 0;
    ++m_stretches;
    m_passed = 0;
}

void LineReader::replay()
{
    RelinkLog &log = *m_log;
    const uint32_t stretch = log.m_stretch;
    const int16_t *const changes = log.m_changes.get();
    const int32_t change_count = log.m_change_count;
    log.m_change_count = 0;
    const uint8_t *const entries = m_links;
    auto older_of = [entries](int32_t i) {
        return win16::load(entries + fxrec::line_link::size * i, fxrec::line_link::nOlder);
    };
    auto newer_of = [entries](int32_t i) {
        return win16::load(entries + fxrec::line_link::size * i, fxrec::line_link::nNewer);
    };
    const int16_t head = m_height;
    // Both links of entry e in the table and linking back to it.
    auto links_back = [&](int16_t e, int16_t newer, int16_t older) {
        return newer >= 0 && newer <= head && older >= 0 && older <= head && older_of(newer) == e &&
               newer_of(older) == e;
    };
    bool linked = links_back(head, newer_of(head), older_of(head));

    // Each line once, latest use first (`order`). Every line noted passed
    // its check, so once as many lines are placed as passed, the rest are
    // repeats. The check of the links (see above) goes with it, and so do
    // the lines that already lie at the most recent end in the order of
    // last use (a row reading the lines of the row before in the same
    // order): those stay as they are, and the others go in behind them,
    // after `at`.
    int16_t *const order = log.m_order.get();
    uint32_t *const placed = log.m_placed.get();
    const int32_t passed = m_passed;
    int32_t lines = 0;
    int32_t i = change_count - 1;
    // The lines in place, straight from the changes: each new line the one
    // the list holds next, with its link back to the one before. Its link
    // on to the next line is the next step's link back, so only the last
    // line's is read on its own, after the loop; and a line after the
    // first is never line 0 (a link of 0 ends the check). Each step reads
    // the entries of the lines noted, not of the links just read, so that
    // the steps' loads do not wait on one another (the empty asm keeps the
    // compiler from putting the equal link in y's place).
    int16_t at = head;
    while (linked && i >= 0 && lines < passed) {
        int16_t y = changes[i];
        if (placed[y] == stretch) {
            --i;
            continue;
        }
        if (older_of(at) != y)
            break;
        placed[y] = stretch;
        --i;
        asm("" : "+r"(y));
        linked = at != 0 && newer_of(y) == at && (y != 0 || lines == 0);
        order[lines++] = y;
        at = y;
    }
    const int32_t in_place = lines;
    // The rest without a branch: whether a line is a repeat follows no
    // pattern. The slot at `lines` is written either way and kept only for
    // a new line (lines < passed <= height, so it lies inside `order`).
    for (; i >= 0 && lines < passed; --i) {
        const int16_t y = changes[i];
        const bool fresh = placed[y] != stretch;
        placed[y] = stretch;
        order[lines] = y;
        lines += int32_t{fresh};
    }
    if (lines == 0)
        return;
    if (linked && in_place > 0) {
        const int16_t further = older_of(at);
        linked = further > 0 && further <= head && newer_of(further) == at;
    }
    for (int32_t j = in_place; linked && j < lines; ++j) {
        const int16_t y = order[j];
        const int16_t newer = newer_of(y);
        const int16_t older = older_of(y);
        linked = newer != 0 && older != 0 && links_back(y, newer, older);
    }
    LinkTable links(m_links, m_height);
    if (!linked) {
        // The moves one by one, as the lookups would make them.
        for (int32_t c = 0; c < change_count; ++c)
            links.make_newest(changes[c]);
        return;
    }
    // The moves one per line, oldest use first, leave the lines at the most
    // recent end in the order of last use and the rest of the list closed
    // up behind them; with the links checked, that order is written
    // directly: each line taken out (its neighbours linked to each other),
    // then the lines put in front of what is left, latest use nearest the
    // head.
    if (in_place == lines)
        return;
    for (int32_t j = in_place; j < lines; ++j) {
        const int16_t y = order[j];
        const int16_t newer = links.newer(y);
        const int16_t older = links.older(y);
        links.set_newer(older, newer);
        links.set_older(newer, older);
    }
    const int16_t rest = links.older(at);
    int16_t previous = at;
    for (int32_t j = in_place; j < lines; ++j) {
        const int16_t y = order[j];
        links.set_older(previous, y);
        links.set_newer(y, previous);
        previous = y;
    }
    links.set_older(previous, rest);
    links.set_newer(rest, previous);
}

bool LineReader::end_stretch()
{
    // A stretch that served nothing found the tables unfit from the start.
    const bool served = m_log->m_change_count > 0;
    replay();
    if (m_stretches >= kStretchesPerRow || !served) {
        m_deferring = false;
        return false;
    }
    begin_stretch();
    return false;
}

void LineReader::finish_row()
{
    if (!m_deferring)
        return;
    replay();
    m_deferring = false;
}

const uint8_t *LineReader::lookup(int16_t x, int16_t y)
{
    const FarPtr address = FXFRAME_PIXELPTR(m_frame, x, y, 0, 0);
    m_line = kNoReaderLine;
    // The line's later pixels may be served from its buffer only when this
    // lookup handed out buffer + byte column and left the line the most
    // recently used: then the next lookup of the line changes nothing and
    // returns buffer + its byte column. The dummy line is never served so.
    if (y >= 0 && y < m_height && !address.is_null() && address != m_dummy) {
        const FarPtr buffer = FrameTables::buffer(y);
        if (!buffer.is_null() && newest() == y && address == buffer + byte_column(m_pixel_type, x)) {
            if (const uint8_t *bytes = line_bytes(buffer)) {
                m_line = y;
                m_line_far = buffer;
                m_line_bytes = bytes;
            }
        }
    }
    return win16::resolve(address, m_pixel_bytes);
}

// ---- Bilevel frames -----------------------------------------------------------

bool BilevelReader::open(FarPtr frame, uint16_t pixel_bytes, Stack &stack)
{
    m_stack = &stack;
    stack.count = 0;
    m_line = kNoReaderLine;
    if (pixel_bytes != 1 || !FrameTables::open(frame) || m_pixel_type != FXPIXEL_BILEVEL)
        return false;
    // A lookup at x expands the pixels from byte x / 8 to the end of the
    // line: 8 x (packed bytes - x / 8) of them, up to 32768.
    if (m_width <= 0)
        return false;
    m_line_packed_bytes = fx16::wrap_s16(((m_width - 1) >> 3) + 1);
    if (m_bytes_per_line < m_line_packed_bytes)
        return false;
    m_expand = win16::load(m_record, rec::lpExpandLine);
    m_expand_bytes = resolve_in_segment(m_expand, 8u * fx16::as_u16(m_line_packed_bytes));
    if (m_expand_bytes == nullptr)
        return false;
    m_pending = win16::load(m_record, rec::nPendingLine) >= 0;
    return true;
}

const uint8_t *BilevelReader::level(uint8_t bits, int16_t x) { return &kLevels[(bits >> (7 - (x & 7))) & 1]; }

const uint8_t *BilevelReader::lookup(int16_t x, int16_t y)
{
    // A pending span is packed back (or served) by the lookup itself; a
    // negative x is the frame code's to judge.
    if (m_pending || x < 0 || y < 0 || y >= m_height)
        return lookup_whole(x, y);
    const FarPtr buffer = FrameTables::buffer(y);
    const uint8_t *bytes = buffer.is_null() ? nullptr : line_bytes(buffer);
    // A line not resident is paged in, which may evict lines the stack
    // still refers to.
    if (bytes == nullptr)
        return lookup_whole(x, y);

    // A resident line: the lookup relinks it as the most recently used (or
    // finds it so), with no other effect on the frame.
    const int16_t byte = fx16::wrap_s16(x >> 3);
    const int16_t packed = fx16::sub16(m_line_packed_bytes, byte);
    const FarPtr line = FXFRAME_LOADLINE(m_frame, byte, y, 0);
    if (line != buffer + byte || newest() != y) {
        // Not what a resident line gives (the dummy line, when the frame's
        // tables fail the lookup): expand from it as the lookup does.
        m_line = kNoReaderLine;
        write_expansions();
        if (const uint8_t *bits = resolve_in_segment(line, fx16::as_u16(packed)))
            expand_now(bits, packed);
        return win16::resolve(m_expand + (x & 7), 1);
    }
    m_line = y;
    m_line_bytes = bytes;
    push(bytes + byte, packed);
    return level(bytes[byte], x);
}

const uint8_t *BilevelReader::lookup_whole(int16_t x, int16_t y)
{
    write_expansions();
    m_line = kNoReaderLine;
    const FarPtr address = FXFRAME_PIXELPTR(m_frame, x, y, 0, 0);
    m_pending = win16::load(m_record, rec::nPendingLine) >= 0;
    return win16::resolve(address, 1);
}

void BilevelReader::expand_now(const uint8_t *bits, int16_t bytes)
{
    for (int32_t q = 0; q < bytes; ++q)
        std::memcpy(m_expand_bytes + 8 * q, kExpanded.pixels[bits[q]], 8);
}

void BilevelReader::write_expansions()
{
    Stack &s = *m_stack;
    // The newest expansion shows over its whole length; each older one
    // beyond the end of the one pushed after it.
    int32_t covered = 0;
    for (int i = s.count - 1; i >= 0; --i) {
        const Expansion &e = s.entries[i];
        for (int32_t q = covered; q < e.bytes; ++q) {
            std::memcpy(m_expand_bytes + 8 * q, kExpanded.pixels[e.bits[q]], 8);
        }
        covered = e.bytes;
    }
    s.count = 0;
}

} // namespace fx::frame
