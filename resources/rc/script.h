// script.h: fxrc, the resource compiler run at build time: the resources a
// script describes, the reading of the script and of cursor pictures, and
// their encoding into the Windows 3.1 resource formats and the module's
// resource table.
//
//     rc::Script script = rc::read_script("pol2rect.rc");
//     std::vector<uint8_t> table = rc::compile_table(script);
//
// Mistakes in a script or picture are reported as rc::Error with the file
// and line.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

class Error : public std::runtime_error {
public:
    Error(const std::string &file, int line, const std::string &message)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + message)
    {}
};

// A name in a dialog template: none (empty text), a text, or an ordinal.
struct NameOrOrdinal {
    std::string text;
    uint16_t ordinal = 0; // nonzero for an ordinal
};

struct Control {
    uint8_t class_code = 0; // 0x80 button .. 0x85 combo box, or 0 for class_name
    std::string class_name;
    uint16_t id = 0;
    std::string text;
    int16_t x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0;
    std::vector<uint8_t> extra;
};

struct Dialog {
    uint16_t id = 0;
    uint32_t style = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
    NameOrOrdinal menu;
    NameOrOrdinal window_class;
    std::string caption;
    bool has_font = false;
    uint16_t point_size = 0;
    std::string face;
    std::vector<Control> controls;
};

struct RawData {
    uint16_t id = 0;
    std::vector<uint8_t> bytes;
};

inline constexpr int kCursorSide = 32;

// A 32 x 32 picture: '#' black, 'o' white, '.' transparent, '~' inverted.
struct CursorPicture {
    int16_t hot_x = 0, hot_y = 0;
    std::array<std::string, kCursorSide> rows; // top first
};

struct Cursor {
    uint16_t group_id = 0;
    uint16_t image_id = 0;
    CursorPicture picture;
};

// The resources of a script, each kind in the order of the script.
struct Script {
    std::vector<Dialog> dialogs;
    std::vector<RawData> raw_data;
    std::vector<Cursor> cursors;
};

// Reads a script and the pictures it names (paths relative to the script).
Script read_script(const std::string &path);
CursorPicture read_cursor_picture(const std::string &path);

// The Windows 3.1 formats.
std::vector<uint8_t> encode_dialog(const Dialog &dialog);
std::vector<uint8_t> encode_cursor_group(const Cursor &cursor);
std::vector<uint8_t> encode_cursor_image(const CursorPicture &picture);
// The resource table of the whole script, in the format the platform
// registers.
std::vector<uint8_t> compile_table(const Script &script);

} // namespace rc
