// info.cpp: `fxhost info PLUGIN`: load a plug-in, list its exports, ask it
// the capability queries 0 to 3, print the replies, and unload it.
#include <cstdio>
#include <string>

#include "commands.h"
#include "plugin.h"
#include "report.h"

namespace host {

int run_info(const std::string &path)
{
    Result<Plugin> plugin = Plugin::load(path);
    if (!plugin)
        return report(plugin.error());
    WORD count = 0;
    const Win16Export *exports = Win16ModuleExports(plugin->instance(), &count);
    std::printf("%s: module %s, %u exports\n", path.c_str(), Win16ModuleName(plugin->instance()), unsigned{count});
    std::printf("  ordinal  name\n");
    for (WORD i = 0; i < count; ++i)
        std::printf("  %7u  %s\n", unsigned{exports[i].ordinal}, exports[i].name);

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
    for (int16_t code = 0; code <= 3; ++code) {
        // Poison the reply so that an untouched one shows as such.
        for (int i = 0; i < 4; ++i)
            bytes[i] = 0xCC;
        int16_t result = query(code, win16::FarPtr{}, reply);
        if (bytes[0] == 0xCC && bytes[1] == 0xCC && bytes[2] == 0xCC && bytes[3] == 0xCC)
            std::printf("FXQUERY(%d) = %d, reply untouched\n", code, result);
        else
            std::printf("FXQUERY(%d) = %d, reply %02X %02X %02X %02X\n", code, result, bytes[0], bytes[1], bytes[2],
                        bytes[3]);
    }
    return kExitSuccess;
}

} // namespace host
