// scan_typing.cpp - see scan_typing.h.
#include "station-window/scan_typing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace drovik::stationwindow {

bool TakesText(const QWidget* widget) {
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

ScanTyping::ScanTyping(QWidget* window) : QObject(window), m_pWindow(window) {}

ScanTyping::~ScanTyping() { SetEnabled(false); }

void ScanTyping::SetEnabled(bool bEnabled) {
    // Every event of the program passes an application's filter: it is
    // there only while keys may be scans.
    if (bEnabled != m_bEnabled) {
        if (bEnabled) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }
    m_bEnabled = bEnabled;
    if (!bEnabled && !m_Kept.isEmpty()) {
        m_Kept.clear();
        emit typing(m_Kept);
    }
}

bool ScanTyping::eventFilter(QObject* watched, QEvent* event) {
    if (!m_bEnabled || event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A key goes up from the focus to its parents: each is asked once more,
    // and each answer below is the same for the same key and text kept.
    if (widget->window() != m_pWindow || TakesText(widget)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
    if (m_LastKey.isValid() && m_LastKey.hasExpired(kForgetMs) && !m_Kept.isEmpty()) {
        m_Kept.clear();
        emit typing(m_Kept);
    }
    const int nKey = key->key();
    if (nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
        if (m_Kept.isEmpty()) return false;
        const QString scan = m_Kept;
        m_Kept.clear();
        emit typing(m_Kept);
        emit scanned(scan);
        return true;
    }
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    // Space acknowledges a tile and clicks a switch: it is a scan's only
    // within one.
    if (m_Kept.isEmpty() && text.at(0).isSpace()) return false;
    m_Kept += text;
    m_LastKey.start();
    emit typing(m_Kept);
    return true;
}

}  // namespace drovik::stationwindow
