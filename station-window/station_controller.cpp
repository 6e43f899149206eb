// station_controller.cpp - see station_controller.h.
#include "station-window/station_controller.h"

#include <QMetaObject>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>
#include <utility>

#include "station/position_release.h"
#include "station/record_time.h"
#include "station/station_file.h"
#include "station/text_format.h"
#include "station/visible_text.h"

namespace drovik::stationwindow {

namespace {

// How often the run copies every position without an event (its events
// bring copies of their own; the window draws the clocks itself).
constexpr DWORD kTickMs = 1000;

// The window's own memory of a station file, kept across restarts
// (QSettings): "stations/<the file's path, percent-encoded>/<what>".
QString SettingsKey(const std::string& stationFile, const char* what) {
    return QStringLiteral("stations/") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(stationFile))) + u'/' +
           QString::fromLatin1(what);
}
constexpr const char* kSwitchedOffKey = "switchedOff";  // the labels of the positions switched off
constexpr const char* kImageKey = "image";              // the image chosen in the window

PositionCopy FreshCopy(const station::StationPlan& plan, std::size_t i) {
    PositionCopy copy;
    copy.state.label = plan.positions[i].label;
    copy.state.device = plan.positions[i].device;
    if (i < plan.byPaths.size()) copy.state.byPath = plan.byPaths[i];
    return copy;
}

}  // namespace

StationController::StationController(QObject* parent)
    : QObject(parent), m_Worker(std::make_unique<StationWorker>([this] {
          QMetaObject::invokeMethod(
              this, [this] { TakeUpdates(); }, Qt::QueuedConnection);
      })) {}

StationController::~StationController() {
    // The worker's wake posts to this object: it goes before the object does.
    m_Worker.reset();
}

std::optional<station::StationPlan> StationController::Plan(const std::optional<std::string>& image,
                                                            std::string& error) const {
    station::StationChoices choices;
    choices.stationFile = m_StationFile;
    choices.image = image;
    return station::PlanStation(choices, error);
}

bool StationController::Open(const std::string& stationFile, std::string& error) {
    if (Running()) {
        error = "the station is running: stop it before opening another station file";
        return false;
    }
    station::StationChoices choices;
    choices.stationFile = stationFile;
    std::optional<station::StationPlan> plan = station::PlanStation(choices, error);
    if (!plan) return false;
    m_StationFile = stationFile;
    // The plan has read the file already: read again, it cannot fail but for
    // a file changed meanwhile, which leaves the defaults.
    std::string ignored;
    const std::optional<station::StationFile> file = station::LoadStationFile(stationFile, ignored);
    m_bSound = !file || file->sound;
    m_Columns = file ? file->columns : std::nullopt;
    m_bAskOperator = plan->bAskOperator;
    m_Operator = plan->operatorName;
    std::vector<std::string> labels;
    for (const station::PortArgument& position : plan->positions) labels.push_back(position.label);
    m_Records.Open(plan->name, std::move(labels), plan->records,
                   file ? file->shiftStarts : std::vector<int>{});
    m_Tiles.clear();  // another station's positions keep nothing of these
    // The image chosen in the window last time, if it is still one the
    // station takes (its pin included); else the file's.
    const QString chosen = QSettings().value(SettingsKey(stationFile, kImageKey)).toString();
    if (!chosen.isEmpty()) {
        std::string refused;
        std::optional<station::StationPlan> withChosen = Plan(chosen.toStdString(), refused);
        if (withChosen) {
            plan = std::move(withChosen);
        } else {
            QSettings().remove(SettingsKey(stationFile, kImageKey));
            emit noted(QString::fromStdString("The image chosen last time is not taken (" + refused +
                                              "); the station file's image is."));
        }
    }
    // The positions switched off last time stay off.
    const QStringList off = QSettings().value(SettingsKey(stationFile, kSwitchedOffKey)).toStringList();
    m_RememberedOff.clear();
    for (const QString& label : off) m_RememberedOff.push_back(label.toStdString());
    Apply(std::move(*plan));
    return true;
}

void StationController::RememberSwitches() const {
    QStringList off;
    for (const TileModel& tile : m_Tiles)
        if (!tile.on) off << QString::fromStdString(tile.copy.state.label);
    QSettings().setValue(SettingsKey(m_StationFile, kSwitchedOffKey), off);
}

void StationController::Apply(station::StationPlan plan) {
    m_pImage = std::make_shared<const station::Image>(std::move(plan.image));
    std::vector<TileModel> tiles;
    for (std::size_t i = 0; i < plan.positions.size(); ++i) {
        TileModel tile;
        tile.copy = FreshCopy(plan, i);
        // The same station read again: a position keeps its switch and its
        // last result.
        for (const TileModel& before : m_Tiles) {
            if (before.copy.state.label != tile.copy.state.label) continue;
            tile.on = before.on;
            tile.last = before.last;
        }
        if (m_Tiles.empty())
            tile.on = std::find(m_RememberedOff.begin(), m_RememberedOff.end(), tile.copy.state.label) ==
                      m_RememberedOff.end();
        // A window opened anew shows the position's last unit from the records.
        if (!tile.last) tile.last = m_Records.LastAt(tile.copy.state.label);
        tiles.push_back(std::move(tile));
    }
    m_Tiles = std::move(tiles);
    m_RunTiles.clear();
    m_Plan = std::move(plan);
    ReadLocks();
    emit stationChanged();
    emit updated();
}

bool StationController::MayChooseImage(std::string& error) const {
    if (!HasStation()) {
        error = "open a station file first";
        return false;
    }
    const std::vector<std::string> busy = Transferring();
    if (!busy.empty()) {
        error = "a module is being flashed on " + Joined(busy) + ": choose the image once it has ended";
        return false;
    }
    return true;
}

bool StationController::ChooseImage(const std::string& image, std::string& error) {
    if (!MayChooseImage(error)) return false;
    std::optional<station::StationPlan> plan = Plan(image, error);
    if (!plan) return false;
    QSettings().setValue(SettingsKey(m_StationFile, kImageKey), QString::fromStdString(plan->image.path));
    if (Running()) {
        m_RestartWith = std::move(*plan);
        RequestStop();
        return true;
    }
    Apply(std::move(*plan));
    return true;
}

bool StationController::Start(std::string& error) {
    if (!HasStation()) {
        error = "open a station file first";
        return false;
    }
    if (Running()) {
        error = "the station is running already";
        return false;
    }
    station::SessionSettings settings;
    settings.plan.name = m_Plan->name;
    settings.plan.records = m_Plan->records;
    settings.plan.lineDb = m_Plan->lineDb;
    settings.plan.image = *m_pImage;
    settings.plan.operatorName = m_Operator;
    settings.plan.unitIds = m_Plan->unitIds;
    settings.plan.unitIds.positionScanners.clear();
    m_RunTiles.clear();
    for (std::size_t i = 0; i < m_Tiles.size(); ++i) {
        if (!m_Tiles[i].on) continue;
        settings.plan.positions.push_back(m_Plan->positions[i]);
        settings.plan.byPaths.push_back(i < m_Plan->byPaths.size() ? m_Plan->byPaths[i] : std::string());
        // A position's own scanner goes with it.
        if (!m_Plan->unitIds.positionScanners.empty())
            settings.plan.unitIds.positionScanners.push_back(i < m_Plan->unitIds.positionScanners.size()
                                                                 ? m_Plan->unitIds.positionScanners[i]
                                                                 : std::nullopt);
        m_RunTiles.push_back(static_cast<int>(i));
    }
    if (m_bAskOperator && m_Operator.empty()) {
        error = "the station file asks for the operator's name: give it at Start";
        return false;
    }
    if (m_RunTiles.empty()) {
        error = "every position is switched off: switch one on, then start";
        return false;
    }
    settings.dwWaitMs = INFINITE;
    settings.bLoop = true;  // station mode: module after module until stopped
    settings.dwTickMs = kTickMs;
    settings.forwarderWarnAfter = m_ForwarderWarnAfter;
    // A failed module waits on its tile until the operator has dealt with it.
    settings.bHoldFailures = true;
    // The session opens the records file (and the line forwarder on it)
    // before any port is touched: a station that cannot keep its records
    // does not start.
    if (!m_Worker->Start(std::move(settings), error)) return false;
    m_RecordsFailure.clear();
    m_Forwarder.reset();
    emit forwarderChanged();
    for (std::size_t i = 0; i < m_Tiles.size(); ++i) {
        TileModel& tile = m_Tiles[i];
        tile.copy = FreshCopy(*m_Plan, i);
        tile.inRun = tile.on;
        tile.switchedOffInRun = false;
        tile.stationRunning = true;
        // Start is the operator's word that the station is ready.
        tile.standing.reset();
        // Each run's binding begins anew: no unit is scanned yet.
        tile.scannedId.clear();
        tile.scanNote.clear();
    }
    m_bStopping = false;
    m_nSelectedTile = -1;
    m_Records.SetRunning(true);
    emit runStateChanged();
    emit updated();
    return true;
}

void StationController::Stop() {
    // A stop asked for is the last word: no run starts again on a new image.
    m_RestartWith.reset();
    RequestStop();
}

void StationController::RequestStop() {
    if (!Running() || m_bStopping) return;
    m_bStopping = true;
    m_Worker->Stop();
    emit runStateChanged();
    emit updated();
}

void StationController::SetPositionOn(int nTile, bool bOn) {
    TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
    if (tile.on == bOn) return;
    tile.on = bOn;
    RememberSwitches();
    if (!bOn && Running() && tile.inRun && !tile.switchedOffInRun) {
        tile.switchedOffInRun = true;
        const auto place = std::find(m_RunTiles.begin(), m_RunTiles.end(), nTile);
        m_Worker->StopPosition(static_cast<int>(place - m_RunTiles.begin()));
    }
    emit updated();
}

void StationController::Acknowledge(int nTile) {
    TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
    if (!tile.standing) return;
    tile.standing.reset();
    if (Running() && tile.inRun && !tile.switchedOffInRun) {
        const auto place = std::find(m_RunTiles.begin(), m_RunTiles.end(), nTile);
        if (place != m_RunTiles.end()) m_Worker->Acknowledge(static_cast<int>(place - m_RunTiles.begin()));
    }
    emit positionUpdated(nTile);
    emit updated();
}

std::vector<std::string> StationController::Transferring() const {
    std::vector<std::string> labels;
    for (const TileModel& tile : m_Tiles)
        if (stationwindow::Transferring(tile)) labels.push_back(tile.copy.state.label);
    return labels;
}

void StationController::TakeUpdates() {
    for (StationUpdate& update : m_Worker->TakeUpdates()) m_Backlog.push_back(std::move(update));
    // A receiver that runs an event loop may let the next wake in: its
    // updates wait behind the ones being applied.
    if (m_bApplying) return;
    m_bApplying = true;
    while (!m_Backlog.empty()) {
        const StationUpdate update = std::move(m_Backlog.front());
        m_Backlog.pop_front();
        ApplyUpdate(update);
    }
    m_bApplying = false;
    emit updated();
}

void StationController::ApplyNotice(const station::StationNotice& notice) {
    std::visit(
        [this](const auto& n) {
            using Kind = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<Kind, station::InterruptNotice> ||
                          std::is_same_v<Kind, station::RemoveModuleNotice>) {
                // The core words its stop for a terminal ("interrupt again to
                // quit at once"); the window says its own when Stop is
                // pressed. The cue to remove a module shows on its tile.
            } else if constexpr (std::is_same_v<Kind, station::RecordFailedNotice>) {
                m_RecordsFailure = n.reason;
                emit noted(QString::fromStdString("The records could not be written: " + m_RecordsFailure +
                                                  ". The station takes no further module; units in progress "
                                                  "finish."));
            } else if constexpr (std::is_same_v<Kind, station::ForwarderStateNotice>) {
                m_Forwarder = n;
                emit forwarderChanged();
            } else if constexpr (std::is_same_v<Kind, station::ForwarderConflictNotice>) {
                emit noted(QString::fromStdString(
                    "Warning: " + std::to_string(n.nNew) + " record" +
                    (n.nNew == 1 ? " is a conflict" : "s are conflicts") + " with the line's database; the last: " +
                    n.lastConflict + ". A technician lists them with drovik-cli records --conflicts."));
            } else if constexpr (std::is_same_v<Kind, station::PositionEventConflictNotice>) {
                emit noted(QString::fromStdString(
                    "Warning: " + std::to_string(n.nNew) + " position event" +
                    (n.nNew == 1 ? " (a lock or a release) is a conflict" : "s (locks or releases) are conflicts") +
                    " with the line's database; the last: " + n.lastConflict +
                    ". A technician lists them with drovik-cli records --events --conflicts."));
            } else if constexpr (std::is_same_v<Kind, station::ForwarderUnreachableNotice>) {
                emit noted(QString::fromStdString(
                    "Warning: the line's database " + n.shownUrl + " " + station::WarningWords(n) +
                    "; flashing goes on, the records are kept here and sent when it is back."));
            } else if constexpr (std::is_same_v<Kind, station::ForwarderBackNotice>) {
                emit noted(QString::fromStdString("The line's database " + n.shownUrl +
                                                  " is back; the records waiting are being sent."));
            } else if constexpr (std::is_same_v<Kind, station::ForwarderRefusedNotice>) {
                emit noted(QString::fromStdString("Warning: " + n.reason));
            } else if constexpr (std::is_same_v<Kind, station::PositionNotSetUpNotice>) {
                emit noted(QString::fromStdString("Position " + n.label + " could not be set up: " + n.reason +
                                                  ". It takes no module; flash fewer positions at once."));
            } else if constexpr (std::is_same_v<Kind, station::NoForwardingNotice>) {
                emit noted(QStringLiteral("No records are kept, so nothing is sent to the line's database."));
            } else if constexpr (std::is_same_v<Kind, station::ScanNotice>) {
                ApplyScan(n);
            } else if constexpr (std::is_same_v<Kind, station::PositionLockNotice>) {
                ApplyLock(n);
            } else if constexpr (std::is_same_v<Kind, station::InterruptedUnitNotice>) {
                InterruptedUnit(n);
            } else {
                static_assert(station::kUnheard<Kind>);
            }
        },
        notice);
}

void StationController::InterruptedUnit(const station::InterruptedUnitNotice& notice) {
    emit noted(QString::fromStdString("The station died while a unit was being flashed: " +
                                      station::InterruptedWords(notice) + "."));
    // Now a record: its tile shows it as the position's last unit (one the
    // window read as left begun already, or one a kill left since).
    m_Records.Reread();
    for (std::size_t i = 0; i < m_Tiles.size(); ++i) {
        TileModel& tile = m_Tiles[i];
        if (tile.copy.state.label != notice.label) continue;
        if (std::optional<station::UnitOutcome> last = m_Records.LastAt(notice.label))
            if (last->unit == notice.unit) tile.last = std::move(last);
        emit positionUpdated(static_cast<int>(i));
    }
}

void StationController::ApplyUpdate(const StationUpdate& update) {
    switch (update.kind) {
        case UpdateKind::PositionEvent: {
            const int nTile = TileOf(update.nPosition);
            TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
            tile.copy = update.position;
            if (update.eventKind == station::UnitEventKind::Began) {
                // The position takes its next module: the last one is out.
                if (!NeedsAcknowledging(tile)) tile.standing.reset();
                tile.scanNote.clear();
            }
            emit positionUpdated(nTile);
            break;
        }
        case UpdateKind::UnitEnded: {
            const int nTile = TileOf(update.nPosition);
            TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
            tile.copy = update.position;
            tile.last = update.outcome;
            // The id went with its unit: the next module is scanned anew.
            tile.scannedId.clear();
            tile.scanNote.clear();
            // A unit the operator cut short by switching its position off was
            // asked about then; any other end stands on the tile.
            if (update.outcome.result != station::UnitResult::Stopped && !tile.switchedOffInRun)
                tile.standing = update.outcome;
            m_Records.Add(update.outcome);
            emit positionUpdated(nTile);
            emit unitEnded(nTile);
            break;
        }
        case UpdateKind::Notice:
            ApplyNotice(update.notice);
            break;
        case UpdateKind::Tick:
            for (std::size_t i = 0; i < update.positions.size(); ++i)
                m_Tiles[static_cast<std::size_t>(TileOf(static_cast<int>(i)))].copy = update.positions[i];
            break;
        case UpdateKind::RunEnded: {
            m_Worker->Finish();
            m_nLastExitCode = update.nExitCode;
            m_bStopping = false;
            for (TileModel& tile : m_Tiles) tile.stationRunning = false;
            m_Records.SetRunning(false);
            emit runStateChanged();
            if (update.nExitCode == station::kExitRecords) {
                emit recordsFailed(QString::fromStdString(
                    "The records could not be written" +
                    (m_RecordsFailure.empty() ? std::string() : ": " + m_RecordsFailure) +
                    ". The station took no further module after that; the units in progress finished. Make the "
                    "records file writable (or free some disk space), then start again."));
                // A new image chosen meanwhile is taken, but nothing starts
                // on records that fail.
                if (m_RestartWith) Apply(std::move(*m_RestartWith));
                m_RestartWith.reset();
                break;
            }
            if (!m_RestartWith) break;
            station::StationPlan plan = std::move(*m_RestartWith);
            m_RestartWith.reset();
            Apply(std::move(plan));
            std::string error;
            if (!Start(error)) emit noted(QString::fromStdString(error));
            break;
        }
    }
}

// ---- Locks, scans and the operator ----------------------------------------------

void StationController::ReadLocks() {
    for (TileModel& tile : m_Tiles) tile.unitIds = m_Plan->unitIds.rules.policy != station::UnitIdPolicy::Off;
    if (!m_Plan->records) return;
    // A file not there yet, or one of a version before locks, holds none.
    std::string error;
    const std::map<std::string, station::PositionEvent> locked =
        station::LockedPositions(*m_Plan->records, m_Plan->name, error);
    for (TileModel& tile : m_Tiles) {
        const auto found = locked.find(tile.copy.state.label);
        tile.lockedBecause = found != locked.end() ? found->second.rule : std::string();
        tile.lockedSince =
            found != locked.end() ? station::RecordTimeOfDay(found->second.time) : std::string();
    }
}

void StationController::ApplyLock(const station::PositionLockNotice& notice) {
    const int nTile = TileOf(notice.nPosition);
    TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
    const bool bNew = notice.bLocked && !Locked(tile);
    if (notice.bLocked) {
        tile.lockedBecause = notice.rule;
        // A lock the records held keeps its own time.
        if (bNew || tile.lockedSince.empty())
            tile.lockedSince = station::LocalTimeOfDay(notice.time, station::TimeOfDay::HoursMinutes);
    } else {
        tile.lockedBecause.clear();
        tile.lockedSince.clear();
    }
    emit noted(QString::fromStdString(
        notice.bLocked
            ? tile.copy.state.label + " locked after " + notice.rule +
                  ": the cable, the adapter or the fixture needs a technician, who releases it on its "
                  "tile"
            : station::LockWords(notice)));
    emit positionUpdated(nTile);
    if (bNew) emit positionLocked(nTile);
}

bool StationController::Release(int nTile, const std::string& by, const std::string& reason,
                                std::string& error) {
    TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
    if (!Locked(tile)) {
        error = tile.copy.state.label + " is not locked";
        return false;
    }
    if (!m_Plan->records) {
        error = "the station keeps no records, so it holds no lock to release";
        return false;
    }
    station::PositionRelease release;
    release.recordsPath = *m_Plan->records;
    release.station = m_Plan->name;
    release.label = tile.copy.state.label;
    release.by = by;
    release.reason = reason;
    if (!station::ReleasePosition(release, error)) return false;
    // The run hears of it from the records, as of the command's; a station
    // not running shows it at once.
    if (!Running() || !tile.inRun || tile.switchedOffInRun) {
        tile.lockedBecause.clear();
        tile.lockedSince.clear();
        emit noted(QString::fromStdString(tile.copy.state.label + " released by " + by + " (" + reason +
                                          "): it takes modules again"));
    } else {
        emit noted(QString::fromStdString(tile.copy.state.label + " released by " + by +
                                          "; the station takes it back within a second"));
    }
    Acknowledge(nTile);
    emit positionUpdated(nTile);
    emit updated();
    return true;
}

bool StationController::Scan(const std::string& text, std::string& error) {
    if (!HasStation() || m_Plan->unitIds.rules.policy == station::UnitIdPolicy::Off) {
        error = "this station takes no unit ids (unit_id in the station file)";
        return false;
    }
    if (!Running() || m_bStopping) {
        error = "the scan '" + station::Escaped(text) +
                "' was not taken: scans go to the positions while the "
                "station runs; press Start (F5), then scan again";
        return false;
    }
    return m_Worker->Scan(text);
}

bool StationController::SetOperator(const std::string& name, std::string& error) {
    if (const std::string problem = station::StationNameProblem(name); !problem.empty()) {
        error = "the operator's name '" + station::Escaped(name) + "' " + problem;
        return false;
    }
    m_Operator = name;
    return true;
}

void StationController::ApplyScan(const station::ScanNotice& notice) {
    using station::ScanEvent;
    emit noted(QString::fromStdString(station::ScanWords(notice)));
    // The tiles a scan concerns: the one it names, else the one selected,
    // else every tile that waits for a scan.
    std::vector<int> concerned;
    if (notice.nPosition >= 0 && static_cast<std::size_t>(notice.nPosition) < m_RunTiles.size())
        concerned.push_back(TileOf(notice.nPosition));
    else if (m_nSelectedTile >= 0)
        concerned.push_back(m_nSelectedTile);
    else
        for (std::size_t i = 0; i < m_Tiles.size(); ++i)
            if (WaitsForScan(m_Tiles[i])) concerned.push_back(static_cast<int>(i));
    auto clearNotes = [this] {
        for (std::size_t i = 0; i < m_Tiles.size(); ++i) {
            if (m_Tiles[i].scanNote.empty()) continue;
            m_Tiles[i].scanNote.clear();
            emit positionUpdated(static_cast<int>(i));
        }
    };
    auto note = [&](std::string text, bool bRefused) {
        for (const int nTile : concerned) {
            TileModel& tile = m_Tiles[static_cast<std::size_t>(nTile)];
            tile.scanNote = text;
            tile.scanRefused = bRefused;
            emit positionUpdated(nTile);
        }
        if (concerned.size() == 1) emit scanConcerned(concerned.front());
    };
    switch (notice.event) {
        case ScanEvent::Bound: {
            clearNotes();
            m_nSelectedTile = -1;
            TileModel& tile = m_Tiles[static_cast<std::size_t>(concerned.front())];
            tile.scannedId = notice.unitId + (notice.bRework ? " (rework)" : "");
            note("", false);
            // The next module is seated: the last one's end was dealt with.
            if (tile.standing) Acknowledge(concerned.front());
            break;
        }
        case ScanEvent::Selected:
            clearNotes();
            m_nSelectedTile = concerned.front();
            note("selected: scan its module", false);
            break;
        case ScanEvent::ScanAwaited:
            note("scan the module's serial number: the module waits for it", true);
            break;
        case ScanEvent::Refused:
            // The binding keeps its selection past a refused scan.
            note("scan '" + notice.scan + "' refused: " + notice.reason, true);
            break;
        case ScanEvent::SeveralWait:
            m_nSelectedTile = -1;
            note("scanned " + notice.unitId + ", but " + std::to_string(notice.nWaiting) +
                     " positions wait: scan this position's label first",
                 true);
            break;
        case ScanEvent::Busy:
        case ScanEvent::AlreadyFlashed:
            m_nSelectedTile = -1;
            note(station::ScanWords(notice), true);
            break;
        case ScanEvent::NoneWaits:
        case ScanEvent::ScannerLost:
        case ScanEvent::ScannerBack:
            break;  // the status line says it: no tile waits, or it is the scanner's
    }
}

}  // namespace drovik::stationwindow
