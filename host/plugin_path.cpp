// plugin_path.cpp: the plug-in search of fxhost (see plugin_path.h). The
// folders are found from the executable's own location, so a build tree, an
// installed tree and a tree moved elsewhere each find their own plug-ins.
#include "plugin_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".so";
constexpr const char kSearchVariable[] = "FX_PLUGIN_PATH";

// The folder of the running executable, symbolic links resolved; empty if
// the system cannot say.
fs::path executable_folder()
{
    std::error_code code;
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    return code ? fs::path() : self.parent_path();
}

// Folders searched for a plug-in name, in order, without duplicates.
std::vector<fs::path> search_folders(const fs::path &executable_dir, const char *search_path)
{
    std::vector<fs::path> folders;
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
    return folders;
}

std::string joined(const std::vector<fs::path> &folders, size_t begin, size_t end)
{
    std::string text;
    for (size_t i = begin; i < end; ++i)
        text += (i == begin ? "" : ", ") + folders[i].string();
    return text;
}

} // namespace

Result<std::string> find_plugin(const std::string &argument)
{
    if (argument.find('/') != std::string::npos)
        return argument;

    std::string file_name = argument;
    if (!file_name.ends_with(kExtension))
        file_name += kExtension;
    const fs::path executable_dir = executable_folder();
    const char *search_path = std::getenv(kSearchVariable);
    const std::vector<fs::path> folders = search_folders(executable_dir, search_path);
    for (const fs::path &folder : folders) {
        std::error_code code;
        const fs::path candidate = folder / file_name;
        if (fs::is_regular_file(candidate, code))
            return candidate.string();
    }

    // The executable's own two folders, then those of the variable.
    const size_t own = executable_dir.empty() ? 0 : std::min<size_t>(folders.size(), 2);
    std::string error = "cannot find the plug-in " + file_name + ": looked in " + joined(folders, 0, own);
    if (folders.size() > own)
        error += std::string(own > 0 ? ", then " : "") + kSearchVariable + "'s " + joined(folders, own, folders.size());
    else
        error += std::string(own > 0 ? "; " : "no folder: ") + kSearchVariable +
                 (search_path == nullptr ? " is not set" : " names no other folder");
    std::error_code code;
    if (fs::is_regular_file(file_name, code))
        error += "; ./" + file_name + " loads the one in the current folder";
    return Error(std::move(error), kExitUsage);
}

} // namespace host
