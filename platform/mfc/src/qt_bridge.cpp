// qt_bridge.cpp - the widgets behind the windows, for tests.
#include "platform/mfc/mfc_qt.h"

#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/window_registry.h"

using namespace drovik::mfc;

// Translates between widgets, window handles, control ids and system menus by asking the window
// registry, giving null or 0 for what it does not know.
QWidget* AfxWidgetOfWindow(HWND hWnd) { return WidgetOf(hWnd); }

HWND AfxWindowOfWidget(const QWidget* widget) { return HandleOf(widget); }

int AfxControlIdOfWidget(const QWidget* widget) {
    auto record = LookupWindow(HandleOf(widget));
    // A dialog gives 0 just as an unknown widget does.
    return record && record->kind != WindowKind::Dialog ? record->controlId : 0;
}

QMenu* AfxSystemMenuOfWindow(HWND hWnd) {
    auto record = LookupWindow(hWnd);
    if (!record || record->kind != WindowKind::Dialog) return nullptr;
    // The cast relies on the kind check above.
    return static_cast<DialogWindow*>(record->widget.data())->systemMenu;
}
