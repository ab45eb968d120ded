// report.cpp: fxhost's one-line messages, escaped.
#include "report.h"

#include <cstdio>

namespace host {
namespace {

// Length of the UTF-8 sequence that starts `text` at `at`, 0 if it is not
// one (overlong, surrogate, beyond U+10FFFF, cut short) or encodes a C1
// control character.
size_t utf8_length(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t code = 0;
    // The lead byte's range gives the length and the first bits. C0 and C1 could only start
    // overlong forms, and F5 and above would pass U+10FFFF, so they fall through to 0, as does a
    // stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Indexed by length, this is the smallest code that needs that many bytes: E0 80 80 decodes to
    // 0, below 0x800, and is refused.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F)
        return 0;
    return length;
}

} // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // Doubling the backslash keeps a literal "\x1B" in the text distinct from an escaped
            // ESC byte.
            out += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = c >= 0x80 ? utf8_length(text, i) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char hex[8];
            // One byte is consumed, so scanning resumes right after it: C3 41 becomes "\xC3A". A
            // newline becomes "\x0A", which keeps the message on one line.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
        }
    }
    return out;
}

int report(const Error &error)
{
    std::fprintf(stderr, "fxhost: %s\n", escaped(error.message).c_str());
    return error.exit_code;
}

namespace {

bool g_notes_quiet = false;

} // namespace

void note(const std::string &text)
{
    if (!g_notes_quiet)
        std::fprintf(stderr, "fxhost: note: %s\n", escaped(text).c_str());
}

void quiet_notes() { g_notes_quiet = true; }

} // namespace host
