// frame.h: frame access: the line lookup of a host frame (_FXFRAME), paging
// of lines to and from its swap file, bilevel line expansion, the row output
// with its dispatch of the row copy through the operation table, and the
// line reader, the fast way for a transform to fetch source pixels along a
// row of source points.
//
// Frames are host records reached by far pointer; every routine takes the
// frame as a far pointer and the interface's 16-bit widths. Addresses handed
// out stay valid until the next lookup on the same frame.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "arith16.hpp"
#include "fxinterface.h"
#include "fxlinks.hpp"
#include "fxrecords.hpp"
#include "pixel.h"

namespace fx {

// Line lookup.
FarPtr FXFRAME_PIXELPTR(FarPtr frame, int16_t x, int16_t y, int16_t write, int16_t count);
FarPtr FXFRAME_LOADLINE(FarPtr frame, int16_t x, int16_t y, int16_t write);
int16_t FXFRAME_CLIPSPAN(FarPtr frame, int16_t y, int16_t *left, int16_t *right);

// Paging.
int16_t FXFRAME_EVICT(FarPtr frame, int32_t budget);
int16_t FXFRAME_PUSHFREE(FarPtr frame, FarPtr buffer);
FarPtr FXFRAME_POPFREE(FarPtr frame);
int32_t FXSWAP_SEEK(uint16_t hFile, int32_t offset, int16_t origin);
int32_t FXSWAP_READ(uint16_t hFile, FarPtr buffer, int32_t count);
int32_t FXSWAP_WRITE(uint16_t hFile, FarPtr buffer, int32_t count);

// Bilevel lines.
void FXBITS_EXPAND(FarPtr source, FarPtr destination, int16_t count);
void FXBITS_PACK(FarPtr source, FarPtr destination, int16_t count);

// The row copy of the frame's pixel type: row 0 of alpfnFxPixelOps.
void FXFRAME_COPYROW(FarPtr frame, FarPtr source, int16_t x, FarPtr destination, int16_t first, int16_t count,
                     int32_t step);

// Writes one row into line y of a frame from column x, stretched from
// bufferCount pixels onto count; 1 when handled, 0 when there is no frame or
// no destination address.
int16_t FXFRAME_WRITEROW(FarPtr frame, int16_t x, int16_t y, int16_t count, FarPtr buffer, int16_t bufferCount);
// numerator / denominator in 16.16 fixed point.
int32_t FXRATIO16(int32_t numerator, int32_t denominator);

namespace frame {

// Byte column of pixel x in a stored line, in 16-bit arithmetic as the
// lookup forms it; for a bilevel frame x is already the byte index.
constexpr int16_t byte_column(int16_t pixel_type, int16_t x)
{
    switch (pixel_type) {
    case FXPIXEL_RGB: return fx16::wrap_s16(fx16::mul_16x16(x, 3));
    case FXPIXEL_CMYK: return fx16::wrap_s16(fx16::mul_16x16(x, 4));
    default: return x;
    }
}

// The link table and its relinks are the interface's, shared with the host
// that builds frames (fxlinks.hpp).
using fxrec::kNoLine;
using fxrec::LinkTable;

// ---- The line reader ------------------------------------------------------
//
// A transform that resamples a source frame asks, for each destination row,
// for the pixels of a row of source points, in order: each fetch(x, y)
// stands for the lookup FXFRAME_PIXELPTR(frame, x, y, 0, 0) and hands out
// the same pixel bytes. A reader leaves the frame (recency list, buffers,
// swap file, pending span, lpExpandLine) exactly as those lookups would,
// while making only the lookups that can change something:
//
// - A read lookup of a byte-per-pixel or wider frame changes nothing when
//   its line is resident and already the most recently used (the head's
//   nOlder): it returns buffer + byte column. Of another resident line it
//   only relinks the line as the most recently used, and returns the same.
//   LineReader makes that relink itself on the link table it holds (a
//   transform whose points move between a few resident lines, such as one
//   that reads along radii, makes many), every other lookup through
//   FXFRAME_PIXELPTR, and after either, when the line is now the most
//   recently used and the address buffer + byte column, serves that line's
//   later pixels from the buffer until another line is asked for.
// - A read lookup of a bilevel frame with no pending span is a line lookup
//   of the pixel's byte (FXFRAME_LOADLINE) and the expansion of the line from
//   that byte to its end into lpExpandLine. BilevelReader makes the line
//   lookups that can change something (relinks; misses go through
//   FXFRAME_PIXELPTR whole), reads each pixel's bit from the packed line,
//   and keeps the expansions it has not written as a stack of
//   (line bytes, length): a later expansion overwrites the start of the
//   buffer, so only expansions longer than every later one still show, each
//   beyond the next one's end. The stack is written out before anything
//   could change a line it refers to (a miss, a pending span, any lookup it
//   does not model) and at the end of every row, which leaves lpExpandLine
//   byte for byte as the literal lookups would.
// - LookupReader makes every lookup, for frames the other two do not take
//   on (tables that do not resolve, formats that do not match the frame).
//
// with_line_reader() picks the reader. A reader lives for one row: the
// frame may change between rows (the row output writes the destination,
// which may be the source itself), so each row starts from a real lookup.
// Addresses handed out are valid until the next fetch. Every reader offers:
//
//     const uint8_t *fetch(int16_t x, int16_t y);  // null: no address, or not a whole pixel
//     bool repeat_is_idle(int16_t y) const;        // another fetch of the point just
//                                                  // fetched changes nothing, same bytes
//     void prefetch(int16_t x, int16_t y) const;   // a hint for a point a few ahead
//     void finish_row();                           // after the row's last fetch
//
// Example, one row of source points xs/ys of a one-byte-per-pixel format:
//
//     fx::frame::LineReaderState state; // reusable across rows, about 6 KiB
//     fx::frame::with_line_reader(source, 1, state, [&](auto &reader) {
//         for (int i = 0; i < n; ++i)
//             row[i] = reader.fetch(xs[i], ys[i]) ? ... : background;
//         reader.finish_row();
//     });

// Every lookup made.
class LookupReader {
public:
    LookupReader(FarPtr frame, uint16_t pixel_bytes) : m_frame(frame), m_pixel_bytes(pixel_bytes) {}

    // The pixel bytes of (x, y), or null when the lookup yields no address or
    // one that does not hold a whole pixel.
    const uint8_t *fetch(int16_t x, int16_t y)
    {
        return win16::resolve(FXFRAME_PIXELPTR(m_frame, x, y, 0, 0), m_pixel_bytes);
    }
    bool repeat_is_idle(int16_t) const { return false; }
    void prefetch(int16_t, int16_t) const {}
    void finish_row() {}

private:
    FarPtr m_frame;
    uint16_t m_pixel_bytes;
};

// Stands for "no line" where a reader remembers a line index: outside the
// 16-bit range, so that no source point (even one above the frame) matches it.
inline constexpr int32_t kNoReaderLine = INT32_MIN;

// The line tables of a source frame as the lookups see them.
class FrameTables {
public:
    // False when the record or its buffer and link tables do not resolve.
    [[nodiscard]] bool open(FarPtr frame);

    int16_t height() const { return m_height; }
    int16_t bytes_per_line() const { return m_bytes_per_line; }
    // The line's buffer, null when it is not resident (y in 0..height-1).
    FarPtr buffer(int16_t y) const
    {
        return win16::load(m_buffers + fxrec::line_buffer::size * y, fxrec::line_buffer::lpBuffer);
    }
    // The most recently used line: the head entry's nOlder.
    int16_t newest() const { return win16::load(m_head, fxrec::line_link::nOlder); }
    // Native bytes of a whole line buffer, or null when it does not lie
    // inside its segment (the lookups' byte columns wrap within it).
    const uint8_t *line_bytes(FarPtr buffer) const
    {
        return resolve_in_segment(buffer, fx16::widen_u(fx16::as_u16(m_bytes_per_line)));
    }
    // Asks the processor to start loading byte `column` of line y if it is
    // resident; no effect on the frame. Transforms call it a few points
    // ahead, since points on a circle land on lines far apart in memory.
    // Always inlined: the compiler takes a separate function that only
    // prefetches for one without effect and drops its calls.
    [[gnu::always_inline]] void prefetch(int16_t y, int32_t column) const
    {
        if (y < 0 || y >= m_height || column < 0 || column >= m_bytes_per_line)
            return;
        if (const uint8_t *line = win16::resolve(buffer(y), fx16::widen_u(fx16::as_u16(m_bytes_per_line))))
            __builtin_prefetch(line + column);
    }

protected:
    FarPtr m_frame;
    const uint8_t *m_record = nullptr;
    int16_t m_pixel_type = 0;
    int16_t m_width = 0;
    int16_t m_height = 0;
    int16_t m_bytes_per_line = 0;
    FarPtr m_dummy;
    const uint8_t *m_buffers = nullptr;
    uint8_t *m_links = nullptr; // the link table, head entry last
    const uint8_t *m_head = nullptr;
};

// What a line reader keeps between rows to put off its relinks: a record
// per source line, the row's line changes and room to order them. Empty
// until reserve() succeeds; a reader without it relinks at once.
class RelinkLog {
public:
    // One source line, as checked in a stretch of fetches (stamps below):
    // what the fetches read, 16 bytes.
    struct Line {
        const uint8_t *bytes = nullptr; // null: the check failed
        uint32_t checked = 0;           // stretch in which the line was checked
        FarPtr far;
    };
    // Line changes a row may hold before a replay: one per fetch at most.
    static constexpr int32_t kChanges = 32768;

    // Room for a frame of `height` lines; false when it cannot be had.
    [[nodiscard]] bool reserve(int16_t height);

private:
    friend class LineReader;
    Line &line(int32_t y) const { return m_lines.get()[y]; }
    // The stretch whose replay has placed line y (only the replay reads it).
    uint32_t &placed(int32_t y) const { return m_placed.get()[y]; }

    std::unique_ptr<Line[]> m_lines;
    std::unique_ptr<uint32_t[]> m_placed;
    int32_t m_line_capacity = 0;
    std::unique_ptr<int16_t[]> m_changes; // the stretch's line changes, in order
    int32_t m_change_count = 0;
    std::unique_ptr<int16_t[]> m_order; // scratch of the replay, one per line
    uint32_t m_stretch = 0;             // the current stretch's stamp
};

// The `count` lookups of point i that fetch_runs() hands over to
// run(i, t, bytes): the first, then each repeat that could change something.
template <class Reader, class Run>
void fetch_repeats(Reader &reader, int16_t x, int16_t y, int32_t count, int32_t i, Run &run)
{
    run(i, 0, reader.fetch(x, y));
    for (int32_t t = 1; t < count; ++t)
        if (!reader.repeat_is_idle(y))
            run(i, t, reader.fetch(x, y));
}

// Frames of one byte per pixel or more.
//
// Within a row the reader puts relinks off: a read lookup of a resident line
// moves it to the most recent end and does nothing else, and on a recency
// list that is a proper doubly linked list the order such moves leave
// depends only on the order of each line's last move. So the reader notes
// the row's line changes, serves the lines' bytes, and at the end of the
// row (or of a stretch, below) replays one move per line, in the order of
// last use: the same table, byte for byte, from fewer writes. The tables
// are the host's to look at only between calls and at progress reports,
// which come between rows.
//
// A line is put off only when, on the tables as the stretch found them, it
// is resident and its buffer lies in its segment clear of the dummy line:
// then its lookups hand out buffer + byte column whatever the list holds,
// and they differ only in the moves. Any other line ends the stretch: the
// moves put off are replayed, that fetch is made as it always was, and a
// new stretch begins on the tables it leaves; a row that keeps ending
// stretches goes on relinking at once.
//
// The replay first checks the links of the head and of every line to move:
// both in the table and linking back to the entry, and for a line to move
// neither of them line 0. Then each move is a splice, the line taken out from between two
// entries that link to each other and put in behind the head, whatever lies
// elsewhere in the tables; and the splices leave the lines in front of the
// head's list in the order of last use, with every list they left closed
// up, which is what makes writing the final order directly exact. (A line
// next to line 0 is never moved, so line 0's links never change and no
// line to move can end up with both links 0, the entry of a line out of the
// list.) When a check fails, the replay makes the moves one by one, as the
// lookups would have.
class LineReader : public FrameTables {
public:
    // False for bilevel frames and frames whose tables do not resolve. With
    // `log` (room reserved), relinks are put off within the row.
    [[nodiscard]] bool open(FarPtr frame, uint16_t pixel_bytes, RelinkLog *log = nullptr);

    const uint8_t *fetch(int16_t x, int16_t y)
    {
        if (y != m_line && !(m_deferring && put_off(y)) && !relink(x, y))
            return lookup(x, y);
        const int16_t column = byte_column(m_pixel_type, x);
        if (column >= 0 && int32_t{column} + m_pixel_bytes <= m_bytes_per_line)
            return m_line_bytes + column;
        return win16::resolve(m_line_far + column, m_pixel_bytes);
    }
    bool repeat_is_idle(int16_t y) const { return y == m_line; }
    [[gnu::always_inline]] void prefetch(int16_t x, int16_t y) const
    {
        const int16_t column = byte_column(m_pixel_type, x);
        if (!m_deferring) {
            FrameTables::prefetch(y, column);
            return;
        }
        if (y < 0 || y >= m_height || column < 0 || column >= m_bytes_per_line)
            return;
        const RelinkLog::Line &line = m_log->line(y);
        if (line.checked != m_log->m_stretch)
            check(y);
        if (line.bytes != nullptr)
            __builtin_prefetch(line.bytes + column);
    }
    // Replays the moves put off; the reader relinks at once from then on.
    void finish_row();

    // fetch() of the points (xs[i], ys[i]) for i from first to end - 1, in
    // order, each handed with its index to pixel(i, bytes), with the pixels
    // asked for from memory about Ahead points before they are handed over:
    // the same calls made with the reader's state held in locals, which
    // stores into the row buffer would otherwise make the compiler read
    // back after every pixel. While moves are put off, the points go in
    // groups of Ahead: a group is placed first (its line changes noted,
    // each pixel's address found and asked for), then handed over, so that
    // each point is looked at once and the loads of a group overlap.
    // Anything but a put-off move of a line that passes its check, or a
    // pixel inside its line, goes through fetch() itself.
    template <int Ahead, class Pixel>
    void fetch_row(const int16_t *xs, const int16_t *ys, int32_t first, int32_t end, Pixel &&pixel)
    {
        fetch_runs<Ahead>(xs, ys, nullptr, first, end,
                          [emit = pixel](int32_t i, int32_t, const uint8_t *bytes) mutable { emit(i, bytes); });
    }

    // fetch_row() for points each looked up counts[i] times running, as
    // for a run of columns that share a point (counts null: once each):
    // run(i, t, bytes) hands over the bytes of lookup t of point i, which
    // stand for the lookups from t on until the next call for the point. A
    // repeat that changes nothing and gives the same bytes
    // (repeat_is_idle()) is not made, so a point whose lookups are all
    // alike comes with t = 0 only.
    template <int Ahead, class Run>
    void fetch_runs(const int16_t *xs, const int16_t *ys, const int16_t *counts, int32_t first, int32_t end, Run &&run)
    {
        static_assert(Ahead >= 1);
        int32_t i = first;
        if (m_deferring) {
            // A copy of its own, so that its captures stay in registers.
            auto emit = [each = run](int32_t k, const uint8_t *bytes) mutable { each(k, 0, bytes); };
            Placing at{m_line, m_line_bytes, m_line_far, m_log->m_changes.get() + m_log->m_change_count};
            switch (m_pixel_type) {
            case FXPIXEL_RGB: i = put_off_row<3, Ahead>(xs, ys, i, end, at, emit); break;
            case FXPIXEL_CMYK: i = put_off_row<4, Ahead>(xs, ys, i, end, at, emit); break;
            default: i = put_off_row<1, Ahead>(xs, ys, i, end, at, emit); break;
            }
            m_line = at.line;
            m_line_bytes = at.bytes;
            m_line_far = at.far;
            m_log->m_change_count = static_cast<int32_t>(at.change - m_log->m_changes.get());
            if (i < end) {
                // The point that stopped the loop, through fetch(); the rest
                // through fetch_runs again while moves can still be put off.
                fetch_repeats(*this, xs[i], ys[i], counts == nullptr ? 1 : counts[i], i, run);
                if (m_deferring) {
                    fetch_runs<Ahead>(xs, ys, counts, i + 1, end, run);
                    return;
                }
                ++i;
            }
        }
        for (; i < end; ++i) {
            if (i + Ahead < end)
                prefetch(xs[i + Ahead], ys[i + Ahead]);
            fetch_repeats(*this, xs[i], ys[i], counts == nullptr ? 1 : counts[i], i, run);
        }
    }

private:
    // The reader's line and the next free place in the log's changes, as
    // put_off_row() keeps them.
    struct Placing {
        int32_t line;
        const uint8_t *bytes;
        FarPtr far;
        int16_t *change;
    };
    // fetch_row's put-off loop for byte columns Scale bytes per pixel, in
    // groups of Group points; the index of the first point not handed over
    // (end, or a point to be made through fetch()).
    template <int Scale, int Group, class Emit>
    [[gnu::always_inline]] int32_t put_off_row(const int16_t *xs, const int16_t *ys, int32_t i, int32_t end,
                                               Placing &at, Emit &emit)
    {
        // A column c holds a whole pixel when 0 <= c < limit.
        const int32_t last_column = int32_t{m_bytes_per_line} - m_pixel_bytes;
        const uint32_t limit = last_column >= 0 ? static_cast<uint32_t>(last_column) + 1 : 0;
        const uint16_t height = fx16::as_u16(m_height);
        const RelinkLog::Line *const lines = m_log->m_lines.get();
        const int16_t *const change_limit = m_log->m_changes.get() + RelinkLog::kChanges;
        const uint32_t stretch = m_log->m_stretch;
        LineCheck checks(*this);
        int32_t line = at.line;
        const uint8_t *bytes = at.bytes;
        int16_t *change = at.change;
        const uint8_t *placed[static_cast<size_t>(Group)];
        while (i < end) {
            const int32_t count = end - i > Group ? Group : end - i;
            const int16_t *const gx = xs + i;
            const int16_t *const gy = ys + i;
            int32_t n = 0;
            for (; n < count; ++n) {
                const int16_t y = gy[n];
                if (y != line) {
                    if (fx16::as_u16(y) >= height || change == change_limit)
                        break;
                    const RelinkLog::Line &next = lines[y];
                    if (next.checked != stretch)
                        checks.check(y);
                    if (next.bytes == nullptr)
                        break;
                    *change++ = y;
                    line = y;
                    bytes = next.bytes;
                    at.far = next.far;
                }
                const int32_t column = fx16::wrap_s16(int32_t{gx[n]} * Scale);
                const uint8_t *address;
                if (static_cast<uint32_t>(column) < limit) {
                    address = bytes + column;
                    __builtin_prefetch(address);
                } else {
                    address = win16::resolve(at.far + column, m_pixel_bytes);
                }
                placed[n] = address;
            }
            for (int32_t k = 0; k < n; ++k)
                emit(i + k, placed[k]);
            i += n;
            if (n < count)
                break;
        }
        at.line = line;
        at.bytes = bytes;
        at.change = change;
        return i;
    }
    // The lookup of a resident line whose buffer lies in its segment, made
    // here: on these same tables FXFRAME_LOADLINE would relink the line (or
    // find it the most recently used) and hand out buffer + byte column, so
    // the reader relinks it and serves the line from now on. False, with
    // nothing done, for any other lookup (the dummy line is left to the
    // lookup too).
    [[gnu::always_inline]] bool relink(int16_t x, int16_t y)
    {
        if (y < 0 || y >= m_height)
            return false;
        const FarPtr buffer = FrameTables::buffer(y);
        if (buffer.is_null() || buffer + byte_column(m_pixel_type, x) == m_dummy)
            return false;
        const uint8_t *bytes = line_bytes(buffer);
        if (bytes == nullptr)
            return false;
        LinkTable(m_links, m_height).make_newest(y);
        m_line = y;
        m_line_far = buffer;
        m_line_bytes = bytes;
        return true;
    }
    // Serves line y with its move put off; false, after the stretch has
    // been replayed, when it cannot be (the fetch is then made at once).
    bool put_off(int16_t y)
    {
        if (y < 0 || y >= m_height || m_log->m_change_count == RelinkLog::kChanges)
            return end_stretch();
        const RelinkLog::Line &line = m_log->line(y);
        if (line.checked != m_log->m_stretch)
            check(y);
        if (line.bytes == nullptr)
            return end_stretch();
        m_log->m_changes.get()[m_log->m_change_count++] = y;
        m_line = y;
        m_line_far = line.far;
        m_line_bytes = line.bytes;
        return true;
    }
    // check() with what it reads of the reader held in locals, and the
    // last segment it resolved kept: lines of one segment come one after
    // another. The segments' places cannot change while a row's points are
    // placed, as the lines' bytes noted in the stretch cannot.
    class LineCheck {
    public:
        explicit LineCheck(LineReader &reader)
            : m_reader(reader), m_lines(reader.m_log->m_lines.get()), m_buffers(reader.m_buffers),
              m_stretch(reader.m_log->m_stretch), m_line_length(fx16::widen_u(fx16::as_u16(reader.m_bytes_per_line))),
              m_dummy(reader.m_dummy)
        {}
        ~LineCheck() { m_reader.m_passed += m_passed; }
        LineCheck(const LineCheck &) = delete;
        LineCheck &operator=(const LineCheck &) = delete;

        [[gnu::always_inline]] void check(int16_t y)
        {
            RelinkLog::Line &line = m_lines[y];
            line.checked = m_stretch;
            line.bytes = nullptr;
            const FarPtr buffer = win16::load(m_buffers + fxrec::line_buffer::size * y, fxrec::line_buffer::lpBuffer);
            // line_bytes(buffer): the whole line inside its segment.
            const uint32_t from = buffer.offset();
            if (buffer.is_null() || from + m_line_length > WIN16_TILE_BYTES)
                return;
            const uint16_t selector = buffer.selector();
            if (selector != m_selector) {
                m_selector = selector;
                m_entry = win16::SelectorEntry{};
                if ((selector & win16::kSelectorTag) == win16::kSelectorTag)
                    m_entry = win16::win16_selector_table[selector >> win16::kSelectorShift];
            }
            if (m_entry.base == nullptr || m_line_length > m_entry.limit || from > m_entry.limit - m_line_length)
                return;
            // No byte column inside the line may hand out the dummy line's address.
            const uint32_t dummy = m_dummy.offset();
            if (m_dummy.selector() == selector && dummy >= from && dummy - from < m_line_length)
                return;
            line.far = buffer;
            line.bytes = m_entry.base + from;
            ++m_passed;
        }

    private:
        LineReader &m_reader;
        RelinkLog::Line *m_lines;
        const uint8_t *m_buffers;
        uint32_t m_stretch;
        uint32_t m_line_length;
        FarPtr m_dummy;
        uint16_t m_selector = 0; // no data selector has its low bits clear
        win16::SelectorEntry m_entry;
        int32_t m_passed = 0;
    };
    // Checks line y on the stretch's tables (see above) and notes the
    // result: its bytes, or null when it cannot be put off.
    [[gnu::always_inline]] void check(int16_t y) const
    {
        RelinkLog::Line &line = m_log->line(y);
        line.checked = m_log->m_stretch;
        line.bytes = nullptr;
        const FarPtr buffer = FrameTables::buffer(y);
        const uint8_t *bytes = buffer.is_null() ? nullptr : line_bytes(buffer);
        if (bytes == nullptr)
            return;
        // No byte column inside the line may hand out the dummy line's address.
        const uint32_t from = buffer.offset();
        const uint32_t dummy = m_dummy.offset();
        if (m_dummy.selector() == buffer.selector() && dummy >= from &&
            dummy - from < fx16::widen_u(fx16::as_u16(m_bytes_per_line)))
            return;
        line.far = buffer;
        line.bytes = bytes;
        ++m_passed;
    }
    // Replays the stretch's moves, one per line in the order of last use.
    void replay();
    void begin_stretch();
    // Replays the stretch and begins another, or stops putting off; false.
    bool end_stretch();
    // Every other lookup, made through FXFRAME_PIXELPTR.
    const uint8_t *lookup(int16_t x, int16_t y);

    uint16_t m_pixel_bytes = 0;
    int32_t m_line = kNoReaderLine; // resident and most recently used since our own lookup
    FarPtr m_line_far;
    const uint8_t *m_line_bytes = nullptr;

    RelinkLog *m_log = nullptr;
    bool m_deferring = false;
    int m_stretches = 0;          // stretches begun in this row
    mutable int32_t m_passed = 0; // lines that passed the check in this stretch
};

// Bilevel frames read one byte per pixel.
class BilevelReader : public FrameTables {
public:
    // An expansion not yet written: `bytes` packed bytes from `bits` give
    // lpExpandLine bytes 0 .. 8 bytes - 1.
    struct Expansion {
        const uint8_t *bits;
        int16_t bytes;
    };
    // Expansions still showing, oldest (longest) first. A row pushes at
    // most one per run of fetches of one point (its repeated lookups replace
    // its own entry); when the stack fills, it is written out early, which
    // is still exact.
    struct Stack {
        static constexpr int kCapacity = 720;
        Expansion entries[kCapacity];
        int count = 0;
    };

    // False unless the frame is bilevel, pixel_bytes is 1 and the frame's
    // tables, expand line and line length hold the expansions.
    [[nodiscard]] bool open(FarPtr frame, uint16_t pixel_bytes, Stack &stack);

    const uint8_t *fetch(int16_t x, int16_t y)
    {
        // No pixels from x to the end of the line: null, and nothing else.
        if (x >= m_width)
            return nullptr;
        if (y != m_line || x < 0)
            return lookup(x, y);
        const int16_t byte = fx16::wrap_s16(x >> 3);
        push(m_line_bytes + byte, fx16::sub16(m_line_packed_bytes, byte));
        return level(m_line_bytes[byte], x);
    }
    bool repeat_is_idle(int16_t y) const { return y == m_line; }
    [[gnu::always_inline]] void prefetch(int16_t x, int16_t y) const { FrameTables::prefetch(y, x >> 3); }
    // Writes the expansions not yet written into lpExpandLine.
    void finish_row() { write_expansions(); }

private:
    static const uint8_t *level(uint8_t bits, int16_t x);
    const uint8_t *lookup(int16_t x, int16_t y);
    // The lookup made whole, after the stack is written out.
    const uint8_t *lookup_whole(int16_t x, int16_t y);
    void push(const uint8_t *bits, int16_t bytes)
    {
        Stack &s = *m_stack;
        while (s.count > 0 && s.entries[s.count - 1].bytes <= bytes)
            --s.count;
        if (s.count == Stack::kCapacity)
            write_expansions();
        s.entries[s.count++] = Expansion{bits, bytes};
    }
    void write_expansions();
    // Expands `bytes` packed bytes into lpExpandLine from its start.
    void expand_now(const uint8_t *bits, int16_t bytes);

    Stack *m_stack = nullptr;
    FarPtr m_expand;
    uint8_t *m_expand_bytes = nullptr;
    int16_t m_line_packed_bytes = 0; // bytes of packed pixels in a line
    bool m_pending = false;          // the frame holds a pending span
    int32_t m_line = kNoReaderLine;  // resident, most recently used, no pending span
    const uint8_t *m_line_bytes = nullptr;
};

// How the line reader relinks the resident lines a row reads: at once, one
// move per line change, or put off to the row's end, one move per line. The
// second pays for transforms that come back to lines within a row (both
// polar effects read each line of a row twice); it costs a check of each
// line and of its links per row.
enum class Relinks { at_once, put_off };

// What the readers keep between rows: the bilevel reader's stack, kept
// outside the reader so that a reader opened per row costs nothing to make.
struct LineReaderState {
    BilevelReader::Stack bilevel_stack;
    RelinkLog relinks;
    Relinks mode = Relinks::at_once;
};

// fetch() of the points (xs[i], ys[i]) for i from first to end - 1, in
// order, each handed with its index to pixel(i, bytes), with prefetch() of
// the point Ahead places on; the line reader does the same faster.
template <int Ahead, class Reader, class Pixel>
void fetch_points(Reader &reader, const int16_t *xs, const int16_t *ys, int32_t first, int32_t end, Pixel &&pixel)
{
    if constexpr (std::is_same_v<Reader, LineReader>) {
        reader.template fetch_row<Ahead>(xs, ys, first, end, pixel);
    } else {
        for (int32_t i = first; i < end; ++i) {
            if (i + Ahead < end)
                reader.prefetch(xs[i + Ahead], ys[i + Ahead]);
            pixel(i, reader.fetch(xs[i], ys[i]));
        }
    }
}

// fetch_points() for points each looked up counts[i] times running (a run
// of columns sharing a point; counts null: once each): run(i, t, bytes)
// hands over the bytes of lookup t of point i, which stand for the lookups
// from t on until the next call for the point; repeats that change nothing
// and give the same bytes are not made (LineReader::fetch_runs).
template <int Ahead, class Reader, class Run>
void fetch_runs(Reader &reader, const int16_t *xs, const int16_t *ys, const int16_t *counts, int32_t first, int32_t end,
                Run &&run)
{
    if constexpr (std::is_same_v<Reader, LineReader>) {
        reader.template fetch_runs<Ahead>(xs, ys, counts, first, end, run);
    } else {
        for (int32_t i = first; i < end; ++i) {
            if (i + Ahead < end)
                reader.prefetch(xs[i + Ahead], ys[i + Ahead]);
            fetch_repeats(reader, xs[i], ys[i], counts == nullptr ? 1 : counts[i], i, run);
        }
    }
}

// Calls body(reader) with the reader that serves fetches of `pixel_bytes`
// bytes a pixel (1 for the one-byte format) from `frame` fastest: the
// bilevel reader for a bilevel frame read one byte a pixel, the line reader
// for other frames whose tables resolve, else the lookup reader. The body
// fetches one row's points and ends with finish_row().
template <class Body> void with_line_reader(FarPtr frame, uint16_t pixel_bytes, LineReaderState &state, Body &&body)
{
    if (BilevelReader bilevel; bilevel.open(frame, pixel_bytes, state.bilevel_stack)) {
        body(bilevel);
    } else if (LineReader lines;
               lines.open(frame, pixel_bytes, state.mode == Relinks::put_off ? &state.relinks : nullptr)) {
        body(lines);
        lines.finish_row();
    } else {
        LookupReader each(frame, pixel_bytes);
        body(each);
    }
}

// ---- The rows of an effect run ---------------------------------------------
//
// What a resampling effect's FXAPPLYEFFECT does around its own per-pixel
// steps: the values taken from the effect record once, and the loop over
// the rectangle's rows with a progress report before each, the record's
// pointers read again after it, one row filled into the host's row buffer
// through a line reader on the source, and the row written. Example:
//
//     const fx::frame::EffectRect rect = fx::frame::EffectRect::of(record);
//     if (rect.top > rect.bottom) return 1;
//     if (!rect.extent_fits()) return 0;
//     return fx::frame::run_effect_rows(parms, rect, [&](auto &reader, int32_t row, uint8_t *buffer) {
//         ... fill W pixels of `row` into buffer, fetching through reader, then reader.finish_row()
//     }) ? 1 : 0;

// The values an effect run takes from its _FXPARMS once, at its start, and
// the rectangle's extent W x H and centre (nLeft + W / 2, nTop + H / 2) in
// 16-bit arithmetic.
struct EffectRect {
    FxColor background;
    int16_t bytes_per_pixel;
    int16_t left, top, right, bottom;
    int16_t width, height; // W and H
    int16_t cx, cy;        // the centre

    // `record`: the native bytes of an _FXPARMS.
    static EffectRect of(const uint8_t *record)
    {
        EffectRect g{};
        for (int j = 0; j < 3; ++j)
            g.background.c[j] = record[fxrec::parms::clrBackground + j];
        g.bytes_per_pixel = win16::load(record, fxrec::parms::nBytesPerPixel);
        g.left = win16::load(record, fxrec::parms::nLeft);
        g.top = win16::load(record, fxrec::parms::nTop);
        g.right = win16::load(record, fxrec::parms::nRight);
        g.bottom = win16::load(record, fxrec::parms::nBottom);
        g.width = fx16::add16(fx16::sub16(g.right, g.left), 1);
        g.height = fx16::add16(fx16::sub16(g.bottom, g.top), 1);
        g.cx = fx16::add16(g.left, fx16::wrap_s16(g.width / 2));
        g.cy = fx16::add16(g.top, fx16::wrap_s16(g.height / 2));
        return g;
    }

    // Whether W and H, formed exactly, are the 16-bit values the steps work
    // with. A rectangle whose extent wraps in 16 bits (wider or taller than
    // 32767 pixels, or with corners so far apart that W wraps from below
    // -32768 to a positive value) would be placed with garbage, and is
    // refused. A W of zero or less that does not wrap is a rectangle without
    // columns and runs as such. Meant for nTop <= nBottom, where the exact H
    // is 1 or more.
    bool extent_fits() const
    {
        const int32_t exact_width = int32_t{right} - left + 1;
        const int32_t exact_height = int32_t{bottom} - top + 1;
        return exact_width == width && exact_height == height;
    }

    // Bytes of the row buffer one row occupies: W pixels nBytesPerPixel
    // apart, at least W x nBytesPerPixel, and the last pixel as wide as its
    // format. 0 for a row without columns; -1 when a negative distance
    // between pixels would step in front of the buffer.
    int64_t row_buffer_bytes() const
    {
        if (width <= 0)
            return 0;
        const int64_t step = bytes_per_pixel;
        if (step < 0 && width > 1)
            return -1;
        const int64_t last_end = (int64_t{width} - 1) * (step > 0 ? step : 0) + pixel::pixel_bytes(bytes_per_pixel);
        const int64_t nominal = int64_t{width} * step;
        return last_end > nominal ? last_end : nominal;
    }
};

// Every row from nTop to nBottom, in order: FXREPORTPROGRESS(parms, row -
// nTop, H, 1), and a stop when it answers nonzero; the record read again
// (the callback may change its pointers); when W > 0, fill(reader, row,
// buffer) with the native bytes of lpRowBuffer for one row and a line
// reader on lpSource of the row buffer's pixel size; then
// FXFRAME_WRITEROW(lpDest, nLeft, row, W, lpRowBuffer, W). True when every
// row has been written; false when the host stops the run, the row buffer
// cannot hold a row, or a row cannot be written. `relinks`: how the line
// reader relinks.
template <class Fill>
bool run_effect_rows(FarPtr parms, const EffectRect &g, Fill &&fill, Relinks relinks = Relinks::at_once)
{
    const int64_t row_bytes = g.row_buffer_bytes();
    if (row_bytes < 0)
        return false;
    LineReaderState reader_state;
    reader_state.mode = relinks;
    for (int32_t row = g.top; row <= g.bottom; ++row) {
        if (FXREPORTPROGRESS(parms, fx16::wrap_s16(row - g.top), g.height, 1) != 0)
            return false;
        const uint8_t *record = win16::resolve(parms, fxrec::parms::size);
        if (record == nullptr)
            return false;
        if (row_bytes > 0) {
            uint8_t *buffer =
                win16::resolve(win16::load(record, fxrec::parms::lpRowBuffer), static_cast<uint32_t>(row_bytes));
            if (buffer == nullptr)
                return false;
            with_line_reader(win16::load(record, fxrec::parms::lpSource), pixel::pixel_bytes(g.bytes_per_pixel),
                             reader_state, [&](auto &reader) { fill(reader, row, buffer); });
        }
        if (FXFRAME_WRITEROW(win16::load(record, fxrec::parms::lpDest), g.left, fx16::wrap_s16(row), g.width,
                             win16::load(record, fxrec::parms::lpRowBuffer), g.width) == 0)
            return false;
    }
    return true;
}

} // namespace frame
} // namespace fx
