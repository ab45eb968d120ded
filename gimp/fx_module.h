// fx_module.h: an FX plug-in as the GIMP bridge offers it: loaded by the
// host library, named by its effect, and registered as the GIMP procedure
// that name gives.
#pragma once

#include <string>

#include "hostkit/plugin.h"

namespace fxgimp {

// "plug-in-fx-" and the name in lower case with spaces as dashes.
std::string procedure_name_for(const std::string &effect_name);

// Loads the plug-in at `path` for offering; the error (one line, naming the
// file) when it does not load or its description names no effect.
hostkit::Result<hostkit::Plugin> load_effect(const std::string &path);

// How long a plug-in file may take to load in the probe's child process.
inline constexpr int kProbeTimeoutMs = 10000;

// The effect's name of the plug-in at `path`, asked of it in a child
// process (hostkit::probe_plugin): an error naming the file when it is
// refused, crashes, exits, hangs or names no effect.
hostkit::Result<std::string> probe_effect(const std::string &path);

} // namespace fxgimp
