// app_probe.cpp - a tiny program on the layer's own main, for the start-up
// tests: it reports what its application object sees, runs one modal dialog
// (which closes itself), and ends when InitInstance returns.
#include "tests/mfc/test_dialogs.h"

#include <cstdio>

using namespace drovik::mfctest;

namespace {

class SelfClosingDialog : public CDialog {
public:
    SelfClosingDialog() : CDialog(kTestDialog) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessageA(m_hWnd, WM_CLOSE, 0, 0);  // arrives once the modal run has started
        return TRUE;
    }
};

class ProbeApp : public CWinApp {
public:
    BOOL InitInstance() override {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        std::printf("common controls=%d\n", InitCommonControlsEx(&init));
        CWinApp::InitInstance();
        SetRegistryKey("Local AppWizard-Generated Applications");
        std::printf("name=%s\n", m_pszAppName);
        std::printf("key=%s\n", m_pszRegistryKey);
        std::printf("profile=%s\n", m_pszProfileName);
        std::printf("this app=%d\n", AfxGetApp() == this ? 1 : 0);
        std::printf("instance=%d\n", AfxGetInstanceHandle() != nullptr ? 1 : 0);
        RegisterTestDialogs();
        SelfClosingDialog dialog;
        m_pMainWnd = &dialog;
        const INT_PTR result = dialog.DoModal();
        std::printf("dialog=%d\n", static_cast<int>(result));
        std::fflush(stdout);
        return FALSE;
    }
};

ProbeApp theApp;

}  // namespace
