// ProgressDlg.h - the download object and the modal download window.
//
// CProgressDlg holds everything one download needs and the two controls
// through which a download shows itself (the status line and the progress
// bar). The main window keeps one instance for its whole life and runs it
// modally once per download; it sets m_nPort, m_bDownload, m_bEnable and
// m_pFile first.
//
// The download itself is the engine's (CDownloadEngine, its second base): the
// port m_Serial, the counters m_nSent and m_nTotal, m_nStartBlock, m_bStop,
// m_pFile and the protocol operations DetectModule ... RunDownload are
// members of this class through it. The window implements the engine's
// events: SetStatusText and SetProgressPos hand the status line (control 1003)
// and the bar's position to the window without waiting for it
// (CProgressUpdates), and the window shows them in order; traces go to the
// debugger output.
//
// Two threads meet here. The user-interface thread owns the window, creates
// and releases the port, the thread and the event; the worker
// (DownloadThreadProc) is the sole user of the port, the file and the counters
// while it runs. It changes the controls only through m_Updates, the one
// locked place, and shows its message boxes through synchronous window calls,
// which come after every change it handed over. m_bStop is one lock-free
// atomic byte.
#pragma once

#include "download/ProgressUpdates.h"
#include "engine/DownloadEngine.h"
#include "platform/mfc/mfc.h"

class CProgressDlg : public CDialog, public CDownloadEngine {
    DECLARE_DYNAMIC(CProgressDlg)

public:
    CProgressDlg();
    ~CProgressDlg() override;

    // Sets the status line. Called on the worker; returns at once, and the
    // window shows the text before anything the worker does after it.
    void SetStatusText(CString strText) override;

    // ---- The window's own members ---------------------------------------------
    // Kept in the order the program has always declared them: nothing reads
    // them by offset, but their order is the one its traces and readers know.
    BYTE m_nPort;              // zero-based index into g_PortNames
    BYTE m_bDownload;          // 1: the worker makes a download attempt
    CStatic m_Status;          // control 1003, the status line
    BYTE m_bEnable;            // 1: OnInitDialog opens the port and starts the worker
    HANDLE m_hThread;          // the worker of the current run, or null
    HANDLE m_hEvent;           // the end event "EVENT_COM_THREAD" of the run, or null
    CProgressCtrl m_Progress;  // control 1002, the progress bar

    // The window handle, copied before the worker starts: the worker posts its
    // close request to it even while the window is being destroyed.
    HWND m_hWndForWorker;

protected:
    // The rest of the engine's events.
    void SetProgressPos(UINT nPercent) override;
    void OnTrace(const char* pszLine) override;
    void OnStep(const CDownloadStep& step) override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnBnClickedCancel();
    afx_msg LRESULT OnShowProgress(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    void ReleaseRun();
    void WakeToShowProgress();

    CProgressUpdates m_Updates;  // what the worker has handed over and the window not shown yet
};

DWORD DownloadThreadProc(LPVOID lpParameter);
