// afx_app.h - CWinApp, the application object, and the layer's start-up.
//
// How the program starts
//   The program defines exactly one CWinApp object at file scope; its
//   constructor registers it. The layer's main (the drovik_mfc_main target)
//   makes the QApplication, names the application after the executable's
//   file name (when no name was given), calls InitInstance and returns when
//   it returns: there is no message loop of its own, so a dialog-based
//   program lives inside the modal run of its main window. The exit code is
//   ExitInstance's (0).
//
//   SetRegistryKey only keeps the key's name: nothing is ever stored.
//   ID_HELP (F1 in any dialog whose own map has no entry for it) reaches
//   OnHelp through the application's map when it has ON_COMMAND(ID_HELP,
//   &CWinApp::OnHelp); OnHelp shows a box saying that there is no help.
//
// Thread rules: user-interface thread, except AfxGetApp and
// AfxGetInstanceHandle (any thread, after start-up).
// Failures: LoadIcon returns nullptr for an unknown icon; AfxWinMain returns
// 1 when no CWinApp exists.
#pragma once

#include "platform/mfc/afx_wnd.h"

#include <string>

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    // The base does nothing and returns TRUE.
    virtual BOOL InitInstance();
    // The exit code of the program; the base returns 0.
    virtual int ExitInstance();

    void SetRegistryKey(LPCSTR lpszRegistryKey);
    HICON LoadIcon(UINT nIDResource) const;

    afx_msg void OnHelp();

    LPCSTR m_pszAppName = nullptr;      // the application's name
    LPCSTR m_pszRegistryKey = nullptr;  // as given to SetRegistryKey; unused
    LPCSTR m_pszProfileName = nullptr;  // the application's name once a key is set
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;

    // Fills in the name from the executable when none was given; called by
    // AfxWinMain once the QApplication exists (tests may call it too).
    void SetAppNameFromExecutable();

    DECLARE_MESSAGE_MAP()

private:
    std::string appName_;
    std::string registryKey_;
    bool nameGiven_ = false;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
CWnd* AfxGetMainWnd();
LPCSTR AfxGetAppName();

// The layer's start-up: makes the QApplication (unless one exists), gives it
// the classic look, runs the registered application's InitInstance and
// ExitInstance, returns the exit code. The drovik_mfc_main target's main
// calls it.
int AfxWinMain(int argc, char** argv);

