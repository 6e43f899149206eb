// drovik-screenshots [DIR]: draws the program's windows, in the style Qt picks
// for this desktop, into PNG files in DIR (default "screenshots"): the main
// window, the About box, the download window half-way through a download from
// a simulated module, and the start-up message when no port opens. Offscreen
// unless QT_QPA_PLATFORM says otherwise. scripts/screenshots runs it.
//
// Exit status: 0 when every picture was written, 1 otherwise.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "platform/mfc/mfc_qt.h"
#include "platform/win32/win32_testing.h"
#include "tests/program_harness/main_window_harness.h"
#include "tests/ui_support/ui_support.h"

using namespace drovik;
using namespace drovik::harness;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(directory);
    int nFailures = 0;
    auto save = [&](QWidget* window, const char* name) {
        const QString path = directory + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
        if (window != nullptr && window->grab().save(path, "PNG")) {
            std::printf("%s\n", QDir(path).absolutePath().toLocal8Bit().constData());
        } else {
            std::fprintf(stderr, "drovik-screenshots: could not draw %s\n", name);
            ++nFailures;
        }
    };

    // The start-up with no port at all: the message comes before the window.
    {
        ScopedPorts ports;
        CDrovikDlg dialog;
        WindowLog windows;
        windows.onBox = [&](QMessageBox* box) { save(box, "startup-message"); };
        RunMainWindow(dialog, [](QWidget*) {});
    }

    // The main window, the About box, and a download on COM1.
    ScopedPorts ports;
    win32::FastTestClock clock;
    win32::ScopedSleepClock clockScope(clock);
    const std::unique_ptr<sim::SimulatedModule> module = StartModule(ModuleOptions());
    if (!module) return 1;
    ports.Set(1, module->DevicePath());
    TempDir files;
    const std::string image = files.Write("camera-v2.pmx", PatternBytes(200000, 7));

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    bool bShot = false;
    // Taken while the user-interface thread carries out a status text: the
    // worker waits meanwhile, so the window shows one moment of the run.
    log.onText = [&](const std::string& text) {
        if (text == "Wait for Module Reset...") module->Reset();
        if (!bShot && log.LastPosition() >= 40) {
            bShot = true;
            save(AfxWidgetOfWindow(dialog.m_ProgressDlg.m_hWnd), "download-window");
        }
    };
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        uitest::ProcessEventsFor(50);
        save(mainWindow, "main-window");
        WhenWindow(Titled(kAboutCaption), [&](QWidget* about) {
            uitest::ProcessEventsFor(50);
            save(about, "about-box");
            about->close();
        });
        PostMessageA(AfxWindowOfWidget(mainWindow), WM_SYSCOMMAND, 16, 0);
        uitest::WaitUntil([&] { return windows.Count(ShownWindow::kDialog, QString::fromLatin1(kAboutCaption)) > 0; });
        uitest::ProcessEventsFor(100);
        StartDownload(mainWindow, QString::fromStdString(image));
    });
    if (!bShot) {
        std::fprintf(stderr, "drovik-screenshots: the download did not get half-way\n");
        ++nFailures;
    }
    return nFailures == 0 ? 0 : 1;
}
