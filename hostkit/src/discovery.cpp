// discovery.cpp: the plug-in search shared by every front end (plugin.h).
// The folders are found from the running program's own location, so a build
// tree, an installed tree and a tree moved elsewhere each find their own
// plug-ins.
#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "hostkit/plugin.h"

namespace hostkit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".so";

// The folder a library front end named (set_own_folder), or empty.
std::string &own_folder()
{
    static std::string folder;
    return folder;
}

// The folder of the running executable, symbolic links resolved; empty if
// the system cannot say. A library front end's own folder stands in for it.
fs::path executable_folder()
{
    if (!own_folder().empty())
        return fs::path(own_folder());
    std::error_code code;
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    return code ? fs::path() : self.parent_path();
}

struct SearchFolders {
    std::vector<fs::path> folders;
    size_t own = 0; // how many of them the program's place gave
};

// Folders searched for a plug-in, in order, without duplicates.
SearchFolders search_folders(const fs::path &executable_dir, const char *search_path)
{
    SearchFolders search;
    std::vector<fs::path> &folders = search.folders;
    auto add = [&folders](fs::path folder) {
        folder = folder.lexically_normal();
        if (folder.has_relative_path() && !folder.has_filename())
            folder = folder.parent_path(); // "a/b/" reads as "a/b"
        for (const fs::path &known : folders)
            if (known == folder)
                return;
        folders.push_back(std::move(folder));
    };
    if (!executable_dir.empty()) {
        add(executable_dir);
        add(executable_dir / FXHOST_PLUGIN_DIR); // set by the build: "../lib/fx" for bin/ and lib/fx/
    }
    search.own = folders.size();
    if (search_path != nullptr) {
        std::string_view rest = search_path;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty())
                add(fs::path(entry));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return search;
}

std::string joined(const std::vector<fs::path> &folders, size_t begin, size_t end)
{
    std::string text;
    for (size_t i = begin; i < end; ++i)
        text += (i == begin ? "" : ", ") + folders[i].string();
    return text;
}

std::string real_path(const fs::path &path)
{
    std::error_code code;
    const fs::path resolved = fs::canonical(path, code);
    return code ? std::string() : resolved.string();
}

// The file libwin16 was loaded from: found beside the plug-ins, but no plug-in.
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
    std::error_code code;
    for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (name.size() > kExtension.size() && name.ends_with(kExtension))
            files.push_back(dir + "/" + name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

void set_own_folder(const std::string &folder) { own_folder() = folder; }

std::vector<std::string> plugin_folders()
{
    std::vector<std::string> folders;
    for (const fs::path &folder : search_folders(executable_folder(), std::getenv(kPluginPathVariable)).folders)
        folders.push_back(folder.string());
    return folders;
}

Result<std::string> find_plugin(const std::string &argument)
{
    if (argument.find('/') != std::string::npos)
        return argument;

    std::string file_name = argument;
    if (!file_name.ends_with(kExtension))
        file_name += kExtension;
    const char *search_path = std::getenv(kPluginPathVariable);
    const SearchFolders search = search_folders(executable_folder(), search_path);
    const std::vector<fs::path> &folders = search.folders;
    for (const fs::path &folder : folders) {
        std::error_code code;
        const fs::path candidate = folder / file_name;
        if (fs::is_regular_file(candidate, code))
            return candidate.string();
    }

    // The program's own two folders, then those of the variable.
    const size_t own = search.own;
    std::string error = "cannot find the plug-in " + file_name + ": looked in " + joined(folders, 0, own);
    if (folders.size() > own)
        error +=
            std::string(own > 0 ? ", then " : "") + kPluginPathVariable + "'s " + joined(folders, own, folders.size());
    else
        error += std::string(own > 0 ? "; " : "no folder: ") + kPluginPathVariable +
                 (search_path == nullptr ? " is not set" : " names no other folder");
    std::error_code code;
    if (fs::is_regular_file(file_name, code))
        error += "; ./" + file_name + " loads the one in the current folder";
    return Error(std::move(error), kExitUsage);
}

std::vector<std::string> plugin_candidates() { return plugin_candidates(plugin_folders()); }

std::vector<std::string> plugin_candidates(const std::vector<std::string> &folders)
{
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

} // namespace hostkit
