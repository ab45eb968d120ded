// compiled_stub.cpp: an empty resource table until the resource compiler
// produces the real one.
#include "fxresources.h"

namespace fx::resources {
const uint8_t kCompiled[1] = {0};
const uint32_t kCompiledSize = 0;
} // namespace fx::resources
