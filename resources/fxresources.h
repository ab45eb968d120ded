// fxresources.h: the plug-in's compiled resources, in the table format that
// the platform registers at load.
#pragma once

#include <cstdint>

namespace fx::resources {
extern const uint8_t kCompiled[];
extern const uint32_t kCompiledSize;
} // namespace fx::resources
