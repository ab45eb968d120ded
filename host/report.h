// report.h: how fxhost speaks on stderr: every message is one line starting
// with "fxhost: ", and bytes that came from a file or the command line are
// shown escaped, so an input cannot send control sequences to the terminal.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace host {

// The text with control characters, DEL, C1 controls and bytes that are not
// UTF-8 shown as \xNN, and a backslash as "\\"; printable text unchanged.
std::string escaped(std::string_view text);

// Prints "fxhost: MESSAGE" (escaped); returns the error's exit code.
int report(const Error &error);

// Prints "fxhost: note: TEXT" (escaped): what fxhost chose to do on its own.
void note(const std::string &text);

// From here on notes are not printed: a stream worker's would repeat those
// fxhost printed for the stream.
void quiet_notes();

} // namespace host
