// afx_resource.h - the program's resources as data: dialog templates,
// strings, icons and bitmaps, registered at start-up and looked up by id.
//
// How resources get in
//   The resource data lives in res/ as ordinary C++ sources that register
//   their tables from static initialisers (AfxResourceRegistrar below). res/
//   is built as an OBJECT library, so every one of its object files is linked
//   into each executable that links it, initialisers included; a static
//   library would let the linker drop them, since nothing refers to them by
//   name. The registry itself is built on first use, so the order of static
//   initialisation does not matter. Tests register their own templates the
//   same way or by calling the Register functions directly.
//
//   Registration copies the data. Registering an id again replaces the entry;
//   objects already loaded from the old entry (an HICON, say) stay valid.
//
// Thread rules: every function may be called from any thread (one lock).
// Failures: lookups of unknown ids return nullptr / FALSE; the users of the
// data (CDialog, LoadIcon, LoadBitmaps, LoadString) report "not found"
// through their own results.
#pragma once

#include "platform/mfc/afx_types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One control of a dialog template. Positions and sizes in dialog units.
struct AfxDialogItem {
    std::string windowClass;  // "button", "static", "combobox", "msctls_progress32"
    int id = IDC_STATIC;
    std::string text;  // the control's initial text; "" for none
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = 0;  // WS_*, BS_*, SS_*, CBS_* (WS_CHILD is implied)
    DWORD exStyle = 0;
    UINT imageId = 0;  // SS_ICON: the icon resource the static shows
};

// A dialog: its window and its controls in tab order.
struct AfxDialogTemplate {
    std::string caption;
    int x = 0;  // dialog units; with DS_ABSALIGN screen position
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::string fontName;  // "MS Shell Dlg" stands for the desktop's sans-serif font
    int pointSize = 8;
    DWORD style = 0;  // WS_*, DS_*
    DWORD exStyle = 0;
    std::vector<AfxDialogItem> items;
};

void AfxRegisterDialogTemplate(UINT nID, AfxDialogTemplate dialog);
void AfxRegisterString(UINT nID, LPCSTR text);
// ICO file bytes (an icon group). The bytes are copied.
void AfxRegisterIcon(UINT nID, const void* data, size_t size);
// BMP file bytes, registered under a name. The bytes are copied.
void AfxRegisterBitmap(LPCSTR name, const void* data, size_t size);

std::shared_ptr<const AfxDialogTemplate> AfxFindDialogTemplate(UINT nID);
BOOL AfxFindString(UINT nID, std::string& text);
// The file bytes, or nullptr when nothing is registered under the id/name.
std::shared_ptr<const std::vector<unsigned char>> AfxFindIconData(UINT nID);
std::shared_ptr<const std::vector<unsigned char>> AfxFindBitmapData(LPCSTR name);

// Runs a registration function during static initialisation:
//   static const AfxResourceRegistrar registerDialogs(&RegisterDialogs);
struct AfxResourceRegistrar {
    explicit AfxResourceRegistrar(void (*registerFn)()) { registerFn(); }
};
