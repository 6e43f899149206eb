// station_window.h - drovik-station's window, for the operators of a station:
// the station's name and image above, one tile per position in a grid that
// follows the window's size, and below them today's counts per position and
// for the station (and the shift's, when the station file names shifts) and
// the last units (which fold away when the counts need their room: 32
// positions on a small screen). Start (F5) and Stop (Esc) run the
// station as `drovik-cli flash --loop` does, in-process.
//
// Every question is asked before anything is stopped: Stop, closing the
// window, and switching a position off each ask first while a module is
// being flashed (its transfer would end without EOT). Without a transfer they
// act at once: a wait for a module ends at once.
//
// A locked position's tile asks a technician for a name and a reason and
// releases it (Enter or a click on it); a lock sounds as a failure does.
// With unit ids, a line typed anywhere in the window but an edit field
// (scan_typing.h) is a scan, and the focus goes to the tile it concerns.
// Where the station file asks for the operator, Start asks for the name
// first (typed, or a badge scanned into the field).
//
// The station file opened last is remembered (QSettings, "stationFile").
//
// Thread rules: the window's thread. Failures are shown in message boxes;
// the methods that can fail return false then.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <vector>

#include "station-window/station_controller.h"

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTimer;
class QTreeWidget;

namespace drovik::stationwindow {

class ElidedLabel;
class PositionTile;
class ScanTyping;
class TileGrid;

class StationWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit StationWindow(QWidget* parent = nullptr);
    ~StationWindow() override;

    // Opens a station file and remembers it; a message box says why not.
    bool OpenStation(const QString& path);
    // Opens the station file opened last, if there is one.
    bool OpenLastStation();
    // Checks an image and takes it for the station; a message box says why
    // not (a module being flashed, the pin, a file that is no image).
    bool ChooseImage(const QString& path);
    void StartStation();
    // Asks first while a module is being flashed.
    void StopStation();
    // Off asks first while the position's module is being flashed.
    void SwitchPosition(int nTile, bool bOn);
    // A technician releases the tile's locked position: the window asks for
    // a name and a reason (both required); a message box says why not.
    bool ReleasePosition(int nTile);
    // A scan typed into the window (or by a keyboard-wedge scanner).
    void TakeScan(const QString& text);
    ScanTyping* Typing() const { return m_pScanTyping; }

    StationController& Controller() { return m_Controller; }
    const std::vector<PositionTile*>& Tiles() const { return m_Tiles; }
    TileGrid* Grid() const { return m_pGrid; }
    QScrollArea* GridArea() const { return m_pGridArea; }
    QTableWidget* Counters() const { return m_pCounters; }
    QTreeWidget* Units() const { return m_pUnits; }
    ElidedLabel* ImageLine() const { return m_pImageLine; }
    ElidedLabel* Note() const { return m_pNote; }
    // The line forwarder's state, shown while the station file names a line
    // database: "Line database: 3 records waiting (unreachable)".
    ElidedLabel* ForwarderLabel() const { return m_pForwarderLabel; }
    QAction* StartAction() const { return m_pStartAction; }
    QAction* StopAction() const { return m_pStopAction; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenus();
    QWidget* BuildHeader();
    QWidget* BuildTotals();
    void OnStationChanged();
    void Refresh();
    void RefreshTiles();
    void RefreshCounters();
    // Today's rows, and the shift's when the station file names its shifts.
    void NameCounterRows(bool bShifts);
    void RefreshUnits();
    // The last units give their room to the counts when these need it.
    void FoldTotals();
    // Each column of the counts named by its label, elided to the column.
    void ElideColumnNames();
    void RefreshRunState();
    // "; 3 done, 1 failed, 0 locked, 0 adapter missing": the positions whose
    // tile waits for the operator.
    QString PositionCounts() const;
    void OpenAsked();
    void ChooseImageAsked();
    // A question with a Yes that does what is asked and a No that keeps things
    // as they are (the default, and Esc).
    bool Confirm(const QString& title, const QString& text, const QString& yes, const QString& no);
    void ShowError(const QString& title, const std::string& error);

    StationController m_Controller;
    ElidedLabel* m_pStationName;
    ElidedLabel* m_pImageLine;
    ElidedLabel* m_pRunState;
    QPushButton* m_pStartButton;
    QPushButton* m_pStopButton;
    QPushButton* m_pImageButton;
    QScrollArea* m_pGridArea;
    TileGrid* m_pGrid;
    std::vector<PositionTile*> m_Tiles;
    QTableWidget* m_pCounters;
    QTreeWidget* m_pUnits;
    ElidedLabel* m_pNote;
    ElidedLabel* m_pForwarderLabel;
    QAction* m_pOpenAction;
    QAction* m_pImageAction;
    QAction* m_pStartAction;
    QAction* m_pStopAction;
    ScanTyping* m_pScanTyping;
    QTimer* m_pClock;    // the tiles' clocks, while a module is being flashed
    QTimer* m_pRefresh;  // the next drawing of the run's updates
    QTimer* m_pPeriodChange;  // the counts again when a new day or shift begins
    QElapsedTimer m_LastRefresh;
    bool m_bCloseWhenEnded = false;
};

}  // namespace drovik::stationwindow
