// program_session.cpp - see program_session.h.
#include "tests/program_harness/program_session.h"

#include "platform/mfc/mfc_qt.h"
#include "res/resource.h"
#include "tests/program_harness/holding_clock.h"
#include "tests/support/com_port.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace drovik::harness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// How long the file dialog may keep a typed name before the session takes it
// as refused (a folder's name makes the dialog go into the folder instead).
constexpr milliseconds kFileDialogPatience{1500};
// How long a file dialog opened outside a download stays up.
constexpr milliseconds kWarmUpTime{300};

// Every port name points somewhere harmless unless the test chose a device:
// the main window probes COM1 to COM8 at start-up, and no test may ever open
// a real serial device of this machine, however it was started.
void KeepUnsetPortsHarmless() {
    for (int n = 1; n <= 8; ++n)
        setenv(test::ComVariable(n).c_str(), test::NowherePath(n).c_str(), 0);  // 0: a value already set stays
}

}  // namespace

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::kWaitingForModule:
            return "waiting for the module";
        case Moment::kFirstStage:
            return "first stage";
        case Moment::kWaitingForSync:
            return "waiting for the sync lines";
        case Moment::kImageFrames:
            return "image frames";
        case Moment::kProgPause:
            return "PROG pause";
    }
    return "?";
}

const char* UserActionName(UserAction action) {
    switch (action) {
        case UserAction::kNone:
            return "none";
        case UserAction::kCancel:
            return "Cancel";
        case UserAction::kCloseBox:
            return "close box";
        case UserAction::kEscape:
            return "Esc";
        case UserAction::kOwn:
            return "own action";
    }
    return "?";
}

std::string DownloadOutcome::Summary() const {
    if (messages.empty() && fileDialogStayedOpen) return "the file dialog did not take the name; nothing started";
    if (messages.empty() && actionTaken && !downloadWindowShown) return "nothing started";
    if (messages.empty() && !downloadWindowShown) return "no download window";
    if (messages.empty()) return "completed";
    const std::string text = messages.front().text.toStdString();
    return "message \"" + text.substr(0, text.find('\n')) + "\"";
}

ProgramSession::ProgramSession(HoldingClock* clock) : clock_(clock) {
    KeepUnsetPortsHarmless();
    pollTimer_ = new QTimer(qApp);
    pollTimer_->setInterval(2);
    QObject::connect(pollTimer_, &QTimer::timeout, pollTimer_, [this] { Poll(); });
    pollTimer_->start();
}

ProgramSession::~ProgramSession() {
    pollTimer_->stop();
    delete pollTimer_;
    AfxSetMessageObserver({});
}

bool ProgramSession::Run(const std::function<void(ProgramSession&)>& body, int limitMs) {
    // Qt's raster engine hands parts of a large fill (the progress bar's) to
    // threads of its global pool, and keeps an idle one for 30 s on purpose;
    // a short expiry lets the census tell it from a thread of ours that was
    // left behind.
    QThreadPool::globalInstance()->setExpiryTimeout(100);
    window_ = std::make_unique<CDrovikDlg>();
    messageSink_ = &startupMessages_;
    auto started = std::make_shared<bool>(false);
    const Clock::time_point deadline = Clock::now() + milliseconds(limitMs);
    auto* starter = new QTimer(qApp);
    starter->setInterval(5);
    QObject::connect(starter, &QTimer::timeout, starter, [this, starter, started, deadline, &body] {
        QWidget* main = window_->m_hWnd ? AfxWidgetOfWindow(window_->m_hWnd) : nullptr;
        const bool up = main != nullptr && main->isVisible() && QApplication::activeModalWidget() == main;
        if (!up && Clock::now() < deadline) return;
        starter->stop();
        starter->deleteLater();
        if (!up) {
            window_->EndDialog(IDCANCEL);
            return;
        }
        *started = true;
        mainWidget_ = main;
        messageSink_ = nullptr;
        body(*this);
        window_->EndDialog(IDCANCEL);  // as "Exit" does
    });
    starter->start();
    window_->DoModal();
    mainWidget_ = nullptr;
    messageSink_ = nullptr;
    return *started;
}

std::vector<ShownWindow> ProgramSession::Input(const std::function<void()>& input, int limitMs, bool* finished) {
    std::vector<ShownWindow> shown;
    messageSink_ = &shown;
    inputDeadline_ = Clock::now() + milliseconds(limitMs);
    inputRunning_ = true;
    rescuing_ = false;
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [input, done] {
        input();
        *done = true;
    });
    // The input runs inside this wait, with every modal window it opens; the
    // poll timer ends a run that outlives its limit, so the wait ends too.
    const bool returned = drovik::uitest::WaitUntil([done] { return *done; }, limitMs + 30000);
    inputRunning_ = false;
    messageSink_ = nullptr;
    if (finished != nullptr) *finished = returned && !rescuing_;
    return shown;
}

DownloadOutcome ProgramSession::Download(const DownloadPlan& plan) {
    DownloadOutcome outcome;
    plan_ = &plan;
    outcome_ = &outcome;
    typed_ = false;
    resetDone_ = false;
    filesSeen_ = nullptr;
    windowAt_ = {};
    actionAt_ = {};
    DownloadLog log(window_->m_ProgressDlg);
    log_ = &log;
    if (plan.moment == Moment::kProgPause && clock_ != nullptr) clock_->HoldNextPause(5000);

    QWidget* camImage = drovik::uitest::FindControl(mainWidget_, IDC_BUTTON_CAMIMAGE);
    clickedAt_ = Clock::now();
    bool finished = false;
    outcome.messages = Input([camImage] { drovik::uitest::Click(camImage); },
                             static_cast<int>(plan.limit.count()), &finished);
    const Clock::time_point end = Clock::now();

    log_ = nullptr;
    outcome.statusTexts = log.texts;
    outcome.progress = log.positions;
    if (clock_ != nullptr) clock_->Release();
    outcome.finished = finished;
    outcome.total = duration_cast<milliseconds>(end - clickedAt_);
    if (outcome.downloadWindowShown) outcome.windowOpen = duration_cast<milliseconds>(end - windowAt_);
    if (outcome.actionTaken) outcome.actionToEnd = duration_cast<milliseconds>(end - actionAt_);
    plan_ = nullptr;
    outcome_ = nullptr;
    return outcome;
}

void ProgramSession::WarmUpFileDialog() {
    Input([this] {
        CFileDialog files(TRUE, "pmx", "*.pmx", OFN_FILEMUSTEXIST | OFN_READONLY,
                          "Palmor V2 File (*.pmx)|*.pmx|All Files (*.*)|*.*||", window_.get());
        files.DoModal();
    });
    filesSeen_ = nullptr;
}

bool ProgramSession::MomentReached() const {
    bool reached = false;
    switch (plan_->moment) {
        case Moment::kWaitingForModule:
            reached = log_->SawStarting("Wait for Module Reset...");
            break;
        case Moment::kFirstStage:
        case Moment::kWaitingForSync:
            reached = log_->SawStarting("Synchronizing...");
            break;
        case Moment::kImageFrames:
            reached = log_->SawStarting("Downloading ");
            break;
        case Moment::kProgPause:
            reached = clock_ != nullptr && clock_->InHeldPause();
            break;
    }
    return reached && (!plan_->condition || plan_->condition());
}

void ProgramSession::TakeAction() {
    // A user's input waits in the queue behind what the worker posted before
    // it (the progress it handed over); the test's own input must too.
    QCoreApplication::sendPostedEvents();
    QWidget* window = AfxWidgetOfWindow(window_->m_ProgressDlg.m_hWnd);
    outcome_->actionTaken = true;
    actionAt_ = Clock::now();
    switch (plan_->action) {
        case UserAction::kNone:
            break;
        case UserAction::kCancel:
            // The handler runs inside the click: it may wait up to 3000 ms for
            // the worker before it ends the window.
            drovik::uitest::Click(drovik::uitest::FindControl(window, IDCANCEL));
            break;
        case UserAction::kCloseBox:
            window->close();
            break;
        case UserAction::kEscape:
            drovik::uitest::PressKey(window, Qt::Key_Escape);
            break;
        case UserAction::kOwn:
            if (plan_->ownAction) plan_->ownAction();
            break;
    }
}

void ProgramSession::Poll() {
    if (polling_) return;
    polling_ = true;
    const Clock::time_point now = Clock::now();
    if (inputRunning_ && !rescuing_ && now >= inputDeadline_) {
        rescuing_ = true;
        ADD_FAILURE() << "a user input did not finish within its limit; closing its windows";
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
        const ShownWindow shown = ReadShownWindow(box);
        if (messageSink_ != nullptr) messageSink_->push_back(shown);
        if (outcome_ != nullptr && outcome_->toFirstMessage.count() < 0) {
            const Clock::time_point from = outcome_->downloadWindowShown ? windowAt_ : clickedAt_;
            outcome_->toFirstMessage = duration_cast<milliseconds>(now - from);
        }
        drovik::uitest::AcceptMessageBox(box);
    } else if (auto* files = qobject_cast<QFileDialog*>(modal); files != nullptr && files->isVisible()) {
        if (files != filesSeen_) {
            filesSeen_ = files;
            filesSeenAt_ = now;
        }
        if (plan_ == nullptr && !rescuing_) {
            // Not a download: let the dialog list its folder for a moment, then close it.
            if (now - filesSeenAt_ > kWarmUpTime) files->reject();
        } else if (!typed_ && !rescuing_) {
            outcome_->fileDialogShown = true;
            typed_ = true;
            typedAt_ = now;
            drovik::uitest::TypeIntoFileDialog(files, QString::fromStdString(plan_->imagePath));
        } else if (rescuing_ || now - typedAt_ > kFileDialogPatience) {
            if (outcome_ != nullptr) outcome_->fileDialogStayedOpen = true;
            files->reject();
        }
    } else if (plan_ != nullptr) {
        CProgressDlg& progress = window_->m_ProgressDlg;
        QWidget* window = progress.m_hWnd ? AfxWidgetOfWindow(progress.m_hWnd) : nullptr;
        if (window != nullptr && window->isVisible()) {
            if (!outcome_->downloadWindowShown) {
                outcome_->downloadWindowShown = true;
                windowAt_ = now;
            }
            if (!resetDone_ && plan_->resetModule && log_->SawStarting("Wait for Module Reset...")) {
                resetDone_ = true;
                plan_->resetModule();
            }
            if (!outcome_->actionTaken && plan_->action != UserAction::kNone && !rescuing_ && MomentReached()) {
                TakeAction();
            } else if (rescuing_) {
                QWidget* cancel = drovik::uitest::FindControl(window, IDCANCEL);
                if (cancel != nullptr && cancel->isEnabled()) drovik::uitest::Click(cancel);
            }
        }
    }
    polling_ = false;
}

}  // namespace drovik::harness
