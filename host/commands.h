// commands.h: fxhost's commands. Exit codes and errors: result.h.
#pragma once

#include <string>

#include "result.h"

namespace host {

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
// `fxhost map`; argv holds the arguments after the command word.
int run_map(int argc, char **argv);

} // namespace host
