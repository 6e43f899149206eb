// message_box.h - showing a message box on the user-interface thread.
//
// The box shows the text, caption and icon exactly as given (plain text, no
// markup), the detail (when not empty) as informative text under it, and one
// OK button. It is modal for the whole program and owned by the given window
// (or unowned).
//
// Thread rules: user-interface thread only; CWnd::MessageBox carries calls of
// other threads over.
// Failures: none; returns IDOK when the box is closed.
#pragma once

#include "platform/mfc/afx_types.h"

#include <string>

class QWidget;

namespace drovik::mfc {

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type,
                   const std::string& detail);
// Takes (and clears) the calling thread's detail for its next box.
std::string TakeNextMessageBoxDetail();

}  // namespace drovik::mfc
