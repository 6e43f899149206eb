// Ending a download from the download window: Cancel, Escape and the close
// box while the worker waits for the module (it sees the stop flag and ends
// at once), each releasing the port, the thread and the event. Cancel while a
// block goes out or in the pause after it (the forced end after the window's
// wait) are rows of the fault matrix (tests/survival).
#include "tests/program_harness/main_window_harness.h"

#include "platform/win32/win32_testing.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace drovik::harness;
using namespace drovik::uitest;
using Clock = std::chrono::steady_clock;

namespace {

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct CancelWay {
    const char* name;
    std::function<void(QWidget* downloadWindow)> press;
};

const std::vector<CancelWay>& CancelWays() {
    static const std::vector<CancelWay> ways = {
        {"the Cancel button", [](QWidget* window) { Click(FindControl(window, IDCANCEL)); }},
        {"the Escape key",
         [](QWidget* window) {
             PressKey(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
         }},
        {"the close box", [](QWidget* window) { window->close(); }},
    };
    return ways;
}

class CancelTest : public ::testing::Test {
protected:
    void StartModuleOnCom1(const drovik::sim::SimOptions& options) {
        module = StartModule(options);
        ASSERT_TRUE(module);
        ports.Set(1, module->DevicePath());
        descriptorsBefore = DescriptorsOpenOn(module->DevicePath());
    }

    ScopedPorts ports;
    TempDir dir;
    drovik::win32::DebugOutputCapture trace;  // keeps the trace lines off the test's output
    std::unique_ptr<drovik::sim::SimulatedModule> module;
    int descriptorsBefore = 0;
};

TEST_F(CancelTest, WhileWaitingForTheModuleEveryWayEndsTheRunAtOnce) {
    StartModuleOnCom1(ModuleOptions());  // never reset: no announcement comes
    const std::string path = dir.Write("image.pmx", PatternBytes(5000, 1));
    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        for (const CancelWay& way : CancelWays()) {
            SCOPED_TRACE(way.name);
            log.texts.clear();
            long long tookMs = -1;
            StartDownload(mainWindow, QString::fromStdString(path), [&](QWidget* window) {
                ASSERT_TRUE(WaitUntil([&] { return log.Saw("Wait for Module Reset..."); }));
                ProcessEventsFor(50);  // the worker polls the line meanwhile
                EXPECT_TRUE(FindControl(window, IDCANCEL)->isEnabled());
                const auto start = Clock::now();
                way.press(window);
                tookMs = MillisecondsSince(start);
            });
            EXPECT_GE(tookMs, 0);
            EXPECT_LT(tookMs, 1500) << "the worker leaves its wait for the module at once";
            EXPECT_EQ(QApplication::activeModalWidget(), mainWindow) << "the download window has ended";
            EXPECT_EQ(log.texts, std::vector<std::string>{"Wait for Module Reset..."});
            ExpectNoRunLeft(dialog.m_ProgressDlg);
            EXPECT_EQ(DescriptorsOpenOn(module->DevicePath()), descriptorsBefore);
            EXPECT_TRUE(PortOpens(1));
        }
    });
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
    EXPECT_EQ(module->Counters().bytes_received, 0)
        << "nothing was sent to a module that never announced itself";
}

}  // namespace
