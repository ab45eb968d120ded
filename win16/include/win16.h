/*
 * win16.h: the Windows 3.1 services that plug-ins of this interface call,
 * provided on a modern system by libwin16, and shared by a plug-in and every
 * host that loads it.
 *
 * Plug-in and host share one emulated 16:16 address space. A far pointer
 * (SEGPTR) is a 32-bit value: offset in the low word, selector in the high
 * word, null when all 32 bits are zero. Memory from GlobalAlloc is reached
 * through its selector; Win16Resolve turns a far pointer into a native
 * address after checking that the bytes asked for lie inside the block.
 *
 *     HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
 *     SEGPTR p = GlobalLock(h);              // selector:0000
 *     uint8_t *bytes = Win16Resolve(p, 100); // native view of the block
 *     GlobalUnlock(h);
 *     GlobalFree(h);
 *
 * Handles, selectors and instance handles are distinct 16-bit values; zero
 * is never valid. Every call checks its handle and returns the platform's
 * failure value on a bad one.
 */
#ifndef WIN16_H
#define WIN16_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIN16_API __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint16_t UINT;
typedef uint32_t DWORD;
typedef int16_t INT16;
typedef int16_t BOOL;
typedef int32_t LONG;

typedef uint32_t SEGPTR;  /* 16:16 far pointer: selector high, offset low */
typedef uint32_t FARPROC; /* far procedure value, see Win16MakeProc */

typedef uint16_t HGLOBAL;
typedef uint16_t HINSTANCE;
typedef uint16_t HMODULE;
typedef int16_t HFILE;

#define SELECTOROF(p) ((WORD)((DWORD)(p) >> 16))
#define OFFSETOF(p) ((WORD)((DWORD)(p)&0xFFFFu))
#define MAKESEGPTR(sel, off) (((DWORD)(WORD)(sel) << 16) | (WORD)(off))
#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFFu))
#define HIWORD(l) ((WORD)((DWORD)(l) >> 16))

/* ---- Global memory ---------------------------------------------------- */

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040

/* Largest block GlobalAlloc hands out (16 MiB less one tile, as Windows 3.1
   in enhanced mode). */
#define WIN16_MAX_BLOCK_BYTES 0x00FF0000ul
/* Bytes one selector spans; larger blocks get consecutive selectors. */
#define WIN16_TILE_BYTES 0x10000ul
/* Added to a selector to reach the next tile of a block (the huge-pointer
   increment). */
#define WIN16_SELECTOR_STEP 8

/* A new block of `bytes` bytes (uncleared unless GMEM_ZEROINIT); 0 on failure. */
WIN16_API HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
/* Far address of the block's first byte, and one more lock; 0 on a bad handle. */
WIN16_API SEGPTR GlobalLock(HGLOBAL handle);
/* Handle of the block whose (first) selector is `selector` in the low word,
   the selector in the high word; 0 if none. */
WIN16_API DWORD GlobalHandle(UINT selector);
/* Releases one lock; nonzero while the block stays locked. */
WIN16_API BOOL GlobalUnlock(HGLOBAL handle);
/* Releases the block: 0 on success, the handle itself on failure. */
WIN16_API HGLOBAL GlobalFree(HGLOBAL handle);
/* Size of the block in bytes; 0 on a bad handle. */
WIN16_API DWORD GlobalSize(HGLOBAL handle);

/* Native address of `length` bytes at `p`, or NULL when p is null, names no
   live block, or the bytes run past the block's end. A block's native memory
   is contiguous across its tiles. */
WIN16_API void *Win16Resolve(SEGPTR p, DWORD length);

/* ---- Files ------------------------------------------------------------ */

#define HFILE_ERROR ((HFILE)-1)
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define WIN16_LFILE_ERROR 0xFFFFu /* result of a failed _lread/_lwrite */

/* Creates (or truncates) a file for reading and writing. The file is private
   to the user (mode 0600). */
WIN16_API HFILE _lcreat(const char *path, int attribute);
WIN16_API HFILE _lopen(const char *path, int mode);
WIN16_API HFILE _lclose(HFILE file);
/* New position, or -1 on error. origin 0 = start, 1 = current, 2 = end. */
WIN16_API LONG _llseek(HFILE file, LONG offset, int origin);
/* Bytes read or written, or 0xFFFF on error. The buffer is a far pointer. */
WIN16_API UINT _lread(HFILE file, SEGPTR buffer, UINT count);
WIN16_API UINT _lwrite(HFILE file, SEGPTR buffer, UINT count);

/* Calls of _lread and _lwrite on the file that moved at least one byte, since
   it was opened (a host's paging statistics). */
WIN16_API void Win16FileStatistics(HFILE file, DWORD *reads, DWORD *writes);

/* ---- Beep --------------------------------------------------------------- */

WIN16_API void MessageBeep(UINT type);
typedef void (*Win16BeepHandler)(UINT type, void *context);
/* Installs a handler called at every MessageBeep (NULL removes it). */
WIN16_API void Win16SetBeepHandler(Win16BeepHandler handler, void *context);

/* ---- Procedures --------------------------------------------------------- */

/* A far procedure value stands for a native function together with its
   signature: the result code, then '(' and one code per argument, then ')'.
   Codes: 'v' nothing, 'w' unsigned 16-bit, 's' signed 16-bit, 'd' unsigned
   32-bit, 'l' signed 32-bit, 'p' far pointer. "s(ssp)" is a function taking
   two signed words and a far pointer and returning a signed word. */
typedef void (*Win16NativeProc)(void);

/* A procedure value for a host function (a progress callback, say); 0 when the
   table is full or either argument is NULL. The signature is copied, so the
   caller's string need not outlive the call. Freed with Win16FreeProc. */
WIN16_API FARPROC Win16MakeProc(Win16NativeProc native, const char *signature);
WIN16_API void Win16FreeProc(FARPROC proc);
/* The native function behind `proc` if its signature is `signature`, else
   NULL. */
WIN16_API Win16NativeProc Win16ResolveProc(FARPROC proc, const char *signature);
/* Signature of a live procedure value, or NULL. */
WIN16_API const char *Win16ProcSignature(FARPROC proc);

/* Binds a procedure to an instance: a new procedure value for the same
   function, released with FreeProcInstance; 0 on failure. */
WIN16_API FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
WIN16_API void FreeProcInstance(FARPROC proc);

/* ---- Modules ------------------------------------------------------------ */

/* One export of a module: ordinal, name, and the native function with its
   signature. `resident` tells the resident name table (1) from the
   non-resident one (0). */
typedef struct Win16Export {
    WORD ordinal;
    BYTE resident;
    const char *name;
    Win16NativeProc native;
    const char *signature;
} Win16Export;

#define WIN16_MODULE_VERSION 1

/* What a plug-in library carries for the platform, returned by its exported
   function Win16ModuleDescriptor(). */
typedef struct Win16Module {
    WORD version; /* WIN16_MODULE_VERSION */
    const char *module_name;
    const char *description;
    const Win16Export *exports;
    WORD export_count;
    const BYTE *resources; /* compiled resource table, see docs/win16.md */
    DWORD resources_size;
    /* The library's start-up: prepares its run time and calls LibMain;
       nonzero when the library may stay loaded. */
    INT16 (*startup)(HINSTANCE instance);
} Win16Module;

typedef const Win16Module *(*Win16ModuleDescriptorFn)(void);
#define WIN16_MODULE_DESCRIPTOR_SYMBOL "Win16ModuleDescriptor"

/* Loads a plug-in library: an instance handle (32 or above), or below 32 on
   failure: 2 file not found, 11 not a module of this interface, 20 start-up
   refused, 8 out of module slots. Win16LoadError tells why in words. */
#define WIN16_LOAD_FILE_NOT_FOUND 2
#define WIN16_LOAD_OUT_OF_MEMORY 8
#define WIN16_LOAD_BAD_FORMAT 11
#define WIN16_LOAD_INIT_FAILED 20
WIN16_API HINSTANCE LoadLibrary(const char *path);
WIN16_API const char *Win16LoadError(void);
/* Runs the exit procedure (ordinal 1, "WEP") and unloads. */
WIN16_API void FreeLibrary(HINSTANCE instance);
/* The export named `name`, or with ordinal LOWORD(name) when `name` is
   MAKEINTRESOURCE(ordinal) (a value below 0x10000); 0 if absent. */
WIN16_API FARPROC GetProcAddress(HINSTANCE instance, const char *name);
#define MAKEINTRESOURCE(n) ((const char *)(uintptr_t)(WORD)(n))
/* The module's export table (for listing), or NULL. */
WIN16_API const Win16Export *Win16ModuleExports(HINSTANCE instance, WORD *count);
WIN16_API const char *Win16ModuleName(HINSTANCE instance);
/* The module's description, "FILE: Effect Name" (the plug-in file without its
   extension, then the effect's name), or NULL for a handle that is not a
   loaded module. */
WIN16_API const char *Win16ModuleDescription(HINSTANCE instance);

#ifdef __cplusplus
}
#endif

#endif
