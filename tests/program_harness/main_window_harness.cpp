// main_window_harness.cpp - see main_window_harness.h.
#include "tests/program_harness/main_window_harness.h"

#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "platform/mfc/mfc_qt.h"
#include "tests/support/simulated_modules.h"

namespace fs = std::filesystem;

// The application object of the test programs: the windows load their icon
// from it and the framework takes its main window as the owner of the About
// box and the download window.
CWinApp g_testApplication;

// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to stand in the
// global namespace, where QString is.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace drovik::harness {

using namespace drovik::uitest;

// ---- Ports -------------------------------------------------------------------
void ScopedPorts::Set(int comNumber, const std::string& devicePath) {
    // ASSERT_TRUE returns from the function when it fails, so a number outside 1 to 8 does not
    // reach the base class.
    ASSERT_TRUE(comNumber >= 1 && comNumber <= 8);
    ScopedComPorts::Set(comNumber, devicePath);
}

// A port that does not open is not reported here: the handle is then INVALID_HANDLE_VALUE, and a
// test has to ask Holding().
PortHolder::PortHolder(int comNumber) : handle_(test::OpenComPort(comNumber)) {}

PortHolder::~PortHolder() { Release(); }

bool PortHolder::Holding() const { return handle_ != INVALID_HANDLE_VALUE; }

void PortHolder::Release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    // Makes a second call do nothing, such as the destructor's after an explicit Release.
    handle_ = INVALID_HANDLE_VALUE;
}

bool PortOpens(int comNumber) {
    const HANDLE handle = test::OpenComPort(comNumber);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

int DescriptorsOpenOn(const std::string& devicePath) {
    int count = 0;
    std::error_code error;
    // With an error code, a directory that cannot be opened gives an empty loop and a count of 0
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        // A descriptor closed before its link is read is skipped. The target must equal devicePath
        // exactly, so a path that is itself a link to the device counts nothing.
        if (!linkError && target == devicePath) ++count;
    }
    return count;
}

// ---- Files -------------------------------------------------------------------
TempDir::TempDir() : TempFolder("drovik-app") {
    if (!Ok()) ADD_FAILURE() << "no temporary directory";
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::string error;
    const std::string path = TempFolder::Write(name, bytes, &error);
    if (!error.empty()) ADD_FAILURE() << error;
    return path;
}

std::string TempDir::WriteSparse(const std::string& name, long long size) const {
    std::string error;
    const std::string path = TempFolder::WriteSparse(name, size, &error);
    if (!error.empty()) ADD_FAILURE() << error;
    return path;
}

// ---- The simulated module ------------------------------------------------------
std::unique_ptr<sim::SimulatedModule> StartModule(const sim::SimOptions& options) {
    std::string error;
    auto module = test::StartModule(options, &error);
    // The error text decides, not the pointer: a module that came with an error is dropped here
    // and the caller gets nullptr.
    if (error.empty()) return module;
    ADD_FAILURE() << "the simulated module did not start: " << error;
    return nullptr;
}

std::unique_ptr<sim::SimulatedModule> StartModule(sim::SimOptions options, const std::string& linkPath) {
    // The options came by value, so the link path does not leak into the caller's copy.
    options.link_path = linkPath;
    std::string error;
    auto module = test::StartModule(std::move(options), &error);
    if (!error.empty()) ADD_FAILURE() << "the simulated module did not start: " << error;
    return module;
}

bool SlowBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A limit of 1000 ms becomes 3000 ms under a sanitizer and stays 1000 ms otherwise.
std::chrono::milliseconds Allowing(std::chrono::milliseconds limit) { return SlowBuild() ? limit * 3 : limit; }

// ---- Windows -------------------------------------------------------------------
void WhenWindow(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action, int timeoutMs) {
    // The time runs from this call, not from the start of the modal loop, so whatever the caller
    // does in between uses it up.
    const QDeadlineTimer deadline(timeoutMs);
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, match, action, deadline, timeoutMs] {
        QWidget* now = QApplication::activeModalWidget();
        if (now != nullptr && now->isVisible() && match(now)) {
            timer->stop();
            // The timer is still sending its signal here and owns the connection that holds this
            // lambda, so it may only be deleted later, from the event loop.
            timer->deleteLater();
            action(now);  // may run nested modal loops: the timer is done first
            return;
        }
        // Looked at only after the match, so a window that is up at the last tick still counts as
        // found.
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected window did not appear within " << timeoutMs << " ms";
        }
    });
    timer->start();
}

std::function<bool(QWidget*)> Titled(const char* caption) {
    const QString title = QString::fromLatin1(caption);
    return [title](QWidget* window) {
        // The caption must match in full. Message boxes are left out, so a script meant for a
        // window does not run on a box with the same caption.
        return window->windowTitle() == title && !qobject_cast<QMessageBox*>(window);
    };
}

bool IsFileDialog(QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; }

INT_PTR RunMainWindow(CDrovikDlg& dialog, const std::function<void(QWidget* mainWindow)>& script) {
    AfxGetApp()->m_pMainWnd = &dialog;
    WhenWindow(Titled(kMainCaption), [script](QWidget* window) {
        script(window);
        // A window the script ended goes once its loop gets control back;
        // one that is still there a moment later is ended with Exit.
        QPointer<QWidget> guarded(window);
        QTimer::singleShot(100, qApp, [guarded] {
            // The pointer is null if the window was destroyed meanwhile, and a window that is
            // closed but still exists is not visible; in both cases Exit is not pressed.
            if (!guarded.isNull() && guarded->isVisible()) Click(FindControl(guarded.data(), IDCANCEL));
        });
    });
    const INT_PTR result = dialog.DoModal();
    // The dialog belongs to the caller and may be destroyed next, so the application must not keep
    // pointing at it.
    AfxGetApp()->m_pMainWnd = nullptr;
    return result;
}

void StartDownload(QWidget* mainWindow, const QString& path,
                   const std::function<void(QWidget* downloadWindow)>& whileRunning, int buttonId) {
    // Queued before the click below, which does not return until the file dialog has been
    // answered.
    WhenWindow(IsFileDialog, [path, whileRunning](QWidget* fileDialog) {
        if (path.isEmpty()) {
            // Escape goes to the widget with the focus, as a real key press would, or to the
            // dialog itself when none has it.
            PressKey(fileDialog->focusWidget() ? fileDialog->focusWidget() : fileDialog, Qt::Key_Escape);
            return;
        }
        // Has to be queued before the path is typed: accepting the file can bring up the download
        // window, whose modal loop holds back the lines after it.
        if (whileRunning) WhenWindow(Titled(kDownloadCaption), whileRunning);
        TypeIntoFileDialog(fileDialog, path);
    });
    Click(FindControl(mainWindow, buttonId));  // returns once OnCamImage has returned
}

void PickPort(QWidget* mainWindow, int index) {
    auto* list = qobject_cast<QComboBox*>(FindControl(mainWindow, IDC_COMBO_PORT));
    // Entry 0 has no entry above it to step down from, so the range is 1 to count - 1. For index 3
    // the list is set to 2 and the Down key moves it to 3.
    if (list == nullptr || index < 1 || index >= list->count()) {
        ADD_FAILURE() << "no port list entry " << index << " to pick with the Down key";
        return;
    }
    list->setCurrentIndex(index - 1);  // sends nothing: only a user's pick does
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
}

QString SelectedPort(QWidget* mainWindow) {
    auto* list = qobject_cast<QComboBox*>(FindControl(mainWindow, IDC_COMBO_PORT));
    return list != nullptr ? list->currentText() : QString();
}

// ---- Records -------------------------------------------------------------------
DownloadLog::DownloadLog(CProgressDlg& dialog) : dialog_(dialog) {
    AfxSetMessageObserver([this](HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // A control that has no window yet has a null m_hWnd, so without this check a message with
        // a null handle would be taken for that control's.
        if (hWnd == nullptr) return;
        if (message == WM_SETTEXT && hWnd == dialog_.m_Status.m_hWnd) {
            const std::string text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
            // Stored before onText runs, so the callback already finds its own text with Saw.
            texts.push_back(text);
            if (onText) onText(text);
        } else if (message == PBM_SETPOS && hWnd == dialog_.m_Progress.m_hWnd) {
            positions.push_back(static_cast<int>(wParam));
        }
    });
}

// The observer holds a pointer to this object and must not outlive it.
DownloadLog::~DownloadLog() { AfxSetMessageObserver({}); }

bool DownloadLog::Saw(const std::string& text) const {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

bool DownloadLog::SawStarting(const std::string& prefix) const {
    // Searching backwards from position 0 can match only at the start: "Wait" fits "Wait for
    // Module Reset...", "Module" does not.
    for (const std::string& t : texts)
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

void DownloadLog::ResetOnRequest(sim::SimulatedModule& module) {
    // Replaces any onText set before. The module is held by reference, so it has to live as long
    // as texts can still arrive.
    onText = [&module](const std::string& text) {
        if (text == "Wait for Module Reset...") module.Reset();
    };
}

// A filter on the application object sees the events of all its widgets, so no window has to be
// registered.
WindowLog::WindowLog() { qApp->installEventFilter(this); }

WindowLog::~WindowLog() { qApp->removeEventFilter(this); }

std::vector<ShownWindow> WindowLog::Boxes() const {
    std::vector<ShownWindow> out;
    for (const ShownWindow& window : shown)
        if (window.kind == ShownWindow::kMessageBox) out.push_back(window);
    return out;
}

QStringList WindowLog::BoxTexts() const {
    QStringList out;
    for (const ShownWindow& box : Boxes()) out << box.text;
    return out;
}

int WindowLog::Count(ShownWindow::Kind kind, const QString& caption) const {
    int count = 0;
    // A null caption matches any window, but an empty one that is not null matches only windows
    // without a caption.
    for (const ShownWindow& window : shown)
        if (window.kind == kind && (caption.isNull() || window.caption == caption)) ++count;
    return count;
}

bool ShownWindow::ErrorIcon() const { return icon == static_cast<int>(QMessageBox::Critical); }

ShownWindow ReadShownWindow(QDialog* dialog) {
    ShownWindow window;
    window.caption = dialog->windowTitle();
    if (QWidget* owner = dialog->parentWidget()) {
        // The parent may be a control inside a window; window() climbs to the top-level window
        // whose caption is wanted.
        window.ownerCaption = owner->window()->windowTitle();
        window.ownerVisible = owner->window()->isVisible();
    }
    // Both classes derive from QDialog, so they are tried before the plain dialog kind.
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        window.kind = ShownWindow::kMessageBox;
        window.text = box->text();
        window.detail = box->informativeText();
        window.icon = static_cast<int>(box->icon());
        window.onlyOk = box->buttons().size() == 1 && box->button(QMessageBox::Ok) != nullptr;
    } else if (qobject_cast<QFileDialog*>(dialog) != nullptr) {
        window.kind = ShownWindow::kFileDialog;
    } else {
        window.kind = ShownWindow::kDialog;
    }
    return window;
}

// Notes a dialog at its Show event and queues the answer for 20 ms later, when the dialog's own
// loop can run it. It returns false on every path, so the dialog still receives the event.
bool WindowLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow()) return false;
    const ShownWindow window = ReadShownWindow(dialog);
    // The dialog can be destroyed before the timer fires; the guarded pointer then turns null.
    QPointer<QDialog> guarded(dialog);
    if (window.kind == ShownWindow::kMessageBox) {
        // Both settings are copied as they are now: changing them later does not affect this box,
        // and the queued call does not need the log to exist.
        const bool accept = acceptBoxes;
        auto onBoxCopy = onBox;
        // Once the box's own loop runs: look at it, then press OK.
        QTimer::singleShot(20, qApp, [guarded, accept, onBoxCopy] {
            auto* shownBox = qobject_cast<QMessageBox*>(guarded.data());
            if (shownBox == nullptr) return;
            if (onBoxCopy) onBoxCopy(shownBox);
            // onBox may have closed or destroyed the box itself, so both are checked again before
            // OK is pressed.
            if (accept && !guarded.isNull() && shownBox->isVisible()) AcceptMessageBox(shownBox);
        });
    } else if (window.kind == ShownWindow::kFileDialog) {
        if (rejectFileDialogs)
            QTimer::singleShot(20, qApp, [guarded] {
                if (!guarded.isNull()) guarded->reject();
            });
    } else if (closeTitled.contains(window.caption)) {
        QTimer::singleShot(20, qApp, [guarded] {
            if (!guarded.isNull()) guarded->close();
        });
    }
    // The queued calls run only from an event loop, so onBox already finds its box in the record.
    shown.push_back(window);
    return false;
}

void ExpectNoRunLeft(const CProgressDlg& dialog) {
    EXPECT_EQ(dialog.m_hThread, nullptr) << "the thread handle of the run is closed";
    EXPECT_EQ(dialog.m_hEvent, nullptr) << "the event handle of the run is closed";
    // A named event exists as long as any handle to it is open, so this also finds a handle held
    // outside the dialog's members. The handle opened here would itself keep the event alive,
    // hence the close below.
    const HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, kEndEventName);
    EXPECT_EQ(event, nullptr) << "the end event no longer exists";
    if (event != nullptr) CloseHandle(event);
}

}  // namespace drovik::harness
