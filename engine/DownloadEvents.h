// DownloadEvents.h - the one way out of a download engine: the status line,
// the progress position, each trace line, and the steps of the download.
//
// A front end (the download window, the command line) implements it; the
// engine calls it on the engine's own thread, with plain values, and never
// from anywhere else. The calls may block, but only inside calls of the Win32
// layer (a short lock, a write to a log), so that the layer's
// TerminateThread can end the thread there; they are not noexcept for the
// same reason. A front end never needs to parse the traces: every fact it may
// want is a step.
#pragma once

#include "engine/TransferFailure.h"

// Why a frame goes out again.
enum class ResendReason {
    Refused,     // the module answered with a status other than "0"
    WrongReply,  // a reply came, but not to this frame
    NoReply,     // no reply within the reply limit
};

enum class DownloadStepKind {
    WaitingForModule,  // the engine waits for the boot monitor's announcement
    ModuleDetected,    // the announcement has been answered
    FirstStageSent,    // the first stage is in and has announced itself
    BlockProgrammed,   // block nBlock of nBlocks went out and the PROG pause is over
    Resend,            // frame nFrame of block nBlock goes out again
    Completed,         // EOT has been sent: the module holds the whole image
    Failed,            // the download ended without EOT; failure says why
};

struct CDownloadStep {
    DownloadStepKind kind = DownloadStepKind::WaitingForModule;
    int nBlock = 0;       // BlockProgrammed, Resend: 1-based image block; 0 = first stage
    int nBlocks = 0;      // BlockProgrammed: the image's block count
    int nFrame = 0;       // Resend: 1-based frame within its block
    int nAttempt = 0;     // Resend: the attempt that failed, 1 to 3
    DWORD dwAddress = 0;  // Resend: the frame's address line value
    ResendReason reason = ResendReason::NoReply;  // Resend
    CTransferFailure failure;                     // Failed
};

class CDownloadEvents {
public:
    // The status line's new text ("Wait for Module Reset...", "Downloading 42 % ...").
    virtual void SetStatusText(CString strText) = 0;
    // The progress bar's new position, 0 to 100.
    virtual void SetProgressPos(UINT nPercent) = 0;
    // One trace line, exactly as DebugTrace formats it (it ends in "\n").
    virtual void OnTrace(const char* pszLine) = 0;
    virtual void OnStep(const CDownloadStep& step) = 0;

protected:
    ~CDownloadEvents() = default;
};
