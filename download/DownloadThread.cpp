// The worker thread of one download.
#include "download/ProgressDlg.h"
#include "protocol/ProtocolLimits.h"
#include "res/texts.h"

namespace {

// The attempt loop's passes. A run makes one attempt and ends at the next pass,
// which finds the stop flag set, so the count never shows; it is kept at five
// as the program has always had it, because the window's Cancel and its end
// event are timed against this loop as it stands.
constexpr int kMaxPasses = 5;

void ShowError(CProgressDlg* pDlg, const char* pszText) {
    pDlg->MessageBox(pszText, kMessageCaption, MB_ICONERROR | MB_OK);
}

// Tells the user why the download failed; a stopped one says nothing.
void ShowFailure(CProgressDlg* pDlg) {
    const CString strReason = pDlg->m_Failure.Describe();
    if (!strReason.IsEmpty()) ShowError(pDlg, strReason);
}

// One attempt: wait for the module's reset (stopped, or the port failed
// meanwhile), then the whole sequence.
void MakeAttempt(CProgressDlg* pDlg) {
    pDlg->m_nStartBlock = kStartBlock;
    if (pDlg->DetectModule() != 1) return ShowFailure(pDlg);
    if (pDlg->RunDownload() != 1) ShowFailure(pDlg);
}

}  // namespace

DWORD DownloadThreadProc(LPVOID lpParameter) {
    CProgressDlg* pDlg = static_cast<CProgressDlg*>(lpParameter);
    const BYTE bDownload = pDlg->m_bDownload;
    pDlg->SetStatusText("Wait for Module Reset...");

    for (BYTE nPass = 0;; ++nPass) {
        if (pDlg->m_bStop.load() != 0) break;
        if (nPass >= kMaxPasses) {
            if (pDlg->m_bStop.load() == 0) ShowError(pDlg, kTimeoutErrorText);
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
