// The controls: the sorted list and its notifications, the bar's range and
// clamping, static texts, icons (the best image for the size), and the
// bitmap button that looks the same in every state.
#include "tests/mfc/test_dialogs.h"
#include "tests/mfc/test_icons.h"
#include "tests/ui_support/ui_support.h"

#include "platform/mfc/mfc_qt.h"

#include "res/resource.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace drovik::mfctest;
using namespace drovik::uitest;

namespace {

constexpr UINT kIconDialog = 9030;
constexpr int kIconStaticId = 600;
// Tests that need another icon use the ids just above this one, so their images do not mix with
// those registered here.
constexpr UINT kIconId = 7100;

// Each test starts with a fresh modeless test dialog and its Qt widget, so the same control can be
// driven through window messages and checked on the Qt side.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestDialogs();
        ASSERT_TRUE(dialog.Create(kTestDialog));
        window = WidgetOf(dialog.m_hWnd);
    }
    void TearDown() override {
        // A test may have destroyed the dialog already, in which case its handle is null.
        if (dialog.m_hWnd) dialog.DestroyWindow();
    }
    RecordingDialog dialog;
    QWidget* window = nullptr;
};

// The list's entries as its window reports them (CB_GETCOUNT, CB_GETLBTEXT).
std::vector<std::string> Entries(const CComboBox& list) {
    std::vector<std::string> out;
    const LRESULT count = SendMessageA(list.m_hWnd, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(list.m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The extra character makes room for the terminating zero that CB_GETLBTEXT writes; the
        // resize below cuts it off again.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        EXPECT_EQ(SendMessageA(list.m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(text.data())),
                  length);
        text.resize(static_cast<size_t>(length));
        out.push_back(text);
    }
    return out;
}

TEST_F(ControlsTest, ASortedListKeepsItsEntriesInOrderAndSelectsNothingByItself) {
    CComboBox& list = dialog.m_List;
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    // AddString returns the index at which the entry landed. COM3 goes into the empty list at 0,
    // com1 before it at 0, Com2 between them at 1, and COM4 at the end at 3. Comparing bytes would
    // put com1 last, so the order ignores case.
    EXPECT_EQ(list.AddString("COM3"), 0);
    EXPECT_EQ(list.AddString("com1"), 0);
    EXPECT_EQ(list.AddString("Com2"), 1);
    EXPECT_EQ(list.AddString("COM4"), 3);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"com1", "Com2", "COM3", "COM4"}));
    EXPECT_EQ(list.GetCurSel(), CB_ERR) << "adding entries selects none";

    struct Case {
        int select;
        int returned;
        int selectionAfter;
    };
    // With four entries, index 4 is one past the end: it returns CB_ERR and clears the selection.
    // Selecting 3 next gives -1 something to clear; -1 also returns CB_ERR, even though clearing
    // is its purpose.
    for (const Case c :
         {Case{2, 2, 2}, Case{0, 0, 0}, Case{4, CB_ERR, CB_ERR}, Case{3, 3, 3}, Case{-1, CB_ERR, CB_ERR}}) {
        SCOPED_TRACE(c.select);
        EXPECT_EQ(list.SetCurSel(c.select), c.returned);
        EXPECT_EQ(list.GetCurSel(), c.selectionAfter);
    }
    char missing[8] = "x";
    EXPECT_EQ(SendMessageA(list.m_hWnd, CB_GETLBTEXT, 9, reinterpret_cast<LPARAM>(missing)), CB_ERR);
    EXPECT_STREQ(missing, "x") << "no entry 9: nothing is written";
    EXPECT_EQ(SendMessageA(list.m_hWnd, CB_GETLBTEXTLEN, 9, 0), CB_ERR);
    // Entry 1 is Com2, four characters without the terminating zero.
    EXPECT_EQ(SendMessageA(list.m_hWnd, CB_GETLBTEXTLEN, 1, 0), 4);
}

TEST_F(ControlsTest, AnUnsortedListKeepsTheInsertionOrder) {
    AfxDialogTemplate t = TestDialogTemplate();
    for (AfxDialogItem& item : t.items) {
        // Only the sort bit is removed and the other styles stay, so the order is the one thing
        // that differs from the shared template.
        if (item.id == kListId) item.style &= ~CBS_SORT;
    }
    AfxRegisterDialogTemplate(9031, t);
    RecordingDialog unsorted(9031);
    ASSERT_TRUE(unsorted.Create(9031));
    for (const char* s : {"b", "a", "c"}) unsorted.m_List.AddString(s);
    EXPECT_EQ(Entries(unsorted.m_List), (std::vector<std::string>{"b", "a", "c"}));
    unsorted.DestroyWindow();
}

// Selections made by the program, through the method or the message, must stay silent; a key press
// must notify exactly once.
TEST_F(ControlsTest, SelectionChangesAreNotifiedForTheUserOnly) {
    for (const char* s : {"COM1", "COM2", "COM3"}) dialog.m_List.AddString(s);
    dialog.m_List.SetCurSel(0);
    dialog.m_List.SendMessage(CB_SETCURSEL, 1);
    EXPECT_EQ(std::count(dialog.events.begin(), dialog.events.end(), "selchange"), 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* combo = FindControl(window, kListId);
    combo->setFocus();
    // CB_SETCURSEL left entry 1 selected, so one step down selects entry 2.
    QTest::keyClick(combo, Qt::Key_Down);  // the user picks the next entry
    EXPECT_EQ(dialog.m_List.GetCurSel(), 2);
    EXPECT_EQ(std::count(dialog.events.begin(), dialog.events.end(), "selchange"), 1);
}

// Each step sends a position and checks three things: the previous position returned, the position
// stored, and the value shown by the Qt bar.
TEST_F(ControlsTest, TheBarClampsPositionsIntoItsRangeAndReturnsThePreviousOne) {
    const HWND bar = dialog.m_Bar.m_hWnd;
    auto* widget = qobject_cast<QProgressBar*>(FindControl(window, kBarId));
    struct Step {
        int set;
        int previous;
        int now;
    };
    // The previous value is the clamped one: setting 150 stores 100, so the next step gets 100
    // back and not 150. The -5 travels as an unsigned WPARAM and must be read as a signed number
    // again to clamp to 0.
    for (const Step s : {Step{40, 0, 40}, Step{150, 40, 100}, Step{-5, 100, 0}, Step{100, 0, 100}}) {
        SCOPED_TRACE(s.set);
        EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(s.set), 0), s.previous);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.now);
        EXPECT_EQ(widget->value(), s.now);
    }
    // The low word holds the minimum and the high word the maximum. The position was 100, so the
    // new range of 0 to 10 pulls it down to 10, and the next PBM_SETPOS returns that 10.
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 10) << "a new range clamps the position";
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 7, 0), 10);
    EXPECT_EQ(widget->maximum(), 10);
    EXPECT_EQ(widget->value(), 7);
    EXPECT_FALSE(widget->isTextVisible());
}

// Separates two texts: the one the window stores and returns unchanged, and the one the label
// shows with its mnemonics resolved.
TEST_F(ControlsTest, StaticTextsKeepTheirTextAndShowMnemonicsAsTheSystemDoes) {
    CStatic label;
    ASSERT_TRUE(label.SubclassDlgItem(kLabelId, &dialog));
    auto* widget = qobject_cast<QLabel*>(FindControl(window, kLabelId));
    struct Case {
        const char* set;
        const char* shown;
    };
    // A single ampersand disappears from the shown text and a doubled one shows as one. Markup
    // must appear literally, so the label may not interpret it as rich text.
    for (const Case c : {Case{"&About Drovik...", "About Drovik..."}, Case{"Fish && Chips", "Fish & Chips"},
                         Case{"100 %", "100 %"}, Case{"<b>plain</b>", "<b>plain</b>"}}) {
        label.SetWindowText(c.set);
        EXPECT_EQ(widget->text(), QString::fromUtf8(c.shown));
        char back[64] = {};
        // The returned length excludes the terminating zero, which is why it equals strlen.
        EXPECT_EQ(SendMessageA(label.m_hWnd, WM_GETTEXT, sizeof back, reinterpret_cast<LPARAM>(back)),
                  static_cast<LRESULT>(strlen(c.set)));
        EXPECT_STREQ(back, c.set) << "the window keeps the text as given";
        EXPECT_EQ(SendMessageA(label.m_hWnd, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(strlen(c.set)));
    }
    dialog.SetWindowText("Renamed");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Renamed"));
    EXPECT_EQ(AfxControlIdOfWidget(WidgetOf(label.m_hWnd)), kLabelId);
}

// Repeated lookups must give the same object, whether it was created on demand or attached as a
// member of the dialog.
TEST_F(ControlsTest, GetDlgItemHandsOutOneObjectPerControl) {
    CWnd* go = dialog.GetDlgItem(kGoId);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(dialog.GetDlgItem(kGoId), go);
    EXPECT_EQ(CWnd::FromHandle(go->m_hWnd), go);
    EXPECT_EQ(dialog.GetDlgItem(kListId), &dialog.m_List) << "an attached object is the control's object";
    EXPECT_EQ(dialog.GetDlgItem(12345), nullptr);
    EXPECT_TRUE(WidgetOf(go->m_hWnd)->isEnabled());
    // EnableWindow returns whether the window was disabled before the call: false here because the
    // button was enabled, true on the next call.
    EXPECT_FALSE(go->EnableWindow(FALSE));
    EXPECT_FALSE(WidgetOf(go->m_hWnd)->isEnabled());
    EXPECT_TRUE(go->EnableWindow(TRUE)) << "it was disabled";
    go->SendMessage(BM_CLICK);
    EXPECT_EQ(dialog.events.back(), "go");
}

// Converting to one fixed format lets two pictures be compared pixel by pixel with a plain
// equality check.
QImage PictureOf(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Builds a bitmap file in memory, filled with one colour and crossed by a white line at half
// height. In the 40 by 30 picture the line is row 15, so pixel (5, 5) shows the fill colour.
std::vector<unsigned char> BmpBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(0x20, 0x60, 0xA0));
    for (int x = 0; x < width; ++x) image.setPixelColor(x, height / 2, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

TEST_F(ControlsTest, TheBitmapButtonShowsItsPictureTheSameInEveryState) {
    const auto bmp = BmpBytes(40, 30);
    AfxRegisterBitmap("TEST_PICTURE", bmp.data(), bmp.size());
    CBitmapButton picture;
    // An unknown name must be reported as a failure, before the real picture is loaded into the
    // same object.
    EXPECT_FALSE(picture.LoadBitmaps("NO_SUCH_PICTURE"));
    ASSERT_TRUE(picture.LoadBitmaps("TEST_PICTURE", "TEST_PICTURE", "TEST_PICTURE", "TEST_PICTURE"));
    ASSERT_TRUE(picture.SubclassDlgItem(kPictureId, &dialog));
    QWidget* widget = FindControl(window, kPictureId);
    const QPoint corner = widget->pos();
    picture.SizeToContent();
    EXPECT_EQ(widget->size(), QSize(40, 30));
    EXPECT_EQ(widget->pos(), corner) << "the top-left corner stays";

    // Taken before the button is pressed or focused, this picture is the reference for both
    // states.
    const QImage normal = PictureOf(widget);
    EXPECT_EQ(normal.pixelColor(5, 5), QColor(0x20, 0x60, 0xA0));
    auto* button = static_cast<QAbstractButton*>(widget);
    button->setDown(true);
    EXPECT_EQ(PictureOf(widget), normal) << "pressed";
    button->setDown(false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    widget->setFocus();
    // Setting the focus may take effect later, so the picture is compared only once the widget
    // really has it.
    ASSERT_TRUE(WaitUntil([&] { return widget->hasFocus(); }));
    EXPECT_EQ(PictureOf(widget), normal) << "focused";
    Click(widget);
    EXPECT_EQ(dialog.events.back(), "picture");
}

// A dialog with a single icon static. Its 20 by 20 size is in dialog units and does not decide the
// result: the control takes the size of its icon.
AfxDialogTemplate IconDialog() {
    AfxDialogTemplate t;
    t.caption = "Icon";
    t.cx = 60;
    t.cy = 40;
    t.fontName = "MS Shell Dlg";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.items = {{"static", kIconStaticId, "", 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, kIconId}};
    return t;
}

TEST_F(ControlsTest, AnIconShowsTheBestImageForItsSize) {
    struct Case {
        const char* name;
        std::vector<TestIconImage> images;
        uint32_t expected;  // colour shown at 32 x 32
    };
    // At 32 by 32 an exact size wins, and among exact sizes the one with the most colours. Without
    // an exact size the next larger image is scaled down, so 48 beats 64 although 64 has more
    // colours. If all are smaller, the largest is scaled up: 24 at 8 bits beats 16.
    const std::vector<Case> cases = {
        {"exact size, most colours wins",
         {{16, 4, 0xFF0000}, {32, 8, 0x00FF00}, {32, 32, 0x0000FF}, {32, 4, 0xFFFF00}, {48, 24, 0xFF00FF}},
         0x0000FF},
        {"exact size at 4 bits", {{32, 4, 0x00FF00}, {16, 32, 0xFF0000}}, 0x00FF00},
        {"a larger one scaled down", {{16, 32, 0xFF0000}, {48, 24, 0x00FFFF}, {64, 32, 0x0000FF}}, 0x00FFFF},
        {"the largest scaled up", {{16, 8, 0xFF0000}, {24, 8, 0x00FF00}}, 0x00FF00},
    };
    AfxRegisterDialogTemplate(9032, IconDialog());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ico = MakeIconFile(c.images);
        // Registering under the same id again replaces the previous case's icon. It has to happen
        // before Create, which puts the icon into the control.
        AfxRegisterIcon(kIconId, ico.data(), ico.size());
        PlainDialog iconDialog(9032);
        ASSERT_TRUE(iconDialog.Create(9032));
        auto* label = qobject_cast<QLabel*>(FindControl(WidgetOf(iconDialog.m_hWnd), kIconStaticId));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->size(), QSize(32, 32)) << "an icon static takes the icon's size";
        const QImage shown = label->pixmap().toImage();
        ASSERT_EQ(shown.size(), QSize(32, 32));
        // The middle pixel is read to stay clear of the transparent corner, and the mask drops the
        // alpha byte from the comparison.
        EXPECT_EQ(shown.pixelColor(16, 16).rgb() & 0xFFFFFFu, c.expected);
        iconDialog.DestroyWindow();
    }
    // The AND mask makes the top-left pixel transparent.
    const auto ico = MakeIconFile({{32, 8, 0x00FF00}});
    AfxRegisterIcon(kIconId, ico.data(), ico.size());
    PlainDialog iconDialog(9032);
    ASSERT_TRUE(iconDialog.Create(9032));
    const QImage shown =
        qobject_cast<QLabel*>(FindControl(WidgetOf(iconDialog.m_hWnd), kIconStaticId))->pixmap().toImage();
    // Only the corner is masked; its neighbour at (1, 0) must stay opaque.
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(1, 0).alpha(), 255);
    iconDialog.DestroyWindow();
}

TEST_F(ControlsTest, WindowIconsCarryEveryImageSize) {
    CWinApp* app = AfxGetApp();
    std::unique_ptr<CWinApp> ownApp;
    // Uses the program's application object if there is one, and otherwise creates one that lives
    // until the end of the test.
    if (app == nullptr) ownApp = std::make_unique<CWinApp>(), app = ownApp.get();
    const auto ico = MakeIconFile({{16, 32, 0xFF0000}, {32, 32, 0x00FF00}, {48, 32, 0x0000FF}});
    AfxRegisterIcon(kIconId + 1, ico.data(), ico.size());
    HICON icon = app->LoadIcon(kIconId + 1);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(app->LoadIcon(kIconId + 1), icon) << "one handle per resource";
    // SetIcon returns the icon it replaces. The big and the small icon are kept separately, so the
    // second call also finds none.
    EXPECT_EQ(dialog.SetIcon(icon, TRUE), nullptr);
    EXPECT_EQ(dialog.SetIcon(icon, FALSE), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog.m_hWnd, WM_GETICON, ICON_BIG, 0)), icon);
    const QIcon shown = window->windowIcon();
    EXPECT_EQ(shown.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
    // Each size has its own colour, so red at 16 by 16 shows that the small image itself is used
    // and not a larger one scaled down.
    EXPECT_EQ(shown.pixmap(16, 16).toImage().pixelColor(8, 8).rgb() & 0xFFFFFFu, 0xFF0000u);

    // The program's own icon: ten images, four sizes.
    HICON programIcon = app->LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(programIcon, nullptr);
    dialog.SetIcon(programIcon, TRUE);
    // The new icon replaces the three sizes set before, and images that differ only in colour
    // depth count as one size.
    EXPECT_EQ(window->windowIcon().availableSizes().size(), 4);

    EXPECT_EQ(app->LoadIcon(424242), nullptr);
    const unsigned char junk[] = {0, 0,  1, 0,    1,    0,    32,   32, 0, 0, 1,
                                  0, 32, 0, 0xFF, 0xFF, 0xFF, 0x7F, 22, 0, 0, 0};
    // A fresh id makes sure that the null below comes from these bytes and not from an icon loaded
    // earlier.
    AfxRegisterIcon(kIconId + 2, junk, sizeof junk);
    EXPECT_EQ(app->LoadIcon(kIconId + 2), nullptr) << "an undecodable icon loads as none";
}

}  // namespace
