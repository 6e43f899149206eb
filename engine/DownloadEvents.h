// DownloadEvents.h - the one way out of a download engine: the status line,
// the progress position, each trace line, and the steps of the download.
//
// A front end (the download window, the command line) implements it; the
// engine calls it on the engine's own thread, with plain values, and never
// from anywhere else. The calls may block, but only inside calls of the Win32
// layer (a short lock, a write to a log), so that the layer's
// TerminateThread can end the thread there; they are not noexcept for the
// same reason. A front end never needs to parse the traces: every fact it may
// want is a step. The traces stay as the download window has always written
// them to the debugger output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
    // The conversation in detail, for a log of it; a front end that shows
    // how far a download has come passes these by.
    ModuleLine,  // the module sent a line while the engine waited for it: text
    ChunkBegun,  // chunk nChunk of the first stage goes out: nBytes, whole frames
    BlockBegun,  // image block nBlock of nBlocks goes out: nBytes of the image
    FrameSent,   // frame nFrame of block nBlock went out (again, after a Resend): dwAddress, nChecksum
    SubEndSent,  // SUB_END has closed the first stage
    ProgSent,    // PROG has closed image block nBlock: the module programs it
};

struct CDownloadStep {
    DownloadStepKind kind = DownloadStepKind::WaitingForModule;
    // BlockProgrammed, Resend, BlockBegun, FrameSent, ProgSent: 1-based image
    // block; 0 = first stage
    int nBlock = 0;
    int nBlocks = 0;      // BlockProgrammed, BlockBegun: the image's block count
    int nFrame = 0;       // Resend, FrameSent: 1-based frame within its block or chunk
    int nAttempt = 0;     // Resend: the attempt that failed, 1 to 3
    DWORD dwAddress = 0;  // Resend, FrameSent: the frame's address line value
    ResendReason reason = ResendReason::NoReply;  // Resend
    CTransferFailure failure;                     // Failed

    int nChunk = 0;            // ChunkBegun: 1-based chunk of the first stage
    std::uint32_t nBytes = 0;  // ChunkBegun: the bytes it sends; BlockBegun: the image bytes it holds
    BYTE nChecksum = 0;        // FrameSent: the frame's checksum
    // ModuleLine: the line's bytes as they came, without its end ("\r" or
    // "\n") and without NUL bytes; at most kModuleLineLimit of them.
    std::string text;
};

// True for the steps that tell the conversation in detail (ModuleLine to
// ProgSent), false for those that tell how far the download has come.
constexpr bool IsDetailStep(DownloadStepKind kind) {
    switch (kind) {
        case DownloadStepKind::ModuleLine:
        case DownloadStepKind::ChunkBegun:
        case DownloadStepKind::BlockBegun:
        case DownloadStepKind::FrameSent:
        case DownloadStepKind::SubEndSent:
        case DownloadStepKind::ProgSent:
            return true;
        default:
            return false;
    }
}

// The most bytes of one module line a ModuleLine step carries.
constexpr std::size_t kModuleLineLimit = 200;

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
