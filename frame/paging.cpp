// paging.cpp: line paging between a frame's buffers and its swap file:
// eviction in batches under the frame's choice of victim, writing a line out
// at its record offset, the free-buffer stack, and the three thin wrappers
// over the platform's file calls.
//
// A line that has never been stored gets its record at 5 + line x
// nBytesPerLine; once it has an offset it is always rewritten there. A
// record is written only after a seek has landed exactly on its offset.
#include "frame_internal.h"

namespace fx {
namespace frame {

namespace {

// The line eviction gives up next: the least recently used one, or with
// the spare-the-recent choice the 13th most recently used, falling back to
// the least recently used when the list is shorter or a link is broken.
//
// One eviction releases up to 12 lines in a row, and between two of them
// only the victim leaves the list, so the walk to the 13th line is made
// once per eviction: the 12 lines it passed are kept with their entries,
// and while the head's newest link and those entries read the same (the
// last one's older link aside, which the unlink of the victim rewrites),
// the walk would pass the same lines with the same checks, and the 13th
// is the older neighbour of the 12th. Any other change, however it came
// about, makes the next round walk again from the head.
class VictimChooser {
public:
    // `entries`: the native link table behind `links`, for reading whole
    // entries at once.
    VictimChooser(const LinkTable &links, const uint8_t *entries, bool oldest_first)
        : m_links(links), m_entries(entries), m_oldest_first(oldest_first)
    {}

    int16_t next()
    {
        if (m_oldest_first)
            return m_links.oldest();
        if (!walk_is_current() && !walk())
            return m_links.oldest();
        // The 12th line passed its checks on its own value and, but for
        // its older link, on an entry that reads the same.
        const int16_t twelfth = m_spared[kSparedLines - 1];
        if (m_links.unlinked(twelfth))
            return m_links.oldest();
        const int16_t v = m_links.older(twelfth);
        if (v == m_links.head() || !m_links.in_table(v) || m_links.unlinked(v))
            return m_links.oldest();
        return v;
    }

private:
    static constexpr int kLast = kSparedLines - 1;

    // Walks from the most recently used line past 12 lines, keeping each
    // with its entry; false when the walk meets the head, a line outside
    // the table or an unlinked entry on the way.
    bool walk()
    {
        m_walked = false;
        int16_t v = m_links.newest();
        m_newest = v;
        for (int step = 0; step < kSparedLines; ++step) {
            if (v == m_links.head() || !m_links.in_table(v) || m_links.unlinked(v))
                return false;
            m_spared[step] = v;
            m_entry[step] = entry_of(v);
            v = m_links.older(v);
        }
        m_last_newer = m_links.newer(m_spared[kLast]);
        m_walked = true;
        return true;
    }

    // Whether a walk now would pass the same 12 lines as the last one.
    bool walk_is_current() const
    {
        if (!m_walked || m_links.newest() != m_newest)
            return false;
        uint32_t changed = 0;
        for (int step = 0; step < kLast; ++step)
            changed |= entry_of(m_spared[step]) ^ m_entry[step];
        return changed == 0 && m_links.newer(m_spared[kLast]) == m_last_newer;
    }

    // The 4 bytes of entry i (in the table) as one value.
    uint32_t entry_of(int16_t i) const { return win16::load_le32(m_entries + fxrec::line_link::size * i); }

    const LinkTable &m_links;
    const uint8_t *m_entries;
    bool m_oldest_first;
    bool m_walked = false;
    int16_t m_newest = 0;
    int16_t m_spared[kSparedLines]{};
    uint32_t m_entry[kSparedLines]{};
    int16_t m_last_newer = 0;
};

} // namespace

bool read_record(uint16_t file, uint32_t offset, FarPtr buffer, int16_t bytes_per_line)
{
    const int32_t position = fx16::wrap_s32(offset);
    if (FXSWAP_SEEK(file, position, 0) != position)
        return false;
    return FXSWAP_READ(file, buffer, fx16::widen(bytes_per_line)) == fx16::widen(bytes_per_line);
}

bool write_record(uint16_t file, uint32_t offset, FarPtr buffer, int16_t bytes_per_line)
{
    const int32_t position = fx16::wrap_s32(offset);
    if (FXSWAP_SEEK(file, position, 0) != position)
        return false;
    return FXSWAP_WRITE(file, buffer, fx16::widen(bytes_per_line)) == fx16::widen(bytes_per_line);
}

int16_t evict(uint8_t *record, int32_t budget)
{
    if (budget <= 0)
        return 1;
    const int16_t height = win16::load(record, rec::nHeight);
    const int16_t bytes_per_line = win16::load(record, rec::nBytesPerLine);
    const bool oldest_first = win16::load(record, rec::bEvictOldest) != 0;
    const uint16_t file = win16::load(record, rec::hSwapFile);
    uint8_t *buffers = resolve_line_table(win16::load(record, rec::lpLineBuffers), height);
    uint8_t *offsets = resolve_line_table(win16::load(record, rec::lpLineOffsets), height);
    LinkTable links = LinkTable::of(record, height);
    if (buffers == nullptr || offsets == nullptr || !links.valid()) {
        // Without its tables no line can be written out: as a failed write.
        if (!oldest_first)
            MessageBeep(0);
        return 0;
    }

    // Each round takes one line out of the list, so there are at most
    // `height` rounds even when the tables are inconsistent.
    const uint8_t *link_entries =
        win16::resolve(win16::load(record, rec::lpLineLinks),
                       uint32_t{fxrec::line_link::size} * (fx16::widen_u(fx16::as_u16(height)) + 1));
    VictimChooser victims(links, link_entries, oldest_first);
    for (int32_t round = 0; round < height; ++round) {
        const int16_t v = victims.next();
        if (v < 0 || v >= height)
            return 1;
        const FarPtr buffer = line_buffer(buffers, v);
        if (buffer.is_null()) {
            // A listed line without a buffer has nothing to give: it leaves
            // the list so that it is not chosen again.
            links.unlink(v);
            continue;
        }
        const uint32_t entry = line_offset(offsets, v);
        if (entry == 0 || (entry & kModified) != 0) {
            uint32_t offset = entry & kOffsetMask;
            if (offset == 0)
                offset = fx16::as_u32(FXSWAP_FIRST_RECORD + fx16::mul_16x16(v, bytes_per_line));
            if (!write_record(file, offset, buffer, bytes_per_line)) {
                // The line keeps its buffer, its place and its entry, so a
                // later eviction writes it again.
                if (!oldest_first)
                    MessageBeep(0);
                return 0;
            }
            set_line_offset(offsets, v, offset);
        }
        if (push_free(record, buffer) == 0)
            return 1;
        links.unlink(v);
        set_line_buffer(buffers, v, FarPtr{});
        budget = fx16::add_wrap32(budget, -fx16::widen(bytes_per_line));
        if (budget <= 0)
            return 1;
    }
    return 1;
}

int16_t push_free(uint8_t *record, FarPtr buffer)
{
    const FarPtr top = win16::load(record, rec::lpFreeTop);
    const uint16_t bottom = win16::load(record, rec::lpFreeBottom).offset();
    // The new top lies 4 bytes down; a top within 4 bytes of offset 0 has no
    // room below it (the offset would wrap to the segment's end).
    if (top.offset() < FXFREESLOT_SIZE || top.offset() - FXFREESLOT_SIZE < bottom)
        return 0;
    const FarPtr new_top = top - FXFREESLOT_SIZE;
    uint8_t *slot = win16::resolve(new_top, FXFREESLOT_SIZE);
    if (slot == nullptr)
        return 0;
    win16::store(slot, fxrec::free_slot::lpBuffer, buffer);
    win16::store(record, rec::lpFreeTop, new_top);
    return 1;
}

FarPtr pop_free(uint8_t *record)
{
    const FarPtr top = win16::load(record, rec::lpFreeTop);
    const uint16_t end = win16::load(record, rec::lpFreeEnd).offset();
    if (end <= top.offset())
        return FarPtr{};
    const uint8_t *slot = win16::resolve(top, FXFREESLOT_SIZE);
    if (slot == nullptr)
        return FarPtr{};
    const FarPtr buffer = win16::load(slot, fxrec::free_slot::lpBuffer);
    win16::store(record, rec::lpFreeTop, top + FXFREESLOT_SIZE);
    return buffer;
}

} // namespace frame

using namespace frame;

int16_t FXFRAME_EVICT(FarPtr frame, int32_t budget)
{
    uint8_t *record = resolve_record(frame);
    if (record == nullptr)
        return 1;
    return evict(record, budget);
}

int16_t FXFRAME_PUSHFREE(FarPtr frame, FarPtr buffer)
{
    uint8_t *record = resolve_record(frame);
    if (record == nullptr)
        return 0;
    return push_free(record, buffer);
}

FarPtr FXFRAME_POPFREE(FarPtr frame)
{
    uint8_t *record = resolve_record(frame);
    if (record == nullptr)
        return FarPtr{};
    return pop_free(record);
}

int32_t FXSWAP_SEEK(uint16_t hFile, int32_t offset, int16_t origin)
{
    return _llseek(fx16::wrap_s16(hFile), offset, origin);
}

int32_t FXSWAP_READ(uint16_t hFile, FarPtr buffer, int32_t count)
{
    // Only the low 16 bits of the count reach the platform; its error value
    // 0xFFFF comes back as 65535.
    const UINT read = _lread(fx16::wrap_s16(hFile), buffer.value(), fx16::lo_word(fx16::as_u32(count)));
    return fx16::wrap_s32(fx16::widen_u(read));
}

int32_t FXSWAP_WRITE(uint16_t hFile, FarPtr buffer, int32_t count)
{
    const UINT written = _lwrite(fx16::wrap_s16(hFile), buffer.value(), fx16::lo_word(fx16::as_u32(count)));
    if (written == WIN16_LFILE_ERROR)
        return -1;
    return fx16::wrap_s32(fx16::widen_u(written));
}

} // namespace fx
