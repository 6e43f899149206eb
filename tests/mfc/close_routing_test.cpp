// Escape, the close box, WM_CLOSE (posted or sent), the system menu's Close
// and SC_CLOSE all click control 2 while it is enabled and do nothing while
// it is disabled; a dialog without control 2 gets IDCANCEL instead.
#include "tests/mfc/test_dialogs.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace drovik::mfctest;
using namespace drovik::uitest;

namespace {

// One way of asking a dialog to close. send receives both the dialog and its widget because some
// requests go through window messages and others through Qt.
struct CloseRequest {
    const char* name;
    std::function<void(CDialog&, QWidget*)> send;
};

// The list is built on the first call and shared by the tests that loop over it, so a request
// added here is checked with Cancel enabled, disabled and absent.
const std::vector<CloseRequest>& CloseRequests() {
    static const std::vector<CloseRequest> requests = {
        {"Escape on the focused control",
         [](CDialog&, QWidget* window) {
             // A real key press arrives at the focused control, so the key is sent there; the
             // window itself stands in when no child has the focus.
             QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
             QTest::keyClick(focus, Qt::Key_Escape);
         }},
        {"the close box", [](CDialog&, QWidget* window) { window->close(); }},
        {"posted WM_CLOSE",
         [](CDialog& dialog, QWidget*) {
             EXPECT_TRUE(PostMessageA(dialog.m_hWnd, WM_CLOSE, 0, 0));
             // A posted message is only queued. Running the event loop for a moment lets it be
             // handled before the caller counts clicks; the sent messages below need no such wait.
             ProcessEventsFor(20);
         }},
        {"sent WM_CLOSE", [](CDialog& dialog, QWidget*) { dialog.SendMessage(WM_CLOSE); }},
        {"SC_CLOSE", [](CDialog& dialog, QWidget*) { dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE); }},
        {"the system menu's Close",
         [](CDialog&, QWidget* window) {
             QMenu* menu = SystemMenuOf(window);
             // Inside the lambda a fatal assertion leaves only the lambda. The calling test goes
             // on, and its count of clicks then fails as well.
             ASSERT_NE(menu, nullptr);
             ASSERT_FALSE(menu->actions().isEmpty());
             // Close is taken to be the last entry of the system menu.
             menu->actions().constLast()->trigger();
             ProcessEventsFor(20);
         }},
    };
    return requests;
}

class CloseRoutingTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestDialogs(); }
};

// Each request gets a fresh dialog, so a count of 1 belongs to that request alone.
TEST_F(CloseRoutingTest, EveryCloseRequestClicksAnEnabledCancelOnce) {
    for (const CloseRequest& request : CloseRequests()) {
        SCOPED_TRACE(request.name);
        RecordingDialog dialog;
        ASSERT_TRUE(dialog.Create(kTestDialog));
        QWidget* window = WidgetOf(dialog.m_hWnd);
        // Key presses and focus depend on an active window, so the request waits for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        request.send(dialog, window);
        EXPECT_EQ(dialog.cancelClicks, 1);
        EXPECT_TRUE(window->isVisible()) << "the handler decides whether the dialog ends";
        dialog.DestroyWindow();
    }
}

// Sends each request twice to the same dialog, first with Cancel disabled and then enabled, which
// shows that the first was dropped and not merely delayed: the final count is 1, not 2.
TEST_F(CloseRoutingTest, EveryCloseRequestIsDroppedWhileCancelIsDisabled) {
    for (const CloseRequest& request : CloseRequests()) {
        SCOPED_TRACE(request.name);
        RecordingDialog dialog;
        ASSERT_TRUE(dialog.Create(kTestDialog));
        QWidget* window = WidgetOf(dialog.m_hWnd);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        dialog.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        request.send(dialog, window);
        EXPECT_EQ(dialog.cancelClicks, 0);
        // Neither the click nor the cancel command may have been recorded, so the request was not
        // passed on by another route either.
        for (const std::string& e : dialog.events) EXPECT_TRUE(e != "cancel" && e != "cancel-click") << e;
        EXPECT_TRUE(window->isVisible());
        // Enabled again, the same request gets through.
        dialog.GetDlgItem(IDCANCEL)->EnableWindow(TRUE);
        request.send(dialog, window);
        EXPECT_EQ(dialog.cancelClicks, 1);
        dialog.DestroyWindow();
    }
}

// Without an entry of its own for IDCANCEL, the command reaches OnCancel.
class CancelCountingDialog : public CDialog {
public:
    CancelCountingDialog() : CDialog(kNoCancelDialog) {}
    int cancels = 0;

protected:
    // Counts first and then lets the base class end the dialog, which is what hides the window in
    // the test below.
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
};

TEST_F(CloseRoutingTest, WithoutControlTwoACloseRequestIsTheCancelCommand) {
    for (const CloseRequest& request : CloseRequests()) {
        SCOPED_TRACE(request.name);
        CancelCountingDialog dialog;
        ASSERT_TRUE(dialog.Create(kNoCancelDialog));
        QWidget* window = WidgetOf(dialog.m_hWnd);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        request.send(dialog, window);
        EXPECT_EQ(dialog.cancels, 1);
        EXPECT_FALSE(window->isVisible()) << "CDialog::OnCancel ends the dialog";
        dialog.DestroyWindow();
    }
}

// The expected list fixes the order: the close box becomes an SC_CLOSE system command, and only
// its handling clicks Cancel. With endOnCancelClick set, the click also ends the dialog.
TEST_F(CloseRoutingTest, TheCloseBoxPassesThroughOnSysCommandFirst) {
    RecordingDialog dialog;
    dialog.endOnCancelClick = true;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    window->close();
    const std::vector<std::string> expected = {"init", "syscommand " + std::to_string(SC_CLOSE),
                                               "cancel-click"};
    EXPECT_EQ(dialog.events, expected);
    EXPECT_FALSE(window->isVisible());
    dialog.DestroyWindow();
}

TEST_F(CloseRoutingTest, EnterClicksTheFocusedButtonElseTheDefaultButton) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Focus on Cancel: Enter clicks Cancel.
    FindControl(window, IDCANCEL)->setFocus();
    // Cancel is not the default button, so a click on it shows that the focused button takes
    // precedence.
    QTest::keyClick(FindControl(window, IDCANCEL), Qt::Key_Return);
    EXPECT_EQ(dialog.cancelClicks, 1);

    // Focus on the list: Enter goes to the default push button (OK).
    FindControl(window, kListId)->setFocus();
    QTest::keyClick(FindControl(window, kListId), Qt::Key_Return);
    ASSERT_FALSE(dialog.events.empty());
    // Only the last event matters here, as the earlier Enter has already left its own entries.
    EXPECT_EQ(dialog.events.back(), "ok");
    dialog.DestroyWindow();
}

TEST_F(CloseRoutingTest, EnterWithoutPushButtonFocusedOrDefaultSendsIdOk) {
    // The main window's situation: no OK button and no default push button.
    AfxDialogTemplate t;
    t.caption = "No default";
    t.cx = 100;
    t.cy = 40;
    t.fontName = "MS Shell Dlg";
    t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    // The only button is a plain BS_PUSHBUTTON with IDCANCEL, and the focus will be on the list.
    // Enter therefore has no button to click and must not fall back to Exit.
    t.items = {
        {"button", IDCANCEL, "Exit", 45, 20, 50, 14, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP},
        {"combobox", kListId, "", 7, 7, 50, 50, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP},
    };
    // The template gets an id of its own, which leaves the shared test dialog as it is.
    AfxRegisterDialogTemplate(9010, t);
    RecordingDialog dialog(9010);
    ASSERT_TRUE(dialog.Create(9010));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    FindControl(window, kListId)->setFocus();
    // Key_Enter is the keypad's key; the test above uses Key_Return, the main one.
    QTest::keyClick(FindControl(window, kListId), Qt::Key_Enter);
    ASSERT_FALSE(dialog.events.empty());
    EXPECT_EQ(dialog.events.back(), "ok");
    EXPECT_FALSE(window->isVisible());
    dialog.DestroyWindow();
}

}  // namespace
