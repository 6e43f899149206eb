// Modal runs: results, nesting (a message box over a dialog over a dialog),
// an end inside OnInitDialog, the system menu, F1 reaching the application,
// and painting through the message map.
#include "tests/mfc/test_dialogs.h"
#include "tests/mfc/test_icons.h"
#include "tests/ui_support/ui_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace drovik::mfctest;
using namespace drovik::uitest;

namespace {

constexpr UINT kIconId = 7001;

// "Go" opens the next dialog of the chain modally (the last one shows a
// message box instead); every step is written down in order.
class NestingDialog : public CDialog {
public:
    // The log is held by reference and the next dialog by a plain pointer, so both must outlive
    // this object. A null next marks the end of the chain.
    NestingDialog(std::string name, std::vector<std::string>& log, NestingDialog* next)
        : CDialog(kTestDialog), name_(std::move(name)), log_(log), next_(next) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        log_.push_back(name_ + " init");
        return TRUE;
    }
    // DoModal and MessageBox return once the nested window has closed, so each "returned" entry is
    // written after everything that happened inside it. The opener writes the result of what it
    // opened, which leaves the outermost dialog without such an entry.
    afx_msg void OnGo() {
        if (next_ != nullptr) {
            const INT_PTR result = next_->DoModal();
            log_.push_back(next_->name_ + " returned " + std::to_string(result));
        } else {
            const int result = MessageBox("Innermost", "Nested", MB_OK | MB_ICONINFORMATION);
            log_.push_back("box returned " + std::to_string(result));
        }
    }
    DECLARE_MESSAGE_MAP()

private:
    std::string name_;
    std::vector<std::string>& log_;
    NestingDialog* next_;
};

BEGIN_MESSAGE_MAP(NestingDialog, CDialog)
ON_BN_CLICKED(kGoId, &NestingDialog::OnGo)
END_MESSAGE_MAP()

// An application object whose map routes ID_HELP to CWinApp::OnHelp.
class HelpfulApp : public CWinApp {
public:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HelpfulApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// Paints the icon in the middle of its client area, as a minimised window is painted.
class PaintingDialog : public CDialog {
public:
    PaintingDialog() : CDialog(kNoCancelDialog) {}
    HICON m_hIcon = nullptr;
    int paints = 0;
    BOOL drewIcon = FALSE;

protected:
    afx_msg void OnPaint() {
        ++paints;
        CPaintDC dc(this);
        CRect rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd remainder up: for a client width of 200 and an icon of 32 the left
        // edge is 169 / 2 = 84, for 201 it is 170 / 2 = 85.
        drewIcon = dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                               (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
    }
    // Hands the icon back as the drag cursor, so the test can compare the reply to
    // WM_QUERYDRAGICON with m_hIcon.
    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PaintingDialog, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class ModalTest : public ::testing::Test {
protected:
    // DoModal and Create are given a template id, so the templates have to be registered before a
    // test opens a dialog.
    void SetUp() override { RegisterTestDialogs(); }
};

TEST_F(ModalTest, DoModalReturnsTheEndDialogResultAndDestroysTheWindow) {
    RecordingDialog dialog;
    // The results 40 and 41 differ, so a value kept from the first run would fail in the second.
    // The second run also needs the list to have been detached, as DDX_Control attaches it again.
    for (int run = 0; run < 2; ++run) {  // the same object runs twice
        SCOPED_TRACE(run);
        QWidget* seen = nullptr;
        WhenModalAppears([&](QWidget* w) {
            seen = w;
            EXPECT_EQ(w, WidgetOf(dialog.m_hWnd));
            EXPECT_NE(dialog.m_List.m_hWnd, nullptr) << "DDX_Control attached the list";
            // Called from inside the modal run; the value passed here is what DoModal returns
            // below.
            dialog.EndDialog(40 + run);
        });
        EXPECT_EQ(dialog.DoModal(), 40 + run);
        EXPECT_NE(seen, nullptr);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.m_List.m_hWnd, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(ModalTest, IdOkAndIdCancelReachOnOkAndOnCancel) {
    // PlainDialog has no map entries of its own, so each button takes the default route through
    // CDialog and ends the run with its own id.
    for (auto [id, expected] : {std::pair{IDOK, IDOK}, std::pair{IDCANCEL, IDCANCEL}}) {
        PlainDialog dialog;
        WhenModalAppears([&](QWidget* w) { Click(FindControl(w, id)); });
        EXPECT_EQ(dialog.DoModal(), expected);
    }
}

TEST_F(ModalTest, AnUnregisteredTemplateMakesDoModalFail) {
    PlainDialog dialog(kUnregisteredDialog);
    // A failed start returns -1, which differs from both IDOK (1) and IDCANCEL (2), so a caller
    // can tell it from a dialog the user closed.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_FALSE(dialog.Create(kUnregisteredDialog));
}

TEST_F(ModalTest, NestedRunsEndInnermostFirst) {
    std::vector<std::string> log;
    // Built innermost first, because each dialog needs the address of the one it opens.
    NestingDialog inner("inner", log, nullptr);
    NestingDialog outer("outer", log, &inner);
    QWidget* outerWindow = nullptr;
    QWidget* innerWindow = nullptr;
    WhenModalAppears([&](QWidget* first) {
        outerWindow = first;
        // Each level sets the handler for the next window before the click that opens it. The
        // click does not return until that window has closed, so a handler set afterwards would
        // come too late.
        WhenModalAppears([&](QWidget* second) {
            innerWindow = second;
            EXPECT_NE(second, outerWindow);
            WhenModalAppears([&](QWidget* box) {
                EXPECT_EQ(MessageBoxText(box), QStringLiteral("Innermost"));
                EXPECT_EQ(box->parentWidget(), innerWindow) << "the box belongs to the innermost dialog";
                EXPECT_FALSE(outerWindow->isActiveWindow());
                AcceptMessageBox(box);
            });
            Click(FindControl(second, kGoId));  // returns when the box has been closed
            EXPECT_EQ(QApplication::activeModalWidget(), innerWindow);
            // Escape cancels the dialog although the key goes to the OK button, which is where the
            // 2 in "inner returned 2" comes from.
            QTest::keyClick(FindControl(second, IDOK), Qt::Key_Escape);
        });
        Click(FindControl(first, kGoId));  // returns when the inner dialog has ended
        EXPECT_EQ(QApplication::activeModalWidget(), outerWindow);
        Click(FindControl(first, IDOK));
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    // Go in the outer dialog starts the inner one, and Go there opens the box. The box ends first
    // with IDOK, 1, then the inner dialog with IDCANCEL, 2.
    const std::vector<std::string> expected = {"outer init", "inner init", "box returned 1",
                                               "inner returned 2"};
    EXPECT_EQ(log, expected);
}

TEST_F(ModalTest, AnEndInsideOnInitDialogEndsTheRunBeforeTheWindowIsShown) {
    // The download window's failure path: a message box, then the end.
    class FailingDialog : public CDialog {
    public:
        FailingDialog() : CDialog(kTestDialog) {}
        // Starts as true so that the check below fails if OnInitDialog did not run at all.
        bool wasVisible = true;
        BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            MessageBox("Serial Port Open Error !!", "Drovik Information", MB_OK | MB_ICONERROR);
            // Ends the run while the dialog is still being set up. The window is looked at after
            // this call, and may already be gone, hence the null check.
            CDialog::OnCancel();
            const QWidget* window = WidgetOf(m_hWnd);
            wasVisible = window != nullptr && window->isVisible();
            return TRUE;
        }
    } dialog;
    QString text;
    // One handler is enough: the message box is the window it meets, as the dialog itself must not
    // be shown.
    WhenModalAppears([&](QWidget* box) {
        text = MessageBoxText(box);
        AcceptMessageBox(box);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(text, QStringLiteral("Serial Port Open Error !!"));
    EXPECT_FALSE(dialog.wasVisible);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// The command id of each item of a system menu, as its action carries it;
// 0 for a separator.
std::vector<UINT> CommandIds(const QMenu* menu) {
    // Appended items are compared through this list, so a separator has to keep its place in it.
    // SC_CLOSE, a separator and 0x0010 come out as three entries with 0 in the middle.
    std::vector<UINT> ids;
    for (const QAction* action : menu->actions())
        ids.push_back(action->isSeparator() ? 0u : static_cast<UINT>(action->data().toULongLong()));
    return ids;
}

TEST_F(ModalTest, TheSystemMenuTakesAppendedItemsAndDeliversTheirCommands) {
    RecordingDialog dialog;
    // Create starts no modal run, so the test keeps control while the window is open and has to
    // destroy the window itself at the end.
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    CMenu* menu = dialog.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(dialog.GetSystemMenu(FALSE), menu) << "one menu per window";
    QMenu* qmenu = SystemMenuOf(window);
    ASSERT_NE(qmenu, nullptr);
    EXPECT_EQ(CommandIds(qmenu), (std::vector<UINT>{SC_CLOSE}));
    EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
    EXPECT_TRUE(menu->AppendMenu(MF_STRING, 0x0010, "&About Drovik..."));
    EXPECT_EQ(CommandIds(qmenu), (std::vector<UINT>{SC_CLOSE, 0, 0x0010}));
    EXPECT_EQ(qmenu->actions().last()->text(), QStringLiteral("&About Drovik..."));
    // Triggering the action stands for choosing the item. The command 0x0010 is 16 in decimal, the
    // number the dialog writes down in its "syscommand 16" event.
    qmenu->actions().last()->trigger();
    ProcessEventsFor(20);
    // Stops the test when nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(dialog.events.empty());
    EXPECT_EQ(dialog.events.back(), "syscommand 16");
    EXPECT_TRUE(window->isVisible());

    // Alt+Space and a right-click on the background show it; one on a button does not.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->focusWidget(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == qmenu; }, 2000));
    qmenu->hide();
    // sendEvent delivers the event before it returns, so the menu's visibility can be checked
    // straight away on the next line.
    QContextMenuEvent onBackground(QContextMenuEvent::Mouse, QPoint(2, 2), window->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(window, &onBackground);
    EXPECT_TRUE(qmenu->isVisible());
    qmenu->hide();
    QWidget* button = FindControl(window, IDOK);
    QContextMenuEvent onButton(QContextMenuEvent::Mouse, QPoint(3, 3), button->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(button, &onButton);
    EXPECT_FALSE(qmenu->isVisible());

    // Reverting restores the default items.
    EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
    // The menu object fetched before the revert is still the one in use: its appended items are
    // gone and the close item is left.
    EXPECT_EQ(CommandIds(qmenu), (std::vector<UINT>{SC_CLOSE}));
    dialog.DestroyWindow();  // the CMenu goes with its window
}

TEST_F(ModalTest, AMissingSystemMenuIsNull) {
    AfxDialogTemplate t;
    t.caption = "No menu";
    t.cx = 60;
    t.cy = 20;
    // The style leaves out WS_SYSMENU, so the window has no system menu and GetSystemMenu has to
    // return null.
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    AfxRegisterDialogTemplate(9020, t);
    PlainDialog dialog(9020);
    ASSERT_TRUE(dialog.Create(9020));
    EXPECT_EQ(dialog.GetSystemMenu(FALSE), nullptr);
    dialog.DestroyWindow();
}

TEST_F(ModalTest, F1ReachesTheApplicationsHelpHandler) {
    // Constructing the object is enough to make it the one AfxGetApp returns, which the next line
    // confirms.
    HelpfulApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    EXPECT_STREQ(app.m_pszAppName, "mfc_modal_test") << "named after the executable";
    RecordingDialog dialog;
    app.m_pMainWnd = &dialog;
    QString text, caption;
    WhenModalAppears([&](QWidget* w) {
        // Set before F1 is sent, because the key leads to a message box that blocks until this
        // handler accepts it.
        WhenModalAppears([&](QWidget* box) {
            text = MessageBoxText(box);
            caption = box->windowTitle();
            AcceptMessageBox(box);
        });
        // These two steps do not stop the handler when they fail. EndDialog must still be reached,
        // or DoModal would wait without end.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));  // keys reach the active window
        if (w->focusWidget() != nullptr) QTest::keyClick(w->focusWidget(), Qt::Key_F1);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(text, QStringLiteral("No help is available for this program."));
    EXPECT_EQ(caption, QStringLiteral("mfc_modal_test"));
    // The dialog is declared after the application and so is destroyed first; clearing the pointer
    // keeps the application from holding a dead window.
    app.m_pMainWnd = nullptr;
}

TEST_F(ModalTest, PaintingGoesThroughTheMessageMap) {
    // The two images differ in colour, green at 16 pixels and red at 32, so the colour found in
    // the picture tells which one was drawn.
    const auto ico = MakeIconFile({{16, 32, 0x00FF00}, {32, 32, 0xFF0000}});
    AfxRegisterIcon(kIconId, ico.data(), ico.size());
    CWinApp* app = AfxGetApp();
    std::unique_ptr<CWinApp> ownApp;
    // Uses an application object that already exists and makes one just when there is none; ownApp
    // then keeps it alive until the test ends.
    if (app == nullptr) ownApp = std::make_unique<CWinApp>(), app = ownApp.get();

    PaintingDialog dialog;
    dialog.m_hIcon = app->LoadIcon(kIconId);
    ASSERT_NE(dialog.m_hIcon, nullptr);
    ASSERT_TRUE(dialog.Create(kNoCancelDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    // grab renders the window into a picture by way of a paint event, so OnPaint has run by the
    // time it returns.
    const QImage picture = window->grab().toImage();
    EXPECT_GT(dialog.paints, 0);
    EXPECT_TRUE(dialog.drewIcon);
    // The left edge follows the same formula as OnPaint, and 16 more is half the icon. For a width
    // of 200 that is 84 + 16 = 100.
    const QPoint middle((window->width() - 32 + 1) / 2 + 16, (window->height() - 32 + 1) / 2 + 16);
    // The mask drops the alpha byte, leaving the colour alone to compare.
    EXPECT_EQ(picture.pixelColor(middle).rgb() & 0xFFFFFFu, 0xFF0000u) << "the 32 x 32 image, in the middle";
    EXPECT_EQ(reinterpret_cast<HCURSOR>(dialog.SendMessage(WM_QUERYDRAGICON)), dialog.m_hIcon);

    // Outside a paint event there is nothing to paint on.
    CPaintDC outside(&dialog);
    EXPECT_EQ(outside.GetSafeHdc(), nullptr);
    EXPECT_FALSE(outside.DrawIcon(0, 0, dialog.m_hIcon));
    dialog.DestroyWindow();
}

}  // namespace
