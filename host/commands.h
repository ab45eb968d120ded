// commands.h: fxhost's commands and exit codes.
#pragma once

#include <string>

namespace host {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1; // the effect failed or paging failed
inline constexpr int kExitUsage = 2;   // bad usage, input, rectangle or output
inline constexpr int kExitInterrupted = 130;

int run_info(const std::string &plugin_path);
// `fxhost dialog PLUGIN [--png FILE [--press]]`: opens, shows, presses and
// closes the dialog; with a PNG path also draws it there, with the
// information box the press opened when `with_box`.
struct DialogPictureRequest {
    std::string png_path; // "" = no picture
    bool with_box = false;
};
int run_dialog(const std::string &plugin_path, const DialogPictureRequest &picture);
// `fxhost apply`; argv holds the arguments after the command word.
int run_apply(int argc, char **argv);

} // namespace host
