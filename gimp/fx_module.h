// fx_module.h: an FX plug-in library as the GIMP bridge sees it: found on
// disk, loaded through the platform's LoadLibrary, its entry points found by
// name, its effect named by the module's description, and unloaded with
// FreeLibrary when the object goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin.h"
#include "win16.hpp"

namespace fxgimp {

// "plug-in-fx-" and the name in lower case with spaces as dashes.
std::string procedure_name_for(const std::string &effect_name);

// The entry points the bridge drives: fxhost's, found by the same loader.
using EntryPoints = host::EntryPoints;

class FxModule {
public:
    // Loads the library at `path` and finds its entry points and effect
    // name; null with `error` set (one line naming the file) on failure.
    static std::unique_ptr<FxModule> load(const std::string &path, std::string &error);
    ~FxModule() = default; // the plug-in's FreeLibrary
    FxModule(const FxModule &) = delete;
    FxModule &operator=(const FxModule &) = delete;

    // The loaded library as fxhost's loader holds it.
    const host::Plugin &plugin() const { return *m_plugin; }
    HINSTANCE instance() const { return m_plugin->instance(); }
    const EntryPoints &entry_points() const { return m_plugin->entry_points(); }
    const std::string &path() const { return m_path; }
    // The effect's name from the module's description ("Polar To Rectangular").
    const std::string &effect_name() const { return m_effect_name; }
    // The GIMP procedure that runs it ("plug-in-fx-polar-to-rectangular").
    std::string procedure_name() const { return procedure_name_for(m_effect_name); }

private:
    FxModule() = default;
    std::optional<host::Plugin> m_plugin;
    std::string m_path;
    std::string m_effect_name;
};

// The effect's name in a module description "FILE: Effect Name": the text
// after the first ": ", or the whole description when it has none.
std::string effect_name_from_description(const std::string &description);

// The plug-in files to offer, in order: the shared libraries (*.so) in
// `bridge_dir`, then in each folder of `search_path` (colon-separated, empty
// entries ignored), each folder's files sorted by name. The platform
// library itself is left out. A file reached twice is listed once.
std::vector<std::string> plugin_candidates(const std::string &bridge_dir, const std::string &search_path);

// The folder of the running executable.
std::string executable_dir();

} // namespace fxgimp
