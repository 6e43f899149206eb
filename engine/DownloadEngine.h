// DownloadEngine.h - one download without a window: the port, the progress
// counters, the start block, the stop flag, the image and the failure record,
// and the protocol operations that carry out the conversation with the module.
//
// A front end derives from it and implements CDownloadEvents, the only way
// out of the engine. The download window (CProgressDlg) does so, which keeps
// these members and operations its own; the command line runs one engine per
// port, each on its own thread.
//
// Thread rules: the operations and the members run on one thread, the
// engine's, from the moment a front end hands it over until it has ended;
// nothing else reads the members meanwhile. RequestStop and m_bStop are the
// exception: any thread may ask a run to end. Several engines in one process
// share nothing mutable (the transfer buffer is per thread).
// Failures: the operations return 1, or 0 (kStopped) when the download was
// given up; m_Failure then says why, and no EOT has been sent. EOT goes out
// only once the port has been looked at after the last pause (still there,
// no restart announced) and is itself checked: a failed write is a lost port.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/DownloadEvents.h"
#include "platform/mfc/afx_core.h"
#include "serial/SerialPort.h"

class CReplyGatherer;
class CLineRecognizer;

class CDownloadEngine : public CDownloadEvents {
public:
    CDownloadEngine();
    virtual ~CDownloadEngine();
    CDownloadEngine(const CDownloadEngine&) = delete;
    CDownloadEngine& operator=(const CDownloadEngine&) = delete;

    // ---- The protocol operations (the engine's thread only) -----------------
    // Wait for the boot monitor's "ROM-DN" line and answer ">rom-dn<\r".
    // 1 when answered; kStopped when stopped, or when m_dwModuleWaitMs ran out.
    int DetectModule();
    // DetectModule with a limit of its own for this one wait (INFINITE: until
    // stopped); m_dwModuleWaitMs stays the first stage's.
    int DetectModuleWithin(DWORD dwWaitMs);
    // Wait for the first stage's "synch" and "VORKA01" lines and answer
    // ">kelsio1\r". 1 when answered; kStopped as DetectModule.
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

    // Asks the run to end (any thread): sets m_bStop, then wakes a wait for
    // the module, which ends at once. A transfer goes on until its front end
    // ends the thread by force, so that no EOT ever follows part of an image;
    // with m_bStopBetweenFrames it ends by itself instead, at the next frame
    // boundary (Stopped, no EOT). Every stop request goes through here.
    void RequestStop();

    // Readies the engine for the next unit of a position that runs one module
    // after another (the station core's way; the download window makes an
    // engine for each download instead): the image pImage (not owned), sent
    // from the start block; the counters and the failure record cleared;
    // every wait for the module limited to dwModuleWaitMs; a stop ends a
    // transfer at its next frame boundary. The stop flag is cleared too, so a
    // stop asked for before this call is forgotten: a caller that may have
    // been asked to quit meanwhile asks again (RequestStop) after it.
    void ResetForNextUnit(CFile* pImage, DWORD dwModuleWaitMs);

    static constexpr int kStopped = 0;

    // ---- Members --------------------------------------------------------------
    CSerialPort m_Serial;               // the port of the run, opened by the front end
    std::uint32_t m_nSent;              // image bytes sent so far
    std::uint32_t m_nTotal;             // image bytes to send, in whole frames
    BYTE m_nStartBlock;                 // the start block (4)
    std::atomic<std::uint8_t> m_bStop;  // non-zero once the run is to end or has ended
    CFile* m_pFile;                     // the image, open for reading; not owned
    // Why the last run failed; cause None after a run that completed.
    CTransferFailure m_Failure;
    // How long each wait for the module (its reset announcement, the first
    // stage's sync lines) may last; INFINITE (the window's way): until stopped.
    DWORD m_dwModuleWaitMs;
    // false (the window's way): the transfer never reads the stop flag; a
    // stopped run is ended by force. true: the transfer reads it before every
    // frame (resends too), before every control line, during a reply wait and
    // during a PROG pause, and gives up there with Stopped: once stopped,
    // nothing more goes out. Set before the run; read on the engine's thread.
    bool m_bStopBetweenFrames;

protected:
    // Formats a trace line (at most 2047 characters) and hands it to OnTrace.
    void DebugTrace(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

private:
    // What one attempt's wait for its reply brought.
    enum class Gathered {
        Reply,      // at least 13 bytes
        NoReply,    // none, or too few, within the reply limit
        PortLost,   // the port failed (m_Failure.dwError says how)
        Restarted,  // the boot monitor's announcement came
        Stopped,    // a stop request (m_bStopBetweenFrames only)
    };

    int SendWholeImage();
    int RunRecognizer(CLineRecognizer& recognizer, DWORD dwStart, DWORD dwLimitMs,
                      FailureCause causeWhenSilent);
    // A byte of the module's line being received; its end (CR or LF) reports the line.
    void TakeModuleByte(char c);
    // Reports the module's line received so far, if any, as a ModuleLine step.
    void ReportModuleLine();
    int SendFrames(const BYTE* pData, int nSize, bool bImage);
    Gathered GatherReply(CReplyGatherer& reply, CLineRecognizer& restart, DWORD dwAddress, DWORD dwPreviousLast);
    // Waits for a byte from the module or a stop request, at most dwLimitMs:
    // WaitCommInputOrEvent's result.
    DWORD WaitForModuleByte(DWORD dwLimitMs);
    // Waits for a byte of a reply, at most dwLimitMs: WAIT_OBJECT_0 (a byte),
    // WAIT_TIMEOUT, WAIT_OBJECT_0 + 1 (a stop request; m_bStopBetweenFrames
    // only), WAIT_FAILED (the port failed; last error set).
    DWORD WaitForReplyByte(DWORD dwLimitMs);
    // True once a stop has been asked for and the front end lets the
    // transfer end between frames.
    bool StopBetweenFrames() const { return m_bStopBetweenFrames && m_bStop.load() != 0; }
    // Writes a control line; false (m_Failure.dwError set) when the port failed.
    bool WriteControlLine(const char* pszLine);
    // The pause after a PROG line, then a look at the port. 1 when the module
    // can go on; kStopped with m_Failure's cause set otherwise.
    int PauseAfterProg();
    // The pause when a stop may end it: false once stopped (at once).
    bool PauseUnlessStopped();
    int LookAtPortAfterPause();
    // Records where a frame failure happened: the current block, frame nFrame (1-based).
    void SetFramePlace(int nFrame, DWORD dwAddress);
    // Records why the download is given up (the first cause wins), sets the
    // stop flag and reports the Failed step. Returns kStopped.
    int GiveUp(FailureCause cause);
    void ReportStep(const CDownloadStep& step) { OnStep(step); }
    void ReportStep(DownloadStepKind kind, int nBlock = 0, int nBlocks = 0);

    int m_nBlock;  // the block being sent: 0 = the first stage, n = the n-th image block
    // The last frame of the previous SendFrames call (kNoFrame: none): a late
    // reply to it may still stand in front of the next call's first reply.
    DWORD m_dwPreviousLastFrame;
    HANDLE m_hStopEvent;  // manual-reset; RequestStop sets it after m_bStop
    // A frame of this download has been accepted. Only from then on does the
    // boot monitor's announcement among the replies mean a restart: before,
    // it may be a repeat of the one DetectModule answered, left in the queue.
    bool m_bFrameAccepted;
    // The module's line being received while the engine waits for it, at
    // most kModuleLineLimit bytes.
    std::string m_ModuleLine;
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "the stop flag must be a lock-free byte");
