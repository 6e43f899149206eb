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

// The label and the phase grow at most this much beyond their smallest.
constexpr double kMostScale = 3.2;
// The phase's widest usual words: the phase grows no wider than the tile.
constexpr const char* kWidestPhase = "programming block 88";
// The result's lines and the line under the bar at most.
constexpr int kMostLastLines = 3;
constexpr int kMostDetailLines = 3;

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
        case Tone::Interrupted:
            return {"#6a1b9a", "#ffffff"};
        case Tone::Locked:
            // Unlike a failure's red and an interrupted unit's purple: a locked
            // position is no module's fault, and waits for a technician.
            return {"#212121", "#ffffff"};
    }
    return {"#e3e3e3", "#1e1e1e"};
}

PositionTile::PositionTile(QWidget* parent)
    : QFrame(parent),
      m_pLabel(new ElidedLabel(this)),
      m_pPhase(new ElidedLabel(this)),
      m_pProgress(new QProgressBar(this)),
      m_pScan(new ElidedLabel(this)),
      m_pDetail(new ElidedLabel(this)),
      m_pLast(new ElidedLabel(this)),
      m_pSwitch(new QCheckBox(tr("On"), this)) {
    m_pLabel->setObjectName(QStringLiteral("label"));
    m_pPhase->setObjectName(QStringLiteral("phase"));
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pScan->setObjectName(QStringLiteral("scan"));
    // Shown only where the station knows its modules by scanned ids.
    m_pScan->hide();
    m_pDetail->setObjectName(QStringLiteral("detail"));
    m_pLast->setObjectName(QStringLiteral("last"));
    m_pSwitch->setObjectName(QStringLiteral("switch"));

    m_BaseFont = font();
    m_pPhase->setAutoFillBackground(true);
    m_pPhase->setMargin(4);
    m_pProgress->setRange(0, 100);
    // The percent is read in the line under the bar, in one colour: on the
    // bar it would be half on its fill.
    m_pProgress->setTextVisible(false);
    m_pProgress->setMaximumHeight(QFontMetrics(m_BaseFont).height() / 2 + 4);
    m_pSwitch->setFocusPolicy(Qt::StrongFocus);
    // The tile itself takes the focus: Enter acknowledges its failure.
    setFocusPolicy(Qt::StrongFocus);
    // One line each at the smallest; a tile with room gives them more.
    m_pDetail->SetMaxLines(1);
    m_pLast->SetMaxLines(1);
    connect(m_pSwitch, &QCheckBox::clicked, this, &PositionTile::switchClicked);

    auto* top = new QHBoxLayout;
    top->addWidget(m_pLabel, 1);
    top->addWidget(m_pSwitch, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(3);
    layout->addLayout(top);
    layout->addWidget(m_pPhase);
    layout->addWidget(m_pProgress);
    layout->addWidget(m_pScan);
    layout->addWidget(m_pDetail);
    layout->addWidget(m_pLast);
    layout->addStretch(1);
    Scale(1, 1);
}

void PositionTile::Scale(double dScale, double dPhaseScale) {
    if (std::abs(dScale - m_dScale) < 0.05 && std::abs(dPhaseScale - m_dPhaseScale) < 0.05) return;
    m_dScale = dScale;
    m_dPhaseScale = dPhaseScale;
    // The label and the phase carry the state across the room; the lines
    // below them are read from close by and keep their size.
    m_pLabel->setFont(Scaled(m_BaseFont, 1.9 * dScale, true));
    m_pPhase->setFont(Scaled(m_BaseFont, 1.3 * dPhaseScale, true));
}

QSize PositionTile::minimumSizeHint() const {
    // Taken while the texts are at their smallest (before the first resize),
    // without the scan's own line: at the smallest the scan shares the line
    // under the bar.
    if (!m_SmallestSize.isValid()) m_SmallestSize = QFrame::minimumSizeHint() - QSize(0, ScanHeight());
    return m_SmallestSize;
}

void PositionTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Fit();
}

void PositionTile::Fit() {
    // The height beyond the smallest goes first to the result's reason and
    // the line under the bar (a line each, up to their most), then to the
    // label and the phase, which grow as far as the height and the width
    // let them, and what is left to the scan's own line.
    const QSize smallest = minimumSizeHint();
    int nSpare = height() - smallest.height();
    const int nLine = QFontMetrics(m_BaseFont).lineSpacing();
    int nLastLines = 1;
    int nDetailLines = 1;
    while (nSpare >= nLine && (nLastLines < kMostLastLines || nDetailLines < kMostDetailLines)) {
        if (nLastLines < kMostLastLines) {
            ++nLastLines;
        } else {
            ++nDetailLines;
        }
        nSpare -= nLine;
    }
    m_pLast->SetMaxLines(nLastLines);
    m_pDetail->SetMaxLines(nDetailLines);
    // The phase takes a second line when there is room for it; it grows
    // while its widest words fit across, the label (short) while "W88" fits
    // beside the switch; then both shrink, the larger first, until the
    // tile's contents fit its height.
    const QFont phaseFont = Scaled(m_BaseFont, 1.3, true);
    const QFont labelFont = Scaled(m_BaseFont, 1.9, true);
    const int nPhaseLines = nSpare >= 3 * QFontMetrics(phaseFont).lineSpacing() ? 2 : 1;
    m_pPhase->SetMaxLines(nPhaseLines);
    const QString widest = nPhaseLines == 2 ? QStringLiteral("programming") : QString::fromLatin1(kWidestPhase);
    const double dPhaseWidth = QFontMetrics(phaseFont).horizontalAdvance(widest) + 2 * m_pPhase->margin() + 4;
    const double dLabelWidth = QFontMetrics(labelFont).horizontalAdvance(QStringLiteral("W88")) + 4;
    const int nAcross = contentsRect().width() - layout()->contentsMargins().left() -
                        layout()->contentsMargins().right();
    double dPhaseScale = std::clamp(nAcross / std::max(dPhaseWidth, 1.0), 1.0, kMostScale);
    double dLabelScale =
        std::clamp((nAcross - m_pSwitch->sizeHint().width() - 8) / std::max(dLabelWidth, 1.0), 1.0, kMostScale);
    // The contents' height, from the children's own hints (the layouts'
    // caches do not know the new fonts yet), the scan sharing the line under
    // the bar.
    auto needed = [this] {
        const QMargins margins = layout()->contentsMargins();
        return margins.top() + margins.bottom() + 4 * layout()->spacing() +
               std::max(m_pLabel->sizeHint().height(), m_pSwitch->sizeHint().height()) +
               m_pPhase->sizeHint().height() +
               std::min(m_pProgress->sizeHint().height(), m_pProgress->maximumHeight()) +
               m_pDetail->sizeHint().height() + m_pLast->sizeHint().height();
    };
    for (;;) {
        Scale(dLabelScale, dPhaseScale);
        if (needed() <= height() || (dLabelScale <= 1.0 && dPhaseScale <= 1.0)) break;
        if (dLabelScale * 1.9 >= dPhaseScale * 1.3 && dLabelScale > 1.0) {
            dLabelScale = std::max(1.0, dLabelScale * 0.93);
        } else {
            dPhaseScale = std::max(1.0, dPhaseScale * 0.93);
        }
    }
    if (needed() > height() && nPhaseLines == 2) m_pPhase->SetMaxLines(1);
    // The scan has a line of its own only with the room left over: the
    // label, the phase and the result keep their size with unit ids.
    const bool bScanOwnLine = m_Shown && m_Shown->scan.shown && needed() + ScanLineHeight() <= height();
    if (bScanOwnLine != m_bScanOwnLine) {
        m_bScanOwnLine = bScanOwnLine;
        ShowSharedLine();
    }
}

void PositionTile::Show(const TileModel& tile, double dWireSeconds) {
    const station::PositionState& state = tile.copy.state;
    const auto now = std::chrono::steady_clock::now();
    const PhaseView phase = PhaseOf(tile);
    // The bar follows the unit in progress, and the last unit's end: the
    // share of the work (its programming pauses included), 100 only once
    // the unit is done.
    const int nPercent = tile.inRun ? state.PercentOfWork(now) : 0;
    const QString detail = QString::fromStdString(DetailLine(tile, dWireSeconds, now));
    const QString last = QString::fromStdString(LastLine(tile));
    // Nothing that shows changed: nothing is set, nothing is drawn again.
    Shown shown{QString::fromStdString(state.label),
                QString::fromStdString(phase.words),
                phase.tone,
                nPercent,
                detail,
                last,
                LastTone(tile),
                tile.on,
                NeedsAcknowledging(tile),
                ScanShown(tile),
                Locked(tile)};
    // The switch may have been clicked and the click not taken (a question
    // answered no): it shows the position as it is, changed or not.
    if (m_pSwitch->isChecked() != tile.on) m_pSwitch->setChecked(tile.on);
    if (m_Shown && *m_Shown == shown) return;
    // A palette costs a restyling: set only when its colour changes.
    const bool bPhaseColours = !m_Shown || m_Shown->tone != shown.tone;
    const bool bLastColours = !m_Shown || m_Shown->lastTone != shown.lastTone;
    m_Shown = shown;

    m_pLabel->SetFullText(shown.label);
    QString device = QString::fromStdString(state.device.empty() ? std::string("no device") : state.device);
    if (!state.byPath.empty() && state.byPath != state.device)
        device += u'\n' + QString::fromStdString(state.byPath);
    m_pLabel->SetOwnToolTip(device);

    m_Tone = phase.tone;
    m_pPhase->SetFullText(shown.phase);
    if (bPhaseColours) {
        const ToneColours colours = ColoursOf(phase.tone);
        QPalette phasePalette = m_pPhase->palette();
        phasePalette.setColor(QPalette::Window, QColor(QString::fromLatin1(colours.background)));
        phasePalette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colours.text)));
        m_pPhase->setPalette(phasePalette);
        update();  // the border
    }

    if (m_pProgress->value() != nPercent) m_pProgress->setValue(nPercent);
    m_pDetail->SetFullText(detail);
    m_pLast->SetFullText(last);
    // The last result stays in its colour while the position waits for the
    // next module: a failure shows from a step away until then.
    if (bLastColours) {
        QPalette lastPalette = palette();
        if (shown.lastTone != Tone::Neutral)
            lastPalette.setColor(QPalette::WindowText,
                                 QColor(QString::fromLatin1(ColoursOf(shown.lastTone).background)));
        m_pLast->setPalette(lastPalette);
    }

    ShowScan(shown.scan);
    m_bAwaitsAcknowledging = shown.awaitsAcknowledging;
    m_bLocked = shown.locked;
    m_pSwitch->setAccessibleName(tr("Position %1 switched on").arg(shown.label));
    setAccessibleName(tr("Position %1").arg(shown.label));
    setAccessibleDescription(
        shown.phase + QStringLiteral("; ") +
        (shown.scan.text.isEmpty() ? QString() : shown.scan.text + QStringLiteral("; ")) + detail +
        QStringLiteral("; ") + last);
}

void PositionTile::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // A locked position is the technician's first: the release deals with
    // its last failure too.
    if (m_bLocked) {
        emit releaseAsked();
    } else if (m_bAwaitsAcknowledging) {
        emit acknowledged();
    }
}

void PositionTile::keyPressEvent(QKeyEvent* event) {
    const int nKey = event->key();
    const bool bEnter = nKey == Qt::Key_Return || nKey == Qt::Key_Enter || nKey == Qt::Key_Space;
    if (m_bLocked && bEnter) {
        emit releaseAsked();
        return;
    }
    if (m_bAwaitsAcknowledging && bEnter) {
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

// ---- The scan line -------------------------------------------------------------

PositionTile::ScanView PositionTile::ScanShown(const TileModel& tile) {
    return {tile.unitIds, QString::fromStdString(ScanLine(tile)), tile.scanRefused && !tile.scanNote.empty(),
            WaitsForScan(tile)};
}

int PositionTile::ScanLineHeight() const { return m_pScan->sizeHint().height() + layout()->spacing(); }

int PositionTile::ScanHeight() const { return m_bScanOwnLine ? ScanLineHeight() : 0; }

void PositionTile::ShowSharedLine() {
    // Sharing the line, the scan takes the detail's place while the
    // position waits for its scan or a scan was refused there: the
    // operator's next step. The tile's description keeps both.
    const bool bUnitIds = m_Shown && m_Shown->scan.shown;
    const bool bScanFirst = bUnitIds && (m_Shown->scan.waits || m_Shown->scan.refused);
    const bool bScanShown = bUnitIds && (m_bScanOwnLine || bScanFirst);
    const bool bDetailShown = m_bScanOwnLine || !bScanFirst;
    if (m_pScan->isVisibleTo(this) != bScanShown) m_pScan->setVisible(bScanShown);
    if (m_pDetail->isVisibleTo(this) != bDetailShown) m_pDetail->setVisible(bDetailShown);
}

void PositionTile::ShowScan(const ScanView& scan) {
    // The scan's place is chosen when the station's unit ids are known and
    // at each resize: a tile's layout does not move from scan to scan.
    m_pScan->SetFullText(scan.text);
    if (m_bUnitIds != scan.shown) {
        m_bUnitIds = scan.shown;
        Fit();  // the scan's own line, if the tile has the room
    }
    ShowSharedLine();
    QPalette palette = this->palette();
    if (scan.refused)
        palette.setColor(QPalette::WindowText,
                         QColor(QString::fromLatin1(ColoursOf(Tone::Failed).background)));
    if (m_pScan->palette().color(QPalette::WindowText) != palette.color(QPalette::WindowText))
        m_pScan->setPalette(palette);
    QFont font = m_BaseFont;
    font.setBold(scan.refused);
    if (m_pScan->font() != font) m_pScan->setFont(font);
}

}  // namespace drovik::stationwindow
