// Downloads that fail on the line, run through the main window: a frame the
// module refuses four times, a module that stops answering, and a port hung up
// in the middle. Each ends the download at once with a message box owned by
// the download window that names what failed; nothing more goes out (no
// further frame, no PROG, no EOT), the window closes once the box is
// answered, and no thread, event or port of the run is left.
#include "main_window_harness.h"

#include "ui_support/ui_support.h"
#include "win32/win32_testing.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::sim::FramePhase;
using drovik::sim::SimOptions;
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

class TransferFailureTest : public ::testing::TestWithParam<LineFault> {
protected:
    ScopedPorts ports;
    TempDir dir;
    drovik::win32::DebugOutputCapture trace;
};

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

}  // namespace
