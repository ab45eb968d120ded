// formats.cpp: the Windows 3.1 resource formats fxrc writes (the dialog
// template, the cursor group and the cursor image) and the resource table
// that holds them.
//
// Dialog template: style DWORD, control count BYTE, x, y, cx, cy WORDs, then
// the menu name, class name and caption as zero-terminated strings (0xFF and
// a WORD for an ordinal), then for DS_SETFONT the point size WORD and the
// face name; then each control: x, y, cx, cy, id WORDs, style DWORD, its
// class (one byte 0x80..0x85 for a predefined class, else a string), its
// text, and a BYTE count of extra data followed by the data.
//
// Cursor group: reserved 0, type 2, count WORDs, then per image: width,
// height (twice the rows: the two masks), planes, bit count WORDs, bytes in
// the image DWORD and image id WORD. Cursor image: hot spot x, y WORDs, a
// 40-byte bitmap header, the colours black then white, and the XOR and AND
// masks, 4 bytes a row, bottom row first.
#include "script.h"
#include "win16_user.h"

namespace rc {
namespace {

constexpr uint16_t kTypeCursor = 1;
constexpr uint16_t kTypeDialog = 5;
constexpr uint16_t kTypeRawData = 10;
constexpr uint16_t kTypeCursorGroup = 12;

constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr uint32_t kRowBytes = kCursorSide / 8;
constexpr uint32_t kMaskBytes = kRowBytes * kCursorSide;
constexpr uint32_t kImageBytes = 4 + kBitmapHeaderBytes + 8 + 2 * kMaskBytes;
static_assert(kImageBytes == 308);

class Bytes {
public:
    void byte(uint8_t v) { m_bytes.push_back(v); }
    void word(uint16_t v)
    {
        byte(static_cast<uint8_t>(v));
        byte(static_cast<uint8_t>(v >> 8));
    }
    void dword(uint32_t v)
    {
        word(static_cast<uint16_t>(v));
        word(static_cast<uint16_t>(v >> 16));
    }
    void string(const std::string &text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        byte(0);
    }
    void name(const NameOrOrdinal &name)
    {
        if (name.ordinal != 0) {
            byte(0xFF);
            word(name.ordinal);
        } else {
            string(name.text);
        }
    }
    void append(const std::vector<uint8_t> &more) { m_bytes.insert(m_bytes.end(), more.begin(), more.end()); }
    std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// The mask bits of a pixel: AND 1 lets the screen through, XOR 1 whitens
// (over black) or inverts (over the screen).
bool and_bit(char pixel) { return pixel == '.' || pixel == '~'; }
bool xor_bit(char pixel) { return pixel == 'o' || pixel == '~'; }

void mask(Bytes &out, const CursorPicture &picture, bool (*bit)(char))
{
    for (int row = kCursorSide - 1; row >= 0; --row) { // bottom row first
        const std::string &line = picture.rows[static_cast<size_t>(row)];
        for (uint32_t group = 0; group < kRowBytes; ++group) {
            uint8_t value = 0;
            for (int i = 0; i < 8; ++i)
                if (bit(line[group * 8 + static_cast<uint32_t>(i)]))
                    value = static_cast<uint8_t>(value | (0x80 >> i));
            out.byte(value);
        }
    }
}

struct Entry {
    uint16_t type;
    uint16_t id;
    std::vector<uint8_t> data;
};

} // namespace

std::vector<uint8_t> encode_dialog(const Dialog &dialog)
{
    Bytes out;
    out.dword(dialog.style);
    out.byte(static_cast<uint8_t>(dialog.controls.size()));
    out.word(static_cast<uint16_t>(dialog.x));
    out.word(static_cast<uint16_t>(dialog.y));
    out.word(static_cast<uint16_t>(dialog.width));
    out.word(static_cast<uint16_t>(dialog.height));
    out.name(dialog.menu);
    out.name(dialog.window_class);
    out.string(dialog.caption);
    if (dialog.style & DS_SETFONT) {
        out.word(dialog.point_size);
        out.string(dialog.face);
    }
    for (const Control &control : dialog.controls) {
        out.word(static_cast<uint16_t>(control.x));
        out.word(static_cast<uint16_t>(control.y));
        out.word(static_cast<uint16_t>(control.width));
        out.word(static_cast<uint16_t>(control.height));
        out.word(control.id);
        out.dword(control.style);
        if (control.class_code != 0)
            out.byte(control.class_code);
        else
            out.string(control.class_name);
        out.string(control.text);
        out.byte(static_cast<uint8_t>(control.extra.size()));
        out.append(control.extra);
    }
    return out.take();
}

std::vector<uint8_t> encode_cursor_group(const Cursor &cursor)
{
    Bytes out;
    out.word(0); // reserved
    out.word(2); // a cursor directory
    out.word(1); // one image
    out.word(kCursorSide);
    out.word(2 * kCursorSide); // the XOR and AND masks
    out.word(1);               // planes
    out.word(1);               // bits per pixel
    out.dword(kImageBytes);
    out.word(cursor.image_id);
    return out.take();
}

std::vector<uint8_t> encode_cursor_image(const CursorPicture &picture)
{
    Bytes out;
    out.word(static_cast<uint16_t>(picture.hot_x));
    out.word(static_cast<uint16_t>(picture.hot_y));
    out.dword(kBitmapHeaderBytes);
    out.dword(kCursorSide);     // width
    out.dword(2 * kCursorSide); // height: both masks
    out.word(1);                // planes
    out.word(1);                // bits per pixel
    out.dword(0);               // no compression
    out.dword(2 * kMaskBytes);  // image bytes
    out.dword(0);               // pixels per metre across
    out.dword(0);               // and down
    out.dword(0);               // colours used: all
    out.dword(0);               // colours important: all
    out.dword(0x00000000);      // black
    out.dword(0x00FFFFFF);      // white
    mask(out, picture, xor_bit);
    mask(out, picture, and_bit);
    std::vector<uint8_t> bytes = out.take();
    if (bytes.size() != kImageBytes)
        throw std::logic_error("cursor image of the wrong size");
    return bytes;
}

std::vector<uint8_t> compile_table(const Script &script)
{
    std::vector<Entry> entries;
    for (const Dialog &dialog : script.dialogs)
        entries.push_back({kTypeDialog, dialog.id, encode_dialog(dialog)});
    for (const RawData &data : script.raw_data)
        entries.push_back({kTypeRawData, data.id, data.bytes});
    for (const Cursor &cursor : script.cursors) {
        entries.push_back({kTypeCursorGroup, cursor.group_id, encode_cursor_group(cursor)});
        entries.push_back({kTypeCursor, cursor.image_id, encode_cursor_image(cursor.picture)});
    }
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (entries[i].type == entries[j].type && entries[i].id == entries[j].id)
                throw Error("script", 0,
                            "resource " + std::to_string(entries[i].id) + " of type " +
                                std::to_string(entries[i].type) + " is given twice");
    if (entries.size() > 0xFFFF)
        throw Error("script", 0, "too many resources");

    Bytes out;
    for (char c : std::string(WIN16_RESTABLE_MAGIC))
        out.byte(static_cast<uint8_t>(c));
    out.word(WIN16_RESTABLE_VERSION);
    out.word(static_cast<uint16_t>(entries.size()));
    uint32_t offset = WIN16_RESTABLE_HEADER_SIZE + static_cast<uint32_t>(entries.size()) * WIN16_RESTABLE_ENTRY_SIZE;
    for (const Entry &entry : entries) {
        out.word(entry.type);
        out.word(entry.id);
        out.dword(offset);
        out.dword(static_cast<uint32_t>(entry.data.size()));
        offset += static_cast<uint32_t>(entry.data.size());
    }
    for (const Entry &entry : entries)
        out.append(entry.data);
    return out.take();
}

} // namespace rc
