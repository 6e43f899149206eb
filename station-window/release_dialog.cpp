// release_dialog.cpp - see release_dialog.h.
#include "station-window/release_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace drovik::stationwindow {

// Builds a modal-style form whose Release button follows the two edits: each textChanged
// recomputes whether it is enabled, through the same trimmed Name() and Reason() the caller reads.
// The edits start without a parent; adding the form to the dialog's layout below hands them to the
// dialog, which then deletes them.
ReleaseDialog::ReleaseDialog(const QString& label, const QString& why, QWidget* parent)
    : QDialog(parent), m_pName(new QLineEdit), m_pReason(new QLineEdit), m_pRelease(nullptr) {
    setWindowTitle(tr("Release %1").arg(label));
    // The two-argument arg fills both places in one pass, so a "%2" inside the label stays as it
    // is.
    auto* text =
        new QLabel(tr("%1 is %2. Once the cable, the adapter or the fixture has been seen to, a "
                      "technician releases it: the position takes modules again. Both the name and what "
                      "was done go into the station's records.")
                       .arg(label, why));
    text->setWordWrap(true);
    m_pName->setObjectName(QStringLiteral("releaseBy"));
    m_pReason->setObjectName(QStringLiteral("releaseReason"));
    m_pName->setPlaceholderText(tr("who releases it"));
    m_pReason->setPlaceholderText(tr("what was done, e.g. cable replaced"));
    auto* form = new QFormLayout;
    form->addRow(tr("&Technician:"), m_pName);
    form->addRow(tr("&Reason:"), m_pReason);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    // AcceptRole makes a click emit the box's accepted, which closes the dialog as accepted.
    m_pRelease = buttons->addButton(tr("Release %1").arg(label), QDialogButtonBox::AcceptRole);
    m_pRelease->setObjectName(QStringLiteral("release"));
    // Set by hand, since enable runs only once a text changes.
    m_pRelease->setEnabled(false);
    // Enter in either edit presses Release, and does nothing while it is disabled.
    m_pRelease->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both are required: a release without a name or a reason is refused.
    auto enable = [this] { m_pRelease->setEnabled(!Name().isEmpty() && !Reason().isEmpty()); };
    connect(m_pName, &QLineEdit::textChanged, this, enable);
    connect(m_pReason, &QLineEdit::textChanged, this, enable);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

// Trimmed, so a name of spaces alone counts as empty and keeps Release disabled.
QString ReleaseDialog::Name() const { return m_pName->text().trimmed(); }

// "  cable replaced " comes back as "cable replaced".
QString ReleaseDialog::Reason() const { return m_pReason->text().trimmed(); }

}  // namespace drovik::stationwindow
