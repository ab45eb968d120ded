/*
 * win16_testing.h: fault injection and counters of libwin16, for tests.
 *
 * Tests make the platform fail the way a real machine does (no memory, a
 * full disk, a short read) and check afterwards that nothing was left
 * allocated or open. Plug-in code never calls these.
 *
 *     Win16TestFailGlobalAlloc(1, 1);   // the second GlobalAlloc from now fails
 *     ...
 *     EXPECT_EQ(Win16TestLiveBlocks(), blocks_before);
 */
#ifndef WIN16_TESTING_H
#define WIN16_TESTING_H

#include "win16.h"

#ifdef __cplusplus
extern "C" {
#endif

/* After `skip` more successful calls, the next `count` calls fail. */
WIN16_API void Win16TestFailGlobalAlloc(DWORD skip, DWORD count);
WIN16_API void Win16TestFailGlobalLock(DWORD skip, DWORD count);
WIN16_API void Win16TestFailMakeProcInstance(DWORD skip, DWORD count);

/* From now on the file accepts `bytes` more bytes of writes; a write that
   would go past them is cut short there (a full disk). ~0 lifts the limit. */
WIN16_API void Win16TestSetWriteLimit(HFILE file, DWORD bytes);
/* From now on reads of the file yield at most `bytes` more bytes in all. */
WIN16_API void Win16TestSetReadLimit(HFILE file, DWORD bytes);
/* After `skip` more seeks on the file, the next `count` seeks fail (-1). */
WIN16_API void Win16TestFailSeek(HFILE file, DWORD skip, DWORD count);

/* Clears every pending fault. */
WIN16_API void Win16TestClearFaults(void);

/* Counters. */
WIN16_API DWORD Win16TestLiveBlocks(void);
WIN16_API DWORD Win16TestOpenFiles(void);
WIN16_API DWORD Win16TestLiveProcs(void);
WIN16_API DWORD Win16TestLoadedModules(void);
WIN16_API DWORD Win16TestBeepCount(void);
WIN16_API void Win16TestResetBeepCount(void);
/* Calls `visit` for each live block: handle, first selector, size. */
typedef void (*Win16BlockVisitor)(HGLOBAL handle, UINT selector, DWORD bytes, void *context);
WIN16_API void Win16TestListBlocks(Win16BlockVisitor visit, void *context);

#ifdef __cplusplus
}
#endif

#endif
