// The main window's start: the port list filled with "COM1" to "COM8", the
// first port that opens selected and the ports after it never tried (each
// port's device is watched for opens with inotify), and without any port the
// "COM1 Open Error" box before the window shows, then "COM1" selected, with
// COM1's own reason in it whatever keeps COM1 from opening.
#include "tests/program_harness/main_window_harness.h"

#include "platform/win32/win32_testing.h"
#include "tests/ui_support/ui_support.h"

#include <QComboBox>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::test::PtyPair;

namespace {

// Counts the opens of one device from the moment it is made.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    int Opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

struct StartCase {
    const char* name;
    std::vector<int> openable;  // COM numbers with a device behind them; the rest point nowhere
    const char* selected;
    const char* startupBox;  // "" when none
    std::vector<int> tried;  // COM numbers whose device is opened at start
};

// Named in test listings by its name alone.
void PrintTo(const StartCase& startCase, std::ostream* out) { *out << startCase.name; }

class StartupTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupTest, SelectsTheFirstPortThatOpensAndTriesNoneAfterIt) {
    const StartCase& c = GetParam();
    ScopedPorts ports;
    std::map<int, std::unique_ptr<PtyPair>> lines;
    std::map<int, std::unique_ptr<OpenWatch>> watches;
    for (int n : c.openable) {
        lines[n] = std::make_unique<PtyPair>();
        ASSERT_TRUE(lines[n]->Ok());
        ports.Set(n, lines[n]->SlavePath());
        watches[n] = std::make_unique<OpenWatch>(lines[n]->SlavePath());
        ASSERT_TRUE(watches[n]->Ok());
    }
    drovik::win32::DebugOutputCapture trace;
    CDrovikDlg dialog;
    WindowLog windows;
    QStringList entries;
    QString selected;
    QString tooltip;
    QWidget* focus = nullptr;
    QWidget* exitButton = nullptr;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        auto* list = qobject_cast<QComboBox*>(FindControl(mainWindow, IDC_COMBO_PORT));
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
        selected = list->currentText();
        tooltip = list->toolTip();
        focus = mainWindow->focusWidget();
        exitButton = FindControl(mainWindow, IDCANCEL);
    });

    EXPECT_EQ(entries, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    EXPECT_EQ(selected, QString::fromLatin1(c.selected));
    EXPECT_EQ(focus, exitButton) << "the focus starts on Exit, the first tab stop";
    EXPECT_EQ(trace.Text(), "##### CDrovikDlg::OnInitDialog:96 start\n");
    for (auto& [n, watch] : watches) {
        const bool tried = std::find(c.tried.begin(), c.tried.end(), n) != c.tried.end();
        if (tried) {
            EXPECT_GE(watch->Opens(), 1) << "COM" << n << " was probed";
        } else {
            EXPECT_EQ(watch->Opens(), 0) << "COM" << n << " was never opened";
        }
    }
    const int selectedNumber = QString::fromLatin1(c.selected).mid(3).toInt();
    if (lines.count(selectedNumber)) {
        EXPECT_EQ(tooltip, QStringLiteral("COM%1 is %2")
                               .arg(selectedNumber)
                               .arg(QString::fromStdString(lines[selectedNumber]->SlavePath())));
    } else {
        EXPECT_TRUE(tooltip.contains(QStringLiteral("/nonexistent/drovik-app-com1")))
            << tooltip.toStdString();
    }

    if (c.startupBox[0] == '\0') {
        EXPECT_TRUE(windows.Boxes().empty()) << windows.BoxTexts().join(" | ").toStdString();
    } else {
        ASSERT_EQ(windows.Boxes().size(), 1u);
        const ShownWindow box = windows.Boxes()[0];
        EXPECT_EQ(box.text, QString::fromLatin1(c.startupBox));
        EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
        EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Critical));
        EXPECT_TRUE(box.onlyOk);
        EXPECT_EQ(box.ownerCaption, QString::fromLatin1(kMainCaption));
        EXPECT_FALSE(box.ownerVisible) << "the box comes before the main window shows";
        EXPECT_TRUE(box.detail.contains(QStringLiteral("/nonexistent/drovik-app-com1")))
            << box.detail.toStdString();
    }
    // Every probe closed its port again.
    for (auto& [n, line] : lines) EXPECT_EQ(DescriptorsOpenOn(line->SlavePath()), 1) << "only the test's own";
}

INSTANTIATE_TEST_SUITE_P(
    Ports, StartupTest,
    ::testing::Values(StartCase{"OnlyTheThirdOpens", {3, 4, 5, 6, 7, 8}, "COM3", "", {3}},
                      StartCase{"TheFirstTwoOpen", {1, 2, 3, 4, 5, 6, 7, 8}, "COM1", "", {1}},
                      StartCase{"OnlyTheLastOpens", {8}, "COM8", "", {8}},
                      StartCase{"NoneOpens", {}, "COM1", "COM1 Open Error", {}}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

// With no port that opens, the message names COM1 and gives COM1's own
// reason, not that of the last port tried (COM8's): COM1 held by another
// program, or naming something that is no terminal.
struct Com1Trouble {
    const char* name;
    bool held;                             // COM1 is a terminal another program holds
    void (*make)(const std::string& path);  // otherwise: what COM1 names
    const char* reason;
};

void PrintTo(const Com1Trouble& trouble, std::ostream* out) { *out << trouble.name; }

class StartupReasonTest : public ::testing::TestWithParam<Com1Trouble> {};

TEST_P(StartupReasonTest, TheStartupMessageGivesCom1sOwnReason) {
    const Com1Trouble& trouble = GetParam();
    ScopedPorts ports;
    TempDir dir;
    PtyPair line;
    ASSERT_TRUE(line.Ok());
    std::string target = line.SlavePath();
    std::unique_ptr<PortHolder> otherProgram;
    if (!trouble.held) {
        target = dir.Join("com1");
        trouble.make(target);
    }
    ports.Set(1, target);
    if (trouble.held) {
        otherProgram = std::make_unique<PortHolder>(1);
        ASSERT_TRUE(otherProgram->Holding());
    }
    CDrovikDlg dialog;
    WindowLog windows;
    QString selected;
    RunMainWindow(dialog, [&](QWidget* mainWindow) { selected = SelectedPort(mainWindow); });
    EXPECT_EQ(selected, QStringLiteral("COM1"));
    ASSERT_EQ(windows.Boxes().size(), 1u);
    const ShownWindow box = windows.Boxes()[0];
    EXPECT_EQ(box.text, QStringLiteral("COM1 Open Error"));
    EXPECT_EQ(box.detail, QStringLiteral("COM1 (%1): %2.")
                              .arg(QString::fromStdString(target), QString::fromLatin1(trouble.reason)));
    EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
    EXPECT_TRUE(box.ErrorIcon());
    EXPECT_TRUE(box.onlyOk);
    EXPECT_EQ(box.ownerCaption, QString::fromLatin1(kMainCaption));
}

INSTANTIATE_TEST_SUITE_P(
    Com1, StartupReasonTest,
    ::testing::Values(
        Com1Trouble{"HeldByAnotherProgram", true, nullptr, "in use by another program"},
        Com1Trouble{"RegularFile", false, [](const std::string& path) { std::ofstream(path) << "not a port"; },
                    "not a serial device"},
        Com1Trouble{"Folder", false, [](const std::string& path) { std::filesystem::create_directory(path); },
                    "not a serial device"},
        Com1Trouble{"Nothing", false, [](const std::string&) {}, "no such device or file"}),
    [](const ::testing::TestParamInfo<Com1Trouble>& param) { return std::string(param.param.name); });

// A port held by another program counts as one that does not open.
TEST(StartupHeldPortTest, APortHeldByAnotherProgramIsPassedOver) {
    ScopedPorts ports;
    PtyPair first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    ports.Set(1, first.SlavePath());
    ports.Set(2, second.SlavePath());
    PortHolder otherProgram(1);
    ASSERT_TRUE(otherProgram.Holding());
    CDrovikDlg dialog;
    WindowLog windows;
    QString selected;
    RunMainWindow(dialog, [&](QWidget* mainWindow) { selected = SelectedPort(mainWindow); });
    EXPECT_EQ(selected, QStringLiteral("COM2"));
    EXPECT_TRUE(windows.Boxes().empty());
}

}  // namespace
