// message_box.cpp - message boxes with the exact text, caption and icon, and
// the per-thread detail text.
#include "platform/mfc/internal/message_box.h"

#include "platform/mfc/afx_msgbox.h"

#include <QLabel>
#include <QMessageBox>

namespace drovik::mfc {
namespace {

// Shows a modal message box with an OK button and keeps, per thread, a detail text meant for the
// next box. The detail is set beforehand, and taking it empties the store, so one setting serves
// one box at most. ShowMessageBox does not fetch it: the caller passes the detail in.
thread_local std::string t_nextDetail;

QMessageBox::Icon IconFor(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type,
                   const std::string& detail) {
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    box.setIcon(IconFor(type));
    if (!detail.empty()) {
        box.setInformativeText(QString::fromStdString(detail));
        // The detail is plain text too, whatever characters it holds.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape counts as OK too, so IDOK is the one result a caller gets; of the type, the icon bits
    // alone are used.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

std::string TakeNextMessageBoxDetail() {
    std::string detail;
    // Swapping with an empty string hands the text over and clears the store in one step.
    detail.swap(t_nextDetail);
    return detail;
}

}  // namespace drovik::mfc

void AfxSetNextMessageBoxDetail(LPCSTR lpszDetail) {
    drovik::mfc::t_nextDetail = lpszDetail ? lpszDetail : "";
}
