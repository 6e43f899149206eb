// afx_dialog.h - CDialog: a window built from a dialog template, run
// modally (DoModal) or modelessly (Create); dialog data exchange.
//
// How a dialog comes up
//   The template (afx_resource.h) becomes a fixed-size window with one widget
//   per item. Dialog units become pixels from the dialog font's average
//   character width w (the 52 letters A-Z a-z, rounded) and height h: x*w/4
//   and y*h/8, rounded as MulDiv does. "MS Shell Dlg" is the desktop's
//   sans-serif font at the template's point size. Template order is tab
//   order. A template with DS_ABSALIGN opens at its position on the screen
//   (0, 0: the top-left corner); any other opens centred over its owner: the
//   parent given, else the topmost modal window, else the application's main
//   window (else the screen's centre). Then OnInitDialog runs; when it
//   returns TRUE the focus goes to the first enabled WS_TABSTOP control.
//   Only then is the window shown, so an EndDialog inside OnInitDialog ends
//   the run before the window is ever seen.
//
//   Keys: Enter clicks the focused push button, else the default push button
//   (BS_DEFPUSHBUTTON), else sends IDOK; a disabled target takes nothing.
//   Escape, the close box and WM_CLOSE click control 2 while it is enabled
//   (IDCANCEL is sent when the dialog has no control 2) and are dropped while
//   it is disabled. F1 sends ID_HELP, which reaches the application's map
//   when the dialog's map has no entry. IDOK and IDCANCEL without a map entry
//   of the derived class reach OnOK and OnCancel.
//
// Thread rules: user-interface thread only (DoModal runs a nested event loop
// there; nested runs end innermost first).
// Failures: DoModal returns -1 and Create FALSE when the template is not
// registered or the dialog already has a window.
#pragma once

#include "platform/mfc/afx_wnd.h"

#include <memory>

class CDialog;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls -> members; FALSE: members -> controls
    CWnd* m_pDlgWnd;
};

// Attaches rControl to control nIDC of the dialog (once; a control object
// that already has a window is left alone).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; returns the EndDialog result, -1 on failure.
    virtual INT_PTR DoModal();
    // Creates the dialog modelessly (shown when the template has WS_VISIBLE).
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Ends a modal run (or hides a modeless dialog) with nResult.
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    BOOL DestroyWindow() override;
    BOOL OnCmdMsg(UINT nID, int nCode) override;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    struct RunState;
    BOOL CreateFromTemplate(UINT nIDTemplate, CWnd* pParentWnd, bool modal);
    std::unique_ptr<RunState> run_;
};
