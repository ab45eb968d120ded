// plugin.cpp: loading a plug-in through the platform's LoadLibrary, finding
// its entry points by name and reading its module description.
#include "hostkit/plugin.h"

#include "fxfacts.h"

namespace hostkit {

Result<Plugin> Plugin::load(const std::string &path)
{
    HINSTANCE instance = LoadLibrary(path.c_str());
    if (instance < 32)
        return Error(std::string("cannot load plug-in: ") + Win16LoadError());
    Plugin plugin(instance, path);
    // The effect's entry points, by the names of the interface's export table.
    struct Wanted {
        unsigned ordinal;
        FARPROC EntryPoints::*slot;
    };
    static constexpr Wanted kWanted[] = {
        {FXORD_FXQUERY, &EntryPoints::query},
        {FXORD_FXBEGINPARMS, &EntryPoints::begin_parms},
        {FXORD_FXGETPARMS, &EntryPoints::get_parms},
        {FXORD_FXENDPARMS, &EntryPoints::end_parms},
        {FXORD_FXBEGINEFFECT, &EntryPoints::begin_effect},
        {FXORD_FXAPPLYEFFECT, &EntryPoints::apply_effect},
        {FXORD_FXENDEFFECT, &EntryPoints::end_effect},
        {FXORD_DLGPROC, &EntryPoints::dialog_proc},
    };
    for (const Wanted &wanted : kWanted) {
        const char *name = fx_export_name(wanted.ordinal);
        FARPROC proc = GetProcAddress(instance, name);
        if (proc == 0)
            return Error(path + ": plug-in lacks the export " + name);
        plugin.m_entry_points.*wanted.slot = proc;
    }
    const char *description = Win16ModuleDescription(instance);
    plugin.m_description = description != nullptr ? description : "";
    return plugin;
}

Plugin::Plugin(Plugin &&other) noexcept
    : m_instance(other.m_instance), m_entry_points(other.m_entry_points), m_path(std::move(other.m_path)),
      m_description(std::move(other.m_description))
{
    other.m_instance = 0;
}

Plugin::~Plugin()
{
    if (m_instance != 0)
        FreeLibrary(m_instance);
}

std::string Plugin::effect_name_from_description(const std::string &description)
{
    const size_t colon = description.find(": ");
    return colon == std::string::npos ? description : description.substr(colon + 2);
}

std::string Plugin::description_file() const
{
    const size_t colon = m_description.find(": ");
    return colon == std::string::npos ? std::string() : m_description.substr(0, colon);
}

} // namespace hostkit
