// A dialog template becomes the right widgets at the right pixel rectangles
// (dialog units through the dialog font's metrics), in tab order, with the
// focus on the first tab stop, placed as the template says.
#include "tests/mfc/test_dialogs.h"
#include "tests/ui_support/ui_support.h"

#include "platform/mfc/mfc_qt.h"

#include "res/resource.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace drovik::mfctest;
using namespace drovik::uitest;

namespace {

// The conversion as the dialog manager defines it, computed here on its own:
// base units from the font, then x*w/4 and y*h/8 rounded to nearest.
struct Units {
    int w;
    int h;
};

Units UnitsOf(const QFont& font) {
    const QFontMetrics m(font);
    const double average =
        m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    return Units{static_cast<int>(std::floor(average + 0.5)), m.height()};
}

int Px(int du, int base, int divisor) {
    return static_cast<int>(std::floor(du * base / static_cast<double>(divisor) + 0.5));
}

QRect Expected(const AfxDialogItem& item, Units u) {
    return QRect(Px(item.x, u.w, 4), Px(item.y, u.h, 8), Px(item.cx, u.w, 4), Px(item.cy, u.h, 8));
}

class DialogLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestDialogs(); }
};

TEST_F(DialogLayoutTest, TemplateItemsBecomeWidgetsAtTheirPixelRectangles) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    ASSERT_NE(window, nullptr);

    // "MS Shell Dlg" 8 is the desktop's sans-serif font at 8 points.
    EXPECT_EQ(window->font().pointSize(), 8);
    const Units u = UnitsOf(window->font());
    ASSERT_GT(u.w, 0);
    ASSERT_GT(u.h, 0);
    const AfxDialogTemplate& t = TestDialogTemplate();
    EXPECT_EQ(window->size(), QSize(Px(t.cx, u.w, 4), Px(t.cy, u.h, 8)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a dialog has a fixed size";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Test dialog"));

    for (const AfxDialogItem& item : t.items) {
        SCOPED_TRACE(item.windowClass + " " + std::to_string(item.id));
        QWidget* control = FindControl(window, item.id);
        ASSERT_NE(control, nullptr);
        const QRect expected = Expected(item, u);
        if (qobject_cast<QComboBox*>(control)) {
            // The template's height includes the list; the box is as high as its font needs.
            EXPECT_EQ(control->geometry().topLeft(), expected.topLeft());
            EXPECT_EQ(control->width(), expected.width());
            EXPECT_EQ(control->height(), control->sizeHint().height());
            EXPECT_LT(control->height(), expected.height());
        } else {
            EXPECT_EQ(control->geometry(), expected);
        }
        EXPECT_TRUE(control->isVisible());
    }
    EXPECT_NE(qobject_cast<QPushButton*>(FindControl(window, IDOK)), nullptr);
    EXPECT_TRUE(qobject_cast<QPushButton*>(FindControl(window, IDOK))->isDefault());
    EXPECT_FALSE(qobject_cast<QPushButton*>(FindControl(window, IDCANCEL))->isDefault());
    auto* label = qobject_cast<QLabel*>(FindControl(window, kLabelId));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Port:"));
    auto* bar = qobject_cast<QProgressBar*>(FindControl(window, kBarId));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(bar->isTextVisible());
    dialog.DestroyWindow();
}

TEST_F(DialogLayoutTest, TemplateOrderIsTabOrderAndFocusStartsOnTheFirstTabStop) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }));

    // OK, Cancel, the list, the picture; "Go" has no tab stop and the label
    // and bar take no focus.
    const std::vector<int> expected = {IDOK, IDCANCEL, kListId, kPictureId, IDOK};
    std::vector<int> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        seen.push_back(AfxControlIdOfWidget(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(seen, expected);
    dialog.DestroyWindow();
}

TEST_F(DialogLayoutTest, FocusSkipsADisabledFirstTabStop) {
    // OnInitDialog may disable controls; the focus then starts on the next one.
    class DisablingDialog : public CDialog {
    public:
        DisablingDialog() : CDialog(kTestDialog) {}
        BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            GetDlgItem(IDOK)->EnableWindow(FALSE);
            return TRUE;
        }
    } dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog));
    QWidget* window = WidgetOf(dialog.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == FindControl(window, IDCANCEL); }));
    dialog.DestroyWindow();
}

TEST_F(DialogLayoutTest, ProgramTemplatesMatchTheirTables) {
    // The program's own dialogs (registered by res/), checked item by item.
    struct Case {
        UINT id;
        const char* caption;
        int cx, cy;
        std::vector<std::pair<int, QString>> texts;  // buttons and statics with an id
    };
    const std::vector<Case> cases = {
        {IDD_DROVIK_DIALOG,
         "Palmor Loader 3.0",
         295,
         140,
         {{IDCANCEL, "Exit"}, {IDC_BUTTON_CAMIMAGE, "Cam Image"}}},
        {IDD_ABOUTBOX, "About Drovik", 235, 55, {{IDOK, "OK"}}},
        {IDD_PROGRESS_DIALOG, "Progress", 251, 46, {{IDCANCEL, "Cancel"}, {IDC_STATIC_STATUS, "Static"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto t = AfxFindDialogTemplate(c.id);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->caption, c.caption);
        PlainDialog dialog(c.id);
        ASSERT_TRUE(dialog.Create(c.id));
        QWidget* window = WidgetOf(dialog.m_hWnd);
        ASSERT_NE(window, nullptr);
        const Units u = UnitsOf(window->font());
        EXPECT_EQ(window->size(), QSize(Px(c.cx, u.w, 4), Px(c.cy, u.h, 8)));
        for (const auto& [id, text] : c.texts) {
            QWidget* control = FindControl(window, id);
            ASSERT_NE(control, nullptr) << id;
            if (auto* b = qobject_cast<QPushButton*>(control)) {
                EXPECT_EQ(b->text(), text);
            } else if (auto* l = qobject_cast<QLabel*>(control)) {
                EXPECT_EQ(l->text(), text);
            }
        }
        for (const AfxDialogItem& item : t->items) {
            if (item.id == IDC_STATIC || item.windowClass == "combobox") continue;
            QWidget* control = FindControl(window, item.id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), Expected(item, u)) << item.id;
        }
        dialog.DestroyWindow();
    }
}

TEST_F(DialogLayoutTest, AbsAlignedDialogOpensAtTheTopLeftCornerAndOthersCentreOverIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    PlainDialog main(IDD_DROVIK_DIALOG);
    ASSERT_TRUE(main.Create(IDD_DROVIK_DIALOG));
    QWidget* mainWindow = WidgetOf(main.m_hWnd);
    EXPECT_EQ(mainWindow->frameGeometry().topLeft(), screen.topLeft());

    // The About box has no DS_ABSALIGN and sits at 0, 0: centred over its owner.
    PlainDialog about(IDD_ABOUTBOX, &main);
    ASSERT_TRUE(about.Create(IDD_ABOUTBOX, &main));
    QWidget* aboutWindow = WidgetOf(about.m_hWnd);
    const QRect owner = mainWindow->frameGeometry();
    const QRect box = aboutWindow->frameGeometry();
    EXPECT_NEAR(box.center().x(), owner.center().x(), 1);
    EXPECT_NEAR(box.center().y(), owner.center().y(), 1);
    about.DestroyWindow();
    main.DestroyWindow();
}

}  // namespace
