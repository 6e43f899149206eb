// Ending a download from the download window: Cancel, Escape and the close
// box while the worker waits for the module (it sees the stop flag and ends
// at once), and Cancel while a block goes out or during the pause after a
// block (the worker does not look at the flag there: the window waits 3000 ms
// and then ends it by force). Every way releases the port, the thread and the
// event, and the next run on the same port works.
#include "app_test_support.h"

#include "ui_support/ui_support.h"
#include "win32/win32_testing.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace drovik::apptest;
using namespace drovik::uitest;
using drovik::win32::FastTestClock;
using drovik::win32::ScopedSleepClock;
using drovik::win32::SleepClock;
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

// The pauses after a block last for real (and can be ended by force) while
// `hold` is set; every other pause is short, as with the fast clock.
class HeldPauseClock : public SleepClock {
public:
    void Sleep(DWORD ms) override {
        if (ms >= 5000 && hold.load()) {
            pauseStarted = true;
            drovik::win32::PauseInterruptibly(std::chrono::milliseconds(ms));
            return;
        }
        fast_.Sleep(ms);
    }
    std::atomic<bool> hold{true};
    std::atomic<bool> pauseStarted{false};

private:
    FastTestClock fast_;
};

class CancelTest : public ::testing::Test {
protected:
    void StartModuleOnCom1(const drovik::sim::SimOptions& options) {
        module = StartModule(options);
        ASSERT_TRUE(module);
        ports.Set(1, module->DevicePath());
        descriptorsBefore = DescriptorsOpenOn(module->DevicePath());
    }

    // Nothing of the ended run is left, and a whole download runs on the same port.
    void ExpectCleanEndAndANewRun(QWidget* mainWindow, CDrovikDlg& dialog, DownloadLog& log) {
        ExpectNoRunLeft(dialog.m_ProgressDlg);
        EXPECT_EQ(DescriptorsOpenOn(module->DevicePath()), descriptorsBefore) << "the port is closed";
        EXPECT_TRUE(PortOpens(1)) << "the port can be opened again";
        const int completed = module->Counters().downloads_completed;
        const auto image = PatternBytes(5000, 9);
        log.texts.clear();
        log.ResetOnRequest(*module);
        StartDownload(mainWindow, QString::fromStdString(dir.Write("again.pmx", image)));
        EXPECT_TRUE(module->WaitForEot(std::chrono::seconds(10), completed + 1)) << "the new run completes";
        EXPECT_EQ(module->ReceivedImage(), PadToFrames(image));
        ASSERT_FALSE(log.texts.empty());
        EXPECT_EQ(log.texts.back(), "Downloading 100 % ...");
        ExpectNoRunLeft(dialog.m_ProgressDlg);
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

TEST_F(CancelTest, DuringABlockTheWorkerIsEndedByForceAfterTheWait) {
    FastTestClock clock;
    ScopedSleepClock useFastClock(clock);
    // A fast line, but paced: a block of 32 frames takes most of a second.
    drovik::sim::SimOptions options = ModuleOptions();
    options.pace = true;
    options.baud = 1000000;
    StartModuleOnCom1(options);
    const std::string path = dir.Write("image.pmx", PatternBytes(200000, 2));
    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        long long tookMs = -1;
        StartDownload(mainWindow, QString::fromStdString(path), [&](QWidget* window) {
            ASSERT_TRUE(WaitUntil([&] { return !log.positions.empty(); }, 10000)) << "image frames go out";
            const auto start = Clock::now();
            Click(FindControl(window, IDCANCEL));
            tookMs = MillisecondsSince(start);
        });
        EXPECT_GE(tookMs, 2900) << "the window waits its full limit for a worker that is busy";
        EXPECT_LT(tookMs, 4500) << "and then ends it";
        ASSERT_FALSE(log.texts.empty());
        EXPECT_NE(log.texts.back(), "Downloading 100 % ...");
        const auto counters = module->Counters();
        EXPECT_EQ(counters.blocks_programmed, 0) << "no PROG after a cancelled block";
        EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
        EXPECT_TRUE(clock.Pauses(5000).empty());
        ExpectCleanEndAndANewRun(mainWindow, dialog, log);
    });
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
}

TEST_F(CancelTest, DuringThePauseAfterABlockTheWorkerIsEndedByForceAfterTheWait) {
    HeldPauseClock clock;
    ScopedSleepClock useClock(clock);
    StartModuleOnCom1(ModuleOptions());
    const std::string path = dir.Write("image.pmx", PatternBytes(100000, 3));  // two blocks
    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        long long tookMs = -1;
        StartDownload(mainWindow, QString::fromStdString(path), [&](QWidget* window) {
            ASSERT_TRUE(WaitUntil([&] { return clock.pauseStarted.load(); }, 10000))
                << "the first block went out";
            const auto start = Clock::now();
            Click(FindControl(window, IDCANCEL));
            tookMs = MillisecondsSince(start);
        });
        EXPECT_GE(tookMs, 2900);
        EXPECT_LT(tookMs, 4500);
        const auto counters = module->Counters();
        EXPECT_EQ(counters.blocks_programmed, 1) << "the first block was closed with PROG";
        EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
        ASSERT_FALSE(log.texts.empty());
        EXPECT_EQ(log.texts.back(), "Downloading 65 % ...") << "the last frame of the first block (32 of 49)";
        clock.hold = false;
        ExpectCleanEndAndANewRun(mainWindow, dialog, log);
    });
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
}

}  // namespace
