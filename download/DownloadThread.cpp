// The worker thread of one download.
#include "ProgressDlg.h"

namespace {

constexpr int kMaxPasses = 5;

void ShowError(CProgressDlg* pDlg, const char* pszText) {
    pDlg->MessageBox(pszText, "Drovik Information", MB_ICONERROR | MB_OK);
}

// One attempt: wait for the module's reset, then the whole sequence. A failed
// download tells the user why; a stopped one says nothing.
void MakeAttempt(CProgressDlg* pDlg) {
    pDlg->m_nStartBlock = 4;
    if (pDlg->DetectModule() != 1) return;  // stopped while waiting for the module
    int nResult = 0;
    try {
        nResult = pDlg->RunDownload();
    } catch (const CFileException& e) {  // a seek or length query of the file failed
        pDlg->m_Failure.cause = FailureCause::FileReadError;
        pDlg->m_Failure.dwError = static_cast<DWORD>(e.m_lOsError);
        pDlg->m_bStop = 1;
    }
    if (nResult != 1) {
        const CString strReason = pDlg->m_Failure.Describe();
        if (!strReason.IsEmpty()) ShowError(pDlg, strReason);
    }
}

}  // namespace

DWORD DownloadThreadProc(LPVOID lpParameter) {
    CProgressDlg* pDlg = static_cast<CProgressDlg*>(lpParameter);
    const BYTE bDownload = pDlg->m_bDownload;
    pDlg->SetStatusText("Wait for Module Reset...");

    for (BYTE nPass = 0;; ++nPass) {
        if (pDlg->m_bStop.load() != 0) break;
        if (nPass >= kMaxPasses) {
            if (pDlg->m_bStop.load() == 0) ShowError(pDlg, "Timeout Error. Check the RS-232");
            break;
        }
        if (bDownload == 1) MakeAttempt(pDlg);
    }

    // The end event is signalled after the last use of the port, the file and
    // the controls; the window releases them once it sees it.
    if (HANDLE hEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, "EVENT_COM_THREAD")) {
        SetEvent(hEvent);
        CloseHandle(hEvent);
    }
    pDlg->m_bStop = 1;
    PostMessageA(pDlg->m_hWndForWorker, WM_CLOSE, 0, 0);
    return 0;
}
