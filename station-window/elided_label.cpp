// elided_label.cpp - see elided_label.h.
#include "station-window/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

namespace drovik::stationwindow {

// Plain text keeps markup in the text from being interpreted. Word wrap is off because Refit puts
// in the line breaks itself. The layout sets the width, while the height is held to sizeHint.
ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::SetFullText(const QString& text) {
    // The same text is fitted again only while nothing is shown.
    if (text == m_FullText && !this->text().isEmpty()) return;
    m_FullText = text;
    updateGeometry();
    Refit();
}

void ElidedLabel::SetMaxLines(int nLines) {
    m_nMaxLines = std::max(nLines, 1);
    updateGeometry();
    Refit();
}

void ElidedLabel::SetOwnToolTip(const QString& toolTip) {
    m_OwnToolTip = toolTip;
    Refit();
}

// Measured from the full text, not the shown one, so eliding does not shrink the width asked for.
// The height counts the lines allowed: with a height of 16, a line spacing of 18 and 3 lines it is
// 16 + 2 * 18 = 52, plus margins.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(m_FullText) + margins.left() + margins.right() + 2 * margin(),
            metrics.height() + (m_nMaxLines - 1) * metrics.lineSpacing() + margins.top() + margins.bottom() +
                2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("M\u2026")) + margins.left() + margins.right() +
                2 * margin(),
            sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font changes both the hints and where the text breaks, even at the same width.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        Refit();
    }
}

void ElidedLabel::Refit() {
    // Margins wider than the label would give a negative width, so it stops at 0.
    const int nWidth = std::max(contentsRect().width() - 2 * margin(), 0);
    const QFontMetrics metrics(font());
    QString shown;
    if (m_nMaxLines == 1) {
        shown = metrics.elidedText(m_FullText, Qt::ElideRight, nWidth);
        // elidedText returns a text that fits unchanged, so any difference means it was cut.
        m_bElided = shown != m_FullText;
    } else {
        // The lines as the text would wrap at this width; the last one kept
        // takes the rest of the text, elided.
        QTextLayout layout(m_FullText, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        m_bElided = false;
        for (int i = 0; i < m_nMaxLines; ++i) {
            QTextLine line = layout.createLine();
            // The text ran out before the lines did, so nothing is cut and m_bElided stays false.
            if (!line.isValid()) break;
            line.setLineWidth(nWidth);
            if (i + 1 == m_nMaxLines) {
                // Takes everything from this line's start, not just what wrapped onto it;
                // otherwise the leftover text would vanish without an ellipsis.
                const QString rest = m_FullText.mid(line.textStart());
                lines << metrics.elidedText(rest, Qt::ElideRight, nWidth);
                m_bElided = lines.back() != rest;
            } else {
                // A line ends in the space it wrapped at; it takes no room.
                QString text = m_FullText.mid(line.textStart(), line.textLength());
                while (text.endsWith(u' ')) text.chop(1);
                lines << text;
            }
        }
        layout.endLayout();
        shown = lines.join(u'\n');
    }
    // setText makes a QLabel update its geometry, so an unchanged text is not set again; this
    // keeps a resize from starting needless layout work.
    if (text() != shown) setText(shown);
    QString toolTip = m_OwnToolTip;
    // Built from m_OwnToolTip on each fit, so the full text leaves the tooltip once it fits again.
    if (m_bElided) toolTip = toolTip.isEmpty() ? m_FullText : toolTip + u'\n' + m_FullText;
    if (this->toolTip() != toolTip) setToolTip(toolTip);
}

}  // namespace drovik::stationwindow
