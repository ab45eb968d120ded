// cursor.cpp: cursors: the system arrow, the cursors a module carries as
// resources (a cursor group naming a 32 x 32 monochrome image), and the
// current cursor that SetCursor changes and a host reads back.
//
// A module's cursor is read from its resources at the first LoadCursor and
// kept, with its hot spot and masks, until the module goes; loading it again
// gives the same handle, as Windows shares a loaded resource. A handle is
// index << 3 | 3 above 0x1000; slot 1 is the arrow.
#include <cstring>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

constexpr unsigned kCursorSlots = 256;
constexpr uint16_t kCursorHandleBase = 0x1000;
constexpr uint16_t kCursorTag = 3;
constexpr unsigned kArrowSlot = 1;
constexpr uint16_t kArrowId = 32512; // IDC_ARROW

// The cursor formats: a group is a 6-byte header (reserved 0, type 2, count)
// and 14-byte entries (width, height, planes, bit count WORDs, bytes in the
// image DWORD, image id WORD); an image is the hot spot (x, y WORDs), a
// 40-byte bitmap header with twice the height, two colours, then the XOR and
// the AND mask, rows bottom first.
constexpr uint32_t kGroupHeaderBytes = 6;
constexpr uint32_t kGroupEntryBytes = 14;
constexpr uint16_t kGroupTypeCursor = 2;
constexpr int16_t kSide = 32;
constexpr uint32_t kRowBytes = 4;
constexpr uint32_t kMaskBytes = kRowBytes * kSide;
constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr uint32_t kColorTableBytes = 8;
constexpr uint32_t kImageBytes = 4 + kBitmapHeaderBytes + kColorTableBytes + 2 * kMaskBytes;
static_assert(kImageBytes == 308);

struct Cursor {
    bool live = false;
    HINSTANCE instance = 0;
    uint16_t resource_id = 0;
    int16_t hot_x = 0, hot_y = 0;
    uint8_t and_mask[kMaskBytes] = {}; // rows top first
    uint8_t xor_mask[kMaskBytes] = {};
};

Cursor g_cursors[kCursorSlots];
HCURSOR g_current = 0;
uint32_t g_live_cursors = 0;
FaultPlan g_load_faults;

HCURSOR handle_of(unsigned index) { return static_cast<HCURSOR>(kCursorHandleBase | (index << 3) | kCursorTag); }

Cursor *cursor_from_handle(HCURSOR handle)
{
    if ((handle & 7) != kCursorTag || handle < kCursorHandleBase)
        return nullptr;
    const unsigned index = (handle - kCursorHandleBase) >> 3;
    if (index == 0 || index >= kCursorSlots || !g_cursors[index].live)
        return nullptr;
    return &g_cursors[index];
}

// The arrow, drawn as text: '#' black, 'o' white, '.' the screen.
constexpr const char *kArrowPicture[] = {
    "#...............", "##..............", "#o#.............", "#oo#............", "#ooo#...........",
    "#oooo#..........", "#ooooo#.........", "#oooooo#........", "#ooooooo#.......", "#oooooooo#......",
    "#ooooo#####.....", "#oo#oo#.........", "#o#.#oo#........", "##..#oo#........", "#....#oo#.......",
    ".....#oo#.......", "......##........",
};

void set_pixel(Cursor &cursor, int row, int column, char kind)
{
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (column % 8));
    uint8_t &and_byte = cursor.and_mask[row * kRowBytes + column / 8];
    uint8_t &xor_byte = cursor.xor_mask[row * kRowBytes + column / 8];
    and_byte = static_cast<uint8_t>(kind == '.' ? and_byte | bit : and_byte & ~bit);
    xor_byte = static_cast<uint8_t>(kind == 'o' ? xor_byte | bit : xor_byte & ~bit);
}

struct ArrowCursor {
    ArrowCursor()
    {
        Cursor &arrow = g_cursors[kArrowSlot];
        arrow.live = true;
        arrow.resource_id = kArrowId;
        std::memset(arrow.and_mask, 0xFF, kMaskBytes);
        int row = 0;
        for (const char *line : kArrowPicture) {
            for (int column = 0; line[column] != '\0'; ++column)
                set_pixel(arrow, row, column, line[column]);
            ++row;
        }
    }
};
const ArrowCursor g_arrow;

// Reads the group resource `name` of the module and the image it names into
// `cursor`; false when either is missing or not a 32 x 32 monochrome cursor.
bool read_cursor(HINSTANCE instance, const char *name, Cursor &cursor)
{
    uint16_t image_id = 0;
    {
        const ResourceView group(instance, name, RT_GROUP_CURSOR);
        if (!group || group.size() < kGroupHeaderBytes)
            return false;
        const uint8_t *g = group.data();
        const uint16_t count = load_le16(g + 4);
        if (load_le16(g) != 0 || load_le16(g + 2) != kGroupTypeCursor || count == 0 ||
            group.size() < kGroupHeaderBytes + count * kGroupEntryBytes)
            return false;
        for (uint16_t i = 0; i < count && image_id == 0; ++i) {
            const uint8_t *e = g + kGroupHeaderBytes + i * kGroupEntryBytes;
            if (load_le16(e) == kSide && load_le16(e + 2) == 2 * kSide && load_le16(e + 4) == 1 &&
                load_le16(e + 6) == 1 && load_le32(e + 8) == kImageBytes)
                image_id = load_le16(e + 12);
        }
        if (image_id == 0)
            return false;
    }
    const ResourceView image(instance, MAKEINTRESOURCE(image_id), RT_CURSOR);
    if (!image || image.size() < kImageBytes)
        return false;
    const uint8_t *p = image.data();
    const uint8_t *header = p + 4;
    if (load_le32(header) != kBitmapHeaderBytes || load_le32(header + 4) != kSide ||
        load_le32(header + 8) != 2 * kSide || load_le16(header + 12) != 1 || load_le16(header + 14) != 1 ||
        load_le32(header + 16) != 0)
        return false;
    cursor.hot_x = static_cast<int16_t>(load_le16(p));
    cursor.hot_y = static_cast<int16_t>(load_le16(p + 2));
    if (cursor.hot_x < 0 || cursor.hot_x >= kSide || cursor.hot_y < 0 || cursor.hot_y >= kSide)
        return false;
    const uint8_t *xor_rows = header + kBitmapHeaderBytes + kColorTableBytes;
    const uint8_t *and_rows = xor_rows + kMaskBytes;
    for (int row = 0; row < kSide; ++row) {
        const uint32_t stored = (kSide - 1 - row) * kRowBytes; // bottom row first
        std::memcpy(cursor.xor_mask + row * kRowBytes, xor_rows + stored, kRowBytes);
        std::memcpy(cursor.and_mask + row * kRowBytes, and_rows + stored, kRowBytes);
    }
    return true;
}

} // namespace

HCURSOR system_arrow_cursor() { return handle_of(kArrowSlot); }

void release_module_cursors(HINSTANCE instance)
{
    for (unsigned index = kArrowSlot + 1; index < kCursorSlots; ++index) {
        Cursor &cursor = g_cursors[index];
        if (cursor.live && cursor.instance == instance) {
            if (g_current == handle_of(index))
                g_current = 0;
            cursor = Cursor{};
            --g_live_cursors;
        }
    }
}

uint32_t live_cursor_count() { return g_live_cursors; }
void clear_cursor_faults() { g_load_faults = {}; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HCURSOR LoadCursor(HINSTANCE instance, const char *name)
{
    uint16_t id = 0;
    if (g_load_faults.next() || !resource_number(name, id))
        return 0;
    if (instance == 0)
        return id == kArrowId ? handle_of(kArrowSlot) : 0;
    for (unsigned index = kArrowSlot + 1; index < kCursorSlots; ++index) {
        const Cursor &cursor = g_cursors[index];
        if (cursor.live && cursor.instance == instance && cursor.resource_id == id)
            return handle_of(index);
    }
    unsigned index = kArrowSlot + 1;
    while (index < kCursorSlots && g_cursors[index].live)
        ++index;
    if (index == kCursorSlots)
        return 0;
    Cursor cursor;
    if (!read_cursor(instance, MAKEINTRESOURCE(id), cursor))
        return 0;
    cursor.live = true;
    cursor.instance = instance;
    cursor.resource_id = id;
    g_cursors[index] = cursor;
    ++g_live_cursors;
    return handle_of(index);
}

HCURSOR SetCursor(HCURSOR cursor)
{
    if (cursor != 0 && cursor_from_handle(cursor) == nullptr)
        return 0;
    const HCURSOR previous = g_current;
    g_current = cursor;
    return previous;
}

HCURSOR GetCursor(void) { return g_current; }

BOOL Win16GetCursorDesc(HCURSOR handle, Win16CursorDesc *desc)
{
    const Cursor *cursor = cursor_from_handle(handle);
    if (cursor == nullptr || desc == nullptr)
        return 0;
    desc->handle = handle;
    desc->instance = cursor->instance;
    desc->resource_id = cursor->resource_id;
    desc->hot_x = cursor->hot_x;
    desc->hot_y = cursor->hot_y;
    desc->width = kSide;
    desc->height = kSide;
    std::memcpy(desc->and_mask, cursor->and_mask, kMaskBytes);
    std::memcpy(desc->xor_mask, cursor->xor_mask, kMaskBytes);
    return 1;
}

void Win16TestFailLoadCursor(DWORD skip, DWORD count) { g_load_faults = FaultPlan{skip, count}; }
DWORD Win16TestLiveCursors(void) { return g_live_cursors; }

} // extern "C"
