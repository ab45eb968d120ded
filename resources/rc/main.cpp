// main.cpp: fxrc SCRIPT OUTPUT.cpp: compiles a resource script into a C++
// source that defines the module's resource table, fx::resources::kCompiled
// and kCompiledSize (declared in fxresources.h). Run by the build; errors
// are one line "fxrc: FILE:LINE: message" and exit status 1.
#include <cstdio>
#include <fstream>
#include <string>

#include "script.h"

namespace {

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_source(const std::string &script_path, const std::vector<uint8_t> &table, const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw rc::Error(path, 0, "cannot be written");
    out << "// Made by fxrc from " << base_name(script_path)
        << ": the plug-in's compiled resource table, as the\n"
           "// platform registers it when the plug-in loads. Change the script, not this file.\n"
           "#include \"fxresources.h\"\n\n"
           "namespace fx::resources {\n\n"
           "const uint8_t kCompiled[] = {";
    char number[8];
    for (size_t i = 0; i < table.size(); ++i) {
        std::snprintf(number, sizeof number, "0x%02X,", table[i]);
        out << (i % 12 == 0 ? "\n    " : " ") << number;
    }
    out << "\n};\nconst uint32_t kCompiledSize = sizeof kCompiled;\n\n} // namespace fx::resources\n";
    if (!out.flush())
        throw rc::Error(path, 0, "cannot be written");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: fxrc SCRIPT OUTPUT.cpp\n", stderr);
        return 2;
    }
    try {
        const rc::Script script = rc::read_script(argv[1]);
        write_source(argv[1], rc::compile_table(script), argv[2]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fxrc: %s\n", error.what());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
