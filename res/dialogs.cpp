// dialogs.cpp - the program's dialog templates: the main window (102), the
// About box (100) and the download window (129). Positions and sizes are in
// dialog units; template order is tab order.
#include "platform/mfc/mfc.h"
#include "res/resource.h"

namespace {

// Every control is a child window; the flag is spelled out once here.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kShellFontDialog =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

AfxDialogTemplate MainWindow() {
    AfxDialogTemplate d;
    d.caption = "Palmor Loader 3.0";
    d.x = 0;
    d.y = 0;
    d.cx = 295;
    d.cy = 140;
    d.fontName = "MS Shell Dlg";
    d.pointSize = 8;
    // DS_ABSALIGN at 0, 0: the window opens at the top-left corner of the screen.
    d.style = kShellFontDialog | WS_VISIBLE | DS_ABSALIGN;
    d.exStyle = WS_EX_APPWINDOW;
    d.items = {
        {"button", IDCANCEL, "Exit", 235, 117, 50, 16, kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {"static", IDC_STATIC, "Select COMM", 225, 8, 63, 8, kChild | SS_CENTER | WS_GROUP},
        // The height includes the drop-down list.
        {"combobox", IDC_COMBO_PORT, "", 235, 21, 50, 54,
         kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
        {"button", IDC_BUTTON_CAMIMAGE, "Cam Image", 235, 71, 50, 16, kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {"button", IDC_BUTTON_LOGO, " ", 7, 7, 186, 126, kChild | BS_OWNERDRAW | WS_TABSTOP},
    };
    return d;
}

AfxDialogTemplate AboutBox() {
    AfxDialogTemplate d;
    d.caption = "About Drovik";
    d.x = 0;
    d.y = 0;
    d.cx = 235;
    d.cy = 55;
    d.fontName = "MS Shell Dlg";
    d.pointSize = 8;
    // Not visible (the modal run shows it) and not DS_ABSALIGN (centred over the main window).
    d.style = kShellFontDialog;
    d.items = {
        {"static", IDC_STATIC, "", 11, 17, 20, 20, kChild | SS_ICON, 0, IDR_MAINFRAME},
        {"static", IDC_STATIC, "Drovik Version 3.0", 40, 10, 119, 8, kChild | SS_NOPREFIX | WS_GROUP},
        {"static", IDC_STATIC, "(C) 2026 The Drovik developers", 40, 25, 119, 8, kChild | SS_LEFT | WS_GROUP},
        {"button", IDOK, "OK", 178, 7, 50, 16, kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
    };
    return d;
}

AfxDialogTemplate DownloadWindow() {
    AfxDialogTemplate d;
    d.caption = "Progress";
    d.x = 0;
    d.y = 0;
    d.cx = 251;
    d.cy = 46;
    d.fontName = "MS Shell Dlg";
    d.pointSize = 8;
    d.style = kShellFontDialog;  // WS_SYSMENU gives it a close box
    d.items = {
        // The only tab stop: it has the focus while the window is open.
        {"button", IDCANCEL, "Cancel", 194, 25, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
        {"msctls_progress32", IDC_PROGRESS, "", 48, 7, 196, 11, kChild | WS_BORDER},
        {"static", IDC_STATIC, "transfer", 10, 9, 27, 8, kChild | WS_GROUP | SS_LEFT},
        {"static", IDC_STATIC_STATUS, "Static", 10, 26, 159, 13, kChild | WS_GROUP | SS_LEFT},
    };
    return d;
}

void RegisterDialogs() {
    AfxRegisterDialogTemplate(IDD_DROVIK_DIALOG, MainWindow());
    AfxRegisterDialogTemplate(IDD_ABOUTBOX, AboutBox());
    AfxRegisterDialogTemplate(IDD_PROGRESS_DIALOG, DownloadWindow());
}

// res/ is an OBJECT library: this initialiser is linked into every program
// that links it (see afx_resource.h).
[[maybe_unused]] const AfxResourceRegistrar registerDialogs(&RegisterDialogs);

}  // namespace
