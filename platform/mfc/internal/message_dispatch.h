// message_dispatch.h - delivering a message to a window on the
// user-interface thread, and the window classes' own handling of messages.
//
// DispatchNow hands a message to the window's attached CWnd (its WindowProc:
// message map, then DefWindowProc) or, without one, straight to the window
// class. While a message is being handled it is the thread's current
// message, which CWnd::Default hands on to DefWindowProc.
//
// ClassWindowProc is what a window does by itself: keep and show its text
// and icons, the control messages (CB_*, PBM_*, BM_CLICK, STM_*), and for
// dialogs the dialog manager (WM_CLOSE and SC_CLOSE routing).
//
// Thread rules: user-interface thread only.
// Failures: a message to a window that no longer exists returns 0.
#pragma once

#include "platform/mfc/afx_wnd.h"

namespace drovik::mfc {

struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

LRESULT DispatchNow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ClassWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The message being handled on this thread now, or nullptr.
const CurrentMessage* TopMessage();

// Makes a message the thread's current one for the life of the scope (for
// calls into handlers that do not come through DispatchNow, such as
// OnInitDialog for WM_INITDIALOG).
class MessageScope {
public:
    MessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    ~MessageScope();
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;
};

// WM_COMMAND with the control's id and the notification code, to its dialog.
void NotifyParent(HWND control, UINT code);
// What a dialog does on WM_CLOSE, Escape and the close box: BN_CLICKED of
// control 2 while it is enabled, IDCANCEL when there is no control 2,
// nothing while control 2 is disabled.
void RouteCloseRequest(HWND dialog);
// What a dialog does on Enter: the focused push button, else the default
// push button, else IDOK; nothing when that control is disabled.
void RouteEnterKey(HWND dialog);

}  // namespace drovik::mfc
