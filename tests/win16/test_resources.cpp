// Module resources and what is made from them: the resource table and the
// resource calls, the plug-in's compiled resources in their Windows 3.1
// formats, dialogs made from templates (with dialog units turned into
// pixels and the dialog manager's message results), and cursors.
#include <gtest/gtest.h>

#include "window_test_support.h"

namespace {

using fxtest::Block;
using fxtest::Bytes;
using fxtest::HostClass;
using fxtest::OwnedWindow;
using fxtest::ResourceInstance;
using fxtest::TableBuilder;

// Builds resource tables byte by byte, hands them to a ResourceInstance and checks what the
// platform makes of them: raw bytes, dialogs and cursors. Data goes from a table through find,
// load and lock, or straight into CreateDialog and LoadCursor, and the results are read back
// through description records and counters. Tests on compiled resources use the loaded plug-in
// instead of a built table. The dialog tests share g_behaviour, which steers the one dialog
// procedure and is reset before each of them. Counts are compared with m_before, so a resource,
// window or cursor left behind fails the test.
class Resources : public fxtest::WindowLayerTest {};

// Leaves out the terminating zero, so "abc" gives three bytes; a caller that expects a stored zero
// has to append it.
std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// The bytes of a loaded resource, or nothing.
std::vector<uint8_t> resource_bytes(HINSTANCE instance, uint16_t id, const char *type)
{
    // The results of the calls are not checked one by one: bytes is filled only when resolve gives
    // a pointer at the end, so a failed step shows up as an empty vector. A missing resource and
    // an empty one therefore look alike to the caller.
    const HRSRC resource = FindResource(instance, MAKEINTRESOURCE(id), type);
    const HGLOBAL memory = LoadResource(instance, resource);
    const win16::FarPtr p{LockResource(memory)};
    const DWORD size = SizeofResource(instance, resource);
    std::vector<uint8_t> bytes;
    // The size is passed along so that the whole range is asked for, not just its first byte.
    if (const uint8_t *data = win16::resolve(p, size))
        bytes.assign(data, data + size);
    // The bytes are copied out before this point because the pointer is good only while the block
    // is locked. One unlock and one free match the one lock and one load, so the helper leaves the
    // counters as it found them.
    GlobalUnlock(memory);
    FreeResource(memory);
    return bytes;
}

// A table with one bad entry gives no instance at all, rather than an instance with the remaining
// good entries.
TEST_F(Resources, TablesThatBreakARuleAreRefusedWhole)
{
    // The offsets used below follow from this table: an 8-byte header with the magic at 0, the
    // version at 4 and the entry count at 6, then the first entry with its type at 8, id at 10,
    // data offset at 12 and data length at 16.
    const std::vector<uint8_t> good = TableBuilder{}.add(10, 1, bytes_of("abc")).add(10, 2, {}).bytes();
    // Changes a single byte in a fresh copy, so a refusal can be put down to that one field.
    // Numbers are stored low byte first, so writing 0 at offset 10 turns id 1 into id 0.
    auto with = [&](size_t offset, uint8_t value) {
        std::vector<uint8_t> t = good;
        t[offset] = value;
        return t;
    };
    // The 0xF0 rows make the first entry's length or offset 240, far more than this small table
    // holds. The count of 3 claims one entry more than the two that were added.
    const struct {
        std::vector<uint8_t> table;
        bool accepted;
        const char *label;
    } cases[] = {
        {good, true, "two entries, one empty"},
        {{}, true, "no table at all"},
        {with(0, 'X'), false, "bad magic"},
        {with(4, 2), false, "version 2"},
        {with(6, 3), false, "more entries than the table holds"},
        {with(8 + 8, 0xF0), false, "data running past the end"},
        {with(8 + 4, 0xF0), false, "data starting past the end"},
        {with(8 + 2, 0), false, "id 0"},
        {with(8 + 0, 0), false, "type 0"},
        {TableBuilder{}.add(10, 1, {1}).add(10, 1, {2}).bytes(), false, "one resource given twice"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 7), false, "a header cut short"},
    };
    for (const auto &c : cases) {
        ResourceInstance instance(c.table);
        EXPECT_EQ(instance.get() != 0, c.accepted) << c.label;
        // The empty table is accepted too but has no resource 1 to read, so the content check is
        // left to the good table.
        if (instance.get() != 0 && !c.table.empty()) {
            EXPECT_EQ(resource_bytes(instance, 1, RT_RCDATA), bytes_of("abc")) << c.label;
        }
    }
}

// Two loads of one resource share a block and a use count, so it takes two frees to release it.
// The loaded-resources counter goes up by one for the resource, not by one for each load.
TEST_F(Resources, FindLoadLockAndFreeShareOneBlockPerResource)
{
    // Id 7 appears under types 10 and 5 here and again in the second instance, so the unequal
    // handles below show that type and instance both take part in the lookup.
    ResourceInstance instance(TableBuilder{}.add(10, 7, bytes_of("seven")).add(5, 7, bytes_of("dlg")).bytes());
    ResourceInstance other(TableBuilder{}.add(10, 7, bytes_of("other")).bytes());
    const HRSRC resource = FindResource(instance, MAKEINTRESOURCE(7), RT_RCDATA);
    ASSERT_NE(resource, 0);
    // A name of the form "#7" is read as the number 7, and the type may be written the same way:
    // "#10" is RT_RCDATA.
    EXPECT_EQ(FindResource(instance, "#7", RT_RCDATA), resource) << "a number written as text";
    EXPECT_EQ(FindResource(instance, "#7", "#10"), resource);
    EXPECT_NE(FindResource(instance, MAKEINTRESOURCE(7), RT_DIALOG), resource) << "another type";
    EXPECT_NE(FindResource(other, MAKEINTRESOURCE(7), RT_RCDATA), resource) << "another instance";
    // A number needs digits, nothing after them, and a value that fits in 16 bits, so 70000 is
    // refused since the limit is 65535. "seven" is the resource's content, not its name. The cast
    // gives the list one element type, which a bare nullptr would prevent.
    for (const char *name : {"seven", "#", "#7x", "#70000", static_cast<const char *>(nullptr)})
        EXPECT_EQ(FindResource(instance, name, RT_RCDATA), 0) << (name ? name : "null");
    EXPECT_EQ(FindResource(instance, MAKEINTRESOURCE(8), RT_RCDATA), 0);
    // The five letters of "seven"; the size counts no terminating zero because the table holds
    // none.
    EXPECT_EQ(SizeofResource(instance, resource), 5u);
    EXPECT_EQ(LoadResource(other, resource), 0) << "the handle belongs to the other instance";

    const HGLOBAL memory = LoadResource(instance, resource);
    ASSERT_NE(memory, 0);
    EXPECT_EQ(LoadResource(instance, resource), memory) << "a second load shares the block";
    EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources + 1);
    const win16::FarPtr bytes{LockResource(memory)};
    ASSERT_NE(win16::resolve(bytes, 5), nullptr);
    EXPECT_EQ(std::memcmp(win16::resolve(bytes, 5), "seven", 5), 0);
    EXPECT_EQ(Win16TestLockedResources(), m_before.locked_resources + 1);
    GlobalUnlock(memory);
    EXPECT_EQ(Win16TestLockedResources(), m_before.locked_resources);
    // FreeResource returns 0 on success and non-zero on failure, the reverse of most calls here.
    // This is the first of two frees for the two loads above.
    EXPECT_EQ(FreeResource(memory), 0);
    EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources + 1) << "one use left";
    EXPECT_EQ(FreeResource(memory), 0);
    EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources);
    EXPECT_NE(FreeResource(memory), 0) << "nothing left to free";
    EXPECT_EQ(LockResource(memory), 0u) << "the block is gone";

    // Faults: finding, loading (the block) and locking.
    Win16TestFailFindResource(0, 1);
    // The arguments (0, 1) make the very next call fail and leave the one after it alone. Each
    // fault is therefore armed right before the call it is meant for.
    EXPECT_EQ(FindResource(instance, MAKEINTRESOURCE(7), RT_RCDATA), 0);
    Win16TestFailGlobalAlloc(0, 1);
    EXPECT_EQ(LoadResource(instance, resource), 0);
    // This use is held until the end of the test, so the block stays alive while resource_bytes
    // loads and frees the same resource.
    const HGLOBAL again = LoadResource(instance, resource);
    Win16TestFailGlobalLock(0, 1);
    EXPECT_EQ(LockResource(again), 0u);
    // The content is written into the block at lock time, not at load time. After a failed first
    // lock the next one still has to fill it, or the bytes read here would be wrong.
    EXPECT_EQ(resource_bytes(instance, 7, RT_RCDATA), bytes_of("seven")) << "filled at the first lock that works";
    // An instance that goes takes its loaded resources along.
    const DWORD blocks = Win16TestLiveBlocks();
    {
        // The load result is dropped on purpose: nothing frees it, so only the end of the instance
        // at the closing brace can bring the block count back down.
        ResourceInstance brief(TableBuilder{}.add(10, 1, bytes_of("x")).bytes());
        LoadResource(brief, FindResource(brief, MAKEINTRESOURCE(1), RT_RCDATA));
        EXPECT_EQ(Win16TestLiveBlocks(), blocks + 1);
    }
    EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    // Freed after the last comparison, since its block is part of the count taken before the inner
    // scope.
    FreeResource(again);
}

// The length is bounded by the memory block, so a text without a zero byte ends at the block's
// last byte instead of running on.
TEST_F(Resources, LstrlenStopsAtTheZeroByteOrTheEndOfTheBlock)
{
    // Eight bytes with the zero at index 3: from offset 0 the length is 3, from offset 4 the bytes
    // 4 to 7 give 4, and offset 8 is already outside.
    Block block(8, 'x');
    block[3] = 0;
    const struct {
        SEGPTR text;
        INT16 length;
        const char *label;
    } cases[] = {
        {block.far().value(), 3, "up to the zero byte"},
        {(block.far() + 3).value(), 0, "an empty text"},
        {(block.far() + 4).value(), 4, "no zero byte before the block's end"},
        {(block.far() + 8).value(), 0, "past the block"},
        {0, 0, "null"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lstrlen(c.text), c.length) << c.label;
}

// ---- The plug-in's compiled resources ------------------------------------

class CompiledResources : public fxtest::PluginTest {};

// Compares the whole resource with a template written out field by field. Fields follow each other
// without padding, and a missing, extra or reordered byte anywhere fails the comparison.
TEST_F(CompiledResources, DialogTemplateIsInTheWindows31BinaryFormat)
{
    // The point size and face name are present only because the style contains DS_SETFONT; without
    // that bit the control entries would follow the caption directly.
    Bytes expected;
    expected
        .dword(0x54000040) // style: WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_SETFONT
        .byte(1)           // one control
        .word(0)
        .word(0) // x, y
        .word(106)
        .word(130)               // cx, cy
        .byte(0)                 // no menu
        .string("fxdialog")      // class
        .string("")              // no caption
        .word(8)                 // point size
        .string("MS Sans Serif") // face
        .word(13)
        .word(5) // control x, y
        .word(80)
        .word(14)          // cx, cy
        .word(30000)       // id
        .dword(0x50010000) // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
        .byte(0x80)        // the button class
        .string("Polar To Rectangular")
        .byte(0); // no extra data
    // The control's units 13, 5, 80, 14 and the dialog's 106 by 130 turn up again in the dialog
    // unit test, where an 8-point font makes them 20, 8, 120, 23 and 159 by 211 pixels.
    EXPECT_EQ(resource_bytes(m_instance, 101, RT_DIALOG), expected.get());
}

TEST_F(CompiledResources, TextAndCursorResources)
{
    const std::string text = "The Polar to Rectangular effect converts a polar image to rectangular coordinates.";
    // Guards the literal itself: a slip in typing it stops the test here, before the longer
    // comparison. With its zero byte the resource is 83 bytes long.
    ASSERT_EQ(text.size(), 82u);
    std::vector<uint8_t> expected_text = bytes_of(text);
    expected_text.push_back(0);
    EXPECT_EQ(resource_bytes(m_instance, 30000, RT_RCDATA), expected_text);

    Bytes group;
    // Six bytes of header and one 14-byte entry. The height is 64 for a 32-line cursor because the
    // XOR and AND masks are counted together, and the last word names the RT_CURSOR resource that
    // is read next.
    group.word(0)
        .word(2)
        .word(1) // reserved, cursor directory, one image
        .word(32)
        .word(64)
        .word(1)
        .word(1)    // width, height of both masks, planes, bits
        .dword(308) // bytes in the image
        .word(1);   // image id
    EXPECT_EQ(resource_bytes(m_instance, 30000, RT_GROUP_CURSOR), group.get());

    const std::vector<uint8_t> image = resource_bytes(m_instance, 1, RT_CURSOR);
    // 308 is 4 bytes of hot spot, 40 of header, 8 for two colours and 128 for each of the two
    // masks. The check is fatal because the reads below use fixed offsets up to that size.
    ASSERT_EQ(image.size(), 308u);
    const uint8_t *p = image.data();
    EXPECT_EQ(win16::load_le16(p), 3) << "hot spot x";
    EXPECT_EQ(win16::load_le16(p + 2), 28) << "hot spot y";
    // The hot spot's two words come before the bitmap header, so every header offset below is
    // counted from byte 4 of the resource.
    const uint8_t *header = p + 4;
    EXPECT_EQ(win16::load_le32(header), 40u) << "header size";
    EXPECT_EQ(win16::load_le32(header + 4), 32u) << "width";
    EXPECT_EQ(win16::load_le32(header + 8), 64u) << "height: both masks";
    EXPECT_EQ(win16::load_le16(header + 12), 1) << "planes";
    EXPECT_EQ(win16::load_le16(header + 14), 1) << "bits per pixel";
    EXPECT_EQ(win16::load_le32(header + 16), 0u) << "no compression";
    EXPECT_EQ(win16::load_le32(header + 40), 0x00000000u) << "colour 0: black";
    EXPECT_EQ(win16::load_le32(header + 44), 0x00FFFFFFu) << "colour 1: white";

    // The masks as the platform reads them, rows top first, against the
    // stored rows, bottom first.
    Win16CursorDesc cursor{};
    // Loaded through the group's id 30000, not the image's id 1; the platform follows the group to
    // the image.
    ASSERT_EQ(Win16GetCursorDesc(LoadCursor(m_instance, MAKEINTRESOURCE(30000)), &cursor), 1);
    // The 40-byte header and two 4-byte colours put the XOR mask at 48. It has 32 rows of 4 bytes,
    // so the AND mask starts 128 bytes later.
    const uint8_t *xor_rows = header + 48;
    const uint8_t *and_rows = xor_rows + 128;
    // The rows are turned over on loading: row 0 of the loaded mask must equal stored row 31, at
    // byte 124 of its mask.
    for (int row = 0; row < 32; ++row) {
        EXPECT_EQ(std::memcmp(cursor.xor_mask + row * 4, xor_rows + (31 - row) * 4, 4), 0) << "XOR row " << row;
        EXPECT_EQ(std::memcmp(cursor.and_mask + row * 4, and_rows + (31 - row) * 4, 4), 0) << "AND row " << row;
    }
}

// The four combinations of an AND bit and an XOR bit: 0 and 0 is black, 0 and 1 white, 1 and 0
// leaves the screen as it is, 1 and 1 inverts it.
enum class Pixel { black, white, screen, inverted };

// Reads both masks of a 32-pixel-wide cursor with rows top first and the leftmost pixel in the
// high bit. For x = 10 that is byte 1 of the row and bit 0x20. The coordinates are not checked, so
// both must be from 0 to 31.
Pixel pixel_at(const Win16CursorDesc &cursor, int x, int y)
{
    const int bit = 0x80 >> (x % 8);
    const bool screen = cursor.and_mask[y * 4 + x / 8] & bit;
    const bool white = cursor.xor_mask[y * 4 + x / 8] & bit;
    return screen ? (white ? Pixel::inverted : Pixel::screen) : (white ? Pixel::white : Pixel::black);
}

// Checks the shape by its extent and its pixel counts instead of bit by bit, so small changes to
// the drawing can pass while a shifted or flipped picture does not.
TEST_F(CompiledResources, CursorIsABalloonWithItsTailAtTheHotSpot)
{
    const HCURSOR handle = LoadCursor(m_instance, MAKEINTRESOURCE(30000));
    Win16CursorDesc cursor{};
    ASSERT_EQ(Win16GetCursorDesc(handle, &cursor), 1);
    EXPECT_EQ(cursor.instance, m_instance);
    EXPECT_EQ(cursor.resource_id, 30000);
    EXPECT_EQ(cursor.width, 32);
    EXPECT_EQ(cursor.height, 32);
    EXPECT_EQ(cursor.hot_x, 3);
    EXPECT_EQ(cursor.hot_y, 28);
    // The limits start outside the picture on the wrong side, so the first drawn pixel replaces
    // all four of them.
    int left = 32, right = -1, top = 32, bottom = -1, white = 0, black = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Pixel p = pixel_at(cursor, x, y);
            // The tally below has just two bins, and an inverted pixel would land among the black
            // ones.
            EXPECT_NE(p, Pixel::inverted) << x << "," << y;
            if (p == Pixel::screen)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            (p == Pixel::white ? white : black)++;
        }
    }
    // The drawing covers columns 3 to 29 and rows 4 to 28, which puts the hot spot (3, 28) at its
    // lower left corner.
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 29);
    EXPECT_EQ(top, 4);
    EXPECT_EQ(bottom, 28);
    EXPECT_EQ(pixel_at(cursor, 3, 28), Pixel::black) << "the tip of the tail is the hot spot";
    // Starts right of the tip; columns 0 to 2 are already ruled out by the left limit of 3.
    for (int x = 4; x < 32; ++x)
        EXPECT_EQ(pixel_at(cursor, x, 28), Pixel::screen) << "only the tip on the bottom row, column " << x;
    EXPECT_GT(white, 200) << "a white balloon";
    EXPECT_GT(black, 80) << "with a black outline and question mark";
    // Black inside the white: the question mark.
    int marks = 0;
    // Looks at 12 columns by 14 rows well inside the outline, so the outline's own black does not
    // count towards the mark.
    for (int y = 6; y < 20; ++y)
        for (int x = 12; x < 24; ++x)
            marks += pixel_at(cursor, x, y) == Pixel::black;
    EXPECT_GT(marks, 20);
}

// ---- Dialogs from templates ---------------------------------------------

// A dialog procedure whose answers the test chooses.
struct DialogBehaviour {
    // Returned for WM_INITDIALOG: non-zero lets the dialog manager set the focus, 0 leaves the
    // focus where it is.
    int16_t init_answer = 0;
    // Returned for WM_USER: non-zero means handled, and the stored message result then becomes the
    // result of SendMessage.
    int16_t user_answer = 0;
    LONG user_result = -1; // stored in DWL_MSGRESULT when >= 0
    // Makes the dialog destroy itself while CreateDialog is still running, which then has to
    // return 0 instead of a dead handle.
    bool destroy_on_init = false;
};
// Global because the dialog procedure is a plain function with no way to receive a test object.
DialogBehaviour g_behaviour;

// Any message not named here gets 0, not handled, which hands it to the dialog manager's default.
int16_t test_dialog_proc(uint16_t dialog, uint16_t message, uint16_t, int32_t)
{
    if (message == WM_INITDIALOG) {
        if (g_behaviour.destroy_on_init)
            DestroyWindow(dialog);
        return g_behaviour.init_answer;
    }
    if (message == WM_USER) {
        // The result must be stored before the return, since the dialog manager picks it up once
        // the procedure has answered.
        if (g_behaviour.user_result >= 0)
            SetWindowLong(dialog, DWL_MSGRESULT, g_behaviour.user_result);
        return g_behaviour.user_answer;
    }
    // This answer is itself the result, a brush value; nothing is stored in DWL_MSGRESULT for it.
    if (message == WM_CTLCOLOR)
        return 0x2345;
    return 0;
}

// Adds what a child dialog needs: a visible parent frame and a far procedure for test_dialog_proc.
class Dialogs : public Resources {
protected:
    // The frame class has to be registered before the window that uses it is created.
    void SetUp() override
    {
        Resources::SetUp();
        g_behaviour = DialogBehaviour{};
        m_proc = win16::make_proc<win16::DialogProc>(&test_dialog_proc);
        m_frame_class = std::make_unique<HostClass>(fxtest::ClassOptions("frame"));
        m_frame = CreateWindow("frame", "frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300, 0, 0, 0);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp. The window must go before its class, because a
        // class with a live window cannot be unregistered.
        DestroyWindow(m_frame);
        m_frame_class.reset();
        Win16FreeProc(m_proc);
        Resources::TearDown();
    }
    // Stores the template under id 1, the id the tests pass to CreateDialog. The bytes go in as
    // they are, so a broken template reaches the dialog code unchanged.
    static std::vector<uint8_t> table_with(const std::vector<uint8_t> &dialog)
    {
        return TableBuilder{}.add(fxtest::kTypeDialog, 1, dialog).bytes();
    }
    FARPROC m_proc = 0;
    // Held by pointer so that TearDown can unregister the class at a chosen moment, ahead of the
    // base class's TearDown.
    std::unique_ptr<HostClass> m_frame_class;
    HWND m_frame = 0;
};

// A bad handle fails the test here without stopping it, and the caller gets a zeroed record.
Win16WindowDesc describe(HWND window)
{
    Win16WindowDesc desc{};
    EXPECT_EQ(Win16GetWindowDesc(window, &desc), 1);
    return desc;
}

// Horizontal units are quarters of the base width and vertical units eighths of the base height.
// With 6 x 13, x = 13 gives 19.5 and becomes 20, y = 5 gives 8.125 and becomes 8, and x = -13
// gives -19.5 and becomes -20.
TEST_F(Dialogs, DialogUnitsBecomePixelsByTheFontsBaseUnits)
{
    const struct {
        uint32_t font_style;
        uint16_t points;
        int16_t units[4];
        int16_t pixels[4];
        const char *label;
    } cases[] = {
        // 6 x 13 base units: x * 6 / 4, y * 13 / 8, rounded.
        {DS_SETFONT, 8, {13, 5, 80, 14}, {20, 8, 120, 23}, "8-point MS Sans Serif"},
        {DS_SETFONT, 8, {106, 130, 1, 1}, {159, 211, 2, 2}, "halves round up"},
        {DS_SETFONT, 8, {-13, -5, 0, 0}, {-20, -8, 0, 0}, "and negative halves down"},
        // The system font's 8 x 16.
        {0, 0, {13, 5, 80, 14}, {26, 10, 160, 28}, "no font: the system font"},
        // 10 points: 8 x 16 (6 x 10 / 8 and 13 x 10 / 8, rounded).
        {DS_SETFONT, 10, {13, 5, 80, 14}, {26, 10, 160, 28}, "10 points"},
    };
    for (const auto &c : cases) {
        fxtest::DialogLayout layout;
        layout.style = WS_CHILD | WS_VISIBLE | c.font_style;
        layout.point_size = c.points;
        layout.x = c.units[0];
        layout.y = c.units[1];
        layout.width = c.units[2];
        layout.height = c.units[3];
        // The control gets the same units as the dialog, so one row of expected pixels checks both
        // conversions.
        layout.items.push_back(fxtest::ItemSpec(5, 0x80, "").at(c.units[0], c.units[1], c.units[2], c.units[3]));
        ResourceInstance instance(table_with(fxtest::dialog_template(layout)));
        // Declared after the instance, so it goes out of scope first and the dialog is gone before
        // its resources are.
        OwnedWindow dialog(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc));
        ASSERT_NE(dialog.get(), 0) << c.label;
        for (HWND w : {dialog.get(), GetDlgItem(dialog, 5)}) {
            const Win16WindowDesc d = describe(w);
            EXPECT_EQ(d.x, c.pixels[0]) << c.label;
            EXPECT_EQ(d.y, c.pixels[1]) << c.label;
            EXPECT_EQ(d.width, c.pixels[2] < 0 ? 0 : c.pixels[2]) << c.label;
            EXPECT_EQ(d.height, c.pixels[3] < 0 ? 0 : c.pixels[3]) << c.label;
        }
    }
}

TEST_F(Dialogs, ControlsComeFromTheTemplateAndInitDialogDecidesTheFocus)
{
    // Only item 3 can take the first focus: item 1 is no tab stop and item 2 is disabled. The
    // three extra bytes of item 3 must be skipped for item 4 to be read properly.
    fxtest::DialogLayout layout;
    layout.caption = "Caption";
    layout.items = {
        fxtest::ItemSpec(1, 0x82, "label").styled(WS_VISIBLE),
        fxtest::ItemSpec(2, 0x81, "off").styled(WS_VISIBLE | WS_TABSTOP | WS_DISABLED),
        fxtest::ItemSpec(3, 0x80, "go").styled(WS_VISIBLE | WS_TABSTOP).with_extra({9, 9, 9}),
        fxtest::ItemSpec(4, 0x83, "list"),
    };
    const struct {
        int16_t init_answer;
        bool focus_moves;
    } cases[] = {{0, false}, {1, true}};
    for (const auto &c : cases) {
        g_behaviour.init_answer = c.init_answer;
        ResourceInstance instance(table_with(fxtest::dialog_template(layout)));
        // The frame holds the focus beforehand, so leaving it alone and moving it give different
        // results.
        SetFocus(m_frame);
        // Must exist before CreateDialog, which sends WM_INITDIALOG before it returns.
        fxtest::MessageLog log;
        OwnedWindow dialog(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc));
        ASSERT_NE(dialog.get(), 0);
        const std::vector<fxtest::Message> init = log.to(dialog, WM_INITDIALOG);
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0].wParam, GetDlgItem(dialog, 3)) << "the first enabled tab stop";
        EXPECT_EQ(GetFocus(), c.focus_moves ? GetDlgItem(dialog, 3) : m_frame) << c.init_answer;
        const Win16WindowDesc d = describe(dialog);
        EXPECT_STREQ(d.class_name, "#32770") << "no class in the template: the system dialog class";
        EXPECT_STREQ(d.text, "Caption");
        EXPECT_EQ(d.parent, m_frame);
        EXPECT_NE(IsWindowVisible(dialog), 0);
        // The class codes in the layout map to these names: 0x80 button, 0x81 edit, 0x82 static
        // and 0x83 listbox.
        const struct {
            int id;
            const char *class_name;
            const char *text;
        } controls[] = {{1, "static", "label"}, {2, "edit", "off"}, {3, "button", "go"}, {4, "listbox", "list"}};
        for (const auto &control : controls) {
            const Win16WindowDesc cd = describe(GetDlgItem(dialog, static_cast<INT16>(control.id)));
            EXPECT_STREQ(cd.class_name, control.class_name) << control.id;
            EXPECT_STREQ(cd.text, control.text) << control.id;
            EXPECT_NE(cd.style & WS_CHILD, 0u) << "controls are children";
            EXPECT_EQ(cd.instance, instance.get());
        }
    }
    // A class named by string, an ordinal text, and no dialog procedure.
    layout.items = {fxtest::ItemSpec(7, 0, "").of_class("custom")};
    // The template ends with the control's text and its extra-data count. Both are cut off and
    // written anew, with the text as 0xFF followed by a 16-bit number; 42 then reads back as
    // "#42".
    std::vector<uint8_t> bytes = fxtest::dialog_template(layout);
    bytes.pop_back(); // the extra-data count
    bytes.pop_back(); // the empty text
    Bytes ordinal;
    ordinal.byte(0xFF).word(42).byte(0); // text: ordinal 42, no extra data
    bytes.insert(bytes.end(), ordinal.get().begin(), ordinal.get().end());
    ResourceInstance instance(table_with(bytes));
    // Registered for the instance that owns the template, and declared between instance and dialog
    // so that the dialog is destroyed before its control's class goes.
    HostClass custom(fxtest::ClassOptions("custom").for_instance(instance));
    OwnedWindow dialog(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, 0));
    ASSERT_NE(dialog.get(), 0);
    EXPECT_STREQ(describe(GetDlgItem(dialog, 7)).class_name, "custom");
    EXPECT_STREQ(describe(GetDlgItem(dialog, 7)).text, "#42");
}

TEST_F(Dialogs, CreateDialogFailsCleanly)
{
    fxtest::DialogLayout layout;
    // The extra bytes on the last control put that field within reach of the cuts below as well.
    layout.items = {fxtest::ItemSpec(1, 0x80, "one"), fxtest::ItemSpec(2, 0x81, "two").with_extra({1, 2})};
    const std::vector<uint8_t> good = fxtest::dialog_template(layout);
    // Every template cut short fails, and leaves nothing behind.
    for (size_t length = 0; length < good.size(); ++length) {
        // Lengths run from 0 to one byte short of the full template; the full length is the first
        // case of the table further down.
        ResourceInstance instance(table_with(std::vector<uint8_t>(good.begin(), good.begin() + length)));
        EXPECT_EQ(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc), 0) << length << " bytes";
    }
    // Applies one change to a copy of the layout and encodes the result, so the cases do not
    // affect each other.
    auto with = [&](auto change) {
        fxtest::DialogLayout s = layout;
        change(s);
        return fxtest::dialog_template(s);
    };
    const struct {
        std::vector<uint8_t> dialog;
        bool has_parent;
        bool proc_ok;
        bool created;
        const char *label;
    } cases[] = {
        {good, true, true, true, "the good template"},
        {with([](fxtest::DialogLayout &s) { s.class_name = "nosuchclass"; }), true, true, false, "an unknown class"},
        {with([](fxtest::DialogLayout &s) { s.class_name = "narrow"; }), true, true, false,
         "a class without room for the dialog manager"},
        {with([](fxtest::DialogLayout &s) { s.items[1].class_code = 0x86; }), true, true, false, "an unknown control"},
        {with([](fxtest::DialogLayout &s) { s.items[0].of_class("x"); }), true, true, false,
         "an unknown control class name"},
        {good, false, true, false, "a child dialog without parent"},
        {good, true, false, false, "a window procedure as dialog procedure"},
    };
    // One instance carries every case's template, under ids 1, 2, ...
    TableBuilder table;
    // Ids start at 1 because a table with id 0 is refused as a whole.
    for (size_t i = 0; i < std::size(cases); ++i)
        table.add(fxtest::kTypeDialog, static_cast<uint16_t>(i + 1), cases[i].dialog);
    ResourceInstance instance(table.bytes());
    // Four extra bytes are fewer than the DLGWINDOWEXTRA the dialog manager needs for its own data
    // in each dialog window.
    HostClass narrow(fxtest::ClassOptions("narrow").for_instance(instance).with_window_extra(4));
    // A valid far procedure of the wrong kind: the refusal has to come from its type, not from a
    // bad pointer.
    const FARPROC window_proc = win16::make_proc<win16::WindowProc>(&DefWindowProc);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const DWORD windows = Win16TestLiveWindows();
        const HWND dialog = CreateDialog(instance, MAKEINTRESOURCE(i + 1), c.has_parent ? m_frame : 0,
                                         c.proc_ok ? m_proc : window_proc);
        EXPECT_EQ(dialog != 0, c.created) << c.label;
        // For the refused cases the handle is 0, which DestroyWindow turns away, so one line
        // serves both outcomes.
        DestroyWindow(dialog);
        EXPECT_EQ(Win16TestLiveWindows(), windows) << c.label;
        // The template has to be released whether or not a dialog came of it.
        EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << c.label;
    }
    Win16FreeProc(window_proc);
    EXPECT_EQ(CreateDialog(instance, MAKEINTRESOURCE(99), m_frame, m_proc), 0) << "no such template";
    // Id 1 is the good template, so from here on a failure can come only from the armed fault or
    // from g_behaviour.
    Win16TestFailCreateDialog(0, 1);
    EXPECT_EQ(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc), 0) << "an injected failure";
    Win16TestFailFindResource(0, 1);
    EXPECT_EQ(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc), 0) << "the template not found";
    g_behaviour.destroy_on_init = true;
    EXPECT_EQ(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc), 0) << "destroyed by its procedure";
    // m_before was taken without the frame that SetUp creates, hence the one extra window.
    EXPECT_EQ(Win16TestLiveWindows(), m_before.windows + 1) << "the frame alone";
}

TEST_F(Dialogs, TheDialogManagerAnswersWithTheMessageResult)
{
    ResourceInstance instance(table_with(fxtest::dialog_template({})));
    OwnedWindow dialog(CreateDialog(instance, MAKEINTRESOURCE(1), m_frame, m_proc));
    ASSERT_NE(dialog.get(), 0);
    const struct {
        int16_t answer;
        LONG stored;
        LONG result;
        const char *label;
    } cases[] = {
        {1, 77, 77, "handled: the stored result"},
        {1, -1, 0, "handled without a stored result: 0, not a stale one"},
        {0, 77, 0, "not handled: the default handling"},
    };
    for (const auto &c : cases) {
        // A leftover value is planted before each send. In the second case the procedure handles
        // the message but stores nothing, and a result of 55 would mean the old value was not
        // cleared first.
        SetWindowLong(dialog, DWL_MSGRESULT, 55);
        g_behaviour.user_answer = c.answer;
        g_behaviour.user_result = c.stored;
        EXPECT_EQ(SendMessage(dialog, WM_USER, 0, 0), c.result) << c.label;
    }
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(SendMessage(dialog, WM_CTLCOLOR, dc, MAKELONG(dialog, CTLCOLOR_DLG)), 0x2345)
        << "a brush comes back as the procedure gave it";
    DeleteDC(dc);
    // The test procedure answers 0 to this message, so the 1 comes from the dialog manager.
    EXPECT_EQ(SendMessage(dialog, WM_ERASEBKGND, 0, 0), 1) << "erased by the dialog manager";
}

// ---- Cursors --------------------------------------------------------------

std::vector<uint8_t> cursor_group(uint16_t image_id, uint16_t type = 2, uint32_t bytes = 308)
{
    // Has the same layout as the plug-in's group. The defaults describe a valid cursor, and the
    // parameters let a test spoil the type, the size or the image id alone.
    return Bytes{}.word(0).word(type).word(1).word(32).word(64).word(1).word(1).dword(bytes).word(image_id).get();
}

// Gives 308 bytes whatever the arguments are: height changes the header field, not the number of
// rows written. A negative hot spot is stored as its 16-bit pattern, -1 as 0xFFFF.
std::vector<uint8_t> cursor_image(int16_t hot_x, int16_t hot_y, uint32_t height = 64)
{
    Bytes image;
    image.word(static_cast<uint16_t>(hot_x)).word(static_cast<uint16_t>(hot_y));
    image.dword(40).dword(32).dword(height).word(1).word(1).dword(0).dword(256).dword(0).dword(0).dword(0).dword(0);
    image.dword(0).dword(0x00FFFFFF);
    // Together the masks give a picture that shows its orientation: the bottom row white, the top
    // row transparent and the rows between black.
    for (int row = 0; row < 32; ++row) // XOR, bottom first: white in the bottom row only
        image.dword(row == 0 ? 0xFFFFFFFF : 0);
    for (int row = 0; row < 32; ++row) // AND: the top row (stored last) shows the screen
        image.dword(row == 31 ? 0xFFFFFFFF : 0);
    return image.get();
}

// The group has id 5 and the image id 9, so mixing the two up cannot go unnoticed.
TEST_F(Resources, CursorsComeFromTheirGroupAndImage)
{
    ResourceInstance instance(TableBuilder{}
                                  .add(fxtest::kTypeCursorGroup, 5, cursor_group(9))
                                  .add(fxtest::kTypeCursor, 9, cursor_image(4, 6))
                                  .bytes());
    const HCURSOR cursor = LoadCursor(instance, MAKEINTRESOURCE(5));
    ASSERT_NE(cursor, 0);
    EXPECT_EQ(LoadCursor(instance, "#5"), cursor) << "loaded once, shared after";
    EXPECT_EQ(Win16TestLiveCursors(), m_before.cursors + 1);
    // The cursor keeps what it needs for itself; neither the group nor the image stays loaded once
    // LoadCursor returns.
    EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << "the resources were released";
    Win16CursorDesc desc{};
    ASSERT_EQ(Win16GetCursorDesc(cursor, &desc), 1);
    EXPECT_EQ(desc.hot_x, 4);
    EXPECT_EQ(desc.hot_y, 6);
    EXPECT_EQ(desc.resource_id, 5);
    EXPECT_EQ(pixel_at(desc, 0, 0), Pixel::screen) << "top row, as stored last";
    EXPECT_EQ(pixel_at(desc, 5, 31), Pixel::white) << "bottom row, as stored first";
    EXPECT_EQ(pixel_at(desc, 5, 10), Pixel::black);

    // SetCursor returns the cursor it replaces, here none. It also returns 0 for a bad handle, so
    // GetCursor has to tell the two apart.
    EXPECT_EQ(SetCursor(cursor), 0);
    EXPECT_EQ(GetCursor(), cursor);
    EXPECT_EQ(SetCursor(0x1234), 0) << "no cursor";
    EXPECT_EQ(GetCursor(), cursor) << "unchanged by a bad handle";
    const HCURSOR arrow = LoadCursor(0, IDC_ARROW);
    ASSERT_NE(arrow, 0);
    EXPECT_EQ(SetCursor(arrow), cursor);
    ASSERT_EQ(Win16GetCursorDesc(arrow, &desc), 1);
    EXPECT_EQ(desc.instance, 0);
    EXPECT_EQ(desc.hot_x, 0);
    EXPECT_EQ(LoadCursor(0, MAKEINTRESOURCE(32513)), 0) << "the arrow is the one system cursor";
    EXPECT_EQ(LoadCursor(instance, IDC_ARROW), 0) << "not the instance's";
    Win16TestFailLoadCursor(0, 1);
    // The fault also hits a cursor that is loaded already, where the call would otherwise just
    // return the shared handle.
    EXPECT_EQ(LoadCursor(instance, MAKEINTRESOURCE(5)), 0) << "an injected failure";

    // Made current first, so that destroying the instance has to clear the current cursor as well
    // as the list of live ones.
    SetCursor(cursor);
    Win16TestDestroyResourceInstance(instance);
    EXPECT_EQ(Win16TestLiveCursors(), m_before.cursors) << "the cursors go with their instance";
    EXPECT_EQ(GetCursor(), 0) << "and so does the current cursor";
    EXPECT_EQ(Win16GetCursorDesc(cursor, &desc), 0);
}

// Each row pairs a group and an image of which one is wrong. The size row claims 300 bytes for a
// 308-byte image, and the hot spot 32 is one past the last column, 31.
TEST_F(Resources, MalformedCursorsDoNotLoad)
{
    const std::vector<uint8_t> group = cursor_group(9);
    const struct {
        std::vector<uint8_t> group;
        std::vector<uint8_t> image;
        const char *label;
    } cases[] = {
        {cursor_group(9, 1), cursor_image(0, 0), "a group of icons"},
        {cursor_group(9, 2, 300), cursor_image(0, 0), "an entry of another size"},
        {cursor_group(8), cursor_image(0, 0), "an image id that is not there"},
        {cursor_group(9), cursor_image(32, 0), "a hot spot outside the picture"},
        {cursor_group(9), cursor_image(0, -1), "a negative hot spot"},
        {cursor_group(9), cursor_image(0, 0, 32), "a header without the AND mask"},
        {std::vector<uint8_t>(group.begin(), group.begin() + 10), cursor_image(0, 0), "a group cut short"},
        {cursor_group(9), std::vector<uint8_t>(300, 0), "an image cut short"},
    };
    for (const auto &c : cases) {
        ResourceInstance instance(
            TableBuilder{}.add(fxtest::kTypeCursorGroup, 5, c.group).add(fxtest::kTypeCursor, 9, c.image).bytes());
        EXPECT_EQ(LoadCursor(instance, MAKEINTRESOURCE(5)), 0) << c.label;
        // A load that fails halfway, with the group already loaded, still has to release what it
        // took.
        EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << c.label;
    }
}

} // namespace
