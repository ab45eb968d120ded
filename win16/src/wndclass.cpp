// wndclass.cpp: window classes: the system's predefined classes (the dialog
// class, atom 0x8002, and the controls of dialog templates), and the classes
// modules and hosts register, unregister and read back.
//
// A class belongs to an instance (0 for the system's and for a host's own
// classes); windows of a module find the module's classes first, then the
// system's. A class cannot go while a window of it exists. Registered
// classes get the atoms 0xC000 and up.
#include <cctype>
#include <cstring>

#include "internal.h"
#include "win16_testing.h"
#include "win16_user.hpp"

namespace win16::internal {
namespace {

// Keeps window classes in a fixed table, finds them by name or atom, and copies their fields to
// and from far memory. A static object fills the first slots with the predefined classes during
// startup; RegisterClass and UnregisterClass fill and free the slots after them. Windows hold a
// slot number, which class_at turns back into a class, so a slot must not be freed while
// window_count is above zero.
constexpr unsigned kClassSlots = 128;
// A registered atom is this base with the slot number in its low bits: slot 8 gives 0xC008. Slots
// stay below 128, so the bits never overlap.
constexpr ATOM kFirstRegisteredAtom = 0xC000;
// Longest class or menu name kept.
constexpr uint32_t kMaxNameBytes = 255;
// Most extra bytes a class may ask for, per class and per window.
constexpr int16_t kMaxExtraBytes = 1024;

// Slot 0 stays empty, so index 0 can mean "no class".
WindowClass g_classes[kClassSlots];
uint32_t g_registered = 0;
FaultPlan g_register_faults;

// Case is ignored, so "Button" equals "button". The casts matter because std::tolower is undefined
// for negative char values.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool matches(const WindowClass &c, const char *name)
{
    // A "name" below 0x10000 is an atom held in the pointer itself and must not be read as a
    // string: the value 0x8002 matches the dialog class. A value of 0 matches nothing.
    const auto value = reinterpret_cast<uintptr_t>(name);
    if (value < 0x10000)
        return value != 0 && c.atom == value;
    return same_name(c.name, name);
}

unsigned free_slot()
{
    for (unsigned index = 1; index < kClassSlots; ++index)
        if (!g_classes[index].live)
            return index;
    return 0;
}

// The predefined classes, made once when the library loads so that their
// procedure values are there before any test counts them.
struct PredefinedClass {
    const char *name;
    uint8_t template_code; // the class byte of a dialog template item, 0 for none
    WORD style;
    int16_t window_extra;
    WORD background;
};
// The order fixes the slots, and with them the atoms: "button" is second, so it takes slot 2 and
// atom 0xC002. Reordering the rows would change them.
constexpr PredefinedClass kPredefined[] = {
    {"#32770", 0, CS_SAVEBITS | CS_DBLCLKS, DLGWINDOWEXTRA, COLOR_WINDOW + 1},
    {"button", 0x80, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_PARENTDC, 3, 0},
    {"edit", 0x81, CS_DBLCLKS | CS_PARENTDC, 6, 0},
    {"static", 0x82, CS_PARENTDC, 2, 0},
    {"listbox", 0x83, CS_DBLCLKS | CS_PARENTDC, 2, 0},
    {"scrollbar", 0x84, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_PARENTDC, 6, 0},
    {"combobox", 0x85, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_PARENTDC, 4, 0},
};
// Runs parallel to g_classes by slot. Entries for registered classes stay 0.
uint8_t g_template_codes[kClassSlots] = {};

struct SystemClasses {
    SystemClasses()
    {
        // The control classes share one procedure value; only the dialog class has its own.
        const FARPROC dialog_proc = make_proc<WindowProc>(&dialog_window_proc);
        const FARPROC control_proc = make_proc<WindowProc>(&DefWindowProc);
        unsigned index = 1;
        for (const PredefinedClass &p : kPredefined) {
            WindowClass &c = g_classes[index];
            c.live = true;
            c.system = true;
            c.atom =
                p.template_code == 0 ? ATOM{WIN16_DIALOG_CLASS_ATOM} : static_cast<ATOM>(kFirstRegisteredAtom | index);
            c.name = p.name;
            c.style = p.style;
            c.window_proc = p.template_code == 0 ? dialog_proc : control_proc;
            c.window_extra = p.window_extra;
            c.cursor = system_arrow_cursor();
            c.background = p.background;
            g_template_codes[index] = p.template_code;
            ++index;
        }
    }
};
// Must stay below g_classes: objects in one source file are constructed in order of definition,
// and the table has to exist before it is filled.
const SystemClasses g_system_classes;

} // namespace

WindowClass *find_class(const char *name, HINSTANCE instance)
{
    if (name == nullptr)
        return nullptr;
    // Two passes, so that a class the instance registered as "button" hides the system's, whatever
    // their slots.
    for (WindowClass &c : g_classes)
        if (c.live && !c.system && c.instance == instance && matches(c, name))
            return &c;
    for (WindowClass &c : g_classes)
        if (c.live && c.system && matches(c, name))
            return &c;
    return nullptr;
}

WindowClass *class_at(uint16_t index)
{
    // Slot 0, a slot past the table and a freed slot all give null.
    return index > 0 && index < kClassSlots && g_classes[index].live ? &g_classes[index] : nullptr;
}

// Pointer subtraction, so the reference must be to an element of g_classes; a copy of a class has
// no index.
uint16_t class_index(const WindowClass &window_class) { return static_cast<uint16_t>(&window_class - g_classes); }

WindowClass *predefined_control_class(uint8_t code)
{
    // Code 0 is refused because it marks the dialog class, which is not a control.
    for (unsigned index = 1; index < kClassSlots; ++index)
        if (g_classes[index].live && g_classes[index].system && g_template_codes[index] == code && code != 0)
            return &g_classes[index];
    return nullptr;
}

uint32_t registered_class_count() { return g_registered; }
void clear_class_faults() { g_register_faults = {}; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

BOOL GetClassInfo(HINSTANCE instance, const char *name, SEGPTR wndclass)
{
    const WindowClass *c = find_class(name, instance);
    uint8_t *record = win16::resolve(win16::FarPtr{wndclass}, win16::wndclass::size);
    // Both the class and the whole record are checked first, so a failed call writes nothing.
    if (c == nullptr || record == nullptr)
        return 0;
    win16::store(record, win16::wndclass::style, c->style);
    win16::store(record, win16::wndclass::lpfnWndProc, c->window_proc);
    win16::store(record, win16::wndclass::cbClsExtra, c->class_extra);
    win16::store(record, win16::wndclass::cbWndExtra, c->window_extra);
    win16::store(record, win16::wndclass::hInstance, c->instance);
    win16::store(record, win16::wndclass::hIcon, c->icon);
    win16::store(record, win16::wndclass::hCursor, c->cursor);
    win16::store(record, win16::wndclass::hbrBackground, c->background);
    // The names are not handed back: both pointers are stored as null.
    win16::store(record, win16::wndclass::lpszMenuName, win16::FarPtr{});
    win16::store(record, win16::wndclass::lpszClassName, win16::FarPtr{});
    return 1;
}

ATOM RegisterClass(SEGPTR wndclass)
{
    // Asked before the record is looked at, so a planned failure returns 0 whatever the record
    // holds.
    if (g_register_faults.next())
        return 0;
    const uint8_t *record = win16::resolve(win16::FarPtr{wndclass}, win16::wndclass::size);
    if (record == nullptr)
        return 0;
    // Built in a local and moved into the table only after the last check, so a refused call
    // leaves the table as it was.
    WindowClass c;
    if (!read_far_string(win16::load(record, win16::wndclass::lpszClassName), c.name, kMaxNameBytes) || c.name.empty())
        return 0;
    const win16::FarPtr menu = win16::load(record, win16::wndclass::lpszMenuName);
    // A null menu name is accepted and leaves menu_name empty; one that is given but cannot be
    // read refuses the class.
    if (menu && !read_far_string(menu, c.menu_name, kMaxNameBytes))
        return 0;
    c.instance = win16::load(record, win16::wndclass::hInstance);
    c.window_proc = win16::load(record, win16::wndclass::lpfnWndProc);
    c.class_extra = win16::load(record, win16::wndclass::cbClsExtra);
    c.window_extra = win16::load(record, win16::wndclass::cbWndExtra);
    // Instance 0 needs no lookup; any other must be known. The procedure must resolve with the
    // window procedure signature, and both extra sizes must lie in 0 to 1024, since window_extra
    // later sizes each window's buffer.
    if ((c.instance != 0 && !is_known_instance(c.instance)) ||
        Win16ResolveProc(c.window_proc, WIN16_WNDPROC_SIGNATURE) == nullptr || c.class_extra < 0 ||
        c.class_extra > kMaxExtraBytes || c.window_extra < 0 || c.window_extra > kMaxExtraBytes)
        return 0;
    // Only classes of the same instance clash. System classes are skipped, so a module may
    // register its own "edit", which find_class then prefers.
    for (const WindowClass &other : g_classes)
        if (other.live && !other.system && other.instance == c.instance && same_name(other.name, c.name))
            return 0;
    const unsigned index = free_slot();
    if (index == 0)
        return 0;
    c.style = win16::load(record, win16::wndclass::style);
    c.icon = win16::load(record, win16::wndclass::hIcon);
    c.cursor = win16::load(record, win16::wndclass::hCursor);
    c.background = win16::load(record, win16::wndclass::hbrBackground);
    c.live = true;
    c.atom = static_cast<ATOM>(kFirstRegisteredAtom | index);
    g_classes[index] = std::move(c);
    ++g_registered;
    return g_classes[index].atom;
}

BOOL UnregisterClass(const char *name, HINSTANCE instance)
{
    if (name == nullptr)
        return 0;
    for (WindowClass &c : g_classes) {
        if (c.live && !c.system && c.instance == instance && matches(c, name)) {
            // Existing windows refer to the class by slot, and a freed slot could be filled by a
            // different class.
            if (c.window_count > 0)
                return 0;
            // Clearing `live` frees the slot. free_slot takes the lowest free one, so the next
            // class registered may get the same atom.
            c = WindowClass{};
            --g_registered;
            return 1;
        }
    }
    return 0;
}

WORD GetClassWord(HWND window, int index)
{
    const Window *w = window_from_handle(window);
    // Goes from the window to its class slot to the class. The 0 for a bad window or an unknown
    // index cannot be told from a stored 0.
    const WindowClass *c = w ? class_at(w->class_slot) : nullptr;
    if (c == nullptr)
        return 0;
    switch (index) {
    case GCW_HBRBACKGROUND: return c->background;
    case GCW_HCURSOR: return c->cursor;
    case GCW_HICON: return c->icon;
    case GCW_HMODULE: return c->instance;
    case GCW_CBWNDEXTRA: return static_cast<WORD>(c->window_extra);
    case GCW_CBCLSEXTRA: return static_cast<WORD>(c->class_extra);
    case GCW_STYLE: return c->style;
    default: return 0;
    }
}

// Replaces the whole plan, so whatever remained of an earlier one is lost.
void Win16TestFailRegisterClass(DWORD skip, DWORD count) { g_register_faults = FaultPlan{skip, count}; }
DWORD Win16TestRegisteredClasses(void) { return g_registered; }

} // extern "C"
