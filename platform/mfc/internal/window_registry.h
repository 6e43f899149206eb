// window_registry.h - the registry of live windows behind every HWND.
//
// An HWND is a number handed out once and never reused; the registry maps it
// to the window's record (its widget, its kind, its control id, the CWnd
// attached to it, ...). A window leaves the registry when it is destroyed,
// so a stale HWND finds nothing and a message to it is dropped.
//
// Thread rules: IsLiveWindow may be called from any thread; everything else,
// and every field of a record, belongs to the user-interface thread.
// Failures: lookups of unknown handles return nullptr.
#pragma once

#include "platform/mfc/afx_wnd.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace drovik::mfc {

enum class WindowKind {
    Dialog,
    PushButton,
    OwnerDrawButton,
    Static,
    IconStatic,
    ComboBox,
    ProgressBar,
    Other
};

struct WindowRecord {
    HWND hwnd = nullptr;
    QPointer<QWidget> widget;
    WindowKind kind = WindowKind::Other;
    DWORD style = 0;
    DWORD exStyle = 0;
    int controlId = 0;
    HWND parent = nullptr;          // a control's dialog
    std::vector<HWND> children;     // a dialog's controls, in template order
    std::string text;               // the window text as set (a dialog's caption)
    CWnd* attached = nullptr;       // the object that receives the window's messages
    std::unique_ptr<CWnd> wrapper;  // FromHandle's object when none is attached
    HICON bigIcon = nullptr;        // dialogs: caption icons; icon statics: the icon
    HICON smallIcon = nullptr;
    std::unique_ptr<CMenu> systemMenu;  // dialogs with WS_SYSMENU
};

// Adds a window; returns its new handle.
HWND RegisterWindow(QWidget* widget, WindowKind kind, DWORD style, int controlId, HWND parent);
// Removes a window: its attached object and wrapper are detached (m_hWnd
// becomes null), its system menu is deleted. Removing twice is harmless.
void UnregisterWindow(HWND hwnd);

std::shared_ptr<WindowRecord> LookupWindow(HWND hwnd);
bool IsLiveWindow(HWND hwnd);
QWidget* WidgetOf(HWND hwnd);
HWND HandleOf(const QWidget* widget);
// The control of a dialog with that id (first in template order), or nullptr.
HWND FindChild(HWND dialog, int controlId);
// The dialog a window belongs to (itself for a dialog).
HWND DialogOf(HWND hwnd);

}  // namespace drovik::mfc
