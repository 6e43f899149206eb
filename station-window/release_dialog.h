// release_dialog.h - a technician's release of a locked position, asked in
// the window: who releases it and what was done, both required (Release
// stays disabled until both are given). The names identify; they do not
// authenticate.
//
// Thread rules: the window's thread. Nothing fails here: the release itself
// is the controller's, which says why it refused.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace drovik::stationwindow {

class ReleaseDialog : public QDialog {
    Q_OBJECT

public:
    // why: the lock's own words ("locked after 3 failures in a row, since 10:42").
    ReleaseDialog(const QString& label, const QString& why, QWidget* parent = nullptr);

    QString Name() const;
    QString Reason() const;
    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* ReasonEdit() const { return m_pReason; }
    QPushButton* ReleaseButton() const { return m_pRelease; }

private:
    QLineEdit* m_pName;
    QLineEdit* m_pReason;
    QPushButton* m_pRelease;
};

}  // namespace drovik::stationwindow
