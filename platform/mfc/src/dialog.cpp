// dialog.cpp - CDialog: creating a dialog from its template, the modal run,
// ending it, and dialog data exchange.
#include "platform/mfc/afx_dialog.h"

#include "platform/mfc/afx_app.h"
#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/message_dispatch.h"
#include "platform/mfc/internal/window_registry.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include <cstdio>

using namespace drovik::mfc;

struct CDialog::RunState {
    QEventLoop* loop = nullptr;  // the modal run's loop while it runs
    bool modal = false;
    bool ended = false;
    int result = -1;
};

namespace {

// The owner of a dialog: the parent given, else the topmost modal window,
// else the application's main window, else the active window.
QWidget* ChooseOwner(CWnd* parent) {
    if (parent != nullptr && parent->m_hWnd != nullptr) {
        if (QWidget* w = WidgetOf(parent->m_hWnd)) return w->window();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->m_hWnd != nullptr) {
        if (QWidget* w = WidgetOf(main->m_hWnd)) return w->window();
    }
    return QApplication::activeWindow();
}

void UnregisterTree(HWND dialog) {
    if (auto record = LookupWindow(dialog)) {
        const std::vector<HWND> children = record->children;
        for (HWND child : children) UnregisterWindow(child);
    }
    UnregisterWindow(dialog);
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd), run_(std::make_unique<RunState>()) {}

CDialog::~CDialog() {
    if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CDialog::CreateFromTemplate(UINT nIDTemplate, CWnd* pParentWnd, bool modal) {
    if (m_hWnd != nullptr) return FALSE;
    const auto dialog = AfxFindDialogTemplate(nIDTemplate);
    if (!dialog) {
        std::fprintf(stderr, "mfc: dialog template %u is not registered\n", nIDTemplate);
        return FALSE;
    }
    QWidget* owner = ChooseOwner(pParentWnd);
    DialogWindow* window = BuildDialog(*dialog, owner);
    LookupWindow(window->hwnd)->attached = this;
    m_hWnd = window->hwnd;
    if (modal) window->setWindowModality(Qt::ApplicationModal);
    PlaceDialog(window, *dialog, owner);
    *run_ = RunState{};
    run_->modal = modal;

    BOOL setDefaultFocus = FALSE;
    {
        MessageScope scope(m_hWnd, WM_INITDIALOG, 0, 0);
        setDefaultFocus = OnInitDialog();
    }
    if (m_hWnd != nullptr && setDefaultFocus) FocusFirstTabStop(m_hWnd);
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    if (!CreateFromTemplate(m_nIDTemplate, m_pParentWnd, true)) return -1;
    QPointer<QWidget> window = WidgetOf(m_hWnd);
    if (!run_->ended && window != nullptr) {
        window->show();
        window->raise();
        window->activateWindow();
        QEventLoop loop;
        run_->loop = &loop;
        // A window destroyed under the run (DestroyWindow) ends it too.
        QObject::connect(window.data(), &QObject::destroyed, &loop, [&loop] { loop.exit(); });
        loop.exec(QEventLoop::DialogExec);
        run_->loop = nullptr;
    }
    const int result = run_->ended ? run_->result : -1;
    if (m_hWnd != nullptr) UnregisterTree(m_hWnd);
    if (window != nullptr) {
        window->hide();
        delete window.data();  // the run is over: nothing of the window is on the stack
    }
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    if (pParentWnd != nullptr) m_pParentWnd = pParentWnd;
    if (!CreateFromTemplate(nIDTemplate, m_pParentWnd, false)) return FALSE;
    auto record = LookupWindow(m_hWnd);
    if (record && (record->style & WS_VISIBLE) && !run_->ended) record->widget->show();
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    run_->result = nResult;
    run_->ended = true;
    if (run_->loop != nullptr) {
        run_->loop->exit(nResult);  // the window is hidden when the run returns
    } else if (QWidget* window = WidgetOf(m_hWnd); window != nullptr && !run_->modal) {
        window->hide();
    }
}

BOOL CDialog::DestroyWindow() {
    if (m_hWnd == nullptr) return FALSE;
    if (run_->loop != nullptr) {
        if (!run_->ended) EndDialog(-1);
        return TRUE;  // the modal run destroys its window when it returns
    }
    return CWnd::DestroyWindow();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
    if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
    // Commands nobody in the dialog handles go on to the application (F1).
    if (nCode == 0) {
        if (CWinApp* app = AfxGetApp()) return app->OnCmdMsg(nID, nCode);
    }
    return FALSE;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (pDX == nullptr || rControl.m_hWnd != nullptr) return;
    rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}
