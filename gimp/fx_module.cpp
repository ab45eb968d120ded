// fx_module.cpp: finding FX plug-in files and loading them through the
// platform, the way fxhost does: LoadLibrary, entry points by name,
// FreeLibrary at the end.
#include "fx_module.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <set>
#include <unistd.h>

namespace fxgimp {

std::unique_ptr<FxModule> FxModule::load(const std::string &path, std::string &error)
{
    // The same loader as fxhost's: LoadLibrary, every entry point by name.
    host::Result<host::Plugin> plugin = host::Plugin::load(path);
    if (!plugin) {
        const std::string &message = plugin.error().message;
        error = message.rfind(path, 0) == 0 ? message : path + ": " + message;
        return nullptr;
    }
    std::unique_ptr<FxModule> module(new FxModule);
    module->m_plugin.emplace(std::move(plugin).value());
    module->m_path = path;
    const char *description = Win16ModuleDescription(module->instance());
    module->m_effect_name = effect_name_from_description(description != nullptr ? description : "");
    if (module->m_effect_name.empty()) {
        error = path + ": plug-in has no effect name in its module description";
        return nullptr;
    }
    return module;
}

std::string procedure_name_for(const std::string &effect_name)
{
    std::string name = "plug-in-fx-";
    for (char c : effect_name)
        name.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name;
}

std::string effect_name_from_description(const std::string &description)
{
    const size_t colon = description.find(": ");
    return colon == std::string::npos ? description : description.substr(colon + 2);
}

namespace {

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The file libwin16 was loaded from: beside the bridge, but no plug-in.
std::string platform_library()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&LoadLibrary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return real_path(info.dli_fname);
}

std::vector<std::string> shared_libraries_in(const std::string &dir)
{
    std::vector<std::string> files;
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return files;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            files.push_back(dir + "/" + name);
    }
    ::closedir(listing);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<std::string> plugin_candidates(const std::string &bridge_dir, const std::string &search_path)
{
    std::vector<std::string> folders{bridge_dir};
    size_t start = 0;
    while (start <= search_path.size()) {
        const size_t colon = search_path.find(':', start);
        const std::string folder =
            search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty())
            folders.push_back(folder);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    const std::string platform = platform_library();
    std::set<std::string> seen;
    std::vector<std::string> candidates;
    for (const std::string &folder : folders)
        for (const std::string &file : shared_libraries_in(folder)) {
            const std::string resolved = real_path(file);
            if (resolved.empty() || resolved == platform || !seen.insert(resolved).second)
                continue;
            candidates.push_back(file);
        }
    return candidates;
}

std::string executable_dir()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    self[n] = '\0';
    std::string path(self);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace fxgimp
