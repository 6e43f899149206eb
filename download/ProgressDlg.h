// ProgressDlg.h - the download object and the modal download window.
//
// CProgressDlg holds everything one download needs: the port index and the
// serial port, the image file, the progress counters, the start block, the
// stop flag, the worker thread and its end event, and the two controls through
// which a download shows itself (the status line and the progress bar). The
// main window keeps one instance for its whole life and runs it modally once
// per download; it sets m_nPort, m_bDownload, m_bEnable and m_pFile first.
//
// Two threads meet here without a lock. The user-interface thread owns the
// window, creates and releases the port, the thread and the event; the worker
// (DownloadThreadProc) is the sole user of the port, the file and the counters
// while it runs, and changes the controls only through synchronous window
// calls. m_bStop is one lock-free atomic byte. The protocol operations
// (DetectModule ... RunDownload) run on the worker only.
#pragma once

#include <atomic>
#include <cstdint>

#include "mfc/mfc.h"
#include "SerialPort.h"
#include "TransferFailure.h"

class CProgressDlg : public CDialog {
    DECLARE_DYNAMIC(CProgressDlg)

public:
    CProgressDlg();
    ~CProgressDlg() override;

    // Sets the status line. Called on the worker; returns once the
    // user-interface thread has set the text.
    void SetStatusText(CString strText);

    // ---- The protocol operations (worker thread only) ----------------------
    // Wait for the boot monitor's "ROM-DN" line and answer ">rom-dn<\r".
    // 1 when answered; kStopped when m_bStop was set while waiting.
    int DetectModule();
    // Wait for the first stage's "synch" and "VORKA01" lines and answer
    // ">kelsio1\r". 1 when answered; kStopped when m_bStop was set meanwhile.
    int WaitForSync();
    // Send a buffer as confirmed frames of 2048 bytes, addresses from 0.
    // 1 when every frame was accepted; 0 when one was given up (m_Failure says
    // why). SendImageData also advances m_nSent and the progress display.
    int SendLoaderData(const BYTE* pData, int nSize);
    int SendImageData(const BYTE* pData, int nSize);
    // The whole conversation after the reset announcement: first stage,
    // SUB_END, handshake, start block, the image in blocks, EOT. Sets m_bStop
    // at its end. 1 when the image went out whole and EOT was sent; 0 when the
    // download failed or was stopped (m_Failure says why; no EOT was sent).
    int RunDownload();

    static constexpr int kStopped = 0;

    // ---- Members, in the order of the design -------------------------------
    BYTE m_nPort;                    // zero-based index into g_PortNames
    BYTE m_bDownload;                // 1: the worker makes a download attempt
    CSerialPort m_Serial;            // the port of the run
    CStatic m_Status;                // control 1003, the status line
    std::uint32_t m_nSent;           // image bytes sent so far
    std::uint32_t m_nTotal;          // image bytes to send, in whole frames
    BYTE m_nStartBlock;              // the start block (4)
    BYTE m_bEnable;                  // 1: OnInitDialog opens the port and starts the worker
    std::atomic<std::uint8_t> m_bStop;  // non-zero once the run is to end or has ended
    HANDLE m_hThread;                // the worker of the current run, or null
    HANDLE m_hEvent;                 // the end event "EVENT_COM_THREAD" of the run, or null
    CFile* m_pFile;                  // the image file, open for reading; not owned
    CProgressCtrl m_Progress;        // control 1002, the progress bar

    // Why the last run failed; cause None after a run that completed. Written
    // by the worker, read by it to tell the user.
    CTransferFailure m_Failure;
    // The window handle, copied before the worker starts: the worker posts its
    // close request to it even while the window is being destroyed.
    HWND m_hWndForWorker;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnBnClickedCancel();
    DECLARE_MESSAGE_MAP()

private:
    int RunRecognizer(class CLineRecognizer& recognizer);
    int SendFrames(const BYTE* pData, int nSize, bool bImage);
    int GatherReply(class CReplyGatherer& reply);
    void ReleaseRun();
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "the stop flag must be a lock-free byte");

DWORD DownloadThreadProc(LPVOID lpParameter);
