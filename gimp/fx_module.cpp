// fx_module.cpp: the bridge's names for an FX plug-in and its loading
// through the host library.
#include "fx_module.h"

#include <cctype>

namespace fxgimp {

// Loads the plug-in and also refuses one without an effect name, so a successful result has a name
// to show and register.
hostkit::Result<hostkit::Plugin> load_effect(const std::string &path)
{
    hostkit::Result<hostkit::Plugin> plugin = hostkit::Plugin::load(path);
    if (!plugin) {
        const std::string &message = plugin.error().message;
        // A search limited to position 0 tests for a prefix, so a message that already starts with
        // the path does not get it twice.
        return hostkit::Error(message.rfind(path, 0) == 0 ? message : path + ": " + message);
    }
    if (plugin->effect_name().empty())
        return hostkit::Error(path + ": plug-in has no effect name in its module description");
    return plugin;
}

// Applies the same rules as load_effect(), but to the description string that the probe returns
// under a time limit, without making a Plugin here.
hostkit::Result<std::string> probe_effect(const std::string &path)
{
    hostkit::Result<std::string> description = hostkit::probe_plugin(path, kProbeTimeoutMs);
    if (!description) {
        const std::string &message = description.error().message;
        return hostkit::Error(message.rfind(path, 0) == 0 ? message : path + ": " + message);
    }
    const std::string effect = hostkit::Plugin::effect_name_from_description(description.value());
    if (effect.empty())
        return hostkit::Error(path + ": plug-in has no effect name in its module description");
    return effect;
}

std::string procedure_name_for(const std::string &effect_name)
{
    std::string name = "plug-in-fx-";
    // "Polar Map" gives "plug-in-fx-polar-map". The unsigned char cast is needed because
    // std::tolower is undefined for negative values, which bytes above 0x7F can be.
    for (char c : effect_name)
        name.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name;
}

} // namespace fxgimp
