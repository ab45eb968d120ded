// gdi.cpp: the drawing objects a dialog's colours need: system colours with
// the Windows 3.1 default colour scheme, the stock brushes, solid brushes and
// their logical form, and memory device contexts that record the text and
// background colours set on them.
//
// Drawing objects share one fixed table; a handle is index << 3 | 1 above
// 0x2000, so that every brush handle lies between 22 and 0x8000, where a
// class background value means a brush rather than a system colour. The
// stock brushes hold the first slots and are never deleted.
#include <cstring>
#include <iterator>

#include "internal.h"
#include "win16_testing.h"
#include "win16_user.hpp"

namespace win16::internal {
namespace {

constexpr unsigned kObjectSlots = 1024;
constexpr uint16_t kObjectHandleBase = 0x2000;
constexpr uint16_t kObjectTag = 1;

enum class ObjectKind : uint8_t { none, brush, device_context };

struct GdiObject {
    ObjectKind kind = ObjectKind::none;
    bool stock = false;
    uint16_t brush_style = 0;
    COLORREF color = 0;      // a brush's colour
    COLORREF text_color = 0; // a device context's colours
    COLORREF back_color = 0;
};

constexpr GdiObject stock_brush(uint16_t style, COLORREF color)
{
    return GdiObject{ObjectKind::brush, true, style, color, 0, 0};
}

// Slots 1 to 6 are the stock brushes WHITE_BRUSH to NULL_BRUSH.
constexpr unsigned kFirstStockSlot = 1;
constexpr unsigned kStockBrushes = 6;
GdiObject g_objects[kObjectSlots] = {
    {},
    stock_brush(BS_SOLID, RGB(0xFF, 0xFF, 0xFF)), // WHITE_BRUSH
    stock_brush(BS_SOLID, RGB(0xC0, 0xC0, 0xC0)), // LTGRAY_BRUSH
    stock_brush(BS_SOLID, RGB(0x80, 0x80, 0x80)), // GRAY_BRUSH
    stock_brush(BS_SOLID, RGB(0x40, 0x40, 0x40)), // DKGRAY_BRUSH
    stock_brush(BS_SOLID, RGB(0x00, 0x00, 0x00)), // BLACK_BRUSH
    stock_brush(BS_NULL, 0),                      // NULL_BRUSH
};
unsigned g_next_slot = kFirstStockSlot + kStockBrushes;
uint32_t g_live_objects = 0;

// The Windows 3.1 default colour scheme, by system colour index.
constexpr COLORREF kSystemColors[] = {
    RGB(0xC0, 0xC0, 0xC0), // COLOR_SCROLLBAR
    RGB(0xC0, 0xC0, 0xC0), // COLOR_BACKGROUND
    RGB(0x00, 0x00, 0x80), // COLOR_ACTIVECAPTION
    RGB(0xFF, 0xFF, 0xFF), // COLOR_INACTIVECAPTION
    RGB(0xFF, 0xFF, 0xFF), // COLOR_MENU
    RGB(0xFF, 0xFF, 0xFF), // COLOR_WINDOW
    RGB(0x00, 0x00, 0x00), // COLOR_WINDOWFRAME
    RGB(0x00, 0x00, 0x00), // COLOR_MENUTEXT
    RGB(0x00, 0x00, 0x00), // COLOR_WINDOWTEXT
    RGB(0xFF, 0xFF, 0xFF), // COLOR_CAPTIONTEXT
    RGB(0xC0, 0xC0, 0xC0), // COLOR_ACTIVEBORDER
    RGB(0xC0, 0xC0, 0xC0), // COLOR_INACTIVEBORDER
    RGB(0xFF, 0xFF, 0xE8), // COLOR_APPWORKSPACE
    RGB(0x00, 0x00, 0x80), // COLOR_HIGHLIGHT
    RGB(0xFF, 0xFF, 0xFF), // COLOR_HIGHLIGHTTEXT
    RGB(0xC0, 0xC0, 0xC0), // COLOR_BTNFACE
    RGB(0x80, 0x80, 0x80), // COLOR_BTNSHADOW
    RGB(0x80, 0x80, 0x80), // COLOR_GRAYTEXT
    RGB(0x00, 0x00, 0x00), // COLOR_BTNTEXT
    RGB(0x00, 0x00, 0x00), // COLOR_INACTIVECAPTIONTEXT
    RGB(0xFF, 0xFF, 0xFF), // COLOR_BTNHIGHLIGHT
};
static_assert(std::size(kSystemColors) == COLOR_BTNHIGHLIGHT + 1);

HGDIOBJ handle_of(unsigned index) { return static_cast<HGDIOBJ>(kObjectHandleBase | (index << 3) | kObjectTag); }

GdiObject *object_from_handle(HGDIOBJ handle, ObjectKind kind)
{
    if ((handle & 7) != kObjectTag || handle < kObjectHandleBase)
        return nullptr;
    const unsigned index = (handle - kObjectHandleBase) >> 3;
    if (index == 0 || index >= kObjectSlots || g_objects[index].kind != kind)
        return nullptr;
    return &g_objects[index];
}

// A free slot for a new object, round-robin so that a stale handle is caught
// rather than aliased; 0 when the table is full.
unsigned take_slot()
{
    const unsigned first = kFirstStockSlot + kStockBrushes;
    const unsigned span = kObjectSlots - first;
    for (unsigned tried = 0; tried < span; ++tried) {
        const unsigned index = first + (g_next_slot - first + tried) % span;
        if (g_objects[index].kind == ObjectKind::none) {
            g_next_slot = index + 1 >= kObjectSlots ? first : index + 1;
            return index;
        }
    }
    return 0;
}

HGDIOBJ add_object(const GdiObject &object)
{
    const unsigned index = take_slot();
    if (index == 0)
        return 0;
    g_objects[index] = object;
    ++g_live_objects;
    return handle_of(index);
}

} // namespace

uint32_t live_gdi_object_count() { return g_live_objects; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

COLORREF GetSysColor(INT16 index)
{
    if (index < 0 || index > COLOR_BTNHIGHLIGHT)
        return 0;
    return kSystemColors[index];
}

HGDIOBJ GetStockObject(INT16 object)
{
    if (object < 0 || object >= static_cast<INT16>(kStockBrushes))
        return 0;
    return handle_of(kFirstStockSlot + static_cast<unsigned>(object));
}

INT16 GetObject(HGDIOBJ object, INT16 size, SEGPTR buffer)
{
    const GdiObject *brush = object_from_handle(object, ObjectKind::brush);
    if (brush == nullptr)
        return 0;
    if (buffer == 0)
        return LOGBRUSH_SIZE;
    if (size <= 0)
        return 0;
    const INT16 count = size < LOGBRUSH_SIZE ? size : static_cast<INT16>(LOGBRUSH_SIZE);
    uint8_t *out = win16::resolve(win16::FarPtr{buffer}, static_cast<uint32_t>(count));
    if (out == nullptr)
        return 0;
    uint8_t record[LOGBRUSH_SIZE];
    win16::store(record, win16::logbrush::lbStyle, brush->brush_style);
    win16::store(record, win16::logbrush::lbColor, brush->color);
    win16::store(record, win16::logbrush::lbHatch, int16_t{0});
    std::memcpy(out, record, static_cast<size_t>(count));
    return count;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return add_object(GdiObject{ObjectKind::brush, false, BS_SOLID, color & 0x00FFFFFFu, 0, 0});
}

BOOL DeleteObject(HGDIOBJ object)
{
    GdiObject *brush = object_from_handle(object, ObjectKind::brush);
    if (brush == nullptr || brush->stock)
        return 0;
    *brush = GdiObject{};
    --g_live_objects;
    return 1;
}

HDC CreateCompatibleDC(HDC unused)
{
    (void)unused;
    return add_object(GdiObject{ObjectKind::device_context, false, 0, 0, RGB(0x00, 0x00, 0x00), RGB(0xFF, 0xFF, 0xFF)});
}

BOOL DeleteDC(HDC dc)
{
    GdiObject *context = object_from_handle(dc, ObjectKind::device_context);
    if (context == nullptr)
        return 0;
    *context = GdiObject{};
    --g_live_objects;
    return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    GdiObject *context = object_from_handle(dc, ObjectKind::device_context);
    if (context == nullptr)
        return WIN16_CLR_INVALID;
    const COLORREF previous = context->text_color;
    context->text_color = color;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    GdiObject *context = object_from_handle(dc, ObjectKind::device_context);
    if (context == nullptr)
        return WIN16_CLR_INVALID;
    const COLORREF previous = context->back_color;
    context->back_color = color;
    return previous;
}

COLORREF GetTextColor(HDC dc)
{
    const GdiObject *context = object_from_handle(dc, ObjectKind::device_context);
    return context ? context->text_color : WIN16_CLR_INVALID;
}

COLORREF GetBkColor(HDC dc)
{
    const GdiObject *context = object_from_handle(dc, ObjectKind::device_context);
    return context ? context->back_color : WIN16_CLR_INVALID;
}

DWORD Win16TestLiveGdiObjects(void) { return g_live_objects; }

} // extern "C"
