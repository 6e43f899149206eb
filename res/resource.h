// resource.h - the numbers of the program's resources and controls.
// Shared by the windows (app/, download/) and the resource data (res/).
#pragma once

#define IDD_ABOUTBOX 100          // dialog: About box
#define IDS_ABOUTBOX 101          // string: "&About Drovik..."
#define IDD_DROVIK_DIALOG 102     // dialog: main window
#define IDR_MAINFRAME 128         // icon group: the application icon
#define IDD_PROGRESS_DIALOG 129   // dialog: download window
#define IDB_BITMAP_LOGO "IDB_BITMAP_LOGO"  // bitmap, looked up by name

#define IDC_COMBO_PORT 1000       // main window: the port list
#define IDC_BUTTON_CAMIMAGE 1001  // main window: "Cam Image"
#define IDC_PROGRESS 1002         // download window: the progress bar
#define IDC_STATIC_STATUS 1003    // download window: the status line
#define IDC_BUTTON_LOGO 1004      // main window: the logo picture button

#define IDM_ABOUTBOX 0x0010       // system menu item that opens the About box
