// framestore.cpp: building host frames in libwin16 memory and reading them
// back.
//
// Line buffers come from pooled blocks, as many lines per 64 KiB tile as
// fit without a line crossing a tile, at most 255 tiles per block (the
// platform's largest block). The per-line tables are tiled blocks of their
// own. The swap file is made in a private directory made for the frame;
// both names are removed as soon as the file is open.
#include "hostkit/framestore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <unordered_map>

#include "fxfacts.h"
#include "fxlinks.hpp"
#include "fxrecords.hpp"

namespace hostkit {
namespace {

namespace rec = fxrec::frame;
using win16::FarPtr;

constexpr int32_t kMaxLineBytes = FXLIMIT_MAX_LINE_BYTES;
constexpr uint32_t kTileBytes = WIN16_TILE_BYTES;
constexpr uint32_t kEntryBytes = FXLINEENTRY_SIZE;
constexpr uint32_t kLinkBytes = fxrec::line_link::size;
// Line numbers start at 0, so this value never equals a line that read_row() or resident_row() has
// accepted.
constexpr int16_t kNoPendingLine = -1;
// Tiles per pool block of line buffers: 2 MiB, the size the platform aligns
// to and advises as a huge page.
constexpr uint32_t kPoolTiles = 32;

// Bytes of one stored line of `width` pixels.
int32_t stored_line_bytes(int16_t type, int16_t width) { return static_cast<int32_t>(fx_line_bytes(type, width)); }

// Bytes of the expanded form of a bilevel line: whole bytes of pixels.
uint32_t expanded_line_bytes(int16_t width) { return 8 * ((static_cast<uint32_t>(width) + 7) / 8); }

// Two groups of four hex digits, a colon and the terminator take 10 characters, which fit the
// buffer.
std::string far_text(FarPtr p)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", p.selector(), p.offset());
    return text;
}

// The index is not checked here, so callers test the line number first. A null result means that
// the line has no buffer in memory.
FarPtr table_entry(const uint8_t *table, int32_t i)
{
    return win16::load(table + kEntryBytes * static_cast<uint32_t>(i), fxrec::line_buffer::lpBuffer);
}

// Returns the raw word; callers apply FXLINE_OFFSET_MASK before using it as a file position, and a
// masked value of 0 means that the line has no swap record.
uint32_t offset_entry(const uint8_t *table, int32_t i)
{
    return win16::load(table + kEntryBytes * static_cast<uint32_t>(i), fxrec::line_offset::dwOffset);
}

// Packs `count` expanded bytes into bits, MSB first, 0x80 and above set.
void pack_bits(const uint8_t *bytes, uint8_t *bits, int32_t count)
{
    // Each output byte is built from zero and stored whole. Ten pixels write two bytes: the second
    // carries pixels 8 and 9 in its top two bits and zeros in the other six.
    for (int32_t i = 0; i < count; i += 8) {
        uint8_t out = 0;
        for (int32_t b = 0; b < 8 && i + b < count; ++b)
            if (bytes[i + b] >= 0x80)
                out |= static_cast<uint8_t>(0x80 >> b);
        bits[i / 8] = out;
    }
}

} // namespace

// Pulls the whole image through row_source before returning, so the caller receives either a
// complete frame or an error.
Result<std::unique_ptr<Frame>> Frame::create(const FrameLayout &layout, const RowSource &row_source)
{
    std::unique_ptr<Frame> frame(new Frame());
    if (Result<void> built = frame->build(layout, row_source); !built)
        return built.error(); // the destructor releases whatever was made
    return frame;
}

// Stores the lines through the same next_row() and end_row() pair as build(), with a memset in
// place of a row source.
Result<std::unique_ptr<Frame>> Frame::create_filled(const FrameLayout &layout, uint8_t byte)
{
    std::unique_ptr<Frame> frame(new Frame());
    if (Result<void> made = frame->set_up(layout); !made)
        return made.error();
    const auto bytes = static_cast<size_t>(frame->m_bytes_per_line);
    for (int32_t i = 0; i < frame->m_height; ++i) {
        // Line buffers come zeroed from the platform: a zero fill writes
        // only the transfer line, through which a line goes to the swap file.
        const bool to_swap = frame->m_buffers_taken >= frame->m_buffer_count;
        // next_row() chooses where the line goes and end_row() commits it. The swap test above
        // must come before end_row(), which advances m_buffers_taken.
        const Result<uint8_t *> line = frame->next_row();
        if (!line)
            return line.error();
        if (byte != 0 || to_swap)
            std::memset(line.value(), byte, bytes);
        if (Result<void> stored = frame->end_row(); !stored)
            return stored.error();
    }
    return frame;
}

// Closing the handle is enough to give back the swap space, since the file's name was already
// removed in open_swap_file(). The blocks hold every table and line buffer, so row pointers handed
// out earlier end here too.
Frame::~Frame()
{
    if (m_swap_file != HFILE_ERROR)
        _lclose(m_swap_file);
    for (HGLOBAL handle : m_blocks) {
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
}

// Every block of the frame comes from here, zeroed and locked. It stays locked until the
// destructor, which is why far pointers can be kept in the record and host pointers such as
// m_record_bytes can be cached.
Result<FarPtr> Frame::allocate(uint32_t bytes, const char *what)
{
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (handle == 0)
        return run_failure(std::string("out of memory for ") + what + " (" + std::to_string(bytes) + " bytes)");
    // Recorded before the lock is tried, so the destructor also frees a block that could not be
    // locked.
    m_blocks.push_back(handle);
    const FarPtr block{GlobalLock(handle)};
    if (block.is_null())
        return run_failure(std::string("cannot lock the memory for ") + what);
    return block;
}

// Makes the next pool block and appends the address of each line in it to m_line_buffers. It must
// be called only while buffers are still owed: with none remaining, the tile count would be 0 and
// the arithmetic on tiles - 1 would wrap.
Result<void> Frame::add_line_buffers()
{
    // One pool block at a time, as rows arrive: memory grows with the rows
    // actually read, whatever size the image claims.
    const uint32_t line = static_cast<uint32_t>(m_bytes_per_line);
    // Lines of 100 bytes go 655 to a tile, leaving 36 bytes unused at its end, and 20960 to a full
    // pool. set_up() limits a line to 32767 bytes, so at least two fit here.
    const uint32_t per_tile = kTileBytes / line;
    const uint32_t per_block = per_tile * kPoolTiles;
    const uint32_t remaining = static_cast<uint32_t>(m_buffer_count) - static_cast<uint32_t>(m_line_buffers.size());
    const uint32_t lines = std::min(remaining, per_block);
    // For 1000 lines of 100 bytes this rounds up to 2 tiles with 345 lines in the last, so the
    // block takes 65536 + 34500 = 100036 bytes.
    const uint32_t tiles = (lines + per_tile - 1) / per_tile;
    const uint32_t in_last_tile = lines - (tiles - 1) * per_tile;
    // A full pool takes its last tile whole too: the same selectors, and the
    // block reaches the 2 MiB at which the platform uses huge pages.
    const uint32_t bytes = lines == per_block ? tiles * kTileBytes : (tiles - 1) * kTileBytes + in_last_tile * line;
    const Result<FarPtr> base = allocate(bytes, "line buffers");
    if (!base)
        return base.error();
    for (uint32_t i = 0; i < lines; ++i)
        m_line_buffers.push_back(win16::huge_add(base.value(), (i / per_tile) * kTileBytes + (i % per_tile) * line));
    return {};
}

// Counts one selector per 64 KiB tile of each block that set_up() and add_line_buffers() would
// make. It counts the expanded line and the palette even for a frame that has neither, so the
// result can be slightly high. An empty layout gives 0.
uint32_t Frame::selectors_needed(const FrameLayout &layout)
{
    const int32_t line_bytes = stored_line_bytes(layout.pixel_type, layout.width);
    if (line_bytes <= 0 || layout.height <= 0)
        return 0;
    // Rounds up: 65536 bytes take one tile and 65537 take two.
    auto tiles = [](uint64_t bytes) { return static_cast<uint32_t>((bytes + kTileBytes - 1) / kTileBytes); };
    const uint32_t lines = static_cast<uint32_t>(layout.height);
    // A line_buffers of 0 asks for one buffer per line.
    const int32_t buffers = layout.line_buffers == 0 ? layout.height : layout.line_buffers;
    const uint32_t per_tile = kTileBytes / static_cast<uint32_t>(line_bytes);
    uint32_t selectors = 1;                       // the record
    selectors += tiles(kLinkBytes * (lines + 1)); // link table
    selectors += 2 * tiles(kEntryBytes * lines);  // buffer and offset tables
    selectors += 4;                               // dummy, expanded and transfer lines, palette
    selectors += tiles(FXFREESLOT_SIZE * static_cast<uint64_t>(std::min(buffers, kMaxFreeSlots)));
    // Pools need no separate rounding, because a full one holds a whole number of tiles; the tile
    // count over all buffers equals the sum over the pools.
    selectors += (static_cast<uint32_t>(buffers) + per_tile - 1) / per_tile; // the pools
    return selectors;
}

// Repeats the sizes of the allocations without making them, so a change to a block in set_up() or
// to the pool arithmetic in add_line_buffers() has to be made here as well. The swap file is not
// counted.
uint64_t Frame::bytes_needed(const FrameLayout &layout)
{
    const int32_t line_bytes = stored_line_bytes(layout.pixel_type, layout.width);
    if (line_bytes <= 0 || layout.height <= 0)
        return 0;
    const uint64_t lines = static_cast<uint32_t>(layout.height);
    const uint64_t line = static_cast<uint32_t>(line_bytes);
    const uint32_t buffers = static_cast<uint32_t>(layout.line_buffers == 0 ? layout.height : layout.line_buffers);
    const bool bilevel = layout.pixel_type == FXPIXEL_BILEVEL;
    // The blocks set_up() allocates, in its order.
    uint64_t bytes = FXFRAME_SIZE;
    bytes += kLinkBytes * (lines + 1);
    bytes += 2 * kEntryBytes * lines;
    bytes += bilevel ? std::max<uint64_t>(line, expanded_line_bytes(layout.width)) : line; // dummy line
    bytes += bilevel ? expanded_line_bytes(layout.width) : 0;
    bytes += line; // transfer line
    if (!layout.palette.empty())
        bytes += fxrec::palette::header_size + layout.palette.size();
    bytes += FXFREESLOT_SIZE * static_cast<uint64_t>(std::min(buffers, static_cast<uint32_t>(kMaxFreeSlots)));
    // The pools of add_line_buffers(): full ones of whole tiles, the last
    // one up to its last line.
    const uint32_t per_tile = kTileBytes / static_cast<uint32_t>(line);
    const uint32_t per_block = per_tile * kPoolTiles;
    // Widened to 64 bits before multiplying, as the sum over many pools is kept in 64 bits.
    bytes += uint64_t{buffers / per_block} * kPoolTiles * kTileBytes;
    if (const uint32_t rest = buffers % per_block; rest != 0) {
        const uint32_t tiles = (rest + per_tile - 1) / per_tile;
        // The same split as in add_line_buffers(): 1000 lines of 100 bytes make no full pool and a
        // rest of 2 tiles, again 100036 bytes.
        bytes += uint64_t{tiles - 1} * kTileBytes + uint64_t{rest - (tiles - 1) * per_tile} * line;
    }
    return bytes;
}

// Leaves an open file without a name. It uses the given parent folder, else the system's temporary
// folder, else /tmp.
Result<void> Frame::open_swap_file(const std::string &parent)
{
    std::string directory = parent;
    if (directory.empty()) {
        std::error_code code;
        directory = std::filesystem::temp_directory_path(code).string();
        if (code || directory.empty())
            directory = "/tmp";
    }
    // mkdtemp makes the directory with mode 0700 under an unpredictable name;
    // its path is absolute, so that a plug-in changing the working folder
    // does not keep it from being removed.
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(directory, code);
    m_swap_dir = m_swap_dir_cleanup.make_folder((code ? directory : absolute.string()) + "/fxswap-XXXXXX");
    if (m_swap_dir.empty())
        return run_failure("swap directory " + directory + " is not usable: " + std::strerror(errno));
    m_swap_parent = directory;
    const std::string path = m_swap_dir + "/lines.swap";
    // Registered before the file is created, so that there is no moment at which the file exists
    // unregistered. Both registrations are released only after the names have been removed.
    m_swap_file_cleanup = cleanup::Registration(path);
    m_swap_file = _lcreat(path.c_str(), 0);
    // Kept for later instead of returning at once, so that the private folder is removed after a
    // failed creation too.
    const bool created = m_swap_file != HFILE_ERROR;
    // The open file is all the frame needs: its name and folder go at once,
    // so that no way out of the process, a crash or SIGKILL among them,
    // leaves them behind.
    ::unlink(path.c_str());
    ::rmdir(m_swap_dir.c_str());
    m_swap_file_cleanup.release();
    m_swap_dir_cleanup.release();
    if (!created)
        return run_failure("cannot create a swap file in " + directory);
    return {};
}

// Writes whatever m_scratch holds, so the caller must have put the row there first. The line
// number serves the messages only.
Result<void> Frame::write_record(int16_t y, uint32_t offset)
{
    // The cast has room: 32766 earlier lines of 32767 bytes come to about 1.07 billion, half of
    // what a LONG can hold.
    const LONG position = static_cast<LONG>(offset);
    if (_llseek(m_swap_file, position, 0) != position)
        return run_failure("cannot position the swap file for line " + std::to_string(y));
    const UINT bytes = static_cast<UINT>(m_bytes_per_line);
    // Cleared first so that a short write that sets no error can be told from a real one; it is
    // then reported as a full disk.
    errno = 0;
    const UINT written = _lwrite(m_swap_file, m_scratch.value(), bytes);
    const int write_errno = errno;
    // Even a partial write is counted as the host's own, for paging_statistics() to subtract.
    if (written != WIN16_LFILE_ERROR && written > 0)
        ++m_own_writes;
    if (written != bytes) {
        m_swap_write_failed = true;
        return run_failure("cannot write line " + std::to_string(y) + " to the swap file in " + m_swap_parent + ": " +
                           (write_errno != 0 ? std::strerror(write_errno) : "the disk is full"));
    }
    return {};
}

// The file call needs a far pointer, so the record passes through m_scratch before it is copied to
// the caller. Reading a swapped line between next_row() and end_row() would therefore overwrite a
// row being filled in the transfer line.
Result<void> Frame::read_record(int16_t y, uint32_t offset, uint8_t *line)
{
    const LONG position = static_cast<LONG>(offset);
    if (_llseek(m_swap_file, position, 0) != position)
        return run_failure("cannot position the swap file for line " + std::to_string(y));
    const UINT bytes = static_cast<UINT>(m_bytes_per_line);
    const UINT read = _lread(m_swap_file, m_scratch.value(), bytes);
    if (read != WIN16_LFILE_ERROR && read > 0)
        ++m_own_reads;
    // A failed read and a short one are both refused, and the caller's line is then left
    // untouched.
    if (read != bytes)
        return run_failure("the swap file record of line " + std::to_string(y) + " is short");
    std::memcpy(line, win16::resolve(m_scratch, bytes), bytes);
    return {};
}

// Checks the layout first, then makes the blocks, the swap file and finally the record that ties
// them together. On failure the frame is only partly set up and must be discarded; the destructor
// frees what was made. Line buffers are not made here but as rows arrive.
Result<void> Frame::set_up(const FrameLayout &layout)
{
    if (layout.pixel_type < FXPIXEL_BILEVEL || layout.pixel_type > FXPIXEL_CMYK)
        return run_failure("pixel type " + std::to_string(layout.pixel_type) + " is not one of 0 to 4");
    if (layout.width < 1 || layout.height < 1)
        return run_failure("a frame of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                           " pixels is out of range (1 to 32767 pixels a side)");
    const int32_t line_bytes = stored_line_bytes(layout.pixel_type, layout.width);
    // This limit is what allows line_bytes to be narrowed to 16 bits below.
    if (line_bytes > kMaxLineBytes)
        return run_failure("a line of " + std::to_string(layout.width) + " " + fx_pixel_type_name(layout.pixel_type) +
                           " pixels takes " + std::to_string(line_bytes) +
                           " bytes, more than the interface's 32767 bytes per line");
    if (layout.line_buffers < 0 || layout.line_buffers > layout.height)
        return run_failure("line_buffers " + std::to_string(layout.line_buffers) +
                           " is out of range (0 to the frame's " + std::to_string(layout.height) + " lines)");
    // The largest palette is 256 entries of 3 bytes, 768 in all; an empty one passes and means
    // that the frame has no palette.
    if (layout.palette.size() % FXCOLOR_SIZE != 0 || layout.palette.size() > FXCOLOR_SIZE * FXPALETTE_MAX_COLORS)
        return run_failure("a palette takes 3 bytes per entry and at most 256 entries, not " +
                           std::to_string(layout.palette.size()) + " bytes");
    m_pixel_type = layout.pixel_type;
    m_width = layout.width;
    m_height = layout.height;
    m_bytes_per_line = static_cast<int16_t>(line_bytes);
    const int32_t buffers = layout.line_buffers == 0 ? layout.height : layout.line_buffers;
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const uint32_t line = static_cast<uint32_t>(m_bytes_per_line);
    const bool bilevel = m_pixel_type == FXPIXEL_BILEVEL;

    const Result<FarPtr> record_block = allocate(FXFRAME_SIZE, "the frame record");
    if (!record_block)
        return record_block.error();
    m_record = record_block.value();
    m_record_bytes = win16::resolve(m_record, FXFRAME_SIZE);
    // One entry more than there are lines: the last, at index nHeight, is the head of the recency
    // list.
    const Result<FarPtr> links_block = allocate(kLinkBytes * (lines + 1), "the link table");
    if (!links_block)
        return links_block.error();
    m_links = links_block.value();
    // The zeroed tables already say what is wanted of a line not yet stored: a null buffer here
    // and offset 0 in the next table.
    const Result<FarPtr> buffers_block = allocate(kEntryBytes * lines, "the buffer table");
    if (!buffers_block)
        return buffers_block.error();
    m_buffers = buffers_block.value();
    const Result<FarPtr> offsets_block = allocate(kEntryBytes * lines, "the offset table");
    if (!offsets_block)
        return offsets_block.error();
    m_offsets = offsets_block.value();
    // A bilevel frame's dummy line is sized for the larger of the packed and expanded forms; 100
    // pixels expand to 104 bytes.
    const Result<FarPtr> dummy =
        allocate(bilevel ? std::max(line, expanded_line_bytes(m_width)) : line, "the dummy line");
    if (!dummy)
        return dummy.error();
    // In frames of other types m_expand stays null, and the record carries that null.
    if (bilevel) {
        const Result<FarPtr> expand_block = allocate(expanded_line_bytes(m_width), "the expanded line");
        if (!expand_block)
            return expand_block.error();
        m_expand = expand_block.value();
    }
    const Result<FarPtr> scratch_block = allocate(line, "the store's transfer line");
    if (!scratch_block)
        return scratch_block.error();
    m_scratch = scratch_block.value();
    if (!layout.palette.empty()) {
        const uint32_t colors = static_cast<uint32_t>(layout.palette.size() / FXCOLOR_SIZE);
        const Result<FarPtr> palette_block =
            allocate(fxrec::palette::header_size + FXCOLOR_SIZE * colors, "the palette");
        if (!palette_block)
            return palette_block.error();
        m_palette = palette_block.value();
        uint8_t *palette = win16::resolve(m_palette, fxrec::palette::header_size + FXCOLOR_SIZE * colors);
        win16::store(palette, fxrec::palette::nColors, static_cast<int16_t>(colors));
        // No entry has this index; restart() puts the same value back.
        win16::store(palette, fxrec::palette::nLastIndex, int16_t{-1});
        std::memcpy(palette + fxrec::palette::aEntries, layout.palette.data(), layout.palette.size());
    }
    // The stack holds every buffer that can be free at once, up to one
    // segment of slots; buffers beyond that stay with their lines.
    const uint32_t slots = static_cast<uint32_t>(std::min(buffers, kMaxFreeSlots));
    const Result<FarPtr> free_bottom_block = allocate(FXFREESLOT_SIZE * slots, "the free-buffer stack");
    if (!free_bottom_block)
        return free_bottom_block.error();
    m_free_bottom = free_bottom_block.value();
    m_free_end = m_free_bottom + static_cast<int32_t>(FXFREESLOT_SIZE * slots);
    m_buffer_count = buffers;
    // Reserves room for the far pointers only; the lines themselves are allocated later by
    // add_line_buffers().
    m_line_buffers.reserve(static_cast<size_t>(buffers));
    // Opened even when each line has a buffer, since the record carries the file's handle in any
    // case.
    if (Result<void> opened = open_swap_file(layout.swap_dir); !opened)
        return opened;

    uint8_t *record = m_record_bytes;
    win16::store(record, rec::nPixelType, m_pixel_type);
    win16::store(record, rec::bEvictOldest, static_cast<uint8_t>(layout.evict_oldest ? 1 : 0));
    win16::store(record, rec::nWidth, m_width);
    win16::store(record, rec::nHeight, m_height);
    win16::store(record, rec::nBytesPerLine, m_bytes_per_line);
    win16::store(record, rec::wFillValue, layout.fill_value);
    m_dummy = dummy.value();
    win16::store(record, rec::lpDummyLine, dummy.value());
    win16::store(record, rec::lpExpandLine, m_expand);
    win16::store(record, rec::nPendingLine, kNoPendingLine);
    win16::store(record, rec::lpPalette, m_palette);
    win16::store(record, rec::hSwapFile, static_cast<uint16_t>(m_swap_file));
    // The head is the extra entry behind the last line: with 480 lines, entry 480.
    win16::store(record, rec::lpLruHead, win16::huge_add(m_links, kLinkBytes * lines));
    win16::store(record, rec::lpLineLinks, m_links);
    win16::store(record, rec::lpLineBuffers, m_buffers);
    win16::store(record, rec::lpLineOffsets, m_offsets);
    win16::store(record, rec::lpFreeBottom, m_free_bottom);
    win16::store(record, rec::lpFreeEnd, m_free_end);
    // The top starts at the end of the slots, which is the empty stack; it has room only
    // downwards, towards lpFreeBottom.
    win16::store(record, rec::lpFreeTop, m_free_end);
    win16::store(record, rec::nPendingByte, int16_t{0});
    win16::store(record, rec::nPendingSpan, int16_t{0});

    // An empty list: every line entry (0, 0), the head (nHeight, nHeight).
    fxrec::LinkTable links(win16::resolve(m_links, kLinkBytes * (lines + 1)), m_height);
    // The head points to itself in both directions, which makes the circular list empty. Zeros
    // would not do, as 0 is the number of a real line.
    links.set_newer(m_height, m_height);
    links.set_older(m_height, m_height);
    return {};
}

// Gives the place for the next row without advancing, so repeated calls return the same pointer
// until end_row(). The caller must fill the whole line: the transfer line, and buffers reused
// after restart(), still hold an earlier row.
Result<uint8_t *> Frame::next_row()
{
    if (m_rows_stored >= m_height)
        return run_failure("all " + std::to_string(m_height) + " lines of the frame are already stored");
    if (m_buffers_taken < m_buffer_count) {
        if (static_cast<size_t>(m_buffers_taken) >= m_line_buffers.size())
            if (Result<void> added = add_line_buffers(); !added)
                return added.error();
        return win16::resolve(m_line_buffers[static_cast<size_t>(m_buffers_taken)],
                              static_cast<uint32_t>(m_bytes_per_line));
    }
    return win16::resolve(m_scratch, static_cast<uint32_t>(m_bytes_per_line));
}

// Commits the row that next_row() gave out. It repeats the same test on m_buffers_taken, so
// nothing may change that count between the two calls.
Result<void> Frame::end_row()
{
    if (m_rows_stored >= m_height)
        return run_failure("all " + std::to_string(m_height) + " lines of the frame are already stored");
    const int32_t i = m_rows_stored;
    const int16_t y = static_cast<int16_t>(i);
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const uint32_t line = static_cast<uint32_t>(m_bytes_per_line);
    if (m_buffers_taken < m_buffer_count) {
        const FarPtr buffer = m_line_buffers[static_cast<size_t>(m_buffers_taken++)];
        uint8_t *buffer_table = win16::resolve(m_buffers, kEntryBytes * lines);
        win16::store(buffer_table + kEntryBytes * static_cast<uint32_t>(i), fxrec::line_buffer::lpBuffer, buffer);
        fxrec::LinkTable links(win16::resolve(m_links, kLinkBytes * (lines + 1)), m_height);
        // Rows arrive from the top, so the last line to get a buffer ends up as the newest in the
        // list.
        links.relink_newest(y);
    } else {
        const uint32_t offset = FXSWAP_FIRST_RECORD + static_cast<uint32_t>(i) * line;
        // The offset is entered only after the write succeeded, so a failed line keeps offset 0
        // and m_rows_stored does not advance.
        if (Result<void> written = write_record(y, offset); !written)
            return written;
        uint8_t *offset_table = win16::resolve(m_offsets, kEntryBytes * lines);
        win16::store(offset_table + kEntryBytes * static_cast<uint32_t>(i), fxrec::line_offset::dwOffset, offset);
    }
    ++m_rows_stored;
    return {};
}

// Passes over the next line without giving it data; read_row() then answers it with the fill
// value. It takes no buffer, so the buffer goes to a later row.
Result<void> Frame::skip_row()
{
    if (m_rows_stored >= m_height)
        return run_failure("all " + std::to_string(m_height) + " lines of the frame are already stored");
    // Its tables keep the entries of a line never stored: no buffer,
    // offset 0, outside the recency list.
    if (m_skipped.empty())
        m_skipped.resize(static_cast<size_t>(m_height), false);
    m_skipped[static_cast<size_t>(m_rows_stored)] = true;
    ++m_rows_stored;
    return {};
}

// The vector stays empty until the first skip, so the size test also answers for a frame that
// skipped nothing.
bool Frame::skipped(int16_t y) const
{
    return y >= 0 && static_cast<size_t>(y) < m_skipped.size() && m_skipped[static_cast<size_t>(y)];
}

Result<void> Frame::build(const FrameLayout &layout, const RowSource &row_source)
{
    // Tested before set_up(), so that no memory or file is made for a frame that could not be
    // filled.
    if (!row_source)
        return run_failure("no row source");
    if (Result<void> made = set_up(layout); !made)
        return made;
    for (int32_t i = 0; i < m_height; ++i) {
        const Result<uint8_t *> line = next_row();
        if (!line)
            return line.error();
        // The source writes straight into the line's final buffer or the transfer line. When it
        // returns false, the row is not committed and the build ends in an error.
        if (!row_source(static_cast<int16_t>(i), line.value()))
            return run_failure("reading line " + std::to_string(i) + " of the image stopped");
        if (Result<void> stored = end_row(); !stored)
            return stored;
    }
    return {};
}

// Returns a frame with its tables but no rows, for a caller that supplies them one at a time
// through append_row(), skip_row() or next_row() with end_row().
Result<std::unique_ptr<Frame>> Frame::begin(const FrameLayout &layout)
{
    std::unique_ptr<Frame> frame(new Frame());
    if (Result<void> made = frame->set_up(layout); !made)
        return made.error();
    return frame;
}

// Accepts a row from anywhere, including the pointer an earlier next_row() returned: the call here
// gives the same pointer again, and the copy is skipped.
Result<void> Frame::append_row(const uint8_t *row)
{
    const Result<uint8_t *> line = next_row();
    if (!line)
        return line.error();
    if (line.value() != row) // a row decoded in place is there already
        std::memcpy(line.value(), row, static_cast<size_t>(m_bytes_per_line));
    return end_row();
}

// Prepares the frame for another image of the same layout, keeping its blocks, line buffers and
// swap file. Old records stay in the file but cannot be reached once the offsets are 0. The counts
// of the host's own reads and writes are kept, as the file stays the same one.
Result<void> Frame::restart()
{
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const uint32_t line = static_cast<uint32_t>(m_bytes_per_line);
    const bool bilevel = m_pixel_type == FXPIXEL_BILEVEL;
    const uint32_t dummy_bytes = bilevel ? std::max(line, expanded_line_bytes(m_width)) : line;
    uint8_t *links = win16::resolve(m_links, kLinkBytes * (lines + 1));
    uint8_t *buffers = win16::resolve(m_buffers, kEntryBytes * lines);
    uint8_t *offsets = win16::resolve(m_offsets, kEntryBytes * lines);
    uint8_t *dummy = win16::resolve(m_dummy, dummy_bytes);
    uint8_t *expand = bilevel ? win16::resolve(m_expand, expanded_line_bytes(m_width)) : nullptr;
    // The tables are all resolved before the first is cleared, so this failure leaves the frame as
    // it was.
    if (links == nullptr || buffers == nullptr || offsets == nullptr || dummy == nullptr || (bilevel && !expand))
        return run_failure("the frame's tables cannot be reached to reuse it");
    std::memset(links, 0, kLinkBytes * (lines + 1));
    std::memset(buffers, 0, kEntryBytes * lines);
    std::memset(offsets, 0, kEntryBytes * lines);
    std::memset(dummy, 0, dummy_bytes);
    if (expand != nullptr)
        std::memset(expand, 0, expanded_line_bytes(m_width));
    fxrec::LinkTable table(links, m_height);
    // Clearing the link table also zeroed the head, so it must be pointed at itself again, as in
    // set_up().
    table.set_newer(m_height, m_height);
    table.set_older(m_height, m_height);
    uint8_t *record = m_record_bytes;
    win16::store(record, rec::nPendingLine, kNoPendingLine);
    win16::store(record, rec::nPendingByte, int16_t{0});
    win16::store(record, rec::nPendingSpan, int16_t{0});
    win16::store(record, rec::lpFreeTop, m_free_end);
    if (!m_palette.is_null()) {
        uint8_t *palette = win16::resolve(m_palette, fxrec::palette::header_size);
        if (palette == nullptr)
            return run_failure("the frame's palette cannot be reached to reuse it");
        win16::store(palette, fxrec::palette::nLastIndex, int16_t{-1});
    }
    m_rows_stored = 0;
    // next_row() starts over at the first entry of m_line_buffers and asks for a new pool only
    // when it passes those already made.
    m_buffers_taken = 0;
    m_skipped.clear();
    return {};
}

// Replaces a line already stored, wherever it now is: in its buffer if it has one, else in its
// swap record. A skipped line has neither and ends in an error.
Result<void> Frame::write_row(int16_t y, const uint8_t *row)
{
    if (y < 0 || y >= m_rows_stored)
        return run_failure("line " + std::to_string(y) + " has not been stored yet");
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const uint32_t bytes = static_cast<uint32_t>(m_bytes_per_line);
    const FarPtr buffer = table_entry(win16::resolve(m_buffers, kEntryBytes * lines), y);
    if (!buffer.is_null()) {
        uint8_t *resident = win16::resolve(buffer, bytes);
        if (resident == nullptr)
            return run_failure("the buffer " + far_text(buffer) + " of line " + std::to_string(y) + " is not valid");
        std::memcpy(resident, row, bytes);
        return {};
    }
    const uint32_t offset = offset_entry(win16::resolve(m_offsets, kEntryBytes * lines), y) & FXLINE_OFFSET_MASK;
    // write_record() sends the transfer line, so the row has to be copied there first.
    std::memcpy(win16::resolve(m_scratch, bytes), row, bytes);
    if (offset == 0)
        return run_failure("line " + std::to_string(y) + " has no swap record");
    return write_record(y, offset);
}

// Builds the line's current content in the caller's memory, which must hold m_bytes_per_line
// bytes. The source is the buffer, else the swap record, else the fill value; for a bilevel frame,
// pixels still waiting in the expanded line are then laid over it.
Result<void> Frame::read_row(int16_t y, uint8_t *line)
{
    if (y < 0 || y >= m_height) {
        return run_failure("line " + std::to_string(y) + " is outside the frame's " + std::to_string(m_height) +
                           " lines");
    }
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const uint32_t bytes = static_cast<uint32_t>(m_bytes_per_line);
    const uint8_t *record = m_record_bytes;
    const FarPtr buffer = table_entry(win16::resolve(m_buffers, kEntryBytes * lines), y);
    // A buffer is preferred to a swap record: when a line has both, the copy in memory is the one
    // used.
    if (!buffer.is_null()) {
        const uint8_t *resident = win16::resolve(buffer, bytes);
        if (resident == nullptr) {
            return run_failure("the buffer " + far_text(buffer) + " of line " + std::to_string(y) + " is not valid");
        }
        std::memcpy(line, resident, bytes);
    } else {
        const uint32_t offset = offset_entry(win16::resolve(m_offsets, kEntryBytes * lines), y) & FXLINE_OFFSET_MASK;
        if (offset != 0) {
            if (Result<void> read = read_record(y, offset, line); !read)
                return read;
        } else {
            // Never stored: the fill byte; a fill value of 1 keeps whatever a
            // reused buffer held, which is read as zeros here.
            const uint16_t fill = win16::load(record, rec::wFillValue);
            // Only the low byte of the fill value is used: 0x0180 fills with 0x80.
            std::memset(line, fill == 1 ? 0 : (fill & 0xFF), bytes);
        }
    }

    // The pending span of a bilevel frame holds the newest pixels of its line.
    if (m_pixel_type == FXPIXEL_BILEVEL && win16::load(record, rec::nPendingLine) == y) {
        const int16_t first_byte = win16::load(record, rec::nPendingByte);
        // The span is a count of pixels up to 32768 (a whole line of the
        // widest frames), kept in a 16-bit word.
        const int32_t span = static_cast<uint16_t>(win16::load(record, rec::nPendingSpan));
        // Rounded up to whole bytes: a span of 10 pixels covers 2 bytes.
        const int32_t span_bytes = (span + 7) / 8;
        const uint8_t *expanded = win16::resolve(m_expand, expanded_line_bytes(m_width));
        // These values come from the shared record, so they are checked before pack_bits() writes
        // to the caller's line. In a line of 13 bytes, a span at byte 12 may have 8 pixels (12 + 1
        // = 13), while 9 would reach 14 and be refused.
        if (first_byte < 0 || static_cast<uint32_t>(span) > expanded_line_bytes(m_width) ||
            first_byte + span_bytes > m_bytes_per_line || expanded == nullptr) {
            return run_failure("the pending span of line " + std::to_string(y) + " (byte " +
                               std::to_string(first_byte) + ", " + std::to_string(span) +
                               " pixels) lies outside the line");
        }
        pack_bits(expanded, line + first_byte, span);
    }
    return {};
}

// Lends the line's own buffer without a copy. Null means out of range, pending, not in memory or
// not resolvable, so a caller can turn to read_row() instead. The pointer is useful only while the
// line keeps that buffer.
const uint8_t *Frame::resident_row(int16_t y) const
{
    if (y < 0 || y >= m_height)
        return nullptr;
    // The newest pixels of a pending line are still in the expanded form, so its buffer alone
    // would be out of date.
    if (m_pixel_type == FXPIXEL_BILEVEL && win16::load(m_record_bytes, rec::nPendingLine) == y)
        return nullptr;
    const uint32_t lines = static_cast<uint32_t>(m_height);
    const FarPtr buffer = table_entry(win16::resolve(m_buffers, kEntryBytes * lines), y);
    return buffer.is_null() ? nullptr : win16::resolve(buffer, static_cast<uint32_t>(m_bytes_per_line));
}

// One vector serves all the lines, so a sink that wants to keep a row must copy it. The lines come
// in order from 0, and a sink returning false ends the run with an error.
Result<void> Frame::read_rows(const RowSink &sink)
{
    std::vector<uint8_t> line(static_cast<size_t>(m_bytes_per_line));
    for (int32_t i = 0; i < m_height; ++i) {
        const int16_t y = static_cast<int16_t>(i);
        if (Result<void> read = read_row(y, line.data()); !read)
            return read;
        if (!sink(y, line.data()))
            return run_failure("reading the frame back stopped at line " + std::to_string(i));
    }
    return {};
}

// The platform's counts cover each user of the swap file, so the host's own transfers are taken
// off. With 500 writes in total and 476 of them the host's, lines_out is 24.
void Frame::paging_statistics(uint32_t &lines_in, uint32_t &lines_out) const
{
    DWORD reads = 0;
    DWORD writes = 0;
    Win16FileStatistics(m_swap_file, &reads, &writes);
    lines_in = reads - m_own_reads;
    lines_out = writes - m_own_writes;
}

} // namespace hostkit
