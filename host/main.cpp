// main.cpp: fxhost, a host that loads plug-ins of this interface and drives
// them as an image editor would.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "report.h"

namespace {

const char kUsage[] = "usage: fxhost COMMAND ...\n"
                      "\n"
                      "commands:\n"
                      "  apply INPUT OUTPUT [options]\n"
                      "                 apply the plug-in's effect to an image file and write the result\n"
                      "  dialog PLUGIN  open a plug-in's parameters dialog, show it, press its button, close it\n"
                      "  info PLUGIN    load a plug-in, list its exports and its answers to the queries 0 to 3\n"
                      "\n"
                      "fxhost COMMAND --help describes a command.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("fxhost: missing COMMAND (try fxhost --help)\n", stderr);
        return host::kExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return host::kExitSuccess;
    }
    const std::string command = argv[1];
    if (command == "apply")
        return host::run_apply(argc - 2, argv + 2);
    if (command == "dialog") {
        if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            std::fputs("usage: fxhost dialog PLUGIN\n", stdout);
            return host::kExitSuccess;
        }
        if (argc != 3) {
            std::fputs("fxhost: usage: fxhost dialog PLUGIN\n", stderr);
            return host::kExitUsage;
        }
        return host::run_dialog(argv[2]);
    }
    if (command == "info") {
        if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            std::puts("usage: fxhost info PLUGIN\n\nLoads PLUGIN, lists its exports (ordinal, name), prints the "
                      "replies to FXQUERY 0 to 3 and unloads it.");
            return host::kExitSuccess;
        }
        if (argc != 3) {
            std::fputs("fxhost: usage: fxhost info PLUGIN\n", stderr);
            return host::kExitUsage;
        }
        return host::run_info(argv[2]);
    }
    return host::report(host::Error("unknown command '" + command + "' (try fxhost --help)"));
}
