// The port mapping takes only terminal devices: a DROVIK_COMn that names a
// regular file, a folder or nothing opens nothing, and the main window's
// "COM%d Open Error" box says why in its detail text (the device the name
// stands for and the system's reason), while its main text stays exactly as
// given. (The same reasons in the start-up message: tests/app/startup_test.)
#include "tests/program_harness/program_session.h"

#include "res/resource.h"
#include "tests/support/pty_pair.h"
#include "tests/ui_support/ui_support.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace drovik::harness;

struct NotATerminal {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;  // DescribeWin32Error's text for the failure
};

const NotATerminal kCases[] = {
    {"regular_file", [](const std::string& path) { std::ofstream(path) << "not a port"; }, "not a serial device"},
    {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "not a serial device"},
    {"nothing", [](const std::string&) {}, "no such device or file"},
};

class PortMapping : public ::testing::TestWithParam<NotATerminal> {};

// COM1 is a real pseudo-terminal, so the program starts without a message;
// the user then picks COM2, which names something that is no terminal.
TEST_P(PortMapping, PickingAPortThatIsNoTerminalSaysWhy) {
    TempDir folder;
    drovik::test::PtyPair line;
    ASSERT_TRUE(line.Ok());
    const std::string target = folder.Join("com2");
    GetParam().make(target);
    drovik::test::ScopedEnv com1("DROVIK_COM1", line.SlavePath().c_str());
    drovik::test::ScopedEnv com2("DROVIK_COM2", target.c_str());

    ProgramSession session;
    std::vector<ShownWindow> onPick, onCamImage;
    int selection = -1;
    const bool ran = session.Run([&](ProgramSession& s) {
        QWidget* ports = drovik::uitest::FindControl(s.MainWidget(), IDC_COMBO_PORT);
        ASSERT_NE(ports, nullptr);
        // One step down the closed list: COM1 -> COM2, as with the arrow key.
        onPick = s.Input([ports] { drovik::uitest::PressKey(ports, Qt::Key_Down); });
        selection = s.MainWindow().m_PortCombo.GetCurSel();
        QWidget* camImage = drovik::uitest::FindControl(s.MainWidget(), IDC_BUTTON_CAMIMAGE);
        onCamImage = s.Input([camImage] { drovik::uitest::Click(camImage); });
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(session.StartupMessages().empty());
    EXPECT_EQ(selection, 1) << "the selection stays on the port that failed";

    const std::string detail = "COM2 (" + target + "): " + GetParam().reason + ".";
    ASSERT_EQ(onPick.size(), 1u);
    EXPECT_EQ(onPick[0].text, QStringLiteral("COM2 Open Error"));
    EXPECT_EQ(onPick[0].caption, QString::fromLatin1(kMessageCaption));
    EXPECT_TRUE(onPick[0].ErrorIcon());
    EXPECT_EQ(onPick[0].detail, QString::fromStdString(detail));

    // "Cam Image" checks the port first and shows no file dialog.
    ASSERT_EQ(onCamImage.size(), 1u);
    EXPECT_EQ(onCamImage[0].text, QStringLiteral("unable open serial port !!"));
    EXPECT_EQ(onCamImage[0].detail, QString::fromStdString(detail));
}

std::string CaseName(const ::testing::TestParamInfo<NotATerminal>& which) { return which.param.name; }

INSTANTIATE_TEST_SUITE_P(Targets, PortMapping, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
