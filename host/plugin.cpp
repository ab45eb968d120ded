// plugin.cpp: loading a plug-in through the platform's LoadLibrary and
// finding its entry points by name.
#include "plugin.h"

namespace host {

Result<Plugin> Plugin::load(const std::string &path)
{
    HINSTANCE instance = LoadLibrary(path.c_str());
    // LoadLibrary reports failure with a value below 32, an error code and not a handle, so this
    // return has nothing to free.
    if (instance < 32)
        return Error(std::string("cannot load plug-in: ") + Win16LoadError());
    // From here the object owns the handle: the early return for a missing export runs its
    // destructor, which unloads the library.
    Plugin plugin(instance);
    struct Wanted {
        const char *name;
        FARPROC EntryPoints::*slot;
    };
    static constexpr Wanted kWanted[] = {
        {"_FXQUERY", &EntryPoints::query},
        {"_FXBEGINPARMS", &EntryPoints::begin_parms},
        {"_FXGETPARMS", &EntryPoints::get_parms},
        {"_FXENDPARMS", &EntryPoints::end_parms},
        {"_FXBEGINEFFECT", &EntryPoints::begin_effect},
        {"_FXAPPLYEFFECT", &EntryPoints::apply_effect},
        {"_FXENDEFFECT", &EntryPoints::end_effect},
        {"DLGPROC", &EntryPoints::dialog_proc},
    };
    for (const Wanted &wanted : kWanted) {
        FARPROC proc = GetProcAddress(instance, wanted.name);
        if (proc == 0)
            return Error(path + ": plug-in lacks the export " + wanted.name);
        // The pointer to member picks the field that belongs to the name, so a new entry point
        // needs a field and a table row.
        plugin.m_entry_points.*wanted.slot = proc;
    }
    return plugin;
}

Plugin::Plugin(Plugin &&other) noexcept : m_instance(other.m_instance), m_entry_points(other.m_entry_points)
{
    // Without this both destructors would free the same library.
    other.m_instance = 0;
}

Plugin::~Plugin()
{
    if (m_instance != 0)
        FreeLibrary(m_instance);
}

} // namespace host
