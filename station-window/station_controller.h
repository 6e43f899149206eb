// station_controller.h - the station behind the window: the station file and
// its plan (the image checked, the positions resolved), one tile model per
// position, the run on its worker thread, and the numbers below the tiles.
// The window asks it to open a station, choose an image, start, stop and
// switch positions, and shows what it holds; its signals say what changed.
//
// The run's updates come to the window's thread through one queued call per
// wake and are applied strictly in order, even when a signal's receiver runs
// an event loop meanwhile (a later batch waits for the one being applied).
//
// Choosing an image while the station runs but flashes no module restarts the
// run on the new image: the positions only waited, and a wait ends at once.
// A position switched off is left out of the next Start; one switched on
// during a run joins the next Start. The positions switched off and the image
// chosen are remembered per station file across restarts (QSettings); a
// remembered image that the station no longer takes gives way to the file's.
//
// Locks, scans and the operator: a tile shows its position's lock (read from
// the records when a station is opened, and from the run's notices), with a
// sound on a lock where the station file wants one; a technician's release
// is written as drovik-cli position release writes it, and the run notices
// it as it notices that one. With unit ids, each tile shows the unit scanned
// for it, and a scan that bound no unit (refused by the pattern, two
// positions waiting, the module already flashed) on the tiles it concerns
// (the one selected or named, else the ones waiting for a scan), never as a
// success; a unit id bound to a tile acknowledges its standing end (the next
// module is seated). The operator's name goes into every record of the run.
//
// Each Start runs one station session (station/station_session.h): where the
// station keeps records, it opens (creates, migrates) the records file before
// any port is touched, and each unit is kept there before the window hears of
// it; where the station file names a line database, the session forwards the
// records there, and Forwarder says how that goes. Should the records fail
// mid-shift, the run takes no further module, its units in progress finish,
// and recordsFailed says why.
//
// Thread rules: the window's thread only. Failures: Open, ChooseImage and
// Start return false and one line that says what is wrong and what to do;
// nothing changed then.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station-window/station_records_view.h"
#include "station-window/station_worker.h"
#include "station-window/tile_model.h"
#include "station/station_notice.h"
#include "station/station_plan.h"

namespace drovik::stationwindow {

class StationController : public QObject {
    Q_OBJECT

public:
    explicit StationController(QObject* parent = nullptr);
    // Stops a run going on (as Stop does) and waits for it to end.
    ~StationController() override;

    // Opens a station file; refused while a run is going on.
    bool Open(const std::string& stationFile, std::string& error);
    // Checks this image for the station as its file's image would be (its pin
    // included); refused while a module is being flashed.
    bool ChooseImage(const std::string& image, std::string& error);
    // Whether an image may be chosen now; false and why not.
    bool MayChooseImage(std::string& error) const;
    bool Start(std::string& error);
    // Stops the run as Ctrl-C does (and starts none on a new image chosen
    // meanwhile); nothing happens without a run.
    void Stop();
    // Switches a position on or off; off during a run stops it at once (a
    // transfer without EOT, as Stop does) while the others go on.
    void SetPositionOn(int nTile, bool bOn);
    // The operator has dealt with the tile's standing end (tile_model.h): it
    // goes, and a position held after its failure takes its next module
    // once the line has been quiet.
    void Acknowledge(int nTile);

    // Locks, scans and the operator (see above).
    // A technician releases the tile's locked position, by name and with a
    // reason, as drovik-cli position release does (position_release.h); a
    // running station notices it within a second. The tile's failure is
    // dealt with then too.
    bool Release(int nTile, const std::string& by, const std::string& reason, std::string& error);
    // A scan typed into the window (a keyboard-wedge scanner): it goes to the
    // run's binding as a scanner's would; false and why without unit ids or
    // without a run.
    bool Scan(const std::string& text, std::string& error);
    // The station file asks for the operator's name at each Start
    // (ask_operator = true); the name given last, else the file's operator.
    bool AsksOperator() const { return m_bAskOperator; }
    const std::string& OperatorName() const { return m_Operator; }
    // The operator for the next Start, in every record of it; false and
    // why when it is no readable name.
    bool SetOperator(const std::string& name, std::string& error);

    bool HasStation() const { return m_Plan.has_value(); }
    const std::string& StationFile() const { return m_StationFile; }
    const std::string& StationName() const { return m_Plan->name; }
    const station::Image& Image() const { return *m_pImage; }
    const std::vector<TileModel>& Tiles() const { return m_Tiles; }
    // The station file's wishes for the window: a sound on a failure, and
    // the tiles per row (nullopt: as the screen suits).
    bool Sound() const { return m_bSound; }
    std::optional<int> Columns() const { return m_Columns; }
    const StationRecordsView& Records() const { return m_Records; }
    // A run is going on (until its end has been applied).
    bool Running() const { return m_Worker->Running(); }
    // Asked to stop; the run has not ended yet.
    bool Stopping() const { return m_bStopping; }
    // The labels of the positions whose module is being flashed.
    std::vector<std::string> Transferring() const;
    // The exit code of the last run that ended (station mode's rules).
    int LastExitCode() const { return m_nLastExitCode; }
    // The line forwarder's last state in this run or the last; nullopt while
    // none was heard (no line database, or no run yet).
    const std::optional<station::ForwarderStateNotice>& Forwarder() const { return m_Forwarder; }
    // How long the server may be unreachable before the operator is warned
    // (a minute; shorter in tests).
    void SetForwarderWarnAfter(std::chrono::steady_clock::duration limit) { m_ForwarderWarnAfter = limit; }

signals:
    // Another station, or another image: the tiles are new.
    void stationChanged();
    // The tiles, the numbers or the state of the run changed.
    void updated();
    // One update of a position was applied (in the run's order).
    void positionUpdated(int nTile);
    // A unit ended on this tile and is counted.
    void unitEnded(int nTile);
    // The tile's position was locked by the run (not one known from the records).
    void positionLocked(int nTile);
    // A scan concerned this tile (bound, selected, refused there): the
    // operator's eyes and the focus go to it.
    void scanConcerned(int nTile);
    // Something the operator must know.
    void noted(const QString& text);
    // A run ended because its records could not be written; text says why.
    void recordsFailed(const QString& text);
    // A run started or ended, or was asked to stop.
    void runStateChanged();
    // The line forwarder's state changed (Forwarder).
    void forwarderChanged();

private:
    void RequestStop();
    void RememberSwitches() const;
    std::optional<station::StationPlan> Plan(const std::optional<std::string>& image,
                                             std::string& error) const;
    void Apply(station::StationPlan plan);
    void TakeUpdates();
    void ApplyUpdate(const StationUpdate& update);
    void ApplyNotice(const station::StationNotice& notice);
    // A unit left begun by a station that died, recorded at this start.
    void InterruptedUnit(const station::InterruptedUnitNotice& notice);
    void ApplyScan(const station::ScanNotice& notice);
    void ApplyLock(const station::PositionLockNotice& notice);
    // The locks the records hold for the tiles, before any run.
    void ReadLocks();
    int TileOf(int nPosition) const { return m_RunTiles[static_cast<std::size_t>(nPosition)]; }

    std::string m_StationFile;
    bool m_bSound = true;
    std::optional<int> m_Columns;
    std::vector<std::string> m_RememberedOff;  // the labels switched off when the window last ran
    std::optional<station::StationPlan> m_Plan;  // its image moved to m_pImage
    std::shared_ptr<const station::Image> m_pImage;
    std::vector<TileModel> m_Tiles;
    std::vector<int> m_RunTiles;  // the tile of each place of the run going on
    StationRecordsView m_Records;
    std::string m_RecordsFailure;  // the run's word on its failed record
    std::unique_ptr<StationWorker> m_Worker;
    std::deque<StationUpdate> m_Backlog;
    bool m_bApplying = false;
    bool m_bStopping = false;
    // A plan to take once the run going on has ended, then start again.
    std::optional<station::StationPlan> m_RestartWith;
    int m_nLastExitCode = 0;
    std::optional<station::ForwarderStateNotice> m_Forwarder;
    bool m_bAskOperator = false;
    std::string m_Operator;
    int m_nSelectedTile = -1;  // the tile whose label was scanned last
    std::chrono::steady_clock::duration m_ForwarderWarnAfter = std::chrono::minutes(1);
};

}  // namespace drovik::stationwindow
