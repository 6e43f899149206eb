#include "TransferFailure.h"

#include "ProtocolLimits.h"

// The texts spell the numbers out.
static_assert(kFrameAttempts == 4, "the texts say \"after four attempts\"");
static_assert(kImageCapacity == 3923968, "the texts say \"at most 3,923,968 bytes\"");

namespace {

CString FramePlace(const CTransferFailure& failure) {
    CString strPlace;
    if (failure.nBlock == 0)
        strPlace.Format("frame %d of the first stage", failure.nFrame);
    else
        strPlace.Format("frame %d of image block %d", failure.nFrame, failure.nBlock);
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
            strText.Format(
                "The serial port could not be opened (%s).\n\n"
                "Check the port's name and that the adapter is plugged in; close any other program "
                "that uses the port.",
                DescribeWin32Error(dwError));
            break;
        case FailureCause::NoAnnouncement:
            strText =
                "No module answered: the module did not announce itself after its reset.\n\n"
                "Check the cable and the module's power, then start again and reset the module.";
            break;
        case FailureCause::NoSync:
            strText =
                "The module took the first stage but did not go on (no sync announcement).\n\n"
                "The module holds no new image. Reset the module and start the download again.";
            break;
        case FailureCause::FrameRefused:
            strText.Format(
                "The download failed: the module did not accept %s after four attempts.\n\n"
                "The module holds no complete image. Check the cable and the module's power, "
                "then start the download again and reset the module.",
                static_cast<const char*>(FramePlace(*this)));
            break;
        case FailureCause::NoReply:
            strText.Format(
                "The download failed: the module stopped answering (no reply to %s).\n\n"
                "The module holds no complete image. Check the cable and the module's power, "
                "then start the download again and reset the module.",
                static_cast<const char*>(FramePlace(*this)));
            break;
        case FailureCause::PortLost:
            strText.Format(
                "The download failed: the serial port stopped working (%s).\n\n"
                "Check that the serial adapter is plugged in and the cable is connected, "
                "then start the download again.",
                DescribeWin32Error(dwError));
            break;
        case FailureCause::ImageTooLarge:
            strText.Format(
                "The image file is too large: %llu bytes. The module takes at most 3,923,968 bytes.\n\n"
                "Choose the right image file.",
                static_cast<unsigned long long>(nLength));
            break;
        case FailureCause::FileReadError:
            strText.Format(
                "The download failed: the image file could not be read (%s).\n\n"
                "The module holds no complete image. Check the file and its drive, "
                "then start the download again.",
                DescribeWin32Error(dwError));
            break;
        case FailureCause::FileShrank:
            strText =
                "The download failed: the image file became shorter while it was being sent.\n\n"
                "The module holds no complete image. Make sure no other program changes the file, "
                "then start the download again.";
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
    }
    return "unknown";
}
