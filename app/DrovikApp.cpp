/*
 * Prepares the common controls, then runs the main dialog from InitInstance.
 */
#include "app/DrovikApp.h"

#include "app/DrovikDlg.h"

BEGIN_MESSAGE_MAP(CDrovikApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CDrovikApp::CDrovikApp() {}

CDrovikApp::~CDrovikApp() {}

CDrovikApp theApp;

BOOL CDrovikApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    // InitCommonControlsEx checks this size, so it must be set before the call.
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");

    CDrovikDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    return FALSE;
}
