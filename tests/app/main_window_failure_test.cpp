// What the main window refuses, each with its message box ("Drovik
// Information", the error icon, one OK button, owned by the window that
// raises it) and without leaving a port, a file, a thread or an event behind:
// a picked port that does not open, "Cam Image" on a port that no longer
// opens, a port lost between the probe and the download window, an image file
// the user may not read, and a cancelled file dialog. (Image files the main
// window refuses, too large or held by another opener, are among the bad files
// of tests/survival.)
#include "tests/program_harness/main_window_harness.h"

#include "platform/win32/win32_testing.h"
#include "tests/support/ordinary_user.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::test::PtyPair;

namespace {

// The error box as every refusal shows it.
void ExpectErrorBox(const ShownWindow& box, const QString& text, const char* ownerCaption) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
    EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Critical));
    EXPECT_TRUE(box.onlyOk);
    EXPECT_EQ(box.ownerCaption, QString::fromLatin1(ownerCaption));
}

class MainWindowFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.Ok());
        ports.Set(1, line.SlavePath());
        image = dir.Write("image.pmx", PatternBytes(5000, 1));
    }
    // Nothing reached the far end of COM1.
    void ExpectSilentLine() { EXPECT_EQ(line.ReadMaster(1, std::chrono::milliseconds(50)), ""); }

    ScopedPorts ports;
    PtyPair line;
    TempDir dir;
    std::string image;
    drovik::win32::DebugOutputCapture trace;
};

struct PortTrouble {
    const char* name;
    // Makes COMn fail to open; the returned object keeps it so.
    std::function<std::shared_ptr<void>(ScopedPorts&, int comNumber)> cause;
    const char* detailPart;  // what the box's detail text says about it
};

const std::vector<PortTrouble>& PortTroubles() {
    static const std::vector<PortTrouble> troubles = {
        {"held by another program",
         [](ScopedPorts&, int n) {
             auto holder = std::make_shared<PortHolder>(n);
             EXPECT_TRUE(holder->Holding());
             return std::shared_ptr<void>(holder);
         },
         "in use by another program"},
        {"gone from the computer",
         [](ScopedPorts& ports, int n) {
             ports.SetNowhere(n);
             return std::shared_ptr<void>();
         },
         "/nonexistent/drovik-app-com"},
    };
    return troubles;
}

TEST_F(MainWindowFailureTest, PickingAPortThatDoesNotOpenNamesItAndKeepsTheSelection) {
    PtyPair held, free;
    ASSERT_TRUE(held.Ok() && free.Ok());
    ports.Set(2, held.SlavePath());
    ports.Set(4, free.SlavePath());  // COM3 points nowhere
    PortHolder otherProgram(2);
    ASSERT_TRUE(otherProgram.Holding());
    const int freeDescriptors = DescriptorsOpenOn(free.SlavePath());

    CDrovikDlg dialog;
    WindowLog windows;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        ASSERT_EQ(SelectedPort(mainWindow), QStringLiteral("COM1"));
        PickPort(mainWindow, 1);  // COM2, held
        ASSERT_TRUE(WaitUntil([&] { return windows.Boxes().size() == 1; }));
        ExpectErrorBox(windows.Boxes()[0], QStringLiteral("COM2 Open Error"), kMainCaption);
        EXPECT_TRUE(windows.Boxes()[0].detail.contains(QStringLiteral("in use by another program")))
            << windows.Boxes()[0].detail.toStdString();
        EXPECT_EQ(SelectedPort(mainWindow), QStringLiteral("COM2")) << "the selection stays";

        PickPort(mainWindow, 2);  // COM3, no such device
        ASSERT_TRUE(WaitUntil([&] { return windows.Boxes().size() == 2; }));
        ExpectErrorBox(windows.Boxes()[1], QStringLiteral("COM3 Open Error"), kMainCaption);
        EXPECT_TRUE(windows.Boxes()[1].detail.contains(QStringLiteral("/nonexistent/drovik-app-com3")))
            << windows.Boxes()[1].detail.toStdString();
        EXPECT_EQ(SelectedPort(mainWindow), QStringLiteral("COM3"));

        PickPort(mainWindow, 3);  // COM4 opens: nothing to say, and it is closed again
        ProcessEventsFor(100);
        EXPECT_EQ(windows.Boxes().size(), 2u);
        EXPECT_EQ(SelectedPort(mainWindow), QStringLiteral("COM4"));
        EXPECT_EQ(DescriptorsOpenOn(free.SlavePath()), freeDescriptors);
        EXPECT_TRUE(PortOpens(4));
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow);
    });
}

TEST_F(MainWindowFailureTest, CamImageOnAPortThatNoLongerOpensShowsNoFileDialog) {
    for (const PortTrouble& trouble : PortTroubles()) {
        SCOPED_TRACE(trouble.name);
        ports.Set(1, line.SlavePath());
        CDrovikDlg dialog;
        WindowLog windows;
        windows.rejectFileDialogs = true;  // should one come up after all
        RunMainWindow(dialog, [&](QWidget* mainWindow) {
            ASSERT_EQ(SelectedPort(mainWindow), QStringLiteral("COM1"));
            const auto keep = trouble.cause(ports, 1);
            Click(FindControl(mainWindow, IDC_BUTTON_CAMIMAGE));
            ASSERT_EQ(windows.Boxes().size(), 1u);
            ExpectErrorBox(windows.Boxes()[0], QStringLiteral("unable open serial port !!"), kMainCaption);
            EXPECT_TRUE(windows.Boxes()[0].detail.contains(QString::fromLatin1(trouble.detailPart)))
                << windows.Boxes()[0].detail.toStdString();
            EXPECT_EQ(windows.Count(ShownWindow::kFileDialog), 0);
            EXPECT_EQ(windows.Count(ShownWindow::kDialog, QString::fromLatin1(kDownloadCaption)), 0);
        });
        ExpectNoRunLeft(dialog.m_ProgressDlg);
    }
}

TEST_F(MainWindowFailureTest, APortLostBeforeTheDownloadWindowOpensItEndsThatWindowAtOnce) {
    for (const PortTrouble& trouble : PortTroubles()) {
        SCOPED_TRACE(trouble.name);
        ports.Set(1, line.SlavePath());
        CDrovikDlg dialog;
        WindowLog windows;
        DownloadLog log(dialog.m_ProgressDlg);
        std::shared_ptr<void> keep;
        RunMainWindow(dialog, [&](QWidget* mainWindow) {
            // The probe before the file dialog succeeds; while the user picks
            // the file the port goes away.
            WhenWindow(IsFileDialog, [&](QWidget* fileDialog) {
                keep = trouble.cause(ports, 1);
                TypeIntoFileDialog(fileDialog, QString::fromStdString(image));
            });
            Click(FindControl(mainWindow, IDC_BUTTON_CAMIMAGE));
            ASSERT_EQ(windows.Boxes().size(), 1u);
            const ShownWindow box = windows.Boxes()[0];
            ExpectErrorBox(box, QStringLiteral("Serial Port Open Error !!"), kDownloadCaption);
            // Like every port box: the device and the reason below the exact text.
            EXPECT_TRUE(box.detail.startsWith(QStringLiteral("COM1"))) << box.detail.toStdString();
            EXPECT_TRUE(box.detail.contains(QString::fromLatin1(trouble.detailPart)))
                << box.detail.toStdString();
            EXPECT_FALSE(box.ownerVisible) << "the download window ends before it is ever seen";
            EXPECT_TRUE(log.texts.empty()) << "no worker ran";
            EXPECT_EQ(QApplication::activeModalWidget(), mainWindow);
            ExpectNoRunLeft(dialog.m_ProgressDlg);
        });
        if (keep != nullptr) {
            keep.reset();
            EXPECT_TRUE(PortOpens(1)) << "the port is free once its holder lets go";
        }
    }
    ExpectSilentLine();
}

// An image the user may not read: the box's detail says whose file it is
// and which permission is missing, not the serial port's "dialout" hint.
// (Run as root, the test is an ordinary user from the file dialog on: the
// port has been probed by then.)
TEST_F(MainWindowFailureTest, AnImageFileTheUserMayNotReadIsDescribedInItsOwnWords) {
    const bool bRoot = geteuid() == 0;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(image.c_str(), bRoot ? 0600 : 0200), 0);
    const std::string owner = getpwuid(geteuid())->pw_name;
    CDrovikDlg dialog;
    WindowLog windows;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        std::unique_ptr<drovik::test::OrdinaryUser> user;
        WhenWindow(IsFileDialog, [&](QWidget* fileDialog) {
            user = std::make_unique<drovik::test::OrdinaryUser>();
            TypeIntoFileDialog(fileDialog, QString::fromStdString(image));
        });
        Click(FindControl(mainWindow, IDC_BUTTON_CAMIMAGE));
        const bool bOrdinary = user && user->Ok();
        user.reset();
        ASSERT_TRUE(bOrdinary) << "no ordinary user to test with";
        ASSERT_EQ(windows.Boxes().size(), 1u);
        const ShownWindow box = windows.Boxes()[0];
        ExpectErrorBox(box, QStringLiteral("File Open Error"), kMainCaption);
        const std::string detail = box.detail.toStdString();
        EXPECT_EQ(detail.rfind(image + ": permission denied: the file belongs to " + owner, 0), 0u) << detail;
        EXPECT_NE(detail.find("give you no read permission"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("dialout"), std::string::npos) << detail;
        EXPECT_EQ(windows.Count(ShownWindow::kDialog, QString::fromLatin1(kDownloadCaption)), 0);
    });
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    ExpectNoRunLeft(dialog.m_ProgressDlg);
    ExpectSilentLine();
}

TEST_F(MainWindowFailureTest, ACancelledFileDialogDoesNothing) {
    CDrovikDlg dialog;
    WindowLog windows;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        StartDownload(mainWindow, QString());  // Escape in the file dialog
        EXPECT_EQ(windows.Count(ShownWindow::kFileDialog), 1);
        EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
        EXPECT_EQ(windows.Count(ShownWindow::kDialog, QString::fromLatin1(kDownloadCaption)), 0);
        EXPECT_EQ(QApplication::activeModalWidget(), mainWindow);
    });
    ExpectNoRunLeft(dialog.m_ProgressDlg);
    ExpectSilentLine();
    EXPECT_TRUE(PortOpens(1)) << "the probe closed the port again";
}

}  // namespace
