// afx_wnd.h - CWnd, the C++ object of a window, and CMenu.
//
// How it works
//   A window is a widget of the layer named by an HWND: a handle into a
//   registry of live windows, never a pointer, so a handle that outlives its
//   window simply finds nothing. A CWnd object is attached to a window (its
//   m_hWnd) when the layer creates the window for it (dialogs) or when it
//   subclasses an existing control (SubclassDlgItem, DDX_Control); from then
//   on the window's messages go to the object's WindowProc, its message map
//   first and DefWindowProc (the window class's own handling) last. When the
//   window is destroyed the object is detached and m_hWnd becomes null; when
//   the object dies first it is detached and the window lives on.
//
//   Dialog windows handle what the dialog manager does: WM_CLOSE, Escape and
//   the close box become BN_CLICKED of control 2 (IDCANCEL) while that control
//   is enabled, and are dropped while it is disabled; WM_SYSCOMMAND SC_CLOSE
//   becomes WM_CLOSE.
//
// Thread rules: windows belong to the user-interface thread (the thread that
// made the QApplication). Any other thread may call the members below: the
// call is carried out on the user-interface thread while the caller waits (a
// blocking call of the win32 layer: TerminateThread ends it, and the call,
// if it has not run yet, is then dropped). PostMessageA (win32.h) queues and
// returns.
// Failures: calls on a CWnd without a window, or whose window is gone, do
// nothing and return 0 / FALSE / nullptr.
#pragma once

#include "platform/mfc/afx_msgmap.h"
#include "platform/mfc/afx_string.h"
#include "platform/mfc/afx_types.h"

class CMenu;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    // The object attached to a window, or a wrapper object the layer owns for
    // as long as the window lives (the object is the same on every call).
    static CWnd* FromHandle(HWND hWnd);

    CWnd* GetDlgItem(int nID) const;

    // Returns nonzero when the window was disabled before the call.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    void SetWindowText(LPCSTR lpszString);

    // A message box owned by this window's dialog (modal for the program).
    // A null caption stands for the application's name.
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Sets the caption's big or small icon; returns the one it replaces.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);

    // The dialog's own system menu (shown on Alt+Space and on a right-click on
    // the dialog's background). bRevert TRUE restores the default items and
    // returns nullptr. nullptr for windows without WS_SYSMENU. The object
    // belongs to the window and dies with it.
    CMenu* GetSystemMenu(BOOL bRevert) const;

    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    BOOL SubclassWindow(HWND hWnd);

    // Drovik's own addition: the text shown when the pointer rests on the
    // window ("" removes it).
    void SetToolTipText(LPCSTR lpszText);

    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    virtual BOOL DestroyWindow();

    // Default handling of the message being handled now (the one whose
    // handler calls Default).
    LRESULT Default();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The window class's own handling (text, icons, control messages, the
    // dialog manager).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

protected:
    // Called once m_hWnd is set by SubclassWindow/SubclassDlgItem.
    virtual void PreSubclassWindow();

    DECLARE_MESSAGE_MAP()
};

// A menu: here only a dialog's system menu (CWnd::GetSystemMenu). Its
// members belong to the user-interface thread.
class CMenu : public CObject {
    DECLARE_DYNAMIC(CMenu)
public:
    CMenu() = default;
    ~CMenu() override = default;

    HMENU m_hMenu = nullptr;

    // MF_SEPARATOR, or MF_STRING with a command id and text ("&" marks the
    // mnemonic, "\t" starts the shortcut text). FALSE without a menu.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
};
