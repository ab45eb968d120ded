// plugin_path.h: where fxhost finds the plug-in named on its command line.
//
// An argument holding a '/' is a path and is loaded as it is. Any other
// argument is an effect's file name, with or without the ".so" extension
// ("pol2rect" or "pol2rect.so"), looked for in these folders in turn:
//
//   1. the folder of the fxhost executable (a build tree keeps both in bin/);
//   2. the plug-in folder of an installed tree, relative to the executable
//      (bin/fxhost finds lib/fx/NAME.so);
//   3. each folder of the FX_PLUGIN_PATH environment variable, separated by
//      ':' (empty entries are skipped: nothing is loaded from the current
//      folder unless asked for with "./").
//
// The first folder holding a file of that name wins.
#pragma once

#include <string>

#include "result.h"

namespace host {

// The effect fxhost applies when no plug-in is named.
inline constexpr const char kDefaultPlugin[] = "pol2rect";

// Returns the path to load for `argument`, or a usage error whose line
// (without the "fxhost: " prefix) names every folder looked in.
Result<std::string> find_plugin(const std::string &argument);

} // namespace host
