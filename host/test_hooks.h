// test_hooks.h: faults the tests of fxhost ask for through the environment,
// since they run it as a separate process: a smaller address space than the
// platform's 512 MiB (so the paging fallback can be tried without
// allocating it), and a swap disk that fills up once the frames are built.
//
//     FXHOST_TEST_SELECTOR_BUDGET=N    at most N selectors of 64 KiB in use
//     FXHOST_TEST_SWAP_WRITE_LIMIT=N   each swap file takes N more bytes after
//                                      its frame is built
//
// Without these variables nothing changes.
#pragma once

#include "framestore.h"

namespace host::test_hooks {

// Applies the address-space budget; called first thing.
void at_start();
// Applies the swap-file limit to both frames of a plane.
void after_frames_built(framestore::Frame &source, framestore::Frame &destination);

} // namespace host::test_hooks
