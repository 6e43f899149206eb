// Whole downloads through the main window: the port chosen, "Cam Image" (or
// the logo) pressed, the file typed into the file dialog, the download window
// showing the module's reset, the first stage and the image, closing by
// itself, and the module holding the image. Real worker thread, simulated
// module on a pseudo-terminal; the 5-second pauses after each block cost
// nothing with the fast clock, except in the one run in real time. The worker
// hands its progress over without waiting for the window.
#include "download/ProgressUpdates.h"
#include "tests/program_harness/main_window_harness.h"

#include "platform/win32/win32_testing.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::win32::FastTestClock;
using drovik::win32::ScopedSleepClock;

namespace {

constexpr int kFrameSize = 2048;

int FramesOf(std::size_t bytes) { return static_cast<int>((bytes + kFrameSize - 1) / kFrameSize); }

// What the status line shows for one image of `frames` frames: the module's
// reset, its detection, the first stage, then one percentage per frame.
std::vector<std::string> ExpectedTexts(int frames) {
    std::vector<std::string> texts = {"Wait for Module Reset...", "module detection ok !",
                                      "Synchronizing..."};
    for (int frame = 1; frame <= frames; ++frame)
        texts.push_back("Downloading " + std::to_string(frame * 100 / frames) + " % ...");
    return texts;
}

std::vector<int> ExpectedPositions(int frames) {
    std::vector<int> positions;
    for (int frame = 1; frame <= frames; ++frame) positions.push_back(frame * 100 / frames);
    return positions;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class DownloadTest : public ::testing::Test {
protected:
    ScopedPorts ports;
    TempDir dir;
    drovik::win32::DebugOutputCapture trace;  // the trace lines, kept off the test's output
};

TEST_F(DownloadTest, TwoDownloadsInARowReuseTheDownloadWindowAndLeaveNothingBehind) {
    FastTestClock clock;
    ScopedSleepClock useFastClock(clock);
    auto module = StartModule(ModuleOptions());
    ASSERT_TRUE(module);
    // COM1 opens too, so the start selects it; the user picks the module's COM3.
    drovik::test::PtyPair otherLine;
    ASSERT_TRUE(otherLine.Ok());
    ports.Set(1, otherLine.SlavePath());
    ports.Set(3, module->DevicePath());

    // Two blocks (32 frames and a short one of 17), then one short block.
    const auto firstImage = PatternBytes(100000, 1);
    const auto secondImage = PatternBytes(5000, 2);
    const std::string firstPath = dir.Write("first.pmx", firstImage);
    const std::string secondPath = dir.Write("second.pmx", secondImage);

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    const int descriptorsBefore = DescriptorsOpenOn(module->DevicePath());

    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        EXPECT_EQ(SelectedPort(mainWindow), QStringLiteral("COM1"));
        PickPort(mainWindow, 2);
        EXPECT_EQ(SelectedPort(mainWindow), QStringLiteral("COM3"));

        // The first download, with "Cam Image".
        QWidget* seenWindow = nullptr;
        bool mainEnabledDuringRun = true;
        StartDownload(mainWindow, QString::fromStdString(firstPath), [&](QWidget* window) {
            seenWindow = window;
            mainEnabledDuringRun = mainWindow->isEnabled() && !mainWindow->isActiveWindow();
            if (auto* bar = window->findChild<QProgressBar*>()) {
                EXPECT_EQ(bar->value(), 0);
            }
        });
        ASSERT_NE(seenWindow, nullptr) << "the download window was shown";
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow) << "the download window closed by itself";
        EXPECT_TRUE(module->WaitForEot(std::chrono::seconds(5), 1));
        EXPECT_EQ(log.texts, ExpectedTexts(FramesOf(firstImage.size())));
        EXPECT_EQ(log.positions, ExpectedPositions(FramesOf(firstImage.size())));
        EXPECT_EQ(module->ReceivedImage(), PadToFrames(firstImage));
        EXPECT_TRUE(module->LastDownloadClean());
        EXPECT_EQ(clock.Pauses(5000), (std::vector<DWORD>{5000, 5000})) << "one pause after each block";
        EXPECT_EQ(dialog.m_ProgressDlg.m_nPort, 2) << "list entry 2 is COM3";
        ExpectNoRunLeft(dialog.m_ProgressDlg);
        EXPECT_EQ(DescriptorsOpenOn(module->DevicePath()), descriptorsBefore) << "the port is closed";
        EXPECT_TRUE(PortOpens(3)) << "the port can be opened again";

        // The second download, with the logo, on the same download object.
        log.texts.clear();
        log.positions.clear();
        clock.Clear();
        StartDownload(mainWindow, QString::fromStdString(secondPath), {}, IDC_BUTTON_LOGO);
        EXPECT_TRUE(module->WaitForEot(std::chrono::seconds(5), 2));
        EXPECT_EQ(log.texts, ExpectedTexts(FramesOf(secondImage.size())));
        EXPECT_EQ(log.positions, ExpectedPositions(FramesOf(secondImage.size())));
        EXPECT_EQ(module->ReceivedImage(), PadToFrames(secondImage));
        EXPECT_EQ(clock.Pauses(5000), (std::vector<DWORD>{5000}));
        ExpectNoRunLeft(dialog.m_ProgressDlg);
        EXPECT_EQ(DescriptorsOpenOn(module->DevicePath()), descriptorsBefore);
        EXPECT_TRUE(PortOpens(3));
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow);
    });
    EXPECT_EQ(otherLine.ReadMaster(1, std::chrono::milliseconds(50)), "") << "nothing went to COM1";
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
    EXPECT_EQ(module->Counters().downloads_completed, 2);
    EXPECT_EQ(module->Counters().checks_failed, 0);
    EXPECT_EQ(Occurrences(trace.Text(), "##### CDrovikDlg::OnInitDialog:96 start\n"), 1);
    EXPECT_EQ(Occurrences(trace.Text(), "sent PROG\n"), 3);
    EXPECT_EQ(Occurrences(trace.Text(), "sent EOT\n"), 2);
}

TEST_F(DownloadTest, TheDownloadWindowMidTransferLooksRight) {
    FastTestClock clock;
    ScopedSleepClock useFastClock(clock);
    auto module = StartModule(ModuleOptions());
    ASSERT_TRUE(module);
    ports.Set(1, module->DevicePath());
    const std::string path = dir.Write("image.pmx", PatternBytes(40000, 3));

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    QString shot;
    int barAtShot = -1;
    QString statusAtShot;
    // Taken while the user-interface thread shows a status text: the window
    // shows a moment of the run, whatever the worker has gone on to.
    log.onText = [&](const std::string& text) {
        if (text == "Wait for Module Reset...") module->Reset();
        if (shot.isEmpty() && log.LastPosition() >= 40) {
            QWidget* window = WidgetOf(dialog.m_ProgressDlg.m_hWnd);
            barAtShot = window->findChild<QProgressBar*>()->value();
            statusAtShot = QString::fromStdString(log.texts[log.texts.size() - 2]);
            shot = SaveScreenshot(window, QStringLiteral("app-download-window-mid-transfer"));
        }
    };
    RunMainWindow(dialog,
                  [&](QWidget* mainWindow) { StartDownload(mainWindow, QString::fromStdString(path)); });
    EXPECT_FALSE(shot.isEmpty());
    EXPECT_GE(barAtShot, 40);
    EXPECT_LT(barAtShot, 100);
    EXPECT_TRUE(statusAtShot.startsWith(QStringLiteral("Downloading "))) << statusAtShot.toStdString();
    EXPECT_TRUE(module->WaitForEot(std::chrono::seconds(5)));
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
}

// A window that cannot paint for a while (a busy desktop, a dragged window)
// does not hold the download up, and then shows every text in order.
TEST_F(DownloadTest, TheWorkerGoesOnWhileTheWindowIsBusy) {
    FastTestClock clock;
    ScopedSleepClock useFastClock(clock);
    auto module = StartModule(ModuleOptions());
    ASSERT_TRUE(module);
    ports.Set(1, module->DevicePath());
    const auto image = PatternBytes(100000, 5);
    const std::string path = dir.Write("image.pmx", image);

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    bool imageDoneWhileBusy = false;
    log.onText = [&](const std::string& text) {
        if (text == "Wait for Module Reset...") module->Reset();
        // The window's thread stops at the first percentage until the module has the whole image.
        if (text.rfind("Downloading ", 0) == 0 && log.texts.size() == 4)
            imageDoneWhileBusy = module->WaitForEot(std::chrono::seconds(10));
    };
    RunMainWindow(dialog,
                  [&](QWidget* mainWindow) { StartDownload(mainWindow, QString::fromStdString(path)); });
    EXPECT_TRUE(imageDoneWhileBusy) << "the worker waited for the window";
    EXPECT_EQ(module->ReceivedImage(), PadToFrames(image));
    EXPECT_EQ(log.texts, ExpectedTexts(FramesOf(image.size())));
    EXPECT_EQ(log.positions, ExpectedPositions(FramesOf(image.size())));
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
    ExpectNoRunLeft(dialog.m_ProgressDlg);
}

TEST(ProgressUpdates, KeepsChangesInOrderWakesOnceAndDropsRepeats) {
    CProgressUpdates updates;
    EXPECT_TRUE(updates.AddText("Downloading 1 % ...")) << "the first change wakes the window";
    EXPECT_FALSE(updates.AddPos(1)) << "a wake-up is on its way already";
    EXPECT_FALSE(updates.AddText("Downloading 1 % ...")) << "the same text again is not kept";
    EXPECT_FALSE(updates.AddPos(1));
    EXPECT_FALSE(updates.AddText("Downloading 2 % ..."));
    EXPECT_FALSE(updates.AddPos(2));
    const std::vector<CProgressUpdates::CUpdate> taken = updates.TakeAll();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_TRUE(taken[0].bText && taken[0].strText == "Downloading 1 % ...");
    EXPECT_TRUE(!taken[1].bText && taken[1].nPos == 1u);
    EXPECT_TRUE(taken[2].bText && taken[2].strText == "Downloading 2 % ...");
    EXPECT_TRUE(!taken[3].bText && taken[3].nPos == 2u);
    EXPECT_TRUE(updates.TakeAll().empty());
    EXPECT_FALSE(updates.AddPos(2)) << "what the window shows already";
    EXPECT_TRUE(updates.AddPos(3)) << "taken: the next change wakes the window again";
    updates.Clear();
    EXPECT_TRUE(updates.TakeAll().empty());
    EXPECT_TRUE(updates.AddPos(3)) << "a new run shows its first position whatever the last run showed";
}

// The real clock: the pauses before the first stage, before the image and
// after the block take their time; one small block keeps it to seconds.
TEST_F(DownloadTest, ASmallImageInRealTime) {
    auto module = StartModule(ModuleOptions());
    ASSERT_TRUE(module);
    ports.Set(1, module->DevicePath());
    const auto image = PatternBytes(3000, 4);
    const std::string path = dir.Write("small.pmx", image);

    CDrovikDlg dialog;
    WindowLog windows;
    DownloadLog log(dialog.m_ProgressDlg);
    log.ResetOnRequest(*module);
    std::chrono::steady_clock::duration took{};
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        const auto start = std::chrono::steady_clock::now();
        StartDownload(mainWindow, QString::fromStdString(path));
        took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_TRUE(module->WaitForEot(std::chrono::seconds(5)));
    EXPECT_EQ(module->ReceivedImage(), PadToFrames(image));
    EXPECT_EQ(log.texts, ExpectedTexts(FramesOf(image.size())));
    // 200 ms + 100 ms + 5000 ms of pauses at the least; the rest is quick.
    EXPECT_GE(took, std::chrono::milliseconds(5300));
    EXPECT_LT(took, std::chrono::milliseconds(15000));
    EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
    ExpectNoRunLeft(dialog.m_ProgressDlg);
}

}  // namespace
