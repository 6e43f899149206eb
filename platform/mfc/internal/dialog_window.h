// dialog_window.h - the widgets a dialog template becomes: the dialog's own
// window (DialogWindow), the owner-drawn button, and the building of both
// from a template.
//
// DialogWindow turns Qt's events into what a dialog does: Enter, Escape, F1,
// Alt+Space (the system menu), a right-click on the background (the system
// menu again), the close box (SC_CLOSE through the message map), and paint
// events (WM_PAINT through the message map).
//
// Dialog units: the base units are the average width of the 52 letters
// A-Z a-z (rounded) and the height of the dialog font; x*cx/4 and y*cy/8,
// rounded as MulDiv rounds (halves away from zero).
//
// Thread rules: user-interface thread only.
// Failures: BuildDialog never fails for a template it is given; controls of
// an unknown class become empty placeholders.
#pragma once

#include "platform/mfc/afx_resource.h"
#include "platform/mfc/internal/gui_objects.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QRect>

class QMenu;

namespace drovik::mfc {

struct DialogBaseUnits {
    int cx = 0;  // average character width
    int cy = 0;  // character height
};

int MulDiv(int number, int numerator, int denominator);
QFont DialogFont(const AfxDialogTemplate& dialog);
DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units);

class DialogWindow : public QDialog {
public:
    DialogWindow(QWidget* parent, Qt::WindowFlags flags);

    HWND hwnd = nullptr;
    QMenu* systemMenu = nullptr;
    HMENU__ systemMenuHandle;  // what the system menu's CMenu holds as m_hMenu

    // Pops the system menu up at a point of the screen.
    void ShowSystemMenu(const QPoint& globalPos);
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The button of BS_OWNERDRAW: shows the picture of its state, nothing else.
class OwnerDrawButton : public QAbstractButton {
public:
    explicit OwnerDrawButton(QWidget* parent);
    // normal, selected (pressed), focused, disabled; a null image falls back
    // to the normal one.
    void SetImages(const QImage& normal, const QImage& selected, const QImage& focused,
                   const QImage& disabled);
    QSize NormalImageSize() const { return normal_.size(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage normal_, selected_, focused_, disabled_;
};

// Makes the dialog window and its controls, registers them, and returns the
// window (not yet shown). The owner becomes the Qt parent (a transient
// top-level window).
DialogWindow* BuildDialog(const AfxDialogTemplate& dialog, QWidget* owner);
// Fills a dialog's system menu with its default items (Close).
void ResetSystemMenu(DialogWindow* window);
// Places the window: at its position on the screen for DS_ABSALIGN,
// otherwise centred over the owner (or the screen).
void PlaceDialog(DialogWindow* window, const AfxDialogTemplate& dialog, QWidget* owner);
// Gives the focus to the first enabled, visible WS_TABSTOP control.
void FocusFirstTabStop(HWND dialog);
// The dialog whose paint event is being handled on this thread, or nullptr.
HWND CurrentlyPaintingWindow();

}  // namespace drovik::mfc
