// ui_support.cpp - driving windows in tests.
#include "tests/ui_support/ui_support.h"

#include "platform/mfc/mfc_qt.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace drovik::uitest {

// Drives windows from the test's own thread by queueing work on Qt's event loop and sending
// synthetic mouse and key events. A polling timer outlives the call that starts it, so its action
// fires inside the modal loop that the test enters next. The window it hands over is then passed
// to the finders, the click and key helpers or the message box helpers. Helpers that act on a
// missing widget record a test failure and return, while those that look something up return an
// empty result.
void WhenModalAppears(std::function<void(QWidget*)> action, int timeoutMs) {
    // A QPointer turns null if this window is destroyed meanwhile, so a later dialog allocated at
    // the same address still counts as new.
    const QPointer<QWidget> before = QApplication::activeModalWidget();
    const QDeadlineTimer deadline(timeoutMs);
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // Everything is captured by copy because the locals are gone when the timer fires.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, before, deadline, timeoutMs, action] {
        QWidget* now = QApplication::activeModalWidget();
        if (now != nullptr && now != before.data() && now->isVisible()) {
            timer->stop();
            // Deferred, since deleting the timer here would destroy the lambda that is still
            // running.
            timer->deleteLater();
            action(now);  // may run a nested modal loop: the timer is done first
            return;
        }
        // Tested after the window check, so a window found on the last tick still gets its action.
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no new modal window appeared within " << timeoutMs << " ms";
        }
    });
    timer->start();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The condition comes before the deadline, so it is tested at least once even with a time-out
    // of 0.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

void ProcessEventsFor(int milliseconds) { QTest::qWait(milliseconds); }

QWidget* FindControl(QWidget* dialogWindow, int controlId) {
    if (dialogWindow == nullptr) return nullptr;
    // Only direct children are searched, so the inner parts of a compound control cannot be
    // mistaken for a control of the dialog.
    for (QWidget* child : dialogWindow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (AfxWindowOfWidget(child) != nullptr && AfxControlIdOfWidget(child) == controlId) return child;
    }
    return nullptr;
}

QWidget* WidgetOf(HWND hWnd) { return AfxWidgetOfWindow(hWnd); }

HWND HandleOf(const QWidget* widget) { return AfxWindowOfWidget(widget); }

QMenu* SystemMenuOf(QWidget* dialogWindow) { return AfxSystemMenuOfWindow(AfxWindowOfWidget(dialogWindow)); }

void Click(QWidget* control) {
    if (control == nullptr) {
        ADD_FAILURE() << "Click on no control";
        return;
    }
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

void PressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (target == nullptr) {
        ADD_FAILURE() << "key press on no widget";
        return;
    }
    QTest::keyClick(target, key, modifiers);
}

void TypeIntoFileDialog(QWidget* fileDialog, const QString& nameOrPath) {
    // This is the object name inside Qt's own file dialog; a native dialog has no such child.
    auto* edit = fileDialog ? fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (edit == nullptr) {
        ADD_FAILURE() << "no file name field in the dialog";
        return;
    }
    edit->setFocus();
    if (nameOrPath.contains(u'/')) {
        // Typed key by key, a path makes the dialog wander through the
        // directories on the way and complete names inline; a path goes in
        // whole, as when pasted.
        edit->setText(nameOrPath);
    } else {
        // Clears a suggested name first, or the typed keys would be added to it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, nameOrPath);
    }
    // The completer's list would take the Enter key for itself.
    if (edit->completer() != nullptr && edit->completer()->popup() != nullptr)
        edit->completer()->popup()->hide();
    QTest::keyClick(edit, Qt::Key_Return);
}

QString MessageBoxText(QWidget* messageBox) {
    // The cast gives null for a null pointer and for other kinds of window, and both lead to an
    // empty string.
    auto* box = qobject_cast<QMessageBox*>(messageBox);
    return box ? box->text() : QString();
}

void AcceptMessageBox(QWidget* messageBox) {
    auto* box = qobject_cast<QMessageBox*>(messageBox);
    if (box == nullptr) {
        ADD_FAILURE() << "not a message box";
        return;
    }
    // A box without an OK button yields null here, which Click reports as a failure.
    Click(box->button(QMessageBox::Ok));
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
    if (widget == nullptr) return QString();
    const QString directory = QStringLiteral(DROVIK_TEST_ARTIFACTS_DIR);
    // mkpath also succeeds when the directory already exists, so repeated screenshots can share
    // it.
    if (!QDir().mkpath(directory)) return QString();
    const QString path = directory + u'/' + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace drovik::uitest
