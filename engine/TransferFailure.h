// TransferFailure.h - why a download ended without its EOT line.
//
// The protocol operations fill one CTransferFailure when they give a download
// up; a front end turns it into the message the technician sees (the window's
// message box, the command line's result), always through Describe, so every
// front end says the same thing. Plain data, owned by the engine's thread.
#pragma once

#include "platform/mfc/afx_core.h"

enum class FailureCause {
    None,           // the download completed
    Stopped,        // the user cancelled while the tool waited for the module
    PortOpenFailed, // the port could not be opened (dwError says why)
    NoAnnouncement, // no reset announcement within the wait limit
    NoSync,         // the first stage did not announce itself within the wait limit
    FrameRefused,   // a frame was answered four times, never accepted
    NoReply,        // the module stopped answering frames: silence
    PortLost,       // the port failed: hung up, unplugged
    ImageTooLarge,  // the image is larger than the module takes
    FileReadError,  // the operating system could not read the image file
    FileShrank,     // the image file ended before its length was read
    WrongReply,     // the module answered, but not for this frame, to the last attempts
    ModuleRestarted,  // the boot monitor announced itself: mid-transfer, or in a PROG pause
};

struct CTransferFailure {
    FailureCause cause = FailureCause::None;
    int nBlock = 0;          // 0: the first stage; n: the n-th image block
    int nFrame = 0;          // 1-based frame within the first stage or the block;
                             // 0: no frame (the pause after image block nBlock)
    DWORD dwAddress = 0;     // the frame's address line value
    DWORD dwError = 0;       // the Win32 error of a failed port or file call
    ULONGLONG nLength = 0;   // ImageTooLarge: the image's length

    // The message for the technician: what went wrong and what to do next.
    // Empty for None and Stopped, which show no message.
    CString Describe() const;
    // A fixed short code for scripts ("frame-refused"); never renamed.
    const char* Code() const;
};
