// dialog_window.cpp - building a dialog's widgets from its template, dialog
// units, placement, and the dialog window's handling of Qt's events.
#include "platform/mfc/internal/dialog_window.h"

#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/message_dispatch.h"
#include "platform/mfc/internal/ui_thread.h"
#include "platform/mfc/internal/window_registry.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <cstdlib>

namespace drovik::mfc {
namespace {

// The window whose paintEvent is running on this thread (CPaintDC paints on it).
thread_local HWND t_paintingWindow = nullptr;

// Marks a window as the one being painted for the length of a block. The earlier value is put back
// at the end, so a paint nested inside another leaves the outer one's window in place. Copying is
// barred because a second destructor would restore the value again at the wrong time.
class PaintingWindowScope {
public:
    explicit PaintingWindowScope(HWND hwnd) : previous_(t_paintingWindow) { t_paintingWindow = hwnd; }
    ~PaintingWindowScope() { t_paintingWindow = previous_; }
    PaintingWindowScope(const PaintingWindowScope&) = delete;
    PaintingWindowScope& operator=(const PaintingWindowScope&) = delete;

private:
    HWND previous_;
};

// True for the names that stand for "the system's dialog font" rather than a real family;
// DialogFont replaces them, and an empty name, with the desktop's general font.
bool IsShellFontName(const QString& name) {
    return name.isEmpty() || name.compare(u"MS Shell Dlg", Qt::CaseInsensitive) == 0 ||
           name.compare(u"MS Shell Dlg 2", Qt::CaseInsensitive) == 0 ||
           name.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0;
}

// WS_TABSTOP wins for every kind of control and allows focus by Tab and by click. Without it a
// clickable control takes focus by mouse only, and a label none at all.
Qt::FocusPolicy FocusPolicyFor(DWORD style, bool takesClicks) {
    if (style & WS_TABSTOP) return Qt::StrongFocus;
    return takesClicks ? Qt::ClickFocus : Qt::NoFocus;
}

// The kind set here must match the widget class made, because ConnectNotifications and BuildDialog
// choose their static_cast by it. The same holds for the other Make functions.
QWidget* MakeButton(const AfxDialogItem& item, QWidget* parent, WindowKind& kind) {
    // The button type is a number within the masked bits, not a set of flags, so the whole field
    // is compared. BS_OWNERDRAW (0x0B) contains the bit of BS_DEFPUSHBUTTON (0x01), and a plain
    // bit test would confuse the two.
    if ((item.style & BS_TYPEMASK) == BS_OWNERDRAW) {
        kind = WindowKind::OwnerDrawButton;
        return new OwnerDrawButton(parent);
    }
    kind = WindowKind::PushButton;
    auto* button = new QPushButton(QString::fromStdString(item.text), parent);
    // Enter is the dialog's business (RouteEnterKey), not the button's.
    button->setAutoDefault(false);
    button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    return button;
}

QWidget* MakeStatic(const AfxDialogItem& item, QWidget* parent, WindowKind& kind) {
    auto* label = new QLabel(parent);
    // Plain text keeps Qt from reading markup into a caption such as "<b>". The zero margins and
    // indent below make the text start exactly at the corner of the template's rectangle.
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->setIndent(0);
    label->setMargin(0);
    // An icon label returns early, without word wrap; its picture and the text of other labels are
    // filled in by BuildDialog once the control has a handle.
    if ((item.style & SS_TYPEMASK) == SS_ICON) {
        kind = WindowKind::IconStatic;
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    kind = WindowKind::Static;
    Qt::Alignment horizontal = Qt::AlignLeft;
    if ((item.style & SS_TYPEMASK) == SS_CENTER) horizontal = Qt::AlignHCenter;
    if ((item.style & SS_TYPEMASK) == SS_RIGHT) horizontal = Qt::AlignRight;
    label->setAlignment(horizontal | Qt::AlignTop);  // static text starts at the top, as drawn by the system
    label->setWordWrap(true);
    return label;
}

QWidget* MakeComboBox(const AfxDialogItem&, QWidget* parent, WindowKind& kind) {
    kind = WindowKind::ComboBox;
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    return combo;
}

QWidget* MakeProgressBar(const AfxDialogItem&, QWidget* parent, WindowKind& kind) {
    kind = WindowKind::ProgressBar;
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    // A new QProgressBar has no valid value until one is set, so it is put at the start of its
    // range here.
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// Turns Qt's signals into notifications to the dialog. The lambdas hold the handle, so this has to
// run after RegisterWindow; the widget is the connection's context, which ends the connection when
// the widget is destroyed.
void ConnectNotifications(QWidget* widget, WindowKind kind, HWND hwnd) {
    if (kind == WindowKind::PushButton || kind == WindowKind::OwnerDrawButton) {
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                         [hwnd] { NotifyParent(hwnd, BN_CLICKED); });
    } else if (kind == WindowKind::ComboBox) {
        // activated: the user picked an entry (never emitted for setCurrentIndex).
        QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget,
                         [hwnd](int) { NotifyParent(hwnd, CBN_SELCHANGE); });
    }
}

}  // namespace

// Computes number * numerator / denominator, rounded to nearest with halves away from zero.
// MulDiv(7, 6, 4) is (42 + 2) / 4 = 11 for an exact 10.5, and MulDiv(-7, 6, 4) is -11. A zero
// denominator gives -1. The product is held in 64 bits, so two large ints do not overflow before
// the division.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    // The sign is taken off first because adding half before dividing rounds correctly only for
    // positive values. A zero product with a negative denominator counts as negative here, but
    // minus zero is still zero.
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude =
        (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QFont DialogFont(const AfxDialogTemplate& dialog) {
    const QString name = QString::fromStdString(dialog.fontName);
    QFont font = IsShellFontName(name) ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(name);
    font.setStyleHint(QFont::SansSerif);
    // A size of zero or less in the template falls back to 8 points. BaseUnitsOf measures this
    // font, so the size chosen here scales the whole dialog and not just its text.
    font.setPointSize(dialog.pointSize > 0 ? dialog.pointSize : 8);
    return font;
}

// Width is the average over the 52 letters, rounded by adding half of 52 first: 340 pixels in all
// give (340 + 26) / 52 = 7. Height is that of a full line of the font.
DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits{(letters + 26) / 52, metrics.height()};
}

// A horizontal unit is a quarter of the average letter width, a vertical one an eighth of the line
// height. With base units 7 by 16, x = 50 becomes 87.5, rounded to 88, and y = 14 becomes 28.
// Position and size are rounded separately, so a right edge can differ by a pixel from converting
// x + cx in one go.
QRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units) {
    return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
                 MulDiv(cy, units.cy, 8));
}

// ---- DialogWindow ------------------------------------------------------------------

DialogWindow::DialogWindow(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setSizeGripEnabled(false);
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    QObject::connect(menuKey, &QShortcut::activated, this,
                     [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // The handle is read when the key is pressed, not when the lambda is made; it has to be, since
    // BuildDialog sets hwnd only after this constructor has returned.
    QObject::connect(helpKey, &QShortcut::activated, this,
                     [this] { DispatchNow(hwnd, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0); });
}

// Does nothing for a dialog without WS_SYSMENU, for which BuildDialog makes no menu.
void DialogWindow::ShowSystemMenu(const QPoint& globalPos) {
    if (systemMenu != nullptr) systemMenu->popup(globalPos);
}

// QDialog's own reject would hide the window and finish the dialog at once. Routing the request
// instead leaves that decision to the dialog's handlers.
void DialogWindow::reject() { RouteCloseRequest(hwnd); }

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    // The Enter key of the number pad carries KeypadModifier, so that one is left out of the test.
    // With Shift, Ctrl or Alt held, Enter and Escape go on to the plain widget handling.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        RouteCloseRequest(hwnd);
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        RouteEnterKey(hwnd);
        return;
    }
    QWidget::keyPressEvent(event);  // not QDialog's: it has its own idea of Enter and Escape
}

// The event is refused before the message goes out, so Qt does not hide the window itself; it
// stays open unless a handler ends the dialog.
void DialogWindow::closeEvent(QCloseEvent* event) {
    // The close box is SC_CLOSE, which the message map may see before the
    // dialog manager turns it into WM_CLOSE and a click of control 2.
    event->ignore();
    DispatchNow(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* child = childAt(event->pos());
    // The menu opens over bare dialog area or a label only. Over other controls the event is
    // ignored, which lets Qt offer it to the parent.
    if (systemMenu != nullptr && (child == nullptr || qobject_cast<QLabel*>(child) != nullptr)) {
        ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

void DialogWindow::paintEvent(QPaintEvent*) {
    // The scope has to surround the dispatch, as the WM_PAINT handler finds its paint target
    // through CurrentlyPaintingWindow.
    PaintingWindowScope scope(hwnd);
    DispatchNow(hwnd, WM_PAINT, 0, 0);
}

// Null whenever no DialogWindow paintEvent is running on the calling thread.
HWND CurrentlyPaintingWindow() { return t_paintingWindow; }

// ---- OwnerDrawButton ---------------------------------------------------------------

OwnerDrawButton::OwnerDrawButton(QWidget* parent) : QAbstractButton(parent) {}

void OwnerDrawButton::SetImages(const QImage& normal, const QImage& selected, const QImage& focused,
                                const QImage& disabled) {
    normal_ = normal;
    selected_ = selected;
    focused_ = focused;
    disabled_ = disabled;
    update();
}

QSize OwnerDrawButton::sizeHint() const { return normal_.isNull() ? QSize(16, 16) : normal_.size(); }

// When several states hold at once, disabled comes before pressed and pressed before focused. A
// missing state image falls back to the normal one, and with no normal image either nothing is
// drawn.
void OwnerDrawButton::paintEvent(QPaintEvent*) {
    const QImage* image = &normal_;
    if (!isEnabled())
        image = &disabled_;
    else if (isDown())
        image = &selected_;
    else if (hasFocus())
        image = &focused_;
    if (image->isNull()) image = &normal_;
    if (image->isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), *image);  // no pressed offset, no focus rectangle
}

// ---- Building ------------------------------------------------------------------------

DialogWindow* BuildDialog(const AfxDialogTemplate& dialog, QWidget* owner) {
    // Only an ownerless dialog with WS_EX_APPWINDOW becomes a full top-level window; with an owner
    // it stays a dialog of that owner.
    Qt::WindowFlags flags =
        ((dialog.exStyle & WS_EX_APPWINDOW) && owner == nullptr) ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint switches off Qt's default title bar buttons, so just the hints added
    // here appear. The minimise button also depends on WS_SYSMENU.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialog.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (dialog.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    }
    // The owner becomes the Qt parent, so destroying it destroys this dialog too.
    auto* window = new DialogWindow(owner, flags);
    window->setWindowTitle(QString::fromStdString(dialog.caption));
    const QFont font = DialogFont(dialog);
    window->setFont(font);
    const DialogBaseUnits units = BaseUnitsOf(font);
    const QRect client = DialogUnitsToPixels(0, 0, dialog.cx, dialog.cy, units);
    // The template's size is the client area, and Qt's widget size likewise leaves out the frame.
    // With base units 7 by 16, a 200 by 100 template gives 350 by 200 pixels.
    window->setFixedSize(client.size());

    // The dialog is registered before its controls because each of them is registered with this
    // handle as its parent, and the window's event handlers send their messages to it.
    const HWND hwnd = RegisterWindow(window, WindowKind::Dialog, dialog.style, 0, nullptr);
    window->hwnd = hwnd;
    auto record = LookupWindow(hwnd);
    record->exStyle = dialog.exStyle;
    record->text = dialog.caption;

    if (dialog.style & WS_SYSMENU) {
        window->systemMenu = new QMenu(window);
        window->systemMenu->setObjectName(QStringLiteral("systemMenu"));
        QObject::connect(window->systemMenu, &QMenu::triggered, window, [hwnd](QAction* action) {
            const auto id = static_cast<WPARAM>(action->data().toULongLong());
            // Delivered after the menu has closed, as the system menu does.
            PostToUiThread([hwnd, id] { DispatchNow(hwnd, WM_SYSCOMMAND, id, 0); });
        });
        ResetSystemMenu(window);
        record->systemMenu = std::make_unique<CMenu>();
        // The menu handle lives inside the window object and the CMenu in the record merely points
        // to it, so it is valid only as long as the window exists.
        window->systemMenuHandle.menu = window->systemMenu;
        record->systemMenu->m_hMenu = &window->systemMenuHandle;
    }

    QWidget* previousTabStop = nullptr;
    for (const AfxDialogItem& item : dialog.items) {
        const QString windowClass = QString::fromStdString(item.windowClass).toLower();
        WindowKind kind = WindowKind::Other;
        QWidget* control = nullptr;
        // Class names are compared in lower case. An unknown class still gets a plain, empty
        // widget with a handle and id, so the rest of the template is built as usual.
        if (windowClass == u"button")
            control = MakeButton(item, window, kind);
        else if (windowClass == u"static")
            control = MakeStatic(item, window, kind);
        else if (windowClass == u"combobox")
            control = MakeComboBox(item, window, kind);
        else if (windowClass == u"msctls_progress32")
            control = MakeProgressBar(item, window, kind);
        else
            control = new QWidget(window);

        QRect r = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
        if (kind == WindowKind::ComboBox) {
            // The template's height includes the drop-down list; the box
            // itself is as high as its font needs, the list shows what fits.
            auto* combo = static_cast<QComboBox*>(control);
            const int boxHeight = combo->sizeHint().height();
            const int itemHeight = QFontMetrics(font).height() + 2;
            // Rows are what remains below the box: a converted height of 120 with a box of 24 and
            // rows of 18 gives 96 / 18 = 5. A template height that covers only the box would give
            // zero or less, hence the minimum of one row.
            combo->setMaxVisibleItems(std::max(1, (r.height() - boxHeight) / itemHeight));
            r.setHeight(boxHeight);
        }
        control->setGeometry(r);
        const HWND child = RegisterWindow(control, kind, item.style, item.id, hwnd);
        auto childRecord = LookupWindow(child);
        childRecord->exStyle = item.exStyle;
        childRecord->text = item.text;
        if (kind == WindowKind::Static) {
            // The label was made empty, and this message can reach it only now that it is
            // registered.
            DispatchNow(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
        } else if (kind == WindowKind::IconStatic) {
            ClassWindowProc(child, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconResource(item.imageId)), 0);
        }
        const bool takesClicks = kind == WindowKind::PushButton || kind == WindowKind::OwnerDrawButton ||
                                 kind == WindowKind::ComboBox;
        control->setFocusPolicy(FocusPolicyFor(item.style, takesClicks));
        control->setEnabled((item.style & WS_DISABLED) == 0);
        // An explicit hide keeps the control hidden when the dialog is shown later;
        // FocusFirstTabStop relies on that state too.
        control->setVisible((item.style & WS_VISIBLE) != 0);
        ConnectNotifications(control, kind, child);
        // Template order becomes tab order. Controls that take focus by click only are linked into
        // the chain as well, though Tab does not stop at them.
        if (control->focusPolicy() != Qt::NoFocus) {
            if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, control);
            previousTabStop = control;
        }
    }
    return window;
}

// Drops every entry, including those added after the dialog was built, and leaves Close alone. The
// action's data is the command id that the triggered handler sends as WM_SYSCOMMAND, so Close
// takes the same path as the close box.
void ResetSystemMenu(DialogWindow* window) {
    if (window == nullptr || window->systemMenu == nullptr) return;
    window->systemMenu->clear();
    QAction* close = window->systemMenu->addAction(QStringLiteral("&Close\tAlt+F4"));
    close->setData(QVariant::fromValue<qulonglong>(SC_CLOSE));
}

// Expects the window to have its final size, which BuildDialog sets. DS_ABSALIGN is tested first,
// then centring, then an offset from the owner.
void PlaceDialog(DialogWindow* window, const AfxDialogTemplate& dialog, QWidget* owner) {
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const DialogBaseUnits units = BaseUnitsOf(window->font());
    const QPoint offset(MulDiv(dialog.x, units.cx, 4), MulDiv(dialog.y, units.cy, 8));
    const QSize size = window->size();
    QPoint position;
    if (dialog.style & DS_ABSALIGN) {
        position = area.topLeft() + offset;
    } else if ((dialog.style & DS_CENTER) || (dialog.x == 0 && dialog.y == 0)) {
        // DS_CENTER centres on the screen's free area, while a template position of 0, 0 centres
        // over the owner's frame if there is one. A 300 by 200 dialog over an 800 by 600 frame at
        // 100, 100 lands at 350, 300.
        const QRect over =
            (owner != nullptr && !(dialog.style & DS_CENTER)) ? owner->window()->frameGeometry() : area;
        position =
            over.topLeft() + QPoint((over.width() - size.width()) / 2, (over.height() - size.height()) / 2);
    } else {
        QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
        position = (ownerWindow ? ownerWindow->mapToGlobal(QPoint(0, 0)) : area.topLeft()) + offset;
    }
    // Keep the whole dialog on the screen.
    position.setX(std::max(area.left(), std::min(position.x(), area.right() + 1 - size.width())));
    // QRect's bottom is the last row inside, hence the + 1: in an area of rows 0 to 1079 a 200
    // pixel dialog goes no lower than 880. The max is applied last, so a dialog taller than the
    // area keeps its top edge visible.
    position.setY(std::max(area.top(), std::min(position.y(), area.bottom() + 1 - size.height())));
    window->move(position);
}

void FocusFirstTabStop(HWND dialog) {
    auto record = LookupWindow(dialog);
    if (!record) return;
    for (HWND child : record->children) {
        auto c = LookupWindow(child);
        if (!c || !c->widget || !(c->style & WS_TABSTOP)) continue;
        // isHidden is asked rather than isVisible because CDialog calls this before the dialog is
        // shown, when no child counts as visible yet.
        if (c->widget->isHidden() || !c->widget->isEnabled()) continue;
        c->widget->setFocus(Qt::TabFocusReason);
        return;
    }
}

}  // namespace drovik::mfc
