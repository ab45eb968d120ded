// plugin.h: finding plug-in files and loading them. One search order serves
// every front end; a loaded plug-in is its module handle, its entry points
// found by name and its effect's name, unloaded when the object goes.
//
// A plug-in argument holding a '/' is a path and is loaded as it is. Any
// other argument is an effect's file name, with or without the ".so"
// extension ("pol2rect" or "pol2rect.so"), looked for in these folders in
// turn:
//
//   1. the folder of the running program (a build tree keeps both in bin/);
//   2. the plug-in folder of an installed tree, relative to the program
//      (bin/fxhost finds lib/fx/NAME.so);
//   3. each folder of the FX_PLUGIN_PATH environment variable, separated by
//      ':' (empty entries are skipped: nothing is loaded from the current
//      folder unless asked for with "./").
//
// The first folder holding a file of that name wins.
//
//     Result<std::string> path = hostkit::find_plugin("rect2pol");
//     Result<hostkit::Plugin> plugin = hostkit::Plugin::load(path.value());
//     plugin->effect_name(); // "Rectangular To Polar"
#pragma once

#include <string>
#include <vector>

#include "hostkit/result.h"
#include "win16.hpp"

namespace hostkit {

// The effect a front end applies when no plug-in is named.
inline constexpr const char kDefaultPlugin[] = "pol2rect";
// The variable naming more plug-in folders.
inline constexpr const char kPluginPathVariable[] = "FX_PLUGIN_PATH";

// The entry points a host drives, found by the names the interface's export
// table (fxfacts.h) gives them.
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
    const std::string &path() const { return m_path; }
    // The module's description ("FX: Polar To Rectangular"), "" when it has none.
    const std::string &description() const { return m_description; }
    // The effect's name: the description after its first ": ", or all of it.
    std::string effect_name() const { return effect_name_from_description(m_description); }
    // The file part of the description, before its first ": " ("" when none).
    std::string description_file() const;

    static std::string effect_name_from_description(const std::string &description);

private:
    Plugin(HINSTANCE instance, std::string path) : m_instance(instance), m_path(std::move(path)) {}
    HINSTANCE m_instance = 0;
    EntryPoints m_entry_points;
    std::string m_path;
    std::string m_description;
};

// Checks a file before it is loaded: a regular file (a FIFO or a device is
// refused without waiting on it), an ELF shared object of this machine's
// class, byte order and architecture, every segment the loader maps inside
// the file (a truncated library would fault the process when touched).
// Plugin::load runs it first; the error (exit code 2) names the file.
Result<void> check_plugin_file(const std::string &path);

// Loads the plug-in in a child process and returns its module description
// ("FILE: Effect Name"), or an error when the child crashed, exited, did
// not answer within `timeout_ms` (it is killed) or refused the file. A front
// end that must not be taken down by a bad file (the GIMP bridge at query
// time) probes each candidate and loads only those that answered.
Result<std::string> probe_plugin(const std::string &path, int timeout_ms);

// A front end that is a library loaded into another program (a language
// binding) names the folder it was loaded from; that folder then takes the
// running program's place in the search (its own, then ../lib/fx from it).
// Call it before any search; "" goes back to the running program's.
void set_own_folder(const std::string &folder);

// The folders searched for plug-ins, in order, without duplicates: the
// running program's folder (or the one set_own_folder named), the installed plug-in folder relative to it,
// then FX_PLUGIN_PATH's.
std::vector<std::string> plugin_folders();

// Returns the path to load for `argument`, or a usage error whose line
// names every folder looked in.
Result<std::string> find_plugin(const std::string &argument);

// Every plug-in file to offer, in search order: the shared libraries (*.so)
// of each folder, sorted by name within it; the platform library itself is
// left out, and a file reached twice is listed once.
std::vector<std::string> plugin_candidates();
// The same over the given folders.
std::vector<std::string> plugin_candidates(const std::vector<std::string> &folders);

} // namespace hostkit
