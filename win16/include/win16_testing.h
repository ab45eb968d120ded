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

/* At most `selectors` data selectors in use at once (one per 64 KiB tile);
   GlobalAlloc fails beyond. ~0 restores the whole address space. */
WIN16_API void Win16TestSetSelectorBudget(DWORD selectors);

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

/* ---- Windows, dialogs, cursors, resources ----------------------------- */

/* After `skip` more calls, the next `count` calls fail (0). */
WIN16_API void Win16TestFailCreateDialog(DWORD skip, DWORD count);
WIN16_API void Win16TestFailRegisterClass(DWORD skip, DWORD count);
WIN16_API void Win16TestFailLoadCursor(DWORD skip, DWORD count);
WIN16_API void Win16TestFailFindResource(DWORD skip, DWORD count);

/* Live windows; classes registered by modules and hosts (not the system's);
   resources loaded, and those of them locked; cursors loaded from modules;
   drawing objects made (device contexts and brushes, not stock objects). */
WIN16_API DWORD Win16TestLiveWindows(void);
WIN16_API DWORD Win16TestRegisteredClasses(void);
WIN16_API DWORD Win16TestLoadedResources(void);
WIN16_API DWORD Win16TestLockedResources(void);
WIN16_API DWORD Win16TestLiveCursors(void);
WIN16_API DWORD Win16TestLiveGdiObjects(void);

/* Called after every message SendMessage delivers, with its result (NULL
   removes it). */
typedef void (*Win16MessageSpy)(WORD window, UINT message, WORD wParam, LONG lParam, LONG result, void *context);
WIN16_API void Win16TestSetMessageSpy(Win16MessageSpy spy, void *context);

/* An instance that carries a copy of the compiled resource table given (the
   format of Win16Module.resources) and nothing else, for tests of the
   resource, dialog and cursor calls; 0 when the table is refused or no
   slot is free. Released with Win16TestDestroyResourceInstance. */
WIN16_API HINSTANCE Win16TestCreateResourceInstance(const BYTE *table, DWORD size);
WIN16_API void Win16TestDestroyResourceInstance(HINSTANCE instance);

#ifdef __cplusplus
}
#endif

#endif
