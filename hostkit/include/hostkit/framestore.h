// framestore.h: the host's frame store. It builds image frames (_FXFRAME
// records with their line tables, line buffers, free-buffer stack, swap file
// and palette) in libwin16 memory, exactly in the state a plug-in expects to
// find them, and reads their pixels back after a run. Every front end, and
// the tests of the plug-in's frame access, effect and pixel operations, build
// their frames with it.
//
//     auto made = hostkit::Frame::create_filled({.pixel_type = FXPIXEL_RGB, .width = 64,
//                                                .height = 48, .line_buffers = 8}, 0x80);
//     if (!made)
//         return made.error();                                         // exit code and message
//     std::unique_ptr<Frame> frame = std::move(made).value();
//     win16::store(parms, fxrec::parms::lpSource, frame->far()); // hand it to the plug-in
//     frame->read_row(0, line);                                   // a row after the run
//
// The store meets the plug-in only through the shared records: it includes
// nothing of the plug-in's own code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fxrecords.h"
#include "hostkit/cleanup.h"
#include "hostkit/result.h"
#include "win16.hpp"

namespace hostkit {

// Most line buffers a frame's free stack can hold: one segment of far pointers.
inline constexpr int32_t kMaxFreeSlots = 16383;

struct FrameLayout {
    int16_t pixel_type = FXPIXEL_GREY; // FXPIXEL_*
    int16_t width = 0, height = 0;
    int32_t line_buffers = 0;       // 0 = one per line (everything resident); else 1..height
    bool evict_oldest = false;      // bEvictOldest
    uint16_t fill_value = 0;        // wFillValue
    std::vector<uint8_t> palette{}; // indexed frames: 3 bytes per entry, up to 256 entries (nLastIndex starts at -1)
    std::string swap_dir{};         // directory for the swap file; "" = the system temp dir

    bool operator==(const FrameLayout &) const = default;
};

// Writes line y of a new frame in the stored-line format; false aborts.
using RowSource = std::function<bool(int16_t y, uint8_t *line)>;
// Takes line y of a frame being read back; false aborts.
using RowSink = std::function<bool(int16_t y, const uint8_t *line)>;

class Frame {
public:
    // Builds a consistent frame in libwin16 memory. Rows are fetched in order
    // 0..height-1 with row_source(y, line), which writes bytes_per_line()
    // bytes in the stored-line format (bilevel: packed, MSB first;
    // grey/indexed: 1 byte; RGB: 3 bytes; CMYK: 4 bytes) and returns false to
    // abort. The first line_buffers lines stay resident, line 0 the least and
    // the last of them the most recently used; the others are written to the
    // swap file at 5 + y * nBytesPerLine with their offset entries set, so
    // the plug-in pages them in. On failure (out of memory, swap dir not
    // usable, sizes over the interface limits, the row source stopping) the
    // error (exit code 1, one line) says why; nothing is left behind then.
    static Result<std::unique_ptr<Frame>> create(const FrameLayout &layout, const RowSource &row_source);
    // The same, a row at a time from any source: begin() sets the frame up
    // with no line stored; append_row() stores the next line (in order
    // 0..height-1, bytes_per_line() bytes in the stored-line format), taking
    // line-buffer memory as the rows arrive. Hand the frame to the plug-in
    // only once every line is stored (complete()). Errors carry exit code 1
    // (out of memory, the swap file cannot be written).
    static Result<std::unique_ptr<Frame>> begin(const FrameLayout &layout);
    Result<void> append_row(const uint8_t *line);
    // append_row() in two steps, for a row decoded straight into the frame:
    // next_row() gives where the next line's bytes_per_line() bytes go (its
    // line buffer, or the store's transfer line when the line goes to the
    // swap file), valid until the next call on the frame; end_row() stores
    // what was written there.
    Result<uint8_t *> next_row();
    Result<void> end_row();
    // Leaves the next line unstored: the plug-in finds it as a line never
    // stored (no buffer, offset 0, the fill value when looked up). For a
    // destination whose lines outside the effect's rows the front end
    // takes from the source, which holds the same; line_buffers is then
    // the count of lines stored, and the lines skipped still count for
    // complete(). Line buffers go to the stored lines in order, the swap
    // file takes the stored lines after them.
    Result<void> skip_row();
    // True for a line skip_row() left unstored.
    bool skipped(int16_t y) const;
    bool complete() const { return m_rows_stored == m_height; }
    // Makes the frame again as begin() left it, for the next image of the
    // same layout: no line stored, the tables, the free stack, the pending
    // span, the dummy and expanded lines and the palette's cache as new. Its
    // memory, line buffers and swap file are kept and refilled by
    // append_row (or skip_row). Errors (exit code 1): the frame's tables do not resolve.
    Result<void> restart();
    // Lines stored (or skipped) so far: the line the next row goes to.
    int32_t rows_stored() const { return m_rows_stored; }
    // Replaces the content of a line already stored (before a run: an image
    // decoded in several passes updates its rows in place).
    Result<void> write_row(int16_t y, const uint8_t *line);
    // Selectors (64 KiB tiles of the platform's address space) a frame of
    // this layout takes, tables and line buffers together.
    static uint32_t selectors_needed(const FrameLayout &layout);
    // Bytes of the platform's memory the same frame allocates: its record,
    // tables, work lines and line-buffer pools.
    static uint64_t bytes_needed(const FrameLayout &layout);
    // True once a write to the swap file failed (its disk is full).
    bool swap_write_failed() const { return m_swap_write_failed; }

    // A frame whose every stored byte is `byte`.
    static Result<std::unique_ptr<Frame>> create_filled(const FrameLayout &layout, uint8_t byte);

    // Frees every block, closes and removes the swap file and its directory.
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // The _FXFRAME record (what goes into lpSource / lpDest), and its native view.
    win16::FarPtr far() const { return m_record; }
    uint8_t *record() const { return m_record_bytes; }
    int16_t pixel_type() const { return m_pixel_type; }
    int16_t width() const { return m_width; }
    int16_t height() const { return m_height; }
    int16_t bytes_per_line() const { return m_bytes_per_line; }
    // Line buffers the frame was built with.
    int32_t line_buffer_count() const { return static_cast<int32_t>(m_line_buffers.size()); }
    // The _FXPALETTE, or null when the frame was made without a palette.
    win16::FarPtr palette() const { return m_palette; }
    // The swap file's handle (also in hSwapFile).
    HFILE swap_file() const { return m_swap_file; }
    // The private directory the swap file was made in; the file (named
    // lines.swap) and the directory are removed as soon as the file is open.
    const std::string &swap_directory() const { return m_swap_dir; }

    // Line y as the plug-in would see it now, into bytes_per_line() bytes:
    // from its buffer when resident, from its swap-file record when stored,
    // as the fill byte (zero for wFillValue 1) when never stored, and for a
    // bilevel frame with the pending span of that line packed over it.
    Result<void> read_row(int16_t y, uint8_t *line);
    // Line y itself when it is resident and read_row() would give its
    // buffer as it is (no pending span over it): the bytes_per_line() bytes
    // of its buffer, valid until the plug-in next runs on the frame. Null
    // otherwise; read_row() then gives the line.
    const uint8_t *resident_row(int16_t y) const;
    // Reads the frame back in row order the same way; sink returns false to abort.
    Result<void> read_rows(const RowSink &sink);
    // The tables the frame was built with (the record points to them), and
    // its line buffers, for checks of what the plug-in did with them.
    struct Tables {
        win16::FarPtr links, buffers, offsets, free_bottom, free_end;
    };
    Tables tables() const { return {m_links, m_buffers, m_offsets, m_free_bottom, m_free_end}; }
    const std::vector<win16::FarPtr> &line_buffers() const { return m_line_buffers; }

    // Swap-file traffic by the plug-in since create() (reads = lines paged
    // in, writes = lines paged out): the file's statistics less the store's
    // own reads and writes.
    void paging_statistics(uint32_t &lines_in, uint32_t &lines_out) const;

private:
    Frame() = default;
    Result<void> build(const FrameLayout &layout, const RowSource &row_source);
    Result<void> set_up(const FrameLayout &layout);
    // A new locked block owned by the frame.
    Result<win16::FarPtr> allocate(uint32_t bytes, const char *what);
    // The next pool block of line buffers.
    Result<void> add_line_buffers();
    Result<void> open_swap_file(const std::string &parent);
    Result<void> write_record(int16_t y, uint32_t offset);
    Result<void> read_record(int16_t y, uint32_t offset, uint8_t *line);

    std::vector<HGLOBAL> m_blocks;
    win16::FarPtr m_record;
    uint8_t *m_record_bytes = nullptr;
    int16_t m_pixel_type = FXPIXEL_GREY;
    int16_t m_width = 0;
    int16_t m_height = 0;
    int16_t m_bytes_per_line = 0;
    win16::FarPtr m_links;
    win16::FarPtr m_buffers;
    win16::FarPtr m_offsets;
    win16::FarPtr m_free_bottom;
    win16::FarPtr m_free_end;
    win16::FarPtr m_expand;
    win16::FarPtr m_dummy;
    win16::FarPtr m_palette;
    // One line in platform memory through which the store's own swap-file
    // transfers go (they take far buffers).
    win16::FarPtr m_scratch;
    std::vector<win16::FarPtr> m_line_buffers;
    int32_t m_buffer_count = 0;  // line buffers once every line is stored
    int32_t m_buffers_taken = 0; // by the lines stored so far
    int32_t m_rows_stored = 0;   // lines stored or skipped
    std::vector<bool> m_skipped; // by line, once a line is skipped
    bool m_swap_write_failed = false;
    std::string m_swap_parent;
    HFILE m_swap_file = HFILE_ERROR;
    std::string m_swap_dir;
    cleanup::Registration m_swap_dir_cleanup;  // until the file is open: removed even when a signal ends the process
    cleanup::Registration m_swap_file_cleanup; // and the file
    uint32_t m_own_reads = 0;
    uint32_t m_own_writes = 0;
};

} // namespace hostkit
