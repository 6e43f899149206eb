// app.cpp - CWinApp, the application globals, InitCommonControlsEx and the
// layer's start-up.
#include "platform/mfc/afx_app.h"

#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/message_box.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

#include <cstdio>
#include <memory>

struct HINSTANCE__ {
    int unused;
};

namespace {

CWinApp* g_app = nullptr;
HINSTANCE__ g_instance{0};

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName) {
    if (lpszAppName != nullptr) {
        appName_ = lpszAppName;
        nameGiven_ = true;
    }
    m_pszAppName = appName_.c_str();
    m_hInstance = &g_instance;
    if (g_app == nullptr) {
        g_app = this;
    } else {
        std::fprintf(stderr, "mfc: a second CWinApp was made; the first one stays the application\n");
    }
    // Made after the QApplication (tests do that): the name is known already.
    if (!nameGiven_ && QCoreApplication::instance() != nullptr) SetAppNameFromExecutable();
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
    // Only the name is kept; the program stores no settings anywhere.
    registryKey_ = lpszRegistryKey ? lpszRegistryKey : "";
    m_pszRegistryKey = registryKey_.c_str();
    m_pszProfileName = m_pszAppName;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return drovik::mfc::LoadIconResource(nIDResource); }

void CWinApp::OnHelp() {
    const char* text = "No help is available for this program.";
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->m_hWnd != nullptr) {
        main->MessageBox(text, m_pszAppName, MB_OK | MB_ICONINFORMATION);
    } else {
        drovik::mfc::ShowMessageBox(nullptr, text, m_pszAppName, MB_OK | MB_ICONINFORMATION, std::string());
    }
}

void CWinApp::SetAppNameFromExecutable() {
    if (nameGiven_ || QCoreApplication::instance() == nullptr) return;
    // The executable's file name without its extension ("drovik").
    appName_ = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    m_pszAppName = appName_.c_str();
    if (m_pszProfileName != nullptr) m_pszProfileName = m_pszAppName;
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() { return &g_instance; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

LPCSTR AfxGetAppName() { return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : ""; }

BOOL InitCommonControlsEx(LPINITCOMMONCONTROLSEX picce) {
    // Qt's widgets need no class registration; only the record is checked.
    if (picce == nullptr || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

int AfxWinMain(int argc, char** argv) {
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) ownApplication = std::make_unique<QApplication>(argc, argv);
    // The program ends when InitInstance returns, never because a window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "mfc: the program defines no CWinApp object\n");
        return 1;
    }
    app->SetAppNameFromExecutable();
    QCoreApplication::setApplicationName(QString::fromUtf8(app->m_pszAppName));
    app->InitInstance();  // a dialog-based program lives inside this call
    return app->ExitInstance();
}

