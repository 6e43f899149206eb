// texts.h - the words the window program shows in its message boxes: the
// caption, the messages, the detail texts below them and the descriptions of
// failed downloads (which drovik-cli prints too).
//
// Every text here is exact and must not change, not even in case or
// punctuation: these are the program's own words, and the tests check them
// as written. A format string's conversions are listed beside it; the code
// fills them in with CString::Format.
//
// Data only, no Qt and no other header, so the engine and drovik-cli include
// it too. Constants: any thread may read them.
#pragma once

// ---- Every message box -------------------------------------------------------------
constexpr char kMessageCaption[] = "Drovik Information";

// ---- The main window ---------------------------------------------------------------
// %d: the port's number, 1 to 8. On start-up when no port opens, and when
// the user picks a port that does not open.
constexpr char kPortOpenErrorFormat[] = "COM%d Open Error";
// "Cam Image" while the chosen port does not open.
constexpr char kPortUnusableText[] = "unable open serial port !!";
// The chosen image file does not open.
constexpr char kFileOpenErrorText[] = "File Open Error";
// Its detail: the file's path, then the reason.
constexpr char kFileOpenDetailFormat[] = "%s: %s.";

// ---- The download window -----------------------------------------------------------
// Its port does not open.
constexpr char kSerialPortOpenErrorText[] = "Serial Port Open Error !!";
// The worker thread or its end event could not be made.
constexpr char kStartFailedText[] = "The download could not be started. Close other programs and try again.";
// Its detail: %s: the system's reason.
constexpr char kStartFailedDetailFormat[] = "The download could not be started (%s).";
// Every pass of the worker is used up without the download ending.
constexpr char kTimeoutErrorText[] = "Timeout Error. Check the RS-232";

// ---- Details of a port that does not open ------------------------------------------
// The port's name, the device it stands for, the system's reason.
constexpr char kPortDeviceDetailFormat[] = "%s (%s): %s.";
// The port's name, when no device of this computer stands behind it.
constexpr char kNoSuchPortDetailFormat[] = "%s: no serial device on this computer answers to that name.";

// ---- Why a download failed ---------------------------------------------------------
// Where a frame belongs, put into the frame texts below: %d the frame, and
// for an image block %d the block.
constexpr char kFirstStageFrameFormat[] = "frame %d of the first stage";
constexpr char kImageBlockFrameFormat[] = "frame %d of image block %d";

// %s: the system's reason.
constexpr char kPortOpenFailedFormat[] =
    "The serial port could not be opened (%s).\n\n"
    "Check the port's name and that the adapter is plugged in; close any other program "
    "that uses the port.";
constexpr char kNoAnnouncementText[] =
    "No module answered: the module did not announce itself after its reset.\n\n"
    "Check the cable and the module's power, then start again and reset the module.";
constexpr char kNoSyncText[] =
    "The module took the first stage but did not go on (no sync announcement).\n\n"
    "The module holds no new image. Reset the module and start the download again.";
// %s: where the frame belongs. The number of attempts is spelled out.
constexpr char kFrameRefusedFormat[] =
    "The download failed: the module did not accept %s after four attempts.\n\n"
    "The module holds no complete image. Check the cable and the module's power, "
    "then start the download again and reset the module.";
// %s: where the frame belongs.
constexpr char kNoReplyFormat[] =
    "The download failed: the module stopped answering (no reply to %s).\n\n"
    "The module holds no complete image. Check the cable and the module's power, "
    "then start the download again and reset the module.";
// %s: where the frame belongs. Replies came to every attempt, but none named
// this frame (another frame's address, or bytes that are no reply). The
// number of attempts is spelled out.
constexpr char kWrongReplyFormat[] =
    "The download failed: the module answered, but not for this frame (%s), after four attempts.\n\n"
    "The module holds no complete image. Check the cable and its plugs, since noise on the line "
    "spoils the replies, then start the download again and reset the module.";
// %s: where the frame belongs.
constexpr char kRestartedFormat[] =
    "The download failed: the module restarted, and the boot monitor's announcement came instead of "
    "a reply to %s.\n\n"
    "The module holds no complete image. Check the module's power, then start the download again "
    "and reset the module.";
// %d: the image block the module was programming when it restarted.
constexpr char kRestartedInPauseFormat[] =
    "The download failed: the module restarted while it was programming image block %d (its boot "
    "monitor announced itself).\n\n"
    "The module holds no complete image. Check the module's power, then start the download again "
    "and reset the module.";
// %s: the system's reason.
constexpr char kPortLostFormat[] =
    "The download failed: the serial port stopped working (%s).\n\n"
    "Check that the serial adapter is plugged in and the cable is connected, "
    "then start the download again.";
// %llu: the image's length. The module's capacity is spelled out.
constexpr char kImageTooLargeFormat[] =
    "The image file is too large: %llu bytes. The module takes at most 3,923,968 bytes.\n\n"
    "Choose the right image file.";
// %s: the system's reason.
constexpr char kFileReadErrorFormat[] =
    "The download failed: the image file could not be read (%s).\n\n"
    "The module holds no complete image. Check the file and its drive, "
    "then start the download again.";
constexpr char kFileShrankText[] =
    "The download failed: the image file became shorter while it was being sent.\n\n"
    "The module holds no complete image. Make sure no other program changes the file, "
    "then start the download again.";
