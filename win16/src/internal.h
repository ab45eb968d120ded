// internal.h: what the areas of libwin16 share among themselves (never
// installed for hosts or plug-ins).
#pragma once

#include <cstdint>

#include "win16.h"
#include "win16.hpp"

namespace win16::internal {

// A fault plan: after `skip` more calls, fail the next `count`.
struct FaultPlan {
    uint32_t skip = 0;
    uint32_t count = 0;
    // True when this call is to fail; advances the plan.
    bool next()
    {
        if (count == 0)
            return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        --count;
        return true;
    }
};

// Module resources: registered at load, dropped at unload (resource.cpp).
void register_module_resources(HINSTANCE instance, const BYTE *resources, DWORD size);
void unregister_module_resources(HINSTANCE instance);

// Live procedure values (proc.cpp).
uint32_t live_proc_count();
// Live modules (module.cpp).
uint32_t loaded_module_count();
// Open files and live blocks.
uint32_t open_file_count();
uint32_t live_block_count();
void clear_memory_faults();
void clear_file_faults();
void clear_proc_faults();
// Locks held on a live global block, 0 on a bad handle (memory.cpp).
uint16_t global_lock_count(HGLOBAL handle);

} // namespace win16::internal

// ---- The window and drawing half (USER and GDI) ----------------------------

#include <string>
#include <vector>

#include "win16_user.h"

namespace win16::internal {

// A text of at most `limit` bytes read through a far pointer: the bytes
// before the first zero, stopping at the end of the block. False when `text`
// is null or names no block.
bool read_far_string(FarPtr text, std::string &out, uint32_t limit = 0xFFFF);
// Bytes from `p` to the end of its block; 0 when p names no block.
uint32_t bytes_to_block_end(FarPtr p);

// A registered window class (wndclass.cpp).
struct WindowClass {
    bool live = false;
    bool system = false;
    ATOM atom = 0;
    std::string name;
    HINSTANCE instance = 0; // 0 for the system's and the host's classes
    WORD style = 0;
    FARPROC window_proc = 0;
    int16_t class_extra = 0;
    int16_t window_extra = 0;
    HICON icon = 0;
    HCURSOR cursor = 0;
    WORD background = 0;
    std::string menu_name;
    uint32_t window_count = 0; // live windows of the class
};

// The class `name` (a string or an integer atom) of `instance`, else the
// system class of that name; nullptr when none.
WindowClass *find_class(const char *name, HINSTANCE instance);
WindowClass *class_at(uint16_t index);
uint16_t class_index(const WindowClass &window_class);
// Classes registered by modules and hosts (not the system's).
uint32_t registered_class_count();
// The system class whose dialog template byte is `code` (0x80 button ..
// 0x85 combo box), or nullptr.
WindowClass *predefined_control_class(uint8_t code);
void clear_class_faults();
// Nonzero when a module is loaded with this instance or it carries
// resources (the instances a class or a dialog may name).
bool is_known_instance(HINSTANCE instance);

// A window (window.cpp). Children are kept in sibling order, top first.
struct Window {
    bool live = false;
    bool destroying = false;
    uint16_t class_slot = 0;
    HINSTANCE instance = 0;
    HWND parent = 0;
    std::vector<HWND> children;
    int16_t id = 0;
    std::string text;
    DWORD style = 0;
    DWORD ex_style = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> extra; // the class's window extra bytes
};

// The live window behind a handle, or nullptr. The pointer is good only
// until the next message is sent: look the handle up again after a call.
Window *window_from_handle(HWND window);
uint32_t live_window_count();
// A new window of the class, linked into the tree; 0 when the table is full
// or the parent is bad. No message is sent.
HWND create_window_record(WindowClass &window_class, const std::string &text, DWORD style, int16_t x, int16_t y,
                          int16_t width, int16_t height, HWND parent, int16_t id, HINSTANCE instance);
// True when `window` is `ancestor` or lies inside it.
bool is_window_inside(HWND window, HWND ancestor);

// Message delivery (dialog.cpp).
LONG send_message(HWND window, UINT message, WORD wParam, LONG lParam);
// The window procedures of the system classes.
LONG dialog_window_proc(HWND window, UINT message, WORD wParam, LONG lParam);
void clear_dialog_faults();

// Message boxes (msgbox.cpp): nonzero while a box is open.
bool message_box_open();

// Cursors (cursor.cpp): the system arrow, the cursors of a module as it goes.
HCURSOR system_arrow_cursor();
void release_module_cursors(HINSTANCE instance);
uint32_t live_cursor_count();
void clear_cursor_faults();

// Drawing objects (gdi.cpp).
uint32_t live_gdi_object_count();

// Resources (resource.cpp).
// The number a resource or class name stands for: MAKEINTRESOURCE(n), or the
// string "#n". False for any other name.
bool resource_number(const char *name, uint16_t &number);
// A resource found, loaded and locked for reading through the public calls
// (so that their faults apply), and released when the view goes.
class ResourceView {
public:
    ResourceView(HINSTANCE instance, const char *name, const char *type);
    ~ResourceView();
    ResourceView(const ResourceView &) = delete;
    ResourceView &operator=(const ResourceView &) = delete;
    explicit operator bool() const { return m_data != nullptr; }
    const uint8_t *data() const { return m_data; }
    uint32_t size() const { return m_size; }

private:
    HGLOBAL m_memory = 0;
    const uint8_t *m_data = nullptr;
    uint32_t m_size = 0;
};
uint32_t loaded_resource_count();
uint32_t locked_resource_count();
void clear_resource_faults();

} // namespace win16::internal
