// The main window itself: where it opens, how it ends, its system menu and
// the About box it opens (from the menu item and for every system command id
// 16 to 31), centred over the main window; and pictures of both windows.
#include "tests/program_harness/main_window_harness.h"

#include "tests/ui_support/ui_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace drovik::harness;
using namespace drovik::uitest;
using drovik::test::PtyPair;

namespace {

// Gives each test a COM1 that leads to a pseudo-terminal of its own. The port is set in SetUp,
// before a test body constructs its CDrovikDlg, so the dialog finds COM1 in place from the start.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no window is run without a
        // working line.
        ASSERT_TRUE(line.Ok());
        ports.Set(1, line.SlavePath());
    }
    ScopedPorts ports;
    PtyPair line;
};

TEST_F(MainWindowTest, OpensAtTheTopLeftCornerWithTheProgramsLook) {
    CDrovikDlg dialog;
    WindowLog windows;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The available area leaves out panels and task bars, so its corner need not be 0,0; the
        // frame geometry counts the title bar and borders as part of the window.
        EXPECT_EQ(mainWindow->frameGeometry().topLeft(), screen.topLeft());
        EXPECT_EQ(mainWindow->windowTitle(), QString::fromLatin1(kMainCaption));
        // The logo button takes the size of its picture, 326 x 207 pixels.
        QWidget* logo = FindControl(mainWindow, IDC_BUTTON_LOGO);
        // An ASSERT inside this lambda returns from the lambda only; the check after RunMainWindow
        // still runs.
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->size(), QSize(326, 207));
        // Every control lies inside the window.
        for (int id : {IDCANCEL, IDC_COMBO_PORT, IDC_BUTTON_CAMIMAGE, IDC_BUTTON_LOGO}) {
            QWidget* control = FindControl(mainWindow, id);
            ASSERT_NE(control, nullptr) << id;
            // Both rectangles are in the main window's own coordinates: rect() starts at 0,0 and
            // geometry() is relative to the control's parent.
            EXPECT_TRUE(mainWindow->rect().contains(control->geometry())) << "control " << id;
        }
        EXPECT_EQ(qobject_cast<QPushButton*>(FindControl(mainWindow, IDCANCEL))->text(),
                  QStringLiteral("Exit"));
        EXPECT_EQ(qobject_cast<QPushButton*>(FindControl(mainWindow, IDC_BUTTON_CAMIMAGE))->text(),
                  QStringLiteral("Cam Image"));
        // Gives pending paint events time to be handled before the picture is taken.
        ProcessEventsFor(20);
        EXPECT_FALSE(SaveScreenshot(mainWindow, QStringLiteral("app-main-window")).isEmpty());
    });
    EXPECT_TRUE(windows.Boxes().empty());
}

struct EndWay {
    const char* name;
    std::function<void(QWidget* mainWindow)> press;
    // The value RunMainWindow must return when the window is ended this way.
    INT_PTR result;
};

TEST_F(MainWindowTest, ExitEscapeTheCloseBoxAndEnterEndIt) {
    const std::vector<EndWay> ways = {
        {"Exit", [](QWidget* w) { Click(FindControl(w, IDCANCEL)); }, IDCANCEL},
        {"Escape", [](QWidget* w) { PressKey(w->focusWidget(), Qt::Key_Escape); }, IDCANCEL},
        {"the close box", [](QWidget* w) { w->close(); }, IDCANCEL},
        {"Enter at once (the focus is on Exit)",
         [](QWidget* w) { PressKey(w->focusWidget(), Qt::Key_Return); }, IDCANCEL},
        {"Enter in the closed port list",
         [](QWidget* w) {
             // Moving the focus off Exit is what changes the outcome: the same Return key then
             // ends the dialog with IDOK instead of pressing Exit, which gives IDCANCEL.
             QWidget* list = FindControl(w, IDC_COMBO_PORT);
             list->setFocus();
             PressKey(list, Qt::Key_Return);
         },
         IDOK},
    };
    // Every way ends the main window, so each row runs a new dialog.
    for (const EndWay& way : ways) {
        SCOPED_TRACE(way.name);
        CDrovikDlg dialog;
        WindowLog windows;
        const INT_PTR result = RunMainWindow(dialog, [&](QWidget* mainWindow) {
            // The key rows send their key to the focus widget, so the press waits until the window
            // is active.
            ASSERT_TRUE(WaitUntil([&] { return mainWindow->isActiveWindow(); }));
            way.press(mainWindow);
        });
        EXPECT_EQ(result, way.result);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// The About box as it comes up: its content, its place over the main window.
void ExpectAboutBox(QWidget* about, QWidget* mainWindow) {
    EXPECT_EQ(about->windowTitle(), QString::fromLatin1(kAboutCaption));
    // Centred within a few pixels: the window frames may differ in size.
    EXPECT_NEAR(about->frameGeometry().center().x(), mainWindow->frameGeometry().center().x(), 3);
    EXPECT_NEAR(about->frameGeometry().center().y(), mainWindow->frameGeometry().center().y(), 3);
    // Only labels with text are gathered, so a label that holds just the icon does not add to the
    // count of two checked below.
    QStringList texts;
    bool hasIcon = false;
    for (QLabel* label : about->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
        if (!label->pixmap().isNull()) hasIcon = true;
    }
    EXPECT_TRUE(hasIcon) << "the application icon";
    EXPECT_TRUE(texts.contains(QStringLiteral("Drovik Version 3.0"))) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.size(), 2) << "the version and the maker's notice";
    auto* ok = qobject_cast<QPushButton*>(FindControl(about, IDOK));
    // Ends only this helper when the button is missing; the calling test carries on.
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(QApplication::activeModalWidget(), about) << "the main window takes no input meanwhile";
}

TEST_F(MainWindowTest, TheSystemMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
    CDrovikDlg dialog;
    WindowLog windows;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        QMenu* menu = SystemMenuOf(mainWindow);
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> items = menu->actions();
        // Three items are the least that leave something above the separator and the About item,
        // and they keep the index size() - 2 valid.
        ASSERT_GE(items.size(), 3);
        EXPECT_TRUE(items[items.size() - 2]->isSeparator());
        EXPECT_EQ(items.last()->text(), QStringLiteral("&About Drovik..."));
        bool opened = false;
        // Set up before the item is triggered, so that the handler is waiting when the box
        // appears.
        WhenWindow(Titled(kAboutCaption), [&](QWidget* about) {
            opened = true;
            ExpectAboutBox(about, mainWindow);
            ProcessEventsFor(20);
            EXPECT_FALSE(SaveScreenshot(about, QStringLiteral("app-about-box")).isEmpty());
            Click(FindControl(about, IDOK));
        });
        items.last()->trigger();
        // Both conditions are needed: the main window is also the active modal widget before the
        // box appears, and opened is already true while the box is still up.
        EXPECT_TRUE(WaitUntil([&] { return opened && QApplication::activeModalWidget() == mainWindow; }));
        EXPECT_TRUE(mainWindow->isEnabled()) << "the main window is usable again";
    });
}

TEST_F(MainWindowTest, EverySystemCommandFrom16To31OpensTheAboutBoxAndNoOtherDoes) {
    CDrovikDlg dialog;
    WindowLog windows;
    // SendMessage returns only once the box has closed, and no handler in this test presses
    // anything, so the log has to close each About box itself.
    windows.closeTitled << QString::fromLatin1(kAboutCaption);
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        // Samples both edges of the range (15 and 16, 31 and 32) and a large id, 0xF020, whose low
        // four bits are zero like those of 16.
        for (UINT id : {0u, 15u, 16u, 17u, 20u, 24u, 30u, 31u, 32u, 33u, 47u, 0xF010u + 16u}) {
            // The log's count keeps growing over the whole run, so each id is judged by the
            // difference.
            const int before = windows.Count(ShownWindow::kDialog, QString::fromLatin1(kAboutCaption));
            dialog.SendMessage(WM_SYSCOMMAND, id, 0);  // an About box runs modally inside
            const int opened =
                windows.Count(ShownWindow::kDialog, QString::fromLatin1(kAboutCaption)) - before;
            // The mask clears the low four bits: 16 to 31 (0x10 to 0x1F) all become 16, while 15
            // becomes 0, 47 becomes 32 and 0xF020 stays as it is.
            EXPECT_EQ(opened, (id & 0xFFF0u) == 16u ? 1 : 0) << "id " << id;
            EXPECT_EQ(QApplication::activeModalWidget(), mainWindow) << "id " << id;
        }
        // The list above only samples the range; this loop goes through all sixteen ids.
        for (UINT id = 16; id <= 31; ++id) {
            const int before = windows.Count(ShownWindow::kDialog, QString::fromLatin1(kAboutCaption));
            dialog.SendMessage(WM_SYSCOMMAND, id, 0);
            EXPECT_EQ(windows.Count(ShownWindow::kDialog, QString::fromLatin1(kAboutCaption)) - before, 1)
                << "id " << id;
        }
    });
    EXPECT_TRUE(windows.Boxes().empty());
}

TEST_F(MainWindowTest, OkEscapeAndTheCloseBoxCloseTheAboutBox) {
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
        {"OK", [](QWidget* about) { Click(FindControl(about, IDOK)); }},
        {"Escape",
         [](QWidget* about) {
             // focusWidget() is null when no child has had the focus, and the key then goes to the
             // box itself.
             PressKey(about->focusWidget() ? about->focusWidget() : about, Qt::Key_Escape);
         }},
        {"the close box", [](QWidget* about) { about->close(); }},
    };
    // One dialog serves all three ways, because closing the About box must leave the main window
    // running.
    CDrovikDlg dialog;
    RunMainWindow(dialog, [&](QWidget* mainWindow) {
        for (const auto& [name, close] : ways) {
            SCOPED_TRACE(name);
            bool seen = false;
            // The structured binding is copied into a capture with its own name, since C++17 does
            // not let a lambda capture a structured binding directly.
            WhenWindow(Titled(kAboutCaption), [&, closeAbout = close](QWidget* about) {
                seen = true;
                ExpectAboutBox(about, mainWindow);
                closeAbout(about);
            });
            // The box opens and closes inside this call, so seen can be checked right after it
            // without waiting.
            dialog.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
            EXPECT_TRUE(seen);
            EXPECT_EQ(QApplication::activeModalWidget(), mainWindow);
            EXPECT_NE(dialog.m_hWnd, nullptr) << "the main window stays";
        }
    });
}

}  // namespace
