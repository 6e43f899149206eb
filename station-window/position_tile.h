// position_tile.h - one position's tile, read from a step away: the label,
// large; the phase in words on a band of the state's colour (the words are
// always there, the colour only goes with them); the unit's progress bar with
// its percent; resends and clocks while a module is flashed, what to do
// next otherwise; the last result, with the reason in words
// when it failed; and the position's on/off switch.
//
// A tile gives its room to what is read from afar: the result's reason and
// the line under the bar take more lines (up to three and two), then the
// label and the phase grow (up to a limit; the phase no wider than its
// widest words). Every line that may not fit ends in an ellipsis and
// carries the whole text in its tooltip. The tile's accessible name is "Position <label>";
// its description holds what the tile shows.
//
// A failed unit's end waits for the operator: a click on the tile, or Enter
// or Space while it has the focus, acknowledges it (acknowledged). On a
// locked tile the same asks for a technician's release (releaseAsked).
// With unit ids, a line under the bar says the unit scanned for the
// position, or why the last scan here bound none. It has a line of its own
// when the tile has the room; otherwise it shares the detail's line, which
// it takes while the position waits for its scan or a scan was refused
// there, so that a tile with unit ids is no taller at its smallest than one
// without and its label, phase and result are as large.
//
// Show sets and draws only when what the tile shows has changed: a station
// whose positions wait costs no drawing.
//
// Thread rules: the window's thread. Nothing fails.
#pragma once

#include <QFrame>

#include <optional>

#include "station-window/tile_model.h"

class QCheckBox;
class QProgressBar;

namespace drovik::stationwindow {

class ElidedLabel;

class PositionTile : public QFrame {
    Q_OBJECT

public:
    explicit PositionTile(QWidget* parent = nullptr);

    // Shows the model; dWireSeconds: the image's least time on the wire.
    void Show(const TileModel& tile, double dWireSeconds);
    Tone ShownTone() const { return m_Tone; }

    ElidedLabel* Label() const { return m_pLabel; }
    ElidedLabel* Phase() const { return m_pPhase; }
    QProgressBar* Progress() const { return m_pProgress; }
    ElidedLabel* Detail() const { return m_pDetail; }
    // With unit ids: the unit scanned for the position, or what became of
    // the last scan here (a refusal in the failure's colour).
    ElidedLabel* Scan() const { return m_pScan; }
    ElidedLabel* Last() const { return m_pLast; }
    QCheckBox* Switch() const { return m_pSwitch; }
    // The tile's smallest size, with its texts at their smallest.
    QSize minimumSizeHint() const override;

signals:
    // The operator clicked the switch (the tile shows the model, not the
    // click: the window decides).
    void switchClicked(bool bOn);
    // The operator dealt with the standing failure (a click, Enter, Space).
    void acknowledged();
    // A locked tile was clicked, or Enter or Space pressed on it: a
    // technician releases the position.
    void releaseAsked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shares the tile's height out among its lines and texts.
    void Fit();
    // Sets the label's and the phase's size for these scales of their smallest.
    void Scale(double dScale, double dPhaseScale);
    struct ScanView {
        bool shown;
        QString text;
        bool refused;
        bool waits;  // the position waits for its module's scan
        bool operator==(const ScanView&) const = default;
    };
    static ScanView ScanShown(const TileModel& tile);
    void ShowScan(const ScanView& scan);
    // Which of the scan and the line under the bar show, for the scan's place.
    void ShowSharedLine();
    // The height the scan's own line takes (0 while it shares a line).
    int ScanHeight() const;
    // The height a line of its own for the scan would take.
    int ScanLineHeight() const;

    ElidedLabel* m_pLabel;
    ElidedLabel* m_pPhase;
    QProgressBar* m_pProgress;
    ElidedLabel* m_pScan;
    ElidedLabel* m_pDetail;
    ElidedLabel* m_pLast;
    QCheckBox* m_pSwitch;
    // The station knows its modules by scanned ids: the tile has a scan line.
    bool m_bUnitIds = false;
    // The scan has a line of its own (else it shares the detail's).
    bool m_bScanOwnLine = false;
    // What the tile shows now: Show draws again only what differs.
    struct Shown {
        QString label;
        QString phase;
        Tone tone;
        int nPercent;
        QString detail;
        QString last;
        Tone lastTone;
        bool on;
        bool awaitsAcknowledging;
        ScanView scan;
        bool locked;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> m_Shown;
    Tone m_Tone = Tone::Neutral;
    bool m_bAwaitsAcknowledging = false;
    bool m_bLocked = false;
    QFont m_BaseFont;
    double m_dScale = 0;
    double m_dPhaseScale = 0;
    mutable QSize m_SmallestSize;
};

// The band's colours of a tone: background and text.
struct ToneColours {
    const char* background;
    const char* text;
};
ToneColours ColoursOf(Tone tone);

}  // namespace drovik::stationwindow
