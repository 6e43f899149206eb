/*
 * Puts a failed download into a message for a person and a fixed code for a script, both chosen by
 * the one cause the transfer recorded. The cause also decides which other fields count: frame
 * causes go through FramePlace for their position, port and file causes translate dwError, and an
 * oversized image reports nLength. The transfer must have filled those fields before the message
 * is built.
 */
#include "engine/TransferFailure.h"

#include "protocol/ProtocolLimits.h"
#include "res/texts.h"

// The texts spell the numbers out.
static_assert(kFrameAttempts == 4, "the texts say \"after four attempts\"");
// Compilation stops when the capacity changes, so the wording cannot drift from the limit
// SendWholeImage enforces.
static_assert(kImageCapacity == 3923968, "the texts say \"at most 3,923,968 bytes\"");

namespace {

// Block 0 stands for the first stage, which has no block number to print. For an image block the
// frame goes in before the block: frame 3 of block 2 passes 3, then 2.
CString FramePlace(const CTransferFailure& failure) {
    CString strPlace;
    if (failure.nBlock == 0)
        strPlace.Format(kFirstStageFrameFormat, failure.nFrame);
    else
        strPlace.Format(kImageBlockFrameFormat, failure.nFrame, failure.nBlock);
    return strPlace;
}

}  // namespace

CString CTransferFailure::Describe() const {
    CString strText;
    switch (cause) {
        case FailureCause::None:
        case FailureCause::Stopped:
            break;
        case FailureCause::PortOpenFailed:
            strText.Format(kPortOpenFailedFormat, DescribeWin32Error(dwError));
            break;
        case FailureCause::NoAnnouncement:
            strText = kNoAnnouncementText;
            break;
        case FailureCause::NoSync:
            strText = kNoSyncText;
            break;
        case FailureCause::FrameRefused:
            // Format takes variable arguments, so the CString is passed as a plain pointer. The
            // temporary lives until the call has finished.
            strText.Format(kFrameRefusedFormat, static_cast<const char*>(FramePlace(*this)));
            break;
        case FailureCause::NoReply:
            strText.Format(kNoReplyFormat, static_cast<const char*>(FramePlace(*this)));
            break;
        case FailureCause::PortLost:
            strText.Format(kPortLostFormat, DescribeWin32Error(dwError));
            break;
        case FailureCause::ImageTooLarge:
            strText.Format(kImageTooLargeFormat, static_cast<unsigned long long>(nLength));
            break;
        case FailureCause::FileReadError:
            strText.Format(kFileReadErrorFormat, DescribeWin32Error(dwError));
            break;
        case FailureCause::FileShrank:
            strText = kFileShrankText;
            break;
        case FailureCause::WrongReply:
            strText.Format(kWrongReplyFormat, static_cast<const char*>(FramePlace(*this)));
            break;
        case FailureCause::ModuleRestarted:
            // Frame 0 marks a restart seen in the pause after a block, where FramePlace would name
            // a frame that does not exist.
            if (nFrame == 0)
                strText.Format(kRestartedInPauseFormat, nBlock);
            else
                strText.Format(kRestartedFormat, static_cast<const char*>(FramePlace(*this)));
            break;
    }
    return strText;
}

const char* CTransferFailure::Code() const {
    switch (cause) {
        case FailureCause::None: return "none";
        case FailureCause::Stopped: return "stopped";
        case FailureCause::PortOpenFailed: return "port-open-failed";
        case FailureCause::NoAnnouncement: return "no-announcement";
        case FailureCause::NoSync: return "no-sync";
        case FailureCause::FrameRefused: return "frame-refused";
        case FailureCause::NoReply: return "no-reply";
        case FailureCause::PortLost: return "port-lost";
        case FailureCause::ImageTooLarge: return "image-too-large";
        case FailureCause::FileReadError: return "file-read-error";
        case FailureCause::FileShrank: return "file-shrank";
        case FailureCause::WrongReply: return "wrong-reply";
        case FailureCause::ModuleRestarted: return "module-restarted";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}
