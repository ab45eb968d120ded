// plugin.h: a loaded plug-in library as fxhost sees it: the module handle,
// its entry points found by name, and the unload when done.
#pragma once

#include <optional>
#include <string>

#include "result.h"
#include "win16.hpp"

namespace host {

// The entry points a host drives, by the names the plug-in exports them
// under.
struct EntryPoints {
    FARPROC query = 0;        // "_FXQUERY"
    FARPROC begin_parms = 0;  // "_FXBEGINPARMS"
    FARPROC get_parms = 0;    // "_FXGETPARMS"
    FARPROC end_parms = 0;    // "_FXENDPARMS"
    FARPROC begin_effect = 0; // "_FXBEGINEFFECT"
    FARPROC apply_effect = 0; // "_FXAPPLYEFFECT"
    FARPROC end_effect = 0;   // "_FXENDEFFECT"
    FARPROC dialog_proc = 0;  // "DLGPROC"
};

class Plugin {
public:
    // Loads the library and finds every entry point; on failure the error
    // names what went wrong (exit code 2).
    static Result<Plugin> load(const std::string &path);

    Plugin(Plugin &&other) noexcept;
    Plugin &operator=(Plugin &&) = delete;
    Plugin(const Plugin &) = delete;
    ~Plugin(); // FreeLibrary

    HINSTANCE instance() const { return m_instance; }
    const EntryPoints &entry_points() const { return m_entry_points; }

private:
    explicit Plugin(HINSTANCE instance) : m_instance(instance) {}
    HINSTANCE m_instance = 0;
    EntryPoints m_entry_points;
};

} // namespace host
