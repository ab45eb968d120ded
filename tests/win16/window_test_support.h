// window_test_support.h: what tests of the window layer and of the dialog
// build on: host window classes, resource tables and dialog templates made
// in the test, an instance that carries such a table, a log of delivered
// messages, and a host message box that records what it is shown.
#pragma once

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "win16_user.hpp"

namespace fxtest {

// A test of the window layer that ends with what it started with: faults
// cleared, focus and cursor released, nothing left allocated or registered.
class WindowLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Faults are cleared before the counts are taken, so one armed by an earlier test cannot
        // carry over into this one.
        Win16TestClearFaults();
        m_before = fxtest::PlatformCounts{};
    }
    void TearDown() override
    {
        // The test body's local objects are already destroyed here, so what they held no longer
        // counts. Focus and cursor are released before the comparison, because a leftover of
        // either belongs to the test and not to the starting state.
        Win16TestClearFaults();
        SetFocus(0);
        SetCursor(0);
        fxtest::expect_same_counts(m_before, fxtest::PlatformCounts{});
    }
    fxtest::PlatformCounts m_before;
};

// A zero-terminated text in platform memory.
class FarText {
public:
    // The size counts the terminator: "abc" takes 4 bytes, and an empty text takes 1.
    explicit FarText(const std::string &text) : m_block(static_cast<DWORD>(text.size() + 1))
    {
        std::memcpy(m_block.bytes_ptr(), text.c_str(), text.size() + 1);
    }
    // The address lies in m_block, so the FarText has to outlive every use of the pointer.
    SEGPTR far() const { return m_block.far().value(); }

private:
    Block m_block;
};

// A window class of the host (instance 0) or of a test instance, registered
// while the object lives. The window procedure defaults to DefWindowProc.
struct ClassOptions {
    // The setters return the object itself, so a chain can be built on a temporary and handed
    // straight to HostClass, which takes its own copy.
    explicit ClassOptions(std::string class_name) : name(std::move(class_name)) {}
    ClassOptions &for_instance(HINSTANCE value)
    {
        instance = value;
        return *this;
    }
    ClassOptions &with_background(WORD value)
    {
        background = value;
        return *this;
    }
    ClassOptions &with_cursor(HCURSOR value)
    {
        cursor = value;
        return *this;
    }
    ClassOptions &with_window_extra(int16_t value)
    {
        window_extra = value;
        return *this;
    }
    ClassOptions &with_proc(win16::WindowProc *value)
    {
        proc = value;
        return *this;
    }

    std::string name;
    HINSTANCE instance = 0;
    WORD background = 0;
    HCURSOR cursor = 0;
    int16_t window_extra = 0;
    win16::WindowProc *proc = &DefWindowProc;
};

// Writes a class record and its name into `block` (at least WNDCLASS_SIZE +
// name + 1 bytes).
inline void fill_class_record(const Block &block, const ClassOptions &options, FARPROC proc)
{
    uint8_t *record = block.bytes_ptr();
    // Zeroing first makes every field that is not stored below read as 0.
    std::memset(record, 0, WNDCLASS_SIZE);
    // The name sits directly behind the record, terminator included. A name of 4 characters
    // therefore needs WNDCLASS_SIZE + 5 bytes in the block.
    std::memcpy(record + WNDCLASS_SIZE, options.name.c_str(), options.name.size() + 1);
    win16::store(record, win16::wndclass::lpfnWndProc, proc);
    win16::store(record, win16::wndclass::cbWndExtra, options.window_extra);
    win16::store(record, win16::wndclass::hInstance, options.instance);
    win16::store(record, win16::wndclass::hCursor, options.cursor);
    win16::store(record, win16::wndclass::hbrBackground, options.background);
    // This is a platform address, not a host pointer: the start of the block plus the same offset
    // at which the name was copied.
    win16::store(record, win16::wndclass::lpszClassName, block.far() + WNDCLASS_SIZE);
}

class HostClass {
public:
    // The record's size is taken from m_options, because `options` has been moved from by then.
    // This relies on m_options being declared before m_record, since members are initialized in
    // declaration order.
    explicit HostClass(ClassOptions options)
        : m_options(std::move(options)), m_record(static_cast<DWORD>(WNDCLASS_SIZE + m_options.name.size() + 1))
    {
        m_proc = win16::make_proc<win16::WindowProc>(m_options.proc);
        fill_class_record(m_record, m_options, m_proc);
        m_atom = RegisterClass(m_record.far().value());
        // A failed registration marks the test as failed but lets it run on; m_atom stays 0 and
        // the destructor then skips unregistering.
        EXPECT_NE(m_atom, 0) << "class " << m_options.name;
    }
    ~HostClass()
    {
        if (m_atom != 0) {
            // Windows refuses to unregister a class that still has windows. Declare the HostClass
            // before its OwnedWindow objects, so that reverse destruction order removes the
            // windows first.
            EXPECT_NE(UnregisterClass(m_options.name.c_str(), m_options.instance), 0) << m_options.name;
        }
        // Freed last, since the registered class refers to this procedure until it is
        // unregistered.
        Win16FreeProc(m_proc);
    }
    // A copy would unregister the class and free the procedure a second time.
    HostClass(const HostClass &) = delete;
    HostClass &operator=(const HostClass &) = delete;

    const char *name() const { return m_options.name.c_str(); }
    ATOM atom() const { return m_atom; }

private:
    ClassOptions m_options;
    Block m_record;
    FARPROC m_proc = 0;
    ATOM m_atom = 0;
};

// A window destroyed at scope end (if it still exists).
class OwnedWindow {
public:
    explicit OwnedWindow(HWND window) : m_window(window) {}
    ~OwnedWindow()
    {
        // The test may have destroyed the window itself, for example to check its messages, so the
        // handle is tested first.
        if (IsWindow(m_window))
            DestroyWindow(m_window);
    }
    OwnedWindow(const OwnedWindow &) = delete;
    OwnedWindow &operator=(const OwnedWindow &) = delete;
    HWND get() const { return m_window; }
    operator HWND() const { return m_window; }

private:
    HWND m_window;
};

// ---- Resources ------------------------------------------------------------

class Bytes {
public:
    Bytes &byte(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is written as 34 12.
    Bytes &word(uint16_t v) { return byte(static_cast<uint8_t>(v)).byte(static_cast<uint8_t>(v >> 8)); }
    // Low word first: 0x12345678 is written as 78 56 34 12.
    Bytes &dword(uint32_t v) { return word(static_cast<uint16_t>(v)).word(static_cast<uint16_t>(v >> 16)); }
    // Adds the characters without a terminator; string() adds one, so an empty string becomes a
    // single zero byte.
    Bytes &text(const std::string &s)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    Bytes &string(const std::string &s) { return text(s).byte(0); }
    Bytes &append(const std::vector<uint8_t> &more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<uint8_t> &get() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// A compiled resource table in the platform's format.
class TableBuilder {
public:
    TableBuilder &add(uint16_t type, uint16_t id, std::vector<uint8_t> data)
    {
        m_entries.push_back({type, id, std::move(data)});
        return *this;
    }
    // Writes the header, then one fixed-size entry per resource, then all data back to back.
    // Entries keep the order of the add() calls; nothing is sorted or checked for duplicates.
    std::vector<uint8_t> bytes() const
    {
        Bytes out;
        out.text(WIN16_RESTABLE_MAGIC).word(WIN16_RESTABLE_VERSION).word(static_cast<uint16_t>(m_entries.size()));
        // Offsets count from the start of the table, so the first data block begins behind the
        // header and all entries. With two resources of 10 and 6 bytes, the first lies at header +
        // 2 entries and the second 10 bytes later.
        uint32_t offset =
            WIN16_RESTABLE_HEADER_SIZE + WIN16_RESTABLE_ENTRY_SIZE * static_cast<uint32_t>(m_entries.size());
        for (const Entry &e : m_entries) {
            out.word(e.type).word(e.id).dword(offset).dword(static_cast<uint32_t>(e.data.size()));
            offset += static_cast<uint32_t>(e.data.size());
        }
        // Must run in the same order as the loop above, or the offsets would point at the wrong
        // data.
        for (const Entry &e : m_entries)
            out.append(e.data);
        return out.get();
    }

private:
    struct Entry {
        uint16_t type, id;
        std::vector<uint8_t> data;
    };
    std::vector<Entry> m_entries;
};

// These are the standard Windows numbers for RT_CURSOR, RT_DIALOG, RT_RCDATA and RT_GROUP_CURSOR.
inline constexpr uint16_t kTypeCursor = 1;
inline constexpr uint16_t kTypeDialog = 5;
inline constexpr uint16_t kTypeRawData = 10;
inline constexpr uint16_t kTypeCursorGroup = 12;

// An instance carrying a resource table, for the time of a test.
class ResourceInstance {
public:
    explicit ResourceInstance(const std::vector<uint8_t> &table)
        : m_instance(Win16TestCreateResourceInstance(table.data(), static_cast<DWORD>(table.size())))
    {}
    // Declare objects that use the handle, such as a HostClass for this instance, after this one
    // so that they are destroyed before it.
    ~ResourceInstance() { Win16TestDestroyResourceInstance(m_instance); }
    ResourceInstance(const ResourceInstance &) = delete;
    ResourceInstance &operator=(const ResourceInstance &) = delete;
    HINSTANCE get() const { return m_instance; }
    operator HINSTANCE() const { return m_instance; }

private:
    HINSTANCE m_instance;
};

// A dialog template in the Windows 3.1 binary format.
struct ItemSpec {
    ItemSpec(uint16_t control_id, uint8_t code, std::string control_text)
        : id(control_id), class_code(code), text(std::move(control_text))
    {}
    ItemSpec &at(int16_t left, int16_t top, int16_t w, int16_t h)
    {
        x = left;
        y = top;
        width = w;
        height = h;
        return *this;
    }
    ItemSpec &styled(uint32_t value)
    {
        style = value;
        return *this;
    }
    ItemSpec &of_class(std::string name)
    {
        // A class code of 0 is what makes dialog_template write the name instead of the code byte.
        class_code = 0;
        class_name = std::move(name);
        return *this;
    }
    ItemSpec &with_extra(std::vector<uint8_t> bytes)
    {
        extra = std::move(bytes);
        return *this;
    }

    uint16_t id;
    uint8_t class_code; // 0x80 button .. 0x85 combo box; 0 for class_name
    std::string text;
    int16_t x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0;
    std::string class_name;
    // Creation data for the control, at most 255 bytes because its length is written as one byte.
    std::vector<uint8_t> extra;
};

struct DialogLayout {
    // A replacement style without DS_SETFONT also drops point_size and face from the template.
    uint32_t style = WS_CHILD | WS_VISIBLE | DS_SETFONT;
    int16_t x = 0, y = 0, width = 100, height = 50;
    std::string class_name;
    std::string caption;
    uint16_t point_size = 8;
    std::string face = "MS Sans Serif";
    // At most 255 items, as the template holds their count in one byte.
    std::vector<ItemSpec> items;
};

// Everything is packed without alignment padding. A default layout without items takes 32 bytes:
// 14 up to the menu byte, 1 each for the empty class and caption, 2 for the point size and 14 for
// the face name. Casting the signed coordinates keeps their bits, so -1 is written as FF FF.
inline std::vector<uint8_t> dialog_template(const DialogLayout &d)
{
    Bytes out;
    out.dword(d.style).byte(static_cast<uint8_t>(d.items.size()));
    out.word(static_cast<uint16_t>(d.x)).word(static_cast<uint16_t>(d.y));
    out.word(static_cast<uint16_t>(d.width)).word(static_cast<uint16_t>(d.height));
    out.byte(0); // no menu
    out.string(d.class_name).string(d.caption);
    if (d.style & DS_SETFONT)
        out.word(d.point_size).string(d.face);
    for (const ItemSpec &item : d.items) {
        out.word(static_cast<uint16_t>(item.x)).word(static_cast<uint16_t>(item.y));
        out.word(static_cast<uint16_t>(item.width)).word(static_cast<uint16_t>(item.height));
        out.word(item.id).dword(item.style);
        // A reader tells the two forms apart by the first byte: predefined classes have the high
        // bit set, while a name starts with an ordinary character. A button (0x80) with the text
        // "OK" and no extra data takes 19 bytes.
        if (item.class_code != 0)
            out.byte(item.class_code);
        else
            out.string(item.class_name);
        out.string(item.text).byte(static_cast<uint8_t>(item.extra.size())).append(item.extra);
    }
    return out.get();
}

// ---- Messages and message boxes ----------------------------------------

struct Message {
    WORD window;
    UINT message;
    WORD wParam;
    LONG lParam;
    LONG result;
};

// Every message SendMessage delivers while the log lives.
class MessageLog {
public:
    // The spy is given this object's address, which is why the log cannot be copied. The
    // destructor clears the spy and does not restore a previous one, so use one log at a time.
    MessageLog() { Win16TestSetMessageSpy(&record, this); }
    ~MessageLog() { Win16TestSetMessageSpy(nullptr, nullptr); }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // Returns copies in logged order, so the result stays valid while further messages arrive.
    std::vector<Message> to(HWND window, UINT message) const
    {
        std::vector<Message> found;
        for (const Message &m : messages)
            if (m.window == window && m.message == message)
                found.push_back(m);
        return found;
    }
    std::vector<Message> messages;

private:
    // An entry includes the result, so it is added once the message has been handled. A message
    // sent from inside a handler therefore appears before the one being handled.
    static void record(WORD window, UINT message, WORD wParam, LONG lParam, LONG result, void *context)
    {
        static_cast<MessageLog *>(context)->messages.push_back({window, message, wParam, lParam, result});
    }
};

// The texts are copied, so they can be checked after the caller's buffers are gone.
struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT flags;
};

// The host's message box while the recorder lives: records each box, runs
// `during` while it is open, and answers `answer`.
class BoxRecorder {
public:
    BoxRecorder() { Win16SetMessageBoxHandler(&show, this); }
    ~BoxRecorder() { Win16SetMessageBoxHandler(nullptr, nullptr); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    std::vector<ShownBox> boxes;
    // May be left empty. It runs inside the message box call, before the caller gets its answer.
    std::function<void()> during;
    INT16 answer = IDOK;

private:
    static INT16 show(HWND owner, const char *text, const char *caption, UINT flags, void *context)
    {
        auto *self = static_cast<BoxRecorder *>(context);
        // Recorded before `during` runs, so that the callback already finds this box in `boxes`.
        // Both texts become std::string here and must not be null.
        self->boxes.push_back({owner, text, caption, flags});
        if (self->during)
            self->during();
        // Read after `during`, which may therefore still change the answer.
        return self->answer;
    }
};

} // namespace fxtest
