/*
 * win16_user.h: the window, dialog, cursor, message box and drawing services
 * of the platform stand-in (the USER and GDI half of libwin16), the resource
 * calls of KERNEL, and the input helpers through which a host plays the
 * user.
 *
 * Windows live in a tree under the host's windows; messages are delivered
 * at once by SendMessage to the window procedure of the window's class, and
 * the system dialog class hands them to the dialog procedure given at
 * creation. Names that a call looks up (classes, resources, resource types)
 * are native strings or MAKEINTRESOURCE numbers, as for GetProcAddress;
 * records and text buffers cross as far pointers.
 *
 *     HWND frame = CreateWindow("fxhostframe", "host", WS_OVERLAPPED | WS_VISIBLE,
 *                               0, 0, 640, 480, 0, 0, 0);
 *     HWND dialog = CreateDialog(instance, MAKEINTRESOURCE(101), frame, dialog_proc);
 *     Win16PressControl(GetDlgItem(dialog, 30000)); // WM_COMMAND to the dialog
 *     DestroyWindow(dialog);                         // and its controls
 *
 * Handles of every kind (windows, drawing objects, cursors, resources) are
 * distinct 16-bit values; zero is never valid, and every call checks its
 * handle first.
 */
#ifndef WIN16_USER_H
#define WIN16_USER_H

#include "win16.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t HWND;
typedef uint16_t HDC;
typedef uint16_t HGDIOBJ;
typedef uint16_t HBRUSH;
typedef uint16_t HCURSOR;
typedef uint16_t HICON;
typedef uint16_t HMENU;
typedef uint16_t HRSRC;
typedef uint16_t ATOM;
typedef uint32_t COLORREF; /* 0x00bbggrr */

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)(BYTE)(g) << 8) | ((DWORD)(BYTE)(b) << 16)))
#define MAKELONG(low, high) ((LONG)(((WORD)(low)) | ((DWORD)(WORD)(high) << 16)))
/* An integer atom given where a class name is expected (0x8002, say). */
#define MAKEINTATOM(atom) MAKEINTRESOURCE(atom)

/* ---- Resources (KERNEL) -------------------------------------------------- */

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

/* The compiled resource table a module carries (Win16Module.resources):
 *
 *   offset 0   4 bytes   magic "RSRC"
 *   offset 4   WORD      version, 1
 *   offset 6   WORD      number of entries
 *   offset 8   entries of 12 bytes: type WORD, id WORD, data offset DWORD
 *              (from the start of the table), data size DWORD
 *   then the data of each entry.
 *
 * All numbers are little-endian; types and ids are numbers. A table that
 * breaks any of these rules (or names one resource twice) is ignored as a
 * whole, and the module has no resources. */
#define WIN16_RESTABLE_MAGIC "RSRC"
#define WIN16_RESTABLE_VERSION 1
#define WIN16_RESTABLE_HEADER_SIZE 8
#define WIN16_RESTABLE_ENTRY_SIZE 12
#define WIN16_RESTABLE_ENTRY_TYPE 0
#define WIN16_RESTABLE_ENTRY_ID 2
#define WIN16_RESTABLE_ENTRY_OFFSET 4
#define WIN16_RESTABLE_ENTRY_SIZE_FIELD 8

/* The resource of `type` named `name` (both usually MAKEINTRESOURCE numbers;
   a string "#123" names number 123) in the module, or 0. */
WIN16_API HRSRC FindResource(HINSTANCE instance, const char *name, const char *type);
/* A global block holding the resource's bytes; 0 on failure. Loading a
   loaded resource counts a use and gives the same block. */
WIN16_API HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource);
/* Far address of a loaded resource's bytes and one more lock (GlobalUnlock
   releases it); 0 on failure. */
WIN16_API SEGPTR LockResource(HGLOBAL memory);
/* Releases one use of a loaded resource; the block goes with the last use.
   0 on success, nonzero on a handle that names no loaded resource. */
WIN16_API BOOL FreeResource(HGLOBAL memory);
/* Size in bytes of the resource; 0 on a bad handle. */
WIN16_API DWORD SizeofResource(HINSTANCE instance, HRSRC resource);
/* Bytes before the first zero byte at `text`, counting no further than the
   end of its block; 0 for null or an address that names no block. */
WIN16_API INT16 lstrlen(SEGPTR text);

/* ---- Window styles and messages ------------------------------------------- */

#define WS_OVERLAPPED 0x00000000ul
#define WS_POPUP 0x80000000ul
#define WS_CHILD 0x40000000ul
#define WS_VISIBLE 0x10000000ul
#define WS_DISABLED 0x08000000ul
#define WS_CLIPSIBLINGS 0x04000000ul
#define WS_CLIPCHILDREN 0x02000000ul
#define WS_CAPTION 0x00C00000ul
#define WS_BORDER 0x00800000ul
#define WS_TABSTOP 0x00010000ul
#define WS_GROUP 0x00020000ul
#define DS_SETFONT 0x00000040ul
#define BS_PUSHBUTTON 0x00000000ul
#define BS_DEFPUSHBUTTON 0x00000001ul

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ERASEBKGND 0x0014
#define WM_CTLCOLOR 0x0019
#define WM_SETCURSOR 0x0020
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_MOUSEMOVE 0x0200
#define WM_USER 0x0400

/* Notification of WM_COMMAND from a button (high word of lParam; the low
   word is the control's window). */
#define BN_CLICKED 0
/* Hit-test code of WM_SETCURSOR (low word of lParam): the client area. */
#define HTCLIENT 1

#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

/* ---- Window classes --------------------------------------------------------- */

/* WNDCLASS, the class record of RegisterClass and GetClassInfo: 26 bytes,
   little-endian. The window procedure is a far procedure value of
   signature WIN16_WNDPROC_SIGNATURE; the names are far pointers to
   zero-terminated strings. */
#define WNDCLASS_style 0          /* WORD */
#define WNDCLASS_lpfnWndProc 2    /* FARPROC */
#define WNDCLASS_cbClsExtra 6     /* INT16 */
#define WNDCLASS_cbWndExtra 8     /* INT16 */
#define WNDCLASS_hInstance 10     /* HINSTANCE */
#define WNDCLASS_hIcon 12         /* HICON */
#define WNDCLASS_hCursor 14       /* HCURSOR */
#define WNDCLASS_hbrBackground 16 /* HBRUSH, or a system colour index + 1 */
#define WNDCLASS_lpszMenuName 18  /* far pointer */
#define WNDCLASS_lpszClassName 22 /* far pointer */
#define WNDCLASS_SIZE 26

/* A window procedure: LONG (HWND, UINT message, WPARAM, LPARAM). */
#define WIN16_WNDPROC_SIGNATURE "l(wwwl)"
/* A dialog procedure: BOOL (HWND, UINT message, WPARAM, LPARAM). */
#define WIN16_DLGPROC_SIGNATURE "s(wwwl)"

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_PARENTDC 0x0080
#define CS_SAVEBITS 0x0800

/* The atom of the system dialog class ("#32770"). */
#define WIN16_DIALOG_CLASS_ATOM 0x8002
/* Window extra bytes a dialog class needs, and what the dialog manager keeps
   there. */
#define DLGWINDOWEXTRA 30
#define DWL_MSGRESULT 0
#define DWL_DLGPROC 4
#define DWL_USER 8

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GCW_HBRBACKGROUND (-10)
#define GCW_HCURSOR (-12)
#define GCW_HICON (-14)
#define GCW_HMODULE (-16)
#define GCW_CBWNDEXTRA (-18)
#define GCW_CBCLSEXTRA (-20)
#define GCW_STYLE (-26)

/* Fills the class record at `wndclass` from the class `name` (or integer
   atom) of `instance` (0: the system's classes). The record's name fields
   are set to 0. Nonzero when the record was filled. */
WIN16_API BOOL GetClassInfo(HINSTANCE instance, const char *name, SEGPTR wndclass);
/* Registers the class described by the record; its atom, or 0 when the
   record is unreadable, the name is taken for that instance, the window
   procedure is no procedure value of the right signature, or the class
   table is full. Instance 0 registers a class of the host. */
WIN16_API ATOM RegisterClass(SEGPTR wndclass);
/* Removes the class `name` of `instance`; 0 when there is none, or while a
   window of the class exists. */
WIN16_API BOOL UnregisterClass(const char *name, HINSTANCE instance);
/* A word of the window's class (GCW_*); 0 on a bad handle or index. */
WIN16_API WORD GetClassWord(HWND window, int index);

/* ---- Windows ------------------------------------------------------------------ */

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_CHILD 5

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

/* A window of the class `class_name` (looked up among the classes of
   `instance`, then the system's), with its text, style, position and size
   in pixels relative to the parent's client area, its parent (required
   with WS_CHILD) and, for a child, its control id in `menu`. A new child
   goes to the bottom of its siblings, a new top-level window to the top.
   Sends WM_CREATE; 0 on failure. */
WIN16_API HWND CreateWindow(const char *class_name, const char *text, DWORD style, INT16 x, INT16 y, INT16 width,
                            INT16 height, HWND parent, HMENU menu, HINSTANCE instance);
/* Sends WM_DESTROY to the window, then destroys its children the same way,
   and frees them all. 0 on a bad handle. */
WIN16_API BOOL DestroyWindow(HWND window);
WIN16_API BOOL IsWindow(HWND window);
/* Nonzero when the window and all its ancestors have WS_VISIBLE. */
WIN16_API BOOL IsWindowVisible(HWND window);
WIN16_API HWND GetParent(HWND window);
/* Walks the sibling order (top first) and the first child. */
WIN16_API HWND GetWindow(HWND window, UINT relation);
WIN16_API BOOL ShowWindow(HWND window, INT16 command);
/* Moves, sizes, orders among its siblings (insert_after: HWND_TOP,
   HWND_BOTTOM or a sibling to go below) and shows or hides the window. */
WIN16_API BOOL SetWindowPos(HWND window, HWND insert_after, INT16 x, INT16 y, INT16 width, INT16 height, UINT flags);
/* GWL_STYLE, GWL_EXSTYLE, or a byte offset into the window's extra bytes
   (DWL_MSGRESULT for a dialog). 0 on a bad handle or index. */
WIN16_API LONG GetWindowLong(HWND window, int index);
/* Stores the value and returns the previous one; 0 on a bad handle or
   index. */
WIN16_API LONG SetWindowLong(HWND window, int index, LONG value);
/* Copies up to `max_count` - 1 characters of the window's text and a zero
   byte into the buffer; the count copied. */
WIN16_API INT16 GetWindowText(HWND window, SEGPTR buffer, INT16 max_count);
WIN16_API INT16 GetWindowTextLength(HWND window);
/* The child of `dialog` with control id `id`, or 0. */
WIN16_API HWND GetDlgItem(HWND dialog, INT16 id);
/* GetWindowText of that child. With no such child the buffer gets an empty
   text (when `max_count` is at least 1) and the result is 0. */
WIN16_API INT16 GetDlgItemText(HWND dialog, INT16 id, SEGPTR buffer, INT16 max_count);
/* The control id of a child window; 0 for a top-level window or a bad
   handle. */
WIN16_API INT16 GetDlgCtrlID(HWND window);
/* Gives the keyboard focus to the window (0: to none), sending WM_KILLFOCUS
   and WM_SETFOCUS; the window that had it, or 0 on a bad handle. */
WIN16_API HWND SetFocus(HWND window);
WIN16_API HWND GetFocus(void);

/* Delivers the message to the window procedure of the window's class and
   returns its result; 0 on a bad handle. */
WIN16_API LONG SendMessage(HWND window, UINT message, WORD wParam, LONG lParam);
/* The default handling of a message: WM_SETCURSOR asks the parent of a
   child first, then sets the class cursor of the window under the mouse;
   WM_CTLCOLOR answers window text on window colour with the white brush;
   WM_ERASEBKGND reports the background erased; everything else gives 0. */
WIN16_API LONG DefWindowProc(HWND window, UINT message, WORD wParam, LONG lParam);

/* A host's description of a window (Win16GetWindowDesc). `class_name` and
   `text` stay valid until the window's text changes or the window goes. */
typedef struct Win16WindowDesc {
    HWND parent;
    INT16 id;
    DWORD style;
    INT16 x, y, width, height; /* pixels, relative to the parent's client area */
    const char *class_name;
    const char *text;
    HINSTANCE instance;
} Win16WindowDesc;
WIN16_API BOOL Win16GetWindowDesc(HWND window, Win16WindowDesc *desc);

/* ---- Dialogs ------------------------------------------------------------------- */

/* A modeless dialog from the dialog template resource `template_name` of
   `instance` (Windows 3.1 binary format), child of `parent` when its style
   has WS_CHILD. The dialog procedure, a procedure value of signature
   WIN16_DLGPROC_SIGNATURE or 0, receives WM_INITDIALOG once the controls
   exist; a nonzero answer moves the focus to the first control. The window
   is shown if the template says WS_VISIBLE. 0 on failure.
   Dialog units become pixels with fixed base units: 6 x 13 for 8-point
   "MS Sans Serif", the same scaled by the point size for other fonts, and
   8 x 16 (the system font) without DS_SETFONT; x = units x base / 4 and
   y = units x base / 8, rounded to nearest. */
WIN16_API HWND CreateDialog(HINSTANCE instance, const char *template_name, HWND parent, FARPROC dialog_proc);

/* ---- Input from the host ------------------------------------------------------- */

/* A click on a control: the control takes the focus and its parent gets
   WM_COMMAND with the control id in wParam and (control, BN_CLICKED) in
   lParam. Nothing happens (result 0) for a bad handle, a top-level,
   hidden or disabled window, or while a message box is open. */
WIN16_API BOOL Win16PressControl(HWND control);
/* The mouse moves over `window`: it gets WM_SETCURSOR with itself in wParam
   and (HTCLIENT, WM_MOUSEMOVE) in lParam; the result of that message, 0
   when nothing was delivered (as for Win16PressControl). */
WIN16_API LONG Win16MoveMouse(HWND window);

/* ---- Message boxes -------------------------------------------------------------- */

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ICONINFORMATION 0x0040
#define MB_TASKMODAL 0x2000
#define IDOK 1
#define IDCANCEL 2

/* Shows a box to the user: returns the button pressed. */
typedef INT16 (*Win16MessageBoxHandler)(HWND owner, const char *text, const char *caption, UINT flags, void *context);
/* Installs the host's message box (NULL removes it). While the handler runs
   the box is modal: no window takes input from Win16PressControl or
   Win16MoveMouse, and no window has the focus; messages the handler sends
   are delivered as a modal loop would. */
WIN16_API void Win16SetMessageBoxHandler(Win16MessageBoxHandler handler, void *context);
/* Hands the box to the host's handler and returns its button; IDOK at once
   when no handler is installed; 0 when the text or caption cannot be read
   (a null caption reads "Error", a null text ""). Afterwards the focus is
   back on the owner's window that had it, or nowhere without an owner. */
WIN16_API INT16 MessageBox(HWND owner, SEGPTR text, SEGPTR caption, UINT flags);

/* ---- Cursors -------------------------------------------------------------------- */

/* The one system cursor. */
#define IDC_ARROW MAKEINTRESOURCE(32512)

/* The cursor `name` of the module (a cursor group resource and its image),
   or a system cursor IDC_* with instance 0. The cursor lives as long as the
   module; loading it again gives the same handle. 0 on failure. */
WIN16_API HCURSOR LoadCursor(HINSTANCE instance, const char *name);
/* Makes the cursor current (0: none); the previous one. A bad handle
   changes nothing and gives 0. */
WIN16_API HCURSOR SetCursor(HCURSOR cursor);
WIN16_API HCURSOR GetCursor(void);

/* A host's description of a cursor. Masks are 32 rows of 4 bytes, top row
   first, leftmost pixel in the high bit: AND 1 / XOR 0 shows the screen,
   AND 0 / XOR 0 black, AND 0 / XOR 1 white, AND 1 / XOR 1 inverts. */
typedef struct Win16CursorDesc {
    HCURSOR handle;
    HINSTANCE instance; /* 0 for a system cursor */
    WORD resource_id;   /* the cursor group's number */
    INT16 hot_x, hot_y;
    INT16 width, height;
    BYTE and_mask[128];
    BYTE xor_mask[128];
} Win16CursorDesc;
WIN16_API BOOL Win16GetCursorDesc(HCURSOR cursor, Win16CursorDesc *desc);

/* ---- Drawing (GDI) -------------------------------------------------------------- */

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20

/* The colour of a system colour index, from the Windows 3.1 default colour
   scheme; 0 for an index outside 0..20. */
WIN16_API COLORREF GetSysColor(INT16 index);

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

/* The stock object (brushes 0 to 5); 0 for any other number. Stock objects
   are never deleted. */
WIN16_API HGDIOBJ GetStockObject(INT16 object);

/* LOGBRUSH, what GetObject gives for a brush: 8 bytes. */
#define LOGBRUSH_lbStyle 0 /* WORD, BS_* */
#define LOGBRUSH_lbColor 2 /* COLORREF */
#define LOGBRUSH_lbHatch 6 /* INT16 */
#define LOGBRUSH_SIZE 8
#define BS_SOLID 0
#define BS_NULL 1

/* Copies up to `size` bytes of the object's logical form into the buffer
   (a brush: its LOGBRUSH); the count copied, or the full size when
   `buffer` is 0; 0 for a handle that names no brush. */
WIN16_API INT16 GetObject(HGDIOBJ object, INT16 size, SEGPTR buffer);
/* A new solid brush, released with DeleteObject; 0 on failure. */
WIN16_API HBRUSH CreateSolidBrush(COLORREF color);
/* Deletes a brush made by CreateSolidBrush; 0 for stock objects and bad
   handles. */
WIN16_API BOOL DeleteObject(HGDIOBJ object);

/* A memory device context (black text on white), released with DeleteDC;
   the other argument is not used. 0 on failure. */
WIN16_API HDC CreateCompatibleDC(HDC unused);
WIN16_API BOOL DeleteDC(HDC dc);
/* Set a colour of the device context and return the previous one; 0x80000000
   on a bad handle. */
WIN16_API COLORREF SetTextColor(HDC dc, COLORREF color);
WIN16_API COLORREF SetBkColor(HDC dc, COLORREF color);
WIN16_API COLORREF GetTextColor(HDC dc);
WIN16_API COLORREF GetBkColor(HDC dc);
#define WIN16_CLR_INVALID 0x80000000ul

#ifdef __cplusplus
}
#endif

#endif
