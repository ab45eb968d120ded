// fxlinks.hpp: the recency list of a frame's lines, as plug-in and host
// both read and relink it: the link table of height + 1 _FXLINELINK entries,
// the last one the head. The plug-in's lookups move lines with it; the
// host's frame store builds the list the plug-in finds with the same
// relink.
//
//     fxrec::LinkTable links = fxrec::LinkTable::of(record, height);
//     if (links.valid())
//         links.make_newest(y); // y is now the most recently used line
#pragma once

#include <cstdint>

#include "arith16.hpp"
#include "fxrecords.hpp"

namespace fxrec {

// Stands for "no line" where a link entry cannot be read.
inline constexpr int16_t kNoLine = -1;

// The link table: height + 1 _FXLINELINK entries, the last one the head of
// the recency list. Entries outside the table read as kNoLine and are
// never written.
class LinkTable {
public:
    LinkTable(uint8_t *entries, int16_t height) : m_entries(entries), m_height(height) {}

    // The table of the frame `record` with `height` lines; check valid().
    static LinkTable of(const uint8_t *record, int16_t height)
    {
        if (height <= 0)
            return LinkTable(nullptr, height);
        const uint32_t bytes = uint32_t{fxrec::line_link::size} * (fx16::widen_u(fx16::as_u16(height)) + 1);
        return LinkTable(win16::resolve(win16::load(record, fxrec::frame::lpLineLinks), bytes), height);
    }

    bool valid() const { return m_entries != nullptr; }
    int16_t head() const { return m_height; }
    bool in_table(int32_t i) const { return i >= 0 && i <= m_height; }

    int16_t newer(int32_t i) const { return in_table(i) ? win16::load(entry(i), fxrec::line_link::nNewer) : kNoLine; }
    int16_t older(int32_t i) const { return in_table(i) ? win16::load(entry(i), fxrec::line_link::nOlder) : kNoLine; }
    void set_newer(int32_t i, int16_t value)
    {
        if (in_table(i))
            win16::store(entry(i), fxrec::line_link::nNewer, value);
    }
    void set_older(int32_t i, int16_t value)
    {
        if (in_table(i))
            win16::store(entry(i), fxrec::line_link::nOlder, value);
    }
    // An entry (0, 0): the line is not in the list.
    bool unlinked(int32_t i) const { return newer(i) == 0 && older(i) == 0; }

    // The most and the least recently used line; head() when the list is empty.
    int16_t newest() const { return older(m_height); }
    int16_t oldest() const { return newer(m_height); }

    // Takes line y out of the list: each neighbour's link is rewritten only
    // if it points back at y; then y's entry becomes (0, 0).
    void unlink(int16_t y)
    {
        const int16_t n = newer(y);
        const int16_t o = older(y);
        if (newer(o) == y)
            set_newer(o, n);
        if (older(n) == y)
            set_older(n, o);
        set_newer(y, 0);
        set_older(y, 0);
    }

    // Puts line y at the most recent end of the list.
    void relink_newest(int16_t y)
    {
        const int16_t h = newest();
        if (newer(h) == m_height)
            set_newer(h, y);
        set_newer(y, m_height);
        set_older(y, h);
        set_older(m_height, y);
    }

    // What a lookup of resident line y does to the list: nothing when y is
    // already the most recently used; otherwise y is taken out (if it is in)
    // and put at the most recent end.
    //
    // A line with both neighbours inside the table, pointing back at it and
    // distinct from it and from each other, the common case, is moved with
    // each entry read once and only the links that end up changed written:
    // the same loads and stores as unlink() and relink_newest() less those
    // whose values are already known. Anything else takes those two.
    [[gnu::always_inline]] void make_newest(int16_t y)
    {
        const int16_t h = newest();
        if (h == y)
            return;
        if (y >= 0 && y < m_height) {
            uint8_t *e = entry(y);
            const int16_t n = win16::load(e, fxrec::line_link::nNewer);
            const int16_t o = win16::load(e, fxrec::line_link::nOlder);
            if (n >= 0 && n < m_height && o >= 0 && o <= m_height && n != y && o != y && n != o &&
                win16::load(entry(o), fxrec::line_link::nNewer) == y &&
                win16::load(entry(n), fxrec::line_link::nOlder) == y) {
                // unlink(y): n is not the head, so the newest line stays h.
                win16::store(entry(o), fxrec::line_link::nNewer, n);
                win16::store(entry(n), fxrec::line_link::nOlder, o);
                // relink_newest(y), h read again after the unlink's writes.
                if (in_table(h) && win16::load(entry(h), fxrec::line_link::nNewer) == m_height)
                    win16::store(entry(h), fxrec::line_link::nNewer, y);
                win16::store(e, fxrec::line_link::nNewer, m_height);
                win16::store(e, fxrec::line_link::nOlder, h);
                win16::store(entry(m_height), fxrec::line_link::nOlder, y);
                return;
            }
        }
        if (!unlinked(y))
            unlink(y);
        relink_newest(y);
    }

private:
    uint8_t *entry(int32_t i) const { return m_entries + fxrec::line_link::size * i; }

    uint8_t *m_entries;
    int16_t m_height;
};

} // namespace fxrec
