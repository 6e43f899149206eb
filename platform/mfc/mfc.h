// mfc.h - the MFC classes Drovik uses, implemented on Qt 6 Widgets.
//
// The program's own code includes this header alone; it brings in the win32
// layer (win32/win32.h) and the parts of this layer, one job each:
//   afx_core.h        what is not a window, free of Qt: afx_types.h (handle
//                     types, RECT/CRect, constants, styles), afx_object.h
//                     (CObject), afx_string.h (CString), afx_file.h (CFile),
//                     afx_memfile.h (CMemFile)
//   afx_msgmap.h      CCmdTarget, message maps
//   afx_resource.h    dialog templates, strings, icons, bitmaps as data
//   afx_wnd.h         CWnd, CMenu, SendMessage/PostMessage
//   afx_dialog.h      CDialog, dialog data exchange
//   afx_controls.h    CStatic, CButton, CProgressCtrl, CComboBox, CBitmapButton
//   afx_filedialog.h  CFileDialog
//   afx_gdi.h         CDC, CPaintDC, GetSystemMetrics
//   afx_msgbox.h      detail text for message boxes
//   afx_app.h         CWinApp and the start-up
// No Qt header is visible through it: Qt stays inside platform/mfc. Window
// tests may add mfc_qt.h, which names the widgets behind the windows.
//
// Left out, since nothing here needs them: document/view, other window and
// control classes, other message-map macros, ASSERT/VERIFY/TRACE, dynamic
// creation, serialisation, settings storage, a message loop of the
// application's own, writing through CFile, and "Move" in the system menu (a
// program cannot move its own window under every Linux window manager).
//
// Thread rules and failures: see each part. In short, windows belong to the
// user-interface thread; other threads' calls on them are carried over and
// waited for (TerminateThread ends such a wait).
#pragma once

#include "platform/mfc/afx_app.h"
#include "platform/mfc/afx_controls.h"
#include "platform/mfc/afx_core.h"
#include "platform/mfc/afx_dialog.h"
#include "platform/mfc/afx_filedialog.h"
#include "platform/mfc/afx_gdi.h"
#include "platform/mfc/afx_msgbox.h"
#include "platform/mfc/afx_msgmap.h"
#include "platform/mfc/afx_resource.h"
#include "platform/mfc/afx_wnd.h"
