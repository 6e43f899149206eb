// afx_types.h - the handle types, records and constants of the window layer.
//
// What it holds: the window-side handle types (HICON, HCURSOR, HBITMAP, HDC,
// HINSTANCE, HMENU), RECT/CRect and POINT, the command ids, message-box,
// menu, system-command and file-dialog flags, the window, dialog and control
// styles that dialog templates use, the few window messages the layer adds to
// those of win32.h, and InitCommonControlsEx.
//
// Handles are opaque: they name objects the layer keeps, never memory the
// caller may read. A null handle means "none" everywhere.
//
// Thread rules: everything here is plain data, except InitCommonControlsEx,
// which any thread may call.
#pragma once

#include "platform/win32/win32.h"

// ---- Handles -------------------------------------------------------------------
struct HICON__;
struct HBITMAP__;
struct HDC__;
struct HINSTANCE__;
struct HMENU__;
using HICON = HICON__*;      // an icon with all its images (icon group)
using HCURSOR = HICON;       // a cursor is an icon here (the drag icon)
using HBITMAP = HBITMAP__*;  // a picture loaded from a bitmap resource
using HDC = HDC__*;          // a device context: painting on one window
using HINSTANCE = HINSTANCE__*;
using HMENU = HMENU__*;
using DWORD_PTR = UINT_PTR;
using INT_PTR = LONG_PTR;

// ---- Rectangles and points -----------------------------------------------------
struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// ---- Words in message parameters -------------------------------------------------
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFFu))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFFu))
#define MAKEWPARAM(lo, hi)                                             \
    (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(lo))) | \
                         (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)))
#define MAKELPARAM(lo, hi)                                             \
    (static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(lo))) | \
                         (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)))

// ---- Command ids -----------------------------------------------------------------
#define IDOK 1
#define IDCANCEL 2
#define IDC_STATIC (-1)
#define ID_HELP 0xE146

// ---- Message boxes ---------------------------------------------------------------
// The layer's boxes have the one OK button; the icon flags choose the picture.
#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u

// ---- Menus and system commands ---------------------------------------------------
#define MF_STRING 0x00000000u
#define MF_SEPARATOR 0x00000800u
#define SC_MOVE 0xF010u
#define SC_CLOSE 0xF060u

// ---- System metrics --------------------------------------------------------------
#define SM_CXICON 11
#define SM_CYICON 12

// ---- Open-file dialog flags --------------------------------------------------------
#define OFN_READONLY 0x00000001u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

// ---- Window styles -------------------------------------------------------------
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
// A top-level window reads these two bits as its caption buttons.
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_EX_APPWINDOW 0x00040000u

// ---- Dialog styles -------------------------------------------------------------
#define DS_ABSALIGN 0x0001u
#define DS_FIXEDSYS 0x0008u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u

// ---- Control styles ------------------------------------------------------------
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_OWNERDRAW 0x000Bu
#define BS_TYPEMASK 0x000Fu
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_ICON 0x0003u
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_SORT 0x0100u

// ---- Notifications (high word of WM_COMMAND's wParam) ----------------------------
#define BN_CLICKED 0
#define CBN_SELCHANGE 1

// ---- Window messages the layer handles beyond those of win32.h --------------------
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_GETICON 0x007Fu
#define WM_INITDIALOG 0x0110u
#define BM_CLICK 0x00F5u
#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u
#define CB_GETCOUNT 0x0146u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define PBM_GETPOS (WM_USER + 8)
#define ERROR_INVALID_WINDOW_HANDLE 1400u

// ---- Common controls -------------------------------------------------------------
#define ICC_WIN95_CLASSES 0x000000FFu
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = const INITCOMMONCONTROLSEX*;

// The controls need no registration here: returns TRUE for a record of the
// right size, FALSE (ERROR_INVALID_PARAMETER) for none or a wrong dwSize.
BOOL InitCommonControlsEx(LPINITCOMMONCONTROLSEX picce);

// Marks message handlers in class declarations; expands to nothing.
#define afx_msg
