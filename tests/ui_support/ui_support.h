// ui_support.h - helpers for tests that drive the program's windows under
// Qt's offscreen platform.
//
// A modal window blocks the test's own code until it ends, so tests queue
// their actions first: WhenModalAppears schedules what to do once the next
// modal window (dialog, message box, file dialog) is up, then the test calls
// DoModal. Inside an action a test may schedule the next one, which drives
// nested modal runs step by step.
//
// Thread rules: user-interface thread only (the test's main thread).
// Failures: a modal window that does not appear in time is a test failure
// (ADD_FAILURE); WaitUntil returns false on time-out; the finders return
// nullptr.
#pragma once

#include "platform/win32/win32.h"

#include <QString>
#include <Qt>

#include <functional>

class QWidget;
class QMenu;

namespace drovik::uitest {

// Runs action(window) once a modal window appears that is not the topmost
// modal window at the time of the call. Polls every 10 ms.
void WhenModalAppears(std::function<void(QWidget* window)> action, int timeoutMs = 5000);

// Processes events until condition() holds or the time runs out.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Processes events for a while (lets queued calls and posted messages arrive).
void ProcessEventsFor(int milliseconds);

// The control of a dialog window with that id (the first one for IDC_STATIC).
QWidget* FindControl(QWidget* dialogWindow, int controlId);
// The widget of a window handle / the handle of a widget.
QWidget* WidgetOf(HWND hWnd);
HWND HandleOf(const QWidget* widget);
QMenu* SystemMenuOf(QWidget* dialogWindow);

// A left click in the middle of a control.
void Click(QWidget* control);
void PressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types a name or path into the name field of a file dialog and presses Enter.
void TypeIntoFileDialog(QWidget* fileDialog, const QString& nameOrPath);
// The main text of a message box.
QString MessageBoxText(QWidget* messageBox);
// Clicks a message box's OK button.
void AcceptMessageBox(QWidget* messageBox);

// Saves a picture of a widget as <build>/test-artifacts/<name>.png and
// returns the path ("" on failure).
QString SaveScreenshot(QWidget* widget, const QString& name);

}  // namespace drovik::uitest
