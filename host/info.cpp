// info.cpp: `fxhost info PLUGIN`: load a plug-in and describe it in words:
// the effect's name, module and file, each export with its ordinal and its
// signature as a C declaration, and the plug-in's answers to the capability
// queries 0 to 3 with what they mean; then unload it.
//
// A declaration is built from what the module carries: the decorated names
// of the framework's exports encode their argument types as C++ names do
// (abi::__cxa_demangle reads them), and every export's procedure value
// carries its signature string (result, then one code per argument), which
// gives the result type and, for undecorated names, the argument widths.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>

#include "commands.h"
#include "fxfacts.h"
#include "hostkit/plugin.h"
#include "report.h"

namespace host {
namespace {

// The C type of one code of a signature string, in the plug-in's 16-bit
// terms: int and unsigned are 16 bits, long 32.
const char *c_type(char code)
{
    switch (code) {
    case 's': return "int";
    case 'w': return "unsigned";
    case 'l': return "long";
    case 'd': return "unsigned long";
    case 'p': return "void far *";
    case 'v': return "void";
    default: return "?";
    }
}

// Pointers in a demangled argument list become far pointers, as the
// plug-in's 16:16 address space has them: "_FXPARMS*" -> "_FXPARMS far *".
std::string far_pointers(const std::string &arguments)
{
    std::string out;
    for (char c : arguments) {
        if (c == '*') {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += " far *";
        } else {
            out.push_back(c);
        }
    }
    // "void far *, " reads better without the space before the comma.
    for (size_t at; (at = out.find("* ,")) != std::string::npos;)
        out.erase(at + 1, 1);
    for (size_t at; (at = out.find("* )")) != std::string::npos;)
        out.erase(at + 1, 1);
    return out;
}

// The export as a C declaration, "int FXSTANDARDENDEFFECT(_FXPARMS far *);".
std::string declaration(const char *name, const char *signature)
{
    const std::string codes = signature != nullptr ? signature : "";
    std::string result = codes.empty() ? "?" : c_type(codes[0]);
    if (result.back() != '*')
        result += ' ';
    int status = -1;
    char *demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text;
    if (status == 0 && demangled != nullptr) {
        text = result + far_pointers(demangled) + ";";
    } else {
        // An undecorated name: the C name is the exported one, less the
        // underscore C compilers put in front of "_FX..." names.
        std::string c_name = name;
        if (c_name.rfind("_FX", 0) == 0)
            c_name.erase(0, 1);
        std::string arguments;
        const size_t open = codes.find('('), close = codes.rfind(')');
        if (open != std::string::npos && close != std::string::npos)
            for (size_t i = open + 1; i < close; ++i)
                arguments += (arguments.empty() ? "" : ", ") + std::string(c_type(codes[i]));
        text = result + c_name + "(" + (arguments.empty() ? "void" : arguments) + ");";
    }
    std::free(demangled);
    return text;
}

// What an export of this interface is for, from the interface's export
// table (by the exported name); null for a name the table does not hold.
const char *purpose(const char *name)
{
    for (int i = 0; i < FX_EXPORT_COUNT; ++i)
        if (std::strcmp(fx_exports()[i].name, name) == 0)
            return fx_exports()[i].purpose;
    return nullptr;
}

} // namespace

int run_info(const std::string &path)
{
    Result<hostkit::Plugin> plugin = hostkit::Plugin::load(path);
    if (!plugin)
        return report(plugin.error());
    const HINSTANCE instance = plugin->instance();
    // The module's description is "FILE: Effect Name".
    const std::string file_stem = plugin->description_file();
    const std::string name = plugin->effect_name();
    std::printf("%s\n", path.c_str());
    std::printf("  effect  \"%s\"\n", name.c_str());
    std::printf("  module  %s\n", Win16ModuleName(instance));
    std::printf("  file    %s", path.c_str());
    if (!file_stem.empty())
        std::printf(" (the module names its file \"%s\")", file_stem.c_str());
    std::printf("\n");

    WORD count = 0;
    const Win16Export *exports = Win16ModuleExports(instance, &count);
    std::printf("\n%u exports, by ordinal, as C declarations (int and unsigned are 16 bits, long 32):\n",
                unsigned{count});
    for (WORD i = 0; i < count; ++i) {
        const std::string declared = declaration(exports[i].name, exports[i].signature);
        std::printf("  %4u  %s\n", unsigned{exports[i].ordinal}, declared.c_str());
        if (const char *words = purpose(exports[i].name))
            std::printf("        %s\n", words);
        std::printf("        exported as \"%s\", %s name table\n", exports[i].name,
                    exports[i].resident ? "resident" : "non-resident");
    }

    auto *query = win16::proc_target<int16_t(int16_t, win16::FarPtr, win16::FarPtr)>(plugin->entry_points().query);
    if (query == nullptr) {
        std::fprintf(stderr, "fxhost: %s: _FXQUERY has an unexpected signature\n", path.c_str());
        return kExitUsage;
    }
    win16::LockedBlock reply_block(4);
    const win16::FarPtr reply = reply_block.far();
    uint8_t *bytes = reply_block.bytes();
    if (bytes == nullptr) {
        std::fprintf(stderr, "fxhost: out of memory\n");
        return kExitFailure;
    }
    std::printf("\nqueries: FXQUERY(code, 0, reply) for the codes 0 to 3\n");
    for (int16_t code = 0; code <= 3; ++code) {
        // Poison the reply so that an untouched one shows as such.
        for (int i = 0; i < 4; ++i)
            bytes[i] = 0xCC;
        const int16_t result = query(code, win16::FarPtr{}, reply);
        const bool untouched = bytes[0] == 0xCC && bytes[1] == 0xCC && bytes[2] == 0xCC && bytes[3] == 0xCC;
        if (untouched) {
            std::printf("  FXQUERY(%d) = %d, reply untouched: %s\n", code, result,
                        result == 0 ? "not answered" : "answered, but nothing written");
        } else {
            const unsigned first = bytes[0] | bytes[1] << 8, second = bytes[2] | bytes[3] << 8;
            std::printf("  FXQUERY(%d) = %d, reply %02X %02X %02X %02X: %s, the words %u and %u\n", code, result,
                        bytes[0], bytes[1], bytes[2], bytes[3], result != 0 ? "answered" : "refused, yet written",
                        first, second);
        }
    }
    std::printf("  A plug-in answers the codes it knows (result 1, both words of the reply written) and\n"
                "  refuses the others (result 0, reply left as it was). What a code asks and what its\n"
                "  words stand for is the host's convention; fxhost asks code 0 before each run and\n"
                "  goes on whatever the answer.\n");
    return kExitSuccess;
}

} // namespace host
