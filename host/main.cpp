// main.cpp: fxhost, a host that loads plug-ins of this interface and drives
// them as an image editor would.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

const char kUsage[] = "usage: fxhost COMMAND ...\n"
                      "\n"
                      "commands:\n"
                      "  apply INPUT OUTPUT [options]\n"
                      "                 apply the plug-in's effect to an image file and write the result\n"
                      "  dialog PLUGIN [--png FILE [--press]]\n"
                      "                 open a plug-in's parameters dialog, show it, press its button, close it\n"
                      "  info PLUGIN    load a plug-in, list its exports and its answers to the queries 0 to 3\n"
                      "\n"
                      "fxhost COMMAND --help describes a command.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? host::kExitUsage : host::kExitSuccess;
    }
    const std::string command = argv[1];
    if (command == "apply")
        return host::run_apply(argc - 2, argv + 2);
    if (command == "dialog") {
        const char kDialogUsage[] = "usage: fxhost dialog PLUGIN [--png FILE [--press]]\n";
        if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            std::fputs(kDialogUsage, stdout);
            std::puts("\nOpens PLUGIN's parameters dialog in a host window, prints its controls, their colours and\n"
                      "the cursor over them, presses each control, prints the information box, and closes it.\n"
                      "--png FILE also draws the dialog as laid out, with the cursor over the effect button;\n"
                      "--press draws the information box the button opens over it.");
            return host::kExitSuccess;
        }
        host::DialogPictureRequest picture;
        bool usage_ok = argc >= 3 && argv[2][0] != '-';
        for (int i = 3; usage_ok && i < argc; ++i) {
            if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc && picture.png_path.empty())
                picture.png_path = argv[++i];
            else if (std::strcmp(argv[i], "--press") == 0)
                picture.with_box = true;
            else
                usage_ok = false;
        }
        if (!usage_ok || (picture.with_box && picture.png_path.empty())) {
            std::fprintf(stderr, "fxhost: %s", kDialogUsage);
            return host::kExitUsage;
        }
        return host::run_dialog(argv[2], picture);
    }
    if (command == "info") {
        if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            std::puts("usage: fxhost info PLUGIN\n\nLoads PLUGIN and describes it: the effect's name, module and "
                      "file, each export with its ordinal as a C declaration, and its answers to FXQUERY 0 to 3.");
            return host::kExitSuccess;
        }
        if (argc != 3) {
            std::fputs("fxhost: usage: fxhost info PLUGIN\n", stderr);
            return host::kExitUsage;
        }
        return host::run_info(argv[2]);
    }
    std::fprintf(stderr, "fxhost: unknown command '%s' (try fxhost --help)\n", command.c_str());
    return host::kExitUsage;
}
