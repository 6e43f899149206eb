// mfc_qt.h - the widgets behind the layer's windows, for tests that drive
// windows (never for the program's own code, which stays free of Qt).
//
// Thread rules: user-interface thread only.
// Failures: nullptr for unknown handles and widgets.
#pragma once

#include "platform/mfc/afx_types.h"

#include <functional>

class QMenu;
class QWidget;

// The widget of a window (a dialog's window, or one of its controls).
QWidget* AfxWidgetOfWindow(HWND hWnd);
// The window a widget stands for, or nullptr when it is none of the layer's.
HWND AfxWindowOfWidget(const QWidget* widget);
// The control id of a widget that is a dialog's control; 0 otherwise.
int AfxControlIdOfWidget(const QWidget* widget);
// Calls observer(hWnd, message, wParam, lParam) on the user-interface thread
// for every message a window handles (WM_SETTEXT's lParam is the text), so a
// test can record the status texts and progress positions in their order.
// An empty function removes it. Set it while no other thread sends messages.
using AfxMessageObserver = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
void AfxSetMessageObserver(AfxMessageObserver observer);

// A dialog's own system menu, or nullptr.
QMenu* AfxSystemMenuOfWindow(HWND hWnd);
