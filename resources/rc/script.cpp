// script.cpp: reading resource scripts and cursor pictures.
//
// A script is a list of resources:
//
//     dialog ID ... end        a dialog template; inside: style N,
//                              position X Y, size W H, menu NAME,
//                              class NAME, caption "TEXT", font POINTS
//                              "FACE", and controls:
//         control CLASS ID "TEXT" ... end
//                              CLASS is button, edit, static, listbox,
//                              scrollbar, combobox or a "name"; inside:
//                              position X Y, size W H, style N,
//                              data BYTE... ;
//     rcdata ID ITEM... end    raw bytes: "TEXT" (its bytes, no zero),
//                              byte N, word N, dword N;
//     cursor ID image ID "FILE"  a cursor group and its one image, drawn in
//                              a picture file.
//
// A NAME is "TEXT" ("" for none) or a number (an ordinal). Numbers are
// decimal or 0x hexadecimal, '#' starts a comment, and texts take the
// escapes \" \\ \n \t and \xHH.
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "script.h"
#include "win16_user.h"

namespace rc {
namespace {

// The encoder writes the control count as a single byte, so a 256th control would wrap the count
// to 0.
constexpr size_t kMaxControls = 255;

// The default kind is end_of_file, so a token nobody filled in means the end of the source. Words
// and quoted texts use text, numbers use number, and line is where the token begins, for error
// messages.
struct Token {
    enum class Kind { word, number, text, end_of_file } kind = Kind::end_of_file;
    std::string text;
    int64_t number = 0;
    int line = 0;
};

// Splits the source into tokens on demand, in one forward pass. m_position is the next unread byte
// and m_line its line; nothing is ever put back, so lookahead is the parser's job.
class Lexer {
public:
    Lexer(std::string file, std::string source) : m_file(std::move(file)), m_source(std::move(source)) {}

    const std::string &file() const { return m_file; }

    // The first character settles the kind: a quote starts a text, a digit or minus a number,
    // anything else a word. A word therefore cannot begin with a digit, though it may contain one.
    Token next()
    {
        skip_space_and_comments();
        Token token;
        token.line = m_line;
        // At the end the position stays put, so further calls keep returning end_of_file.
        if (m_position >= m_source.size())
            return token;
        const char c = m_source[m_position];
        if (c == '"') {
            token.kind = Token::Kind::text;
            token.text = read_text();
        } else if ((c >= '0' && c <= '9') || c == '-') {
            token.kind = Token::Kind::number;
            token.number = read_number();
        } else {
            token.kind = Token::Kind::word;
            // Takes at least one character, because spaces, quotes and '#' were dealt with before
            // this branch. That guarantees progress and means a word token is never empty.
            while (m_position < m_source.size() && !std::isspace(static_cast<unsigned char>(m_source[m_position])) &&
                   m_source[m_position] != '"' && m_source[m_position] != '#')
                token.text.push_back(m_source[m_position++]);
        }
        return token;
    }

    [[noreturn]] void fail(int line, const std::string &message) const { throw Error(m_file, line, message); }

private:
    // The one place where m_line advances. This suffices because no token can contain a newline:
    // texts reject a raw one, and words and numbers stop before it.
    void skip_space_and_comments()
    {
        while (m_position < m_source.size()) {
            const char c = m_source[m_position];
            if (c == '\n') {
                ++m_line;
                ++m_position;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_position;
            } else if (c == '#') {
                // Stops on the newline without consuming it, so that the outer loop counts the
                // line.
                while (m_position < m_source.size() && m_source[m_position] != '\n')
                    ++m_position;
            } else {
                return;
            }
        }
    }

    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // The -1 lets the caller treat a wrong character and the end of the source alike.
        return -1;
    }

    // Expects m_position on the opening quote and leaves it just past the closing one. The result
    // holds the decoded bytes, so it may include a zero from \x00; expect_text() refuses that,
    // while rcdata accepts it.
    std::string read_text()
    {
        const int line = m_line;
        std::string text;
        ++m_position; // the opening quote
        while (true) {
            // A raw line break ends the text with an error, so a forgotten quote is reported on
            // its own line instead of swallowing the lines below. A line break within a text is
            // written \n.
            if (m_position >= m_source.size() || m_source[m_position] == '\n')
                fail(line, "text without its closing quote");
            const char c = m_source[m_position++];
            if (c == '"')
                return text;
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            // A backslash as the last byte of the source yields a zero here, which matches no case
            // and ends in the unknown escape error.
            const char e = m_position < m_source.size() ? m_source[m_position++] : '\0';
            switch (e) {
            case '"': text.push_back('"'); break;
            case '\\': text.push_back('\\'); break;
            case 'n': text.push_back('\n'); break;
            case 't': text.push_back('\t'); break;
            case 'x': {
                // Both digits are examined before the position moves, each with its own bounds
                // check. For \xE9, high is 14 and low is 9, giving 14 * 16 + 9 = 233, and the
                // position then skips the two digits.
                const int high = m_position < m_source.size() ? hex_digit(m_source[m_position]) : -1;
                const int low = m_position + 1 < m_source.size() ? hex_digit(m_source[m_position + 1]) : -1;
                if (high < 0 || low < 0)
                    fail(line, "\\x needs two hexadecimal digits");
                text.push_back(static_cast<char>(high * 16 + low));
                m_position += 2;
                break;
            }
            default: fail(line, std::string("unknown escape \\") + e);
            }
        }
    }

    // Gathers the whole run of letters, digits and minus signs first and converts it afterwards,
    // so that a malformed number is reported in full rather than split into a number and a word.
    int64_t read_number()
    {
        const int line = m_line;
        const size_t start = m_position;
        while (m_position < m_source.size() &&
               (std::isalnum(static_cast<unsigned char>(m_source[m_position])) || m_source[m_position] == '-'))
            ++m_position;
        const std::string text = m_source.substr(start, m_position - start);
        size_t used = 0;
        int64_t value = 0;
        try {
            // Base 0 lets the prefix choose the base, so 0x40 reads as 64. used receives the count
            // of characters converted: for 12ab it is 2 of 4, and the comparison below rejects the
            // text. A value too large for 64 bits throws and is rejected the same way.
            value = std::stoll(text, &used, 0);
        } catch (const std::exception &) {
            used = 0;
        }
        if (used != text.size() || text.empty())
            fail(line, "'" + text + "' is not a number");
        return value;
    }

    std::string m_file;
    std::string m_source;
    size_t m_position = 0;
    int m_line = 1;
};

// A recursive descent parser with one token of lookahead: m_token is the token not yet consumed.
// The expect functions check it, copy its value and advance; the parse functions begin just after
// their keyword and consume their closing end, if they have one. The lexer is held by reference
// and must outlive the parser.
class Parser {
public:
    Parser(Lexer &lexer, std::string directory) : m_lexer(lexer), m_directory(std::move(directory)) { advance(); }

    // Resources are collected by kind, in script order within each kind. Duplicate ids pass here;
    // compile_table() rejects them.
    Script parse()
    {
        Script script;
        while (m_token.kind != Token::Kind::end_of_file) {
            const std::string keyword = expect_word("a resource (dialog, rcdata or cursor)");
            if (keyword == "dialog")
                script.dialogs.push_back(parse_dialog());
            else if (keyword == "rcdata")
                script.raw_data.push_back(parse_raw_data());
            else if (keyword == "cursor")
                script.cursors.push_back(parse_cursor());
            else
                fail("unknown resource '" + keyword + "'");
        }
        return script;
    }

private:
    void advance() { m_token = m_lexer.next(); }
    [[noreturn]] void fail(const std::string &message) const { m_lexer.fail(m_token.line, message); }

    std::string expect_word(const char *what)
    {
        if (m_token.kind != Token::Kind::word)
            fail(std::string("expected ") + what);
        // Copied before advance(), which overwrites m_token.
        std::string word = m_token.text;
        advance();
        return word;
    }

    // Both bounds are inclusive. The check is made in 64 bits, before the callers narrow the
    // value, so 65536 given as an id is an error and not 0. It also comes before advance(), so the
    // error names the number's own line.
    int64_t expect_number(int64_t low, int64_t high, const char *what)
    {
        if (m_token.kind != Token::Kind::number)
            fail(std::string("expected ") + what);
        const int64_t value = m_token.number;
        if (value < low || value > high)
            fail(std::string(what) + " out of range: " + std::to_string(value));
        advance();
        return value;
    }

    uint16_t expect_id() { return static_cast<uint16_t>(expect_number(1, 0xFFFF, "a resource or control id")); }
    int16_t expect_coordinate() { return static_cast<int16_t>(expect_number(-32768, 32767, "a coordinate")); }
    uint32_t expect_style() { return static_cast<uint32_t>(expect_number(0, 0xFFFFFFFF, "a style")); }

    std::string expect_text(const char *what)
    {
        if (m_token.kind != Token::Kind::text)
            fail(std::string("expected ") + what + " in double quotes");
        std::string text = m_token.text;
        advance();
        // These strings are written zero-terminated, so a zero inside one would end it early and
        // shift the fields that follow in the template.
        if (text.find('\0') != std::string::npos)
            fail(std::string(what) + " holds a zero byte");
        return text;
    }

    NameOrOrdinal expect_name()
    {
        NameOrOrdinal name;
        // An ordinal starts at 1 because the encoder takes ordinal 0 to mean that the name is
        // given as text.
        if (m_token.kind == Token::Kind::number)
            name.ordinal = static_cast<uint16_t>(expect_number(1, 0xFFFF, "an ordinal"));
        else
            name.text = expect_text("a name");
        return name;
    }

    // Looks without consuming, so the loops that stop at end must advance past it themselves. At
    // the end of the source it is false, and the expect_word() inside the loop then reports the
    // missing end.
    bool at_word(const char *word) const { return m_token.kind == Token::Kind::word && m_token.text == word; }

    // The class, id and text come in fixed order; the fields after them may come in any order. A
    // repeated position, size or style replaces the earlier one, whereas repeated data adds to it.
    Control parse_control()
    {
        Control control;
        // An empty kind marks a quoted class name, still to be read. It cannot be confused with a
        // real word, since word tokens are never empty.
        const std::string kind = m_token.kind == Token::Kind::text ? std::string() : expect_word("a control class");
        static const char *const kClasses[] = {"button", "edit", "static", "listbox", "scrollbar", "combobox"};
        if (kind.empty()) {
            control.class_name = expect_text("a class name");
            // In the template, the byte at this place tells a predefined class (0x80 to 0x85) from
            // a name, so a name starting with a high byte could be read as a class code.
            if (control.class_name.empty() || (control.class_name[0] & 0x80))
                fail("a class name must not be empty or begin with a byte above 0x7F");
        } else {
            for (size_t i = 0; i < std::size(kClasses); ++i)
                if (kind == kClasses[i])
                    control.class_code = static_cast<uint8_t>(0x80 + i);
            if (control.class_code == 0)
                fail("unknown control class '" + kind + "'");
        }
        // Unlike a resource id, a control id may be 0.
        control.id = static_cast<uint16_t>(expect_number(0, 0xFFFF, "a control id"));
        control.text = expect_text("the control's text");
        while (!at_word("end")) {
            const std::string field = expect_word("a control field or end");
            if (field == "position") {
                control.x = expect_coordinate();
                control.y = expect_coordinate();
            } else if (field == "size") {
                control.width = expect_coordinate();
                control.height = expect_coordinate();
            } else if (field == "style") {
                control.style = expect_style();
            } else if (field == "data") {
                // The byte list has no terminator of its own; it runs until a token that is not a
                // number, such as the next field or end.
                while (m_token.kind == Token::Kind::number)
                    control.extra.push_back(static_cast<uint8_t>(expect_number(0, 0xFF, "a byte")));
                // The encoder stores the length of the extra data in one byte.
                if (control.extra.size() > 0xFF)
                    fail("more than 255 bytes of control data");
            } else {
                fail("unknown control field '" + field + "'");
            }
        }
        advance();
        return control;
    }

    Dialog parse_dialog()
    {
        Dialog dialog;
        dialog.id = expect_id();
        while (!at_word("end")) {
            // Saved before the keyword is consumed. By the time an error is raised, m_token has
            // moved on, for a control even past its whole block, and its line would mislead.
            const int line = m_token.line;
            const std::string field = expect_word("a dialog field or end");
            if (field == "style") {
                dialog.style = expect_style();
            } else if (field == "position") {
                dialog.x = expect_coordinate();
                dialog.y = expect_coordinate();
            } else if (field == "size") {
                dialog.width = expect_coordinate();
                dialog.height = expect_coordinate();
            } else if (field == "menu") {
                dialog.menu = expect_name();
            } else if (field == "class") {
                dialog.window_class = expect_name();
            } else if (field == "caption") {
                dialog.caption = expect_text("a caption");
            } else if (field == "font") {
                dialog.has_font = true;
                dialog.point_size = static_cast<uint16_t>(expect_number(1, 0xFFFF, "a point size"));
                dialog.face = expect_text("a face name");
            } else if (field == "control") {
                dialog.controls.push_back(parse_control());
                if (dialog.controls.size() > kMaxControls)
                    m_lexer.fail(line, "more than 255 controls");
            } else {
                m_lexer.fail(line, "unknown dialog field '" + field + "'");
            }
        }
        // The encoder writes the point size and face name exactly when the style has the flag. A
        // font without the flag would be dropped silently, and the flag without a font would
        // describe one that was never given.
        if (dialog.has_font != ((dialog.style & DS_SETFONT) != 0))
            fail("a dialog has a font exactly when its style has DS_SETFONT (0x40)");
        advance();
        return dialog;
    }

    RawData parse_raw_data()
    {
        RawData data;
        data.id = expect_id();
        while (!at_word("end")) {
            if (m_token.kind == Token::Kind::text) {
                // Read directly and not through expect_text(), because raw data may contain zero
                // bytes. No terminator is added; a script that wants one writes byte 0.
                const std::string text = m_token.text;
                advance();
                data.bytes.insert(data.bytes.end(), text.begin(), text.end());
                continue;
            }
            const std::string unit = expect_word("a text, byte, word, dword or end");
            int bytes = 0;
            int64_t high = 0;
            if (unit == "byte") {
                bytes = 1;
                high = 0xFF;
            } else if (unit == "word") {
                bytes = 2;
                high = 0xFFFF;
            } else if (unit == "dword") {
                bytes = 4;
                high = 0xFFFFFFFF;
            } else {
                fail("unknown data item '" + unit + "'");
            }
            const auto value = static_cast<uint64_t>(expect_number(0, high, "a value"));
            // Least significant byte first, whatever the machine running the tool: word 0x1234
            // gives 0x34, 0x12.
            for (int i = 0; i < bytes; ++i)
                data.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        if (data.bytes.empty())
            fail("a raw data resource needs at least one byte");
        advance();
        return data;
    }

    // Has no closing end; the file name is its last token. The picture is read and checked at
    // once, so errors inside it name the picture file and not the script.
    Cursor parse_cursor()
    {
        Cursor cursor;
        cursor.group_id = expect_id();
        if (expect_word("image") != "image")
            fail("expected 'image' and the cursor image's id");
        cursor.image_id = expect_id();
        const std::string file = expect_text("the picture's file name");
        // A relative name is taken from the script's directory, not the current one, so the result
        // does not depend on where the tool is run. m_directory is empty or ends in a slash, so
        // plain joining works.
        cursor.picture = read_cursor_picture(file.empty() || file[0] == '/' ? file : m_directory + file);
        return cursor;
    }

    Lexer &m_lexer;
    std::string m_directory;
    Token m_token;
};

// Binary mode keeps the bytes as they are, including carriage returns, which the callers handle.
// An empty file gives an empty string, not an error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path, 0, "cannot be read");
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace

Script read_script(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    Lexer lexer(path, read_file(path));
    // The slash is kept: for res/fx.rc the directory is "res/", and for a bare fx.rc it is empty.
    Parser parser(lexer, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    return parser.parse();
}

// Reads the picture line by line: one hotspot line, anywhere among 32 rows given top to bottom.
// Empty lines and lines starting with ';' are skipped; '#' cannot start a comment here because it
// is a pixel.
CursorPicture read_cursor_picture(const std::string &path)
{
    std::istringstream in(read_file(path));
    CursorPicture picture;
    bool have_hot_spot = false;
    int rows = 0;
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line.rfind("hotspot", 0) == 0) {
            std::istringstream fields(line.substr(7));
            // The hot spot counts from 0, so 31 is the highest value allowed. Reading into rest
            // succeeds only if something follows the two numbers, which makes "hotspot 5 6 7" an
            // error.
            int x = -1;
            int y = -1;
            std::string rest;
            if (!(fields >> x >> y) || (fields >> rest) || x < 0 || x >= kCursorSide || y < 0 || y >= kCursorSide)
                throw Error(path, line_number, "expected 'hotspot X Y' inside the 32 x 32 picture");
            picture.hot_x = static_cast<int16_t>(x);
            picture.hot_y = static_cast<int16_t>(y);
            have_hot_spot = true;
            continue;
        }
        // Checked before the row is stored, as the index would otherwise run past the last row.
        if (rows == kCursorSide)
            throw Error(path, line_number, "more than 32 rows");
        // The exact length matters later: the mask encoder indexes 32 characters in each row
        // without checking.
        if (line.size() != kCursorSide || line.find_first_not_of("#o.~") != std::string::npos)
            throw Error(path, line_number, "a row is 32 of '#', 'o', '.' and '~'");
        picture.rows[static_cast<size_t>(rows++)] = line;
    }
    // Only too few rows can get here, as a 33rd was refused in the loop. The line reported is the
    // last one read.
    if (rows != kCursorSide)
        throw Error(path, line_number, "the picture needs 32 rows, has " + std::to_string(rows));
    if (!have_hot_spot)
        throw Error(path, line_number, "no hotspot line");
    return picture;
}

} // namespace rc
