// program_session.h - drives the whole program the way a technician does,
// on the parts of main_window_harness.h:
// the main window (CDrovikDlg) runs modally under Qt's offscreen platform, the
// test clicks "Cam Image", types the image's path into the file dialog, lets
// the download window run its real worker thread against a real
// pseudo-terminal, takes an action (Cancel, the close box, Escape, or its own)
// at a chosen moment of the download, and reads and closes every message box
// that comes up, recording what the user saw and how long it took.
//
// How it works: Run() starts the main window's modal loop and calls the body
// from inside it once the window is up. A polling timer (every 2 ms, on the
// user-interface thread) answers whatever modal window is on top: it types the
// path into the file dialog, reads and accepts message boxes, and takes the
// planned action once its moment has come. A user input (Click on "Cam
// Image", a key in the port list) is queued and the body waits, processing
// events, until the input's handler has returned, with all its nested modal
// runs. Status texts and progress positions are recorded through the window
// layer's message observer (DownloadLog); message boxes as ShownWindow.
//
// Safety: the session points every DROVIK_COMn that is not set at a path
// that does not exist, before the main window probes the ports.
//
// Thread rules: user-interface thread only (the test's main thread).
// Failures: a run that does not end within its limit is reported in the
// outcome (finished == false) after the session has tried to close it
// (message boxes accepted, Cancel clicked, the file dialog dismissed).
#pragma once

#include "app/DrovikDlg.h"
#include "tests/program_harness/main_window_harness.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace drovik::harness {

class HoldingClock;

// When the planned action is taken.
enum class Moment {
    kWaitingForModule,  // "Wait for Module Reset..." is shown
    kFirstStage,        // "Synchronizing..." is shown
    kWaitingForSync,    // the first stage has gone out (the plan's condition says so)
    kImageFrames,       // a "Downloading N % ..." text is shown
    kProgPause,         // the worker sits in the pause after a PROG line (held by the clock)
};

enum class UserAction {
    kNone,
    kCancel,    // click the download window's Cancel button
    kCloseBox,  // the close box of the download window's caption
    kEscape,    // the Esc key in the download window
    kOwn,       // the plan's own action (e.g. shorten the image file)
};

const char* MomentName(Moment moment);
const char* UserActionName(UserAction action);

struct DownloadPlan {
    std::string imagePath;  // typed into the file dialog
    UserAction action = UserAction::kNone;
    Moment moment = Moment::kWaitingForModule;
    // An extra condition for the moment (checked as well), e.g. what the
    // simulated module has received so far. Called on the user-interface thread.
    std::function<bool()> condition;
    std::function<void()> ownAction;  // for UserAction::kOwn
    // What the technician does once "Wait for Module Reset..." shows: press
    // the module's reset button (called once; none: the module is left alone).
    std::function<void()> resetModule;
    std::chrono::milliseconds limit{60000};
};

struct DownloadOutcome {
    bool finished = false;             // the "Cam Image" handler returned within the limit
    bool fileDialogShown = false;
    bool fileDialogStayedOpen = false;  // the typed name was not accepted; the session dismissed it
    bool downloadWindowShown = false;
    bool actionTaken = false;
    std::vector<ShownWindow> messages;
    std::vector<std::string> statusTexts;  // in order, as the status line showed them
    std::vector<int> progress;             // progress-bar positions, in order
    std::chrono::milliseconds total{0};         // from the click on "Cam Image" to the handler's return
    std::chrono::milliseconds windowOpen{0};    // the download window's life
    std::chrono::milliseconds toFirstMessage{-1};  // from the download window's appearance
    std::chrono::milliseconds actionToEnd{-1};     // from the action to the download window's end

    // "completed" (the download window came and went without a message), the
    // first message's first line, or why no download window came.
    std::string Summary() const;
};

class ProgramSession {
public:
    // clock may be null when no plan holds a pause.
    explicit ProgramSession(HoldingClock* clock = nullptr);
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Runs the main window modally, calls body once it is up, then ends it
    // with "Exit". Message boxes shown before the window (the start-up port
    // check) are recorded in StartupMessages(). Returns false when the main
    // window did not come up within limitMs.
    bool Run(const std::function<void(ProgramSession&)>& body, int limitMs = 15000);

    // One download through "Cam Image"; see DownloadPlan.
    DownloadOutcome Download(const DownloadPlan& plan);

    // Queues one user input on the main window (it runs from the event loop,
    // so the modal windows it opens are driven by the session) and waits until
    // it has returned; returns the message boxes shown meanwhile. False in
    // *finished when it did not return within limitMs.
    std::vector<ShownWindow> Input(const std::function<void()>& input, int limitMs = 15000,
                                    bool* finished = nullptr);

    // Opens the program's image-file dialog once and dismisses it: the first
    // file dialog of a process loads things Qt keeps for good (the MIME
    // database), which a census taken afterwards must already include.
    void WarmUpFileDialog();

    CDrovikDlg& MainWindow() { return *window_; }
    QWidget* MainWidget() const { return mainWidget_; }
    const std::vector<ShownWindow>& StartupMessages() const { return startupMessages_; }

private:
    void Poll();
    void TakeAction();
    bool MomentReached() const;

    HoldingClock* clock_;
    std::unique_ptr<CDrovikDlg> window_;
    QWidget* mainWidget_ = nullptr;
    std::vector<ShownWindow> startupMessages_;
    std::vector<ShownWindow>* messageSink_ = nullptr;
    DownloadLog* log_ = nullptr;  // the statuses of the download being driven
    QTimer* pollTimer_ = nullptr;
    bool polling_ = false;

    // The download being driven, if any.
    const DownloadPlan* plan_ = nullptr;
    DownloadOutcome* outcome_ = nullptr;
    std::chrono::steady_clock::time_point clickedAt_{};
    std::chrono::steady_clock::time_point windowAt_{};
    std::chrono::steady_clock::time_point actionAt_{};
    std::chrono::steady_clock::time_point typedAt_{};
    std::chrono::steady_clock::time_point filesSeenAt_{};
    QWidget* filesSeen_ = nullptr;
    std::chrono::steady_clock::time_point inputDeadline_{};
    bool inputRunning_ = false;
    bool typed_ = false;
    bool resetDone_ = false;
    bool rescuing_ = false;
};

}  // namespace drovik::harness
