// Downloads that fail on the line, run through the main window: a frame the
// module refuses four times, a module that restarts, replies for another
// frame or stops answering, a port hung up in the middle, and a hang-up or a
// restart in the last pause before EOT. Each ends the download with a message
// box owned by the download window that names what failed; nothing more goes
// out (no further frame, no PROG, no EOT), the window closes once the box is
// answered, and no thread, event or port of the run is left.
#include "tests/program_harness/holding_clock.h"
#include "tests/program_harness/main_window_harness.h"

#include "platform/win32/win32_testing.h"
#include "tests/support/wait.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::sim::FramePhase;
using drovik::sim::SimOptions;
using drovik::harness::HoldingClock;
using drovik::win32::FastTestClock;
using drovik::win32::ScopedSleepClock;

namespace {

constexpr int kLoaderFrames = 18;

struct LineFault {
    const char* name;
    std::function<void(SimOptions&)> inject;
    const char* messagePart;  // what the box names
    int loaderFramesSeen;     // frames the module received, resends included
    int imageFramesSeen;
    int blocksProgrammed;
    bool portSurvives;  // the device is still there afterwards
};

// Named in test listings by its name alone.
void PrintTo(const LineFault& fault, std::ostream* out) { *out << fault.name; }

// What every run here has: the eight ports, a folder for the image, and the
// trace lines kept off the test's output.
class WindowRun : public ::testing::Test {
protected:
    ScopedPorts ports;
    TempDir dir;
    drovik::win32::DebugOutputCapture trace;
};

class TransferFailureTest : public WindowRun, public ::testing::WithParamInterface<LineFault> {};

TEST_P(TransferFailureTest, EndsTheDownloadWithAMessageAndLeavesNothingBehind) {
    const LineFault& fault = GetParam();
    FastTestClock clock;
    ScopedSleepClock useFastClock(clock);
    SimOptions options = ModuleOptions();
    options.protocol.watchdog_ms = 0;  // the module keeps its place while the tool gives up
    fault.inject(options);
    auto module = StartModule(options);
    ASSERT_TRUE(module);
    const std::string device = module->DevicePath();
    ports.Set(1, device);
    const std::string path = dir.Write("image.pmx", PatternBytes(100000, 5));  // blocks of 32 and 17 frames

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    QString boxShot;
    windows.onBox = [&](QMessageBox* box) {
        if (boxShot.isEmpty()) boxShot = SaveScreenshot(box, QStringLiteral("app-transfer-failure-box"));
    };
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        StartDownload(mainWindow, QString::fromStdString(path));
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow) << "the download window closed";
        ExpectNoRunLeft(dialog.m_ProgressDlg);
        EXPECT_EQ(dialog.m_ProgressDlg.m_Serial.m_hComm, INVALID_HANDLE_VALUE)
            << "the port of the run is closed";
        if (fault.portSurvives) {
            EXPECT_TRUE(PortOpens(1)) << "the port can be opened again";
        }
    });

    ASSERT_EQ(windows.Boxes().size(), 1u) << windows.BoxTexts().join(" | ").toStdString();
    const ShownWindow box = windows.Boxes()[0];
    EXPECT_TRUE(box.text.contains(QString::fromLatin1(fault.messagePart))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
    EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Critical));
    EXPECT_TRUE(box.onlyOk);
    EXPECT_EQ(box.ownerCaption, QString::fromLatin1(kDownloadCaption));
    EXPECT_FALSE(boxShot.isEmpty());

    const auto counters = module->Counters();
    EXPECT_EQ(counters.loader_frames, fault.loaderFramesSeen);
    EXPECT_EQ(counters.image_frames, fault.imageFramesSeen) << "no frame after the one given up";
    EXPECT_EQ(counters.blocks_programmed, fault.blocksProgrammed);
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
    EXPECT_EQ(trace.Text().find("sent EOT"), std::string::npos);
    EXPECT_EQ(clock.Pauses(5000).size(), static_cast<std::size_t>(fault.blocksProgrammed));
    module->Stop();
    EXPECT_EQ(DescriptorsOpenOn(device), 0) << "the program holds nothing open on the device";
}

INSTANTIATE_TEST_SUITE_P(
    LineFaults, TransferFailureTest,
    ::testing::Values(
        LineFault{"FirstStageFrameRefusedFourTimes",
                  [](SimOptions& o) {
                      o.faults.refuse = {FramePhase::kLoader, 4, 4};
                  },
                  "did not accept frame 5 of the first stage after four attempts", 4 + 4, 0, 0, true},
        LineFault{"ImageFrameRefusedFourTimes",
                  // Image frame 34 is the third frame of the second block.
                  [](SimOptions& o) {
                      o.faults.refuse = {FramePhase::kImage, 34, 4};
                  },
                  "did not accept frame 3 of image block 2 after four attempts", kLoaderFrames, 34 + 4, 1,
                  true},
        LineFault{"ModuleRestarts",
                  [](SimOptions& o) {
                      o.faults.reset_at = {FramePhase::kImage, 34, 1};
                  },
                  "the boot monitor's announcement came instead of a reply to frame 3 of image block 2",
                  kLoaderFrames, 34 + 1, 1, true},
        LineFault{"RepliesForAnotherFrame",
                  [](SimOptions& o) {
                      o.faults.wrong_echo = {FramePhase::kImage, 34, 4};
                  },
                  "the module answered, but not for this frame (frame 3 of image block 2)", kLoaderFrames,
                  34 + 4, 1, true},
        LineFault{"ModuleStopsAnswering",
                  [](SimOptions& o) {
                      o.faults.silent_from = {FramePhase::kImage, 1, 1};
                  },
                  "stopped answering (no reply to frame 2 of image block 1)", kLoaderFrames, 1 + 4, 0, true},
        LineFault{"PortHungUpInTheMiddle",
                  // The first stage is about 37 KB on the wire: this is in the first image block.
                  [](SimOptions& o) { o.faults.hangup_after_bytes = 50000; },
                  "the serial port stopped working", kLoaderFrames, 6, 0, false}),
    [](const ::testing::TestParamInfo<LineFault>& param) { return std::string(param.param.name); });

// ---- A failure in the last pause --------------------------------------------------

// The module's line hangs up, or the module restarts, right after it has
// programmed the image's one block: inside the pause before EOT, which the
// clock holds until the fault has reached the program's port. The window
// shows the failure instead of closing as after a completed download.
struct PauseFault {
    const char* name;
    bool restart;             // else a hang-up
    const char* messagePart;  // what the box names
};

void PrintTo(const PauseFault& fault, std::ostream* out) { *out << fault.name; }

class LastPauseFailureTest : public WindowRun, public ::testing::WithParamInterface<PauseFault> {};

// The boot monitor's first announcement: "\rPalmor CM boot 2.10\rROM-DN\r".
constexpr DWORD kBootAnnouncementLength = 28;

TEST_P(LastPauseFailureTest, ShowsTheFailureInsteadOfClosingAsDone) {
    const PauseFault& fault = GetParam();
    HoldingClock clock;
    ScopedSleepClock useClock(clock);
    clock.HoldNextPause(5000);  // the one block's pause: the last before EOT
    SimOptions options = ModuleOptions();
    options.protocol.watchdog_ms = 0;
    (fault.restart ? options.faults.reset_after_prog : options.faults.hangup_after_prog) = 1;
    auto module = StartModule(options);
    ASSERT_TRUE(module);
    const std::string device = module->DevicePath();
    ports.Set(1, device);
    const std::string path = dir.Write("image.pmx", PatternBytes(3000, 9));  // one block of 2 frames

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    // Lets the held pause go once the fault has reached the program's port.
    // The worker sits in the pause meanwhile and does not use its port.
    std::thread releaser([&] {
        const bool reached = drovik::test::WaitUntil(
            [&] {
                if (!clock.InHeldPause()) return false;
                if (!fault.restart) return module->HungUp();
                DWORD errors = 0;
                COMSTAT stat{};
                return ClearCommError(dialog.m_ProgressDlg.m_Serial.m_hComm, &errors, &stat) != FALSE &&
                       stat.cbInQue >= kBootAnnouncementLength;
            },
            30000);
        EXPECT_TRUE(reached) << "the fault never reached the held pause";
        clock.Release();
    });
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        StartDownload(mainWindow, QString::fromStdString(path));
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow) << "the download window closed";
        ExpectNoRunLeft(dialog.m_ProgressDlg);
    });
    releaser.join();

    ASSERT_EQ(windows.Boxes().size(), 1u) << "no message: the window closed as after a completed download";
    const ShownWindow box = windows.Boxes()[0];
    EXPECT_TRUE(box.text.contains(QString::fromLatin1(fault.messagePart))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
    EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Critical));
    EXPECT_EQ(box.ownerCaption, QString::fromLatin1(kDownloadCaption));
    ASSERT_FALSE(log.texts.empty());
    EXPECT_EQ(log.texts.back(), "Downloading 100 % ...") << "every frame went out before the pause";

    const auto counters = module->Counters();
    EXPECT_EQ(counters.image_frames, 2);
    EXPECT_EQ(counters.blocks_programmed, 1);
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
    EXPECT_EQ(trace.Text().find("sent EOT"), std::string::npos);
    module->Stop();
    EXPECT_EQ(DescriptorsOpenOn(device), 0) << "the program holds nothing open on the device";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LastPauseFailureTest,
    ::testing::Values(PauseFault{"HangUp", false, "the serial port stopped working"},
                      PauseFault{"ModuleRestarts", true,
                                 "the module restarted while it was programming image block 1"}),
    [](const ::testing::TestParamInfo<PauseFault>& param) { return std::string(param.param.name); });

}  // namespace
