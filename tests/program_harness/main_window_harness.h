// main_window_harness.h - what the program's window tests share: the ports of a
// test, a simulated module that is reset when the download window asks for
// it, a record of the download window's status texts and progress positions,
// a record of every window shown (message boxes answered on the way), and
// checks that a run left nothing behind. It also defines the application
// object (a plain CWinApp) of the test programs that link it.
//
// The tests run the real windows (CDrovikDlg, CProgressDlg) modally under
// Qt's offscreen platform, with the real worker thread and a simulated module
// on a pseudo-terminal. A modal run blocks the test's code until it ends, so
// every action is queued first (WhenWindow) and runs inside the modal loop.
//
// The module, its options, the ports and the temporary folders are those of
// tests/support; the harness turns their failures into test failures.
//
// Thread rules: user-interface thread (the test's main thread) only, except
// where a member says otherwise.
// Failures: gtest failures (ADD_FAILURE / EXPECT); finders return nullptr.
#pragma once

#include "app/DrovikDlg.h"
#include "res/resource.h"
#include "res/texts.h"
#include "sim/simulated_module.h"
#include "tests/support/com_port.h"
#include "tests/support/module_presets.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class QDialog;
class QMessageBox;
class QWidget;

// Texts in test failures as text, not as arrays of characters.
void PrintTo(const QString& text, std::ostream* out);

namespace drovik::harness {

inline constexpr char kMainCaption[] = "Palmor Loader 3.0";
inline constexpr char kDownloadCaption[] = "Progress";
inline constexpr char kAboutCaption[] = "About Drovik";
inline constexpr char kEndEventName[] = "EVENT_COM_THREAD";

// ---- Ports -------------------------------------------------------------------
// All eight DROVIK_COMn for the life of the object: each points nowhere
// ("/nonexistent/drovik-app-comN") until Set gives it a device. The old
// values come back afterwards.
class ScopedPorts : public test::ScopedComPorts {
public:
    ScopedPorts() : ScopedComPorts("/nonexistent/drovik-app-com") {}
    void Set(int comNumber, const std::string& devicePath);  // 1 .. 8
};

// Holds COMn open the way the program opens it (exclusive), as another
// program would, until Release or destruction.
class PortHolder {
public:
    explicit PortHolder(int comNumber);
    ~PortHolder();
    bool Holding() const;
    void Release();

private:
    HANDLE handle_;
};

// Opens COMn as the program does and closes it again; true when it opened.
bool PortOpens(int comNumber);
// How many descriptors of this process refer to the device path.
int DescriptorsOpenOn(const std::string& devicePath);

// ---- Files -------------------------------------------------------------------
// A fresh directory, removed with everything in it on destruction; a folder
// or a file that cannot be made is a test failure.
class TempDir : public test::TempFolder {
public:
    TempDir();
    // Writes a file and returns its full path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    // A file of `size` bytes without writing them (a sparse file).
    std::string WriteSparse(const std::string& name, long long size) const;
};

using drovik::test::PadToFrames;
using drovik::test::PatternBytes;

// ---- The simulated module ------------------------------------------------------
// Options for tests: no reset of its own (the test resets it when the download
// window waits for it), no pacing, the other timings as the module has them.
inline sim::SimOptions ModuleOptions() { return test::FactoryModule(); }
// Starts a module; nullptr (and a test failure) when it cannot start.
std::unique_ptr<sim::SimulatedModule> StartModule(const sim::SimOptions& options);
// A module whose device is reached through `linkPath` (point DROVIK_COM1 at
// it): the link stays the same name from one module to the next. The module
// is stopped and the link removed when the object goes; a start failure is a
// test failure.
std::unique_ptr<sim::SimulatedModule> StartModule(sim::SimOptions options, const std::string& linkPath);

// Scales a time limit for builds that run slower (the sanitizers).
std::chrono::milliseconds Allowing(std::chrono::milliseconds limit);
bool SlowBuild();

// ---- Windows -------------------------------------------------------------------
// Runs action(window) once a visible modal window matching `match` is the
// active modal window. Polls every 10 ms; a test failure when none comes.
void WhenWindow(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action,
                int timeoutMs = 10000);
std::function<bool(QWidget*)> Titled(const char* caption);
bool IsFileDialog(QWidget* window);

// Runs the main window modally; script(mainWindow) runs once it is up, then
// the window is ended with its Exit button (unless the script ended it).
// Registers the window as the application's main window, as the program does.
INT_PTR RunMainWindow(CDrovikDlg& dialog, const std::function<void(QWidget* mainWindow)>& script);

// Presses "Cam Image" (or the logo), answers the file dialog with `path`
// (an empty path cancels it) and returns when the handler has returned, that
// is after the download window, if any, has ended. whileRunning(window) runs
// once the download window is up.
void StartDownload(QWidget* mainWindow, const QString& path,
                   const std::function<void(QWidget* downloadWindow)>& whileRunning = {},
                   int buttonId = IDC_BUTTON_CAMIMAGE);

// Picks list entry `index` of the port list as a user would (one Down key
// from the entry above it), which sends CBN_SELCHANGE.
void PickPort(QWidget* mainWindow, int index);
// The text of the selected entry of the port list ("" when none).
QString SelectedPort(QWidget* mainWindow);

// ---- Records -------------------------------------------------------------------
// The status texts and progress positions of the download window, in order,
// as the user-interface thread carries them out. onText runs on each text.
class DownloadLog {
public:
    explicit DownloadLog(CProgressDlg& dialog);
    ~DownloadLog();
    std::vector<std::string> texts;
    std::vector<int> positions;
    std::function<void(const std::string& text)> onText;

    bool Saw(const std::string& text) const;
    bool SawStarting(const std::string& prefix) const;
    int LastPosition() const { return positions.empty() ? -1 : positions.back(); }
    // Resets the module each time the window asks for the module's reset.
    void ResetOnRequest(sim::SimulatedModule& module);

private:
    CProgressDlg& dialog_;
};

// A window (message box, file dialog or dialog) as it was shown.
struct ShownWindow {
    enum Kind { kMessageBox, kFileDialog, kDialog };
    Kind kind = kDialog;
    QString caption;
    QString text;          // message boxes: the main text
    QString detail;        // message boxes: the informative text
    int icon = 0;          // message boxes: QMessageBox::Icon
    QString ownerCaption;  // the caption of the window that owns it
    bool ownerVisible = false;
    bool onlyOk = false;  // message boxes: a single OK button

    bool ErrorIcon() const;
};

// What a window shows now (the kind from its class).
ShownWindow ReadShownWindow(QDialog* dialog);

// Records every window when it is shown. Message boxes are answered with OK
// soon after (after onBox), unless acceptBoxes is cleared; file dialogs are
// cancelled when rejectFileDialogs is set; other dialogs whose caption is in
// closeTitled are closed, so a window that should not come up cannot block.
class WindowLog : public QObject {
public:
    WindowLog();
    ~WindowLog() override;

    std::vector<ShownWindow> shown;
    bool acceptBoxes = true;
    bool rejectFileDialogs = false;
    QStringList closeTitled;
    std::function<void(QMessageBox* box)> onBox;

    std::vector<ShownWindow> Boxes() const;
    QStringList BoxTexts() const;
    // How many windows of this kind (and, if given, caption) were shown.
    int Count(ShownWindow::Kind kind, const QString& caption = QString()) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Nothing of a run is left: no thread or event handle in the members, and
// the named end event no longer exists.
void ExpectNoRunLeft(const CProgressDlg& dialog);

}  // namespace drovik::harness
