// position_tile.cpp - see position_tile.h.
#include "station-window/position_tile.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "station-window/elided_label.h"

namespace drovik::stationwindow {

namespace {

// The texts grow at most this much beyond their smallest.
constexpr double kMostScale = 1.6;

QFont Scaled(QFont font, double dScale, bool bBold) {
    font.setPointSizeF(font.pointSizeF() * dScale);
    font.setBold(bBold);
    return font;
}

}  // namespace

ToneColours ColoursOf(Tone tone) {
    switch (tone) {
        case Tone::Neutral:
            return {"#e3e3e3", "#1e1e1e"};
        case Tone::Busy:
            return {"#1f5fbf", "#ffffff"};
        case Tone::Done:
            return {"#2e7d32", "#ffffff"};
        case Tone::Failed:
            return {"#c62828", "#ffffff"};
        case Tone::Missing:
            return {"#f4a300", "#1e1e1e"};
        case Tone::Off:
            return {"#5f5f5f", "#ffffff"};
    }
    return {"#e3e3e3", "#1e1e1e"};
}

PositionTile::PositionTile(QWidget* parent)
    : QFrame(parent),
      m_pLabel(new ElidedLabel(this)),
      m_pPhase(new ElidedLabel(this)),
      m_pProgress(new QProgressBar(this)),
      m_pDetail(new ElidedLabel(this)),
      m_pLast(new ElidedLabel(this)),
      m_pSwitch(new QCheckBox(tr("On"), this)) {
    m_pLabel->setObjectName(QStringLiteral("label"));
    m_pPhase->setObjectName(QStringLiteral("phase"));
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pDetail->setObjectName(QStringLiteral("detail"));
    m_pLast->setObjectName(QStringLiteral("last"));
    m_pSwitch->setObjectName(QStringLiteral("switch"));

    m_BaseFont = font();
    m_pPhase->setAutoFillBackground(true);
    m_pPhase->setMargin(4);
    m_pProgress->setRange(0, 100);
    m_pProgress->setFormat(QStringLiteral("%p %"));
    m_pProgress->setTextVisible(true);
    m_pSwitch->setFocusPolicy(Qt::StrongFocus);
    // The tile itself takes the focus: Enter acknowledges its failure.
    setFocusPolicy(Qt::StrongFocus);
    m_pDetail->SetMaxLines(2);
    m_pLast->SetMaxLines(3);
    connect(m_pSwitch, &QCheckBox::clicked, this, &PositionTile::switchClicked);

    auto* top = new QHBoxLayout;
    top->addWidget(m_pLabel, 1);
    top->addWidget(m_pSwitch, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_pPhase);
    layout->addWidget(m_pProgress);
    layout->addWidget(m_pDetail);
    layout->addWidget(m_pLast);
    layout->addStretch(1);
    Scale(1);
}

void PositionTile::Scale(double dScale) {
    if (std::abs(dScale - m_dScale) < 0.05) return;
    m_dScale = dScale;
    // The label and the phase carry the state across the room; the lines
    // below them are read from close by and grow less.
    const double dLines = std::min(dScale, 1.25);
    m_pLabel->setFont(Scaled(m_BaseFont, 1.9 * dScale, true));
    m_pPhase->setFont(Scaled(m_BaseFont, 1.3 * dScale, true));
    m_pProgress->setFont(Scaled(m_BaseFont, dLines, false));
    m_pDetail->setFont(Scaled(m_BaseFont, dLines, false));
    m_pLast->setFont(Scaled(m_BaseFont, dLines, false));
    m_pSwitch->setFont(Scaled(m_BaseFont, dLines, false));
}

QSize PositionTile::minimumSizeHint() const {
    // Taken while the texts are at their smallest (before the first resize).
    if (!m_SmallestSize.isValid()) m_SmallestSize = QFrame::minimumSizeHint();
    return m_SmallestSize;
}

void PositionTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The texts' height grows with their size, the margins do not: at this
    // scale the tile's contents still fit its height.
    const QSize smallest = minimumSizeHint();
    const double dByHeight = static_cast<double>(height()) / std::max(smallest.height(), 1);
    const double dByWidth = static_cast<double>(width()) / std::max(smallest.width(), 1);
    Scale(std::clamp(std::min(dByHeight, dByWidth), 1.0, kMostScale));
}

void PositionTile::Show(const TileModel& tile, double dWireSeconds) {
    const station::PositionState& state = tile.copy.state;
    const QString label = QString::fromStdString(state.label);
    m_pLabel->SetFullText(label);
    QString device = QString::fromStdString(state.device.empty() ? std::string("no device") : state.device);
    if (!state.byPath.empty() && state.byPath != state.device)
        device += u'\n' + QString::fromStdString(state.byPath);
    m_pLabel->SetOwnToolTip(device);

    const PhaseView phase = PhaseOf(tile);
    m_Tone = phase.tone;
    m_pPhase->SetFullText(QString::fromStdString(phase.words));
    const ToneColours colours = ColoursOf(phase.tone);
    QPalette phasePalette = m_pPhase->palette();
    phasePalette.setColor(QPalette::Window, QColor(QString::fromLatin1(colours.background)));
    phasePalette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colours.text)));
    m_pPhase->setPalette(phasePalette);

    // The bar follows the unit in progress, and the last unit's end.
    const int nPercent = tile.inRun ? state.percent : 0;
    if (m_pProgress->value() != nPercent) m_pProgress->setValue(nPercent);

    const QString detail =
        QString::fromStdString(DetailLine(tile, dWireSeconds, std::chrono::steady_clock::now()));
    m_pDetail->SetFullText(detail);
    const QString last = QString::fromStdString(LastLine(tile));
    m_pLast->SetFullText(last);
    // The last result stays in its colour while the position waits for the
    // next module: a failure shows from a step away until then.
    QPalette lastPalette = palette();
    if (tile.last && ResultTone(tile.last->result) != Tone::Neutral)
        lastPalette.setColor(
            QPalette::WindowText,
            QColor(QString::fromLatin1(ColoursOf(ResultTone(tile.last->result)).background)));
    m_pLast->setPalette(lastPalette);

    m_bAwaitsAcknowledging = NeedsAcknowledging(tile);
    m_pSwitch->setChecked(tile.on);
    m_pSwitch->setAccessibleName(tr("Position %1 switched on").arg(label));
    setAccessibleName(tr("Position %1").arg(label));
    setAccessibleDescription(QString::fromStdString(phase.words) + QStringLiteral("; ") + detail +
                             QStringLiteral("; ") + last);
    update();
}

void PositionTile::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && m_bAwaitsAcknowledging) emit acknowledged();
}

void PositionTile::keyPressEvent(QKeyEvent* event) {
    const int nKey = event->key();
    if (m_bAwaitsAcknowledging && (nKey == Qt::Key_Return || nKey == Qt::Key_Enter || nKey == Qt::Key_Space)) {
        emit acknowledged();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PositionTile::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // A border of the state's colour around the whole tile, so the state
    // shows from across the room; the band's words say which.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ToneColours colours = ColoursOf(m_Tone);
    QColor border(QString::fromLatin1(colours.background));
    if (m_Tone == Tone::Neutral) border = palette().color(QPalette::Mid);
    // The tile with the focus has a thicker border (Enter acts on it).
    painter.setPen(QPen(border, hasFocus() ? 6 : 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
}

}  // namespace drovik::stationwindow
