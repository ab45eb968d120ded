// commands.h: fxhost's commands. Exit codes and errors: result.h.
#pragma once

#include <string>

#include "result.h"

namespace host {

int run_info(const std::string &plugin_path);
// `fxhost dialog PLUGIN`: opens, shows, presses and closes the dialog.
int run_dialog(const std::string &plugin_path);
// `fxhost apply`; argv holds the arguments after the command word.
int run_apply(int argc, char **argv);

} // namespace host
