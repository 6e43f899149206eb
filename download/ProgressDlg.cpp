#include "download/ProgressDlg.h"

#include "protocol/ProtocolLimits.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortNames.h"

IMPLEMENT_DYNAMIC(CProgressDlg, CDialog)

namespace {


// Posted by the worker when it has handed over progress the window has not shown.
constexpr UINT WM_SHOW_PROGRESS = WM_APP + 1;

}  // namespace

BEGIN_MESSAGE_MAP(CProgressDlg, CDialog)
    ON_BN_CLICKED(IDCANCEL, &CProgressDlg::OnBnClickedCancel)
    ON_MESSAGE(WM_SHOW_PROGRESS, &CProgressDlg::OnShowProgress)
END_MESSAGE_MAP()

CProgressDlg::CProgressDlg()
    : CDialog(IDD_PROGRESS_DIALOG),
      m_nPort(0),
      m_bDownload(0),
      m_bEnable(0),
      m_hThread(nullptr),
      m_hEvent(nullptr),
      m_hWndForWorker(nullptr) {}

CProgressDlg::~CProgressDlg() {}

// The worker hands progress over and goes on: a busy window never holds the
// download up, and a percentage already shown is not painted again.
void CProgressDlg::SetStatusText(CString strText) {
    if (m_Updates.AddText(strText)) WakeToShowProgress();
}

void CProgressDlg::SetProgressPos(UINT nPercent) {
    if (m_Updates.AddPos(nPercent)) WakeToShowProgress();
}

// A window already gone drops the wake-up; the next run starts afresh.
void CProgressDlg::WakeToShowProgress() { PostMessageA(m_hWndForWorker, WM_SHOW_PROGRESS, 0, 0); }

// Shows, in order, every change the worker has handed over so far.
LRESULT CProgressDlg::OnShowProgress(WPARAM, LPARAM) {
    for (const CProgressUpdates::CUpdate& update : m_Updates.TakeAll()) {
        if (update.bText)
            m_Status.SetWindowText(update.strText);
        else
            SendMessageA(m_Progress.m_hWnd, PBM_SETPOS, update.nPos, 0);
    }
    return 0;
}

void CProgressDlg::OnTrace(const char* pszLine) { OutputDebugStringA(pszLine); }

// The window shows the steps through its status line and, for a failure, the
// worker's message box; it needs nothing more from them.
void CProgressDlg::OnStep(const CDownloadStep&) {}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATIC_STATUS, m_Status);
    DDX_Control(pDX, IDC_PROGRESS, m_Progress);
}

BOOL CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_Updates.Clear();
    m_nSent = 0;
    m_nTotal = 0;
    if (m_bEnable != 1) return TRUE;

    if (m_Serial.Open(m_nPort) != 1) {
        AfxSetNextMessageBoxDetail(DescribePortError(m_nPort, GetLastError()));
        MessageBox(kSerialPortOpenErrorText, kMessageCaption, MB_ICONERROR | MB_OK);
        CDialog::OnCancel();
        return TRUE;
    }
    m_bStop = 0;
    m_Failure = CTransferFailure();
    PurgeComm(m_Serial.m_hComm, CSerialPort::kPurgeAll);
    FlushFileBuffers(m_Serial.m_hComm);

    m_hEvent = CreateEventA(nullptr, FALSE, FALSE, "EVENT_COM_THREAD");
    m_hWndForWorker = m_hWnd;
    if (m_hEvent != nullptr)
        m_hThread = CreateThread(nullptr, 0, DownloadThreadProc, this, 0, nullptr);
    if (m_hEvent == nullptr || m_hThread == nullptr) {
        // No worker runs, so the port can be released at once.
        const DWORD dwError = GetLastError();
        CString strDetail;
        strDetail.Format(kStartFailedDetailFormat, DescribeWin32Error(dwError));
        AfxSetNextMessageBoxDetail(strDetail);
        MessageBox(kStartFailedText, kMessageCaption, MB_ICONERROR | MB_OK);
        m_bStop = 1;
        ReleaseRun();
        CDialog::OnCancel();
    }
    return TRUE;
}

void CProgressDlg::OnBnClickedCancel() {
    RequestStop();
    // From here on a close request is dropped and the button takes no clicks.
    if (CWnd* pCancel = GetDlgItem(IDCANCEL)) pCancel->EnableWindow(FALSE);
    if (m_bEnable == 1 && m_hThread != nullptr) {
        const DWORD dwStart = GetTickCount();
        DWORD dwWait = WaitForSingleObject(m_hEvent, kWorkerEndLimitMs);
        if (dwWait == WAIT_OBJECT_0) {
            // The worker signals just before its last steps (the stop flag and
            // the close request): let it finish them, within the same limit, so
            // no worker outlives its window.
            const DWORD dwElapsed = GetTickCount() - dwStart;
            dwWait = WaitForSingleObject(m_hThread, dwElapsed < kWorkerEndLimitMs ? kWorkerEndLimitMs - dwElapsed : 0);
        }
        if (dwWait == WAIT_TIMEOUT) TerminateThread(m_hThread, 0);
        ReleaseRun();
    }
    CDialog::OnCancel();
}

// Purges, flushes and closes the port and closes the run's handles. Only when
// no worker runs: it has ended, been ended, or was never started. The purge
// cannot take the last line of a download away: a write to the port returns
// once its bytes have left the driver.
void CProgressDlg::ReleaseRun() {
    m_Serial.Release();
    if (m_hThread != nullptr) CloseHandle(m_hThread);
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
    m_hThread = nullptr;
    m_hEvent = nullptr;
}
