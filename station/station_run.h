// station_run.h - a station at work: one position worker (engine and thread) per
// position, all at once, their events taken in order on one thread, each
// unit's outcome kept before anyone is told of it, the stop, the forced end
// and the exit code. A station session (station_session.h) runs it for every
// front end (drovik-cli flash, the station window), which only renders what
// it reports.
//
// Principles of operation:
// - Positions push events from their threads into one queue; Run takes them
//   on its own thread, lets each position's state follow them, and hands
//   them to the observer. A position's thread never waits for a front end.
//   Progress within a block comes quietly, a frame at a time: while a block
//   goes out, the run wakes at least every kProgressShownMs and shows it, so
//   a station of many positions does not wake for every frame of each.
// - A unit whose module answered is given to the unit sink (Begin) before
//   the observer hears of it: a station that dies meanwhile leaves its trace.
//   A trace the sink cannot keep fails nothing by itself; the unit's record
//   at its end does (below).
// - A unit that ends is first given to the unit sink (the records). Only
//   then does the observer hear of it, so a unit shown as ended is on disk.
//   When the sink refuses a unit, the station takes no new module: units in
//   progress finish and are kept in memory (each outcome from the failure on
//   marked notRecorded), and the run ends with
//   kExitRecords once they have.
// - In station mode (loop) a position that was only waiting for its next
//   module when the run stopped had no unit: nothing is kept or reported.
// - A stop (through the StopSource, from any thread) ends every wait at once; a
//   transfer gets kWorkerEndLimitMs in all, then its thread is ended by force
//   and its unit counts as incomplete; no EOT ever follows part of an image.
//   A hurried stop (StopSource::Hurry, a second interrupt) ends them by force
//   at once. Once the run has told the user that another interrupt quits, it
//   says so to the stop source (OfferQuit).
//
// - A position can be switched off alone (StopPosition, from any thread): it
//   ends as it would on a stop, under the same limit, and takes no further
//   module in this run, while the other positions go on. To take it back, a
//   front end leaves it out of this run and puts it in the next one.
//
// Thread rules: construct, Run and read the state on one thread (the run's);
// the stop source's Request and StopPosition from any thread. Failures: a port that cannot start its
// thread is a failed unit; the exit code says how the units ended
// (unit_outcome.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "station/image.h"
#include "station/port_argument.h"
#include "station/position_lock.h"
#include "station/position_state.h"
#include "station/station_notice.h"
#include "station/stop_source.h"
#include "station/unit_event.h"
#include "station/unit_history.h"
#include "station/unit_id_plan.h"
#include "station/unit_outcome.h"
#include "station/unit_record.h"

namespace drovik::station {

class PositionWorker;
class UnitScanner;

// What a front end hears from a running station, on the run's thread.
class StationObserver {
public:
    // An event of a position (a unit began, a step, progress, a trace line,
    // the port lost or back); the position's state has already followed it.
    // A module still in the fixture comes as a RemoveModuleNotice instead.
    virtual void PositionEvent(int nPosition, const UnitEvent& event) = 0;
    // A unit ended; when the run has a unit sink, the unit is kept there.
    virtual void UnitEnded(int nPosition, const UnitOutcome& outcome) = 0;
    // Something the user must know, as its kind (station_notice.h).
    virtual void Notice(const StationNotice& notice) = 0;
    // Called at every wake of the run: a chance to redraw clocks.
    virtual void Tick() = 0;

protected:
    ~StationObserver() = default;
};

// Where ended units are kept before they are shown: the records.
class UnitSink {
public:
    // A unit's module answered (unit: its label, device, number, times and
    // identity so far): a trace of it is kept, so that a station that dies
    // before the unit ends still records it. False and why when it is not.
    virtual bool Begin(const UnitOutcome& unit, std::string& error) = 0;
    // True once the unit is kept for good; false and why when it is not.
    virtual bool Keep(const UnitOutcome& outcome, std::string& error) = 0;
    // Whether a unit beginning now could be kept (its records still where
    // they are kept); false and why when not. Asked on a position's thread
    // after its module answered and before anything is sent to it, so a
    // module whose record could not be kept is not flashed.
    virtual bool MayBegin(std::string& error) {
        error.clear();
        return true;
    }

protected:
    ~UnitSink() = default;
};

struct StationSettings {
    const Image* image = nullptr;           // outlives the run
    std::vector<PortArgument> positions;    // in the station's order
    std::vector<std::string> byPaths;       // each position's by-path link ("" when none)
    DWORD dwWaitMs = INFINITE;              // each wait for the module
    bool bLoop = false;                     // station mode: module after module until stopped
    bool bKeepTraces = false;               // trace lines travel as events (--trace)
    UnitSink* sink = nullptr;               // nullptr: units are kept nowhere
    std::vector<int> unitsBefore;           // each position's last unit number in the records (0: none)
    // Station mode: a position takes no further module after a failed unit
    // until Acknowledge (position_worker.h).
    bool bHoldFailures = false;
    UnitIdPlan unitIds;                     // scanners and the unit id policy (unit_id_plan.h)
    // A module's history by its id, looked up when its scan binds (the
    // records and the line: unit_history.h), on a thread of its own while
    // the position waits; unset: this run's units only.
    std::function<IdHistory(const std::string& unitId)> history;
    // Locks: a position locks as locks says (position_lock.h), kept as
    // events in the records file (position_events.h) under stationName; a
    // release written there is noticed within a second. nullptr: positions
    // never lock.
    class PositionEventLog* events = nullptr;
    std::string stationName;
    LockRules locks;
    // The station's records that ended since a time bound (the records'
    // position, result, code and ended), read once at the start so that
    // today's units before the run count towards a lock; unset: none.
    std::function<std::vector<UnitRecord>(const std::string& since)> unitsSince;
};

class StationRun {
public:
    StationRun(StationSettings settings, StationObserver& observer);
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // Runs every position until each has ended (without loop: after one
    // unit; with loop: after a stop) and returns the exit code. A request of
    // stop stops the run (its signal number goes into the exit code).
    // dwTickMs: how often the observer's Tick comes without events
    // (INFINITE: never).
    int Run(StopSource& stop, DWORD dwTickMs);

    // Switches one position off (its place in settings.positions); the run
    // goes on with the others and ends once every position has ended. Any
    // thread, before or during Run; a place out of range is ignored.
    void StopPosition(int nPosition);

    // The failure held at this place was dealt with (bHoldFailures); any
    // thread; a place out of range is ignored.
    void Acknowledge(int nPosition);
    // Unit ids: the plan's scanners are opened when Run begins and held
    // until it returns; each scan is bound on the run's thread
    // (scan_binding.h) and told as a ScanNotice. Scan takes one from
    // elsewhere (a window's keyboard): nPosition -1 for the station's, else
    // that position's own. Any thread.
    void Scan(const std::string& text, int nPosition = -1);

    const std::vector<PositionState>& Positions() const { return m_Positions; }
    // The units that ended, in the positions' order, each position's units in
    // the order they ran.
    std::vector<UnitOutcome> Outcomes() const;
    bool RecordsFailed() const { return m_bRecordsFailed; }

private:
    void Take(int nPosition, const UnitEvent& event);
    void UnitEnded(int nPosition, const UnitOutcome& outcome);
    // A unit's module answered: its trace goes to the sink.
    void UnitBegan(const UnitOutcome& unit);
    void StartPositions();
    // Tells that a position could not be set up for want of a resource (why).
    void PositionNotSetUp(int nPosition, const std::string& why);
    void EndRestByForce();
    void EndByForce(std::size_t nPosition);
    // Ends positions switched off whose limit has run out; returns how long
    // the run may wait before the next of them is due (INFINITE: none).
    DWORD EndSwitchedOffInTime();
    // Whether some position is sending a block, whose progress comes quietly.
    bool AnyBlockGoingOut() const;
    int ExitCodeAtEnd(int nSignal) const;
    void StartScanners();
    void TakeScans();
    // What a scanner said: a scan, or the scanner lost or back.
    struct ScannerWord {
        int nPosition = -1;  // the scanner's position, -1 for the station's
        ScanEvent event = ScanEvent::Bound;  // Bound: a scan; ScannerLost, ScannerBack
        std::string text;
    };
    void Heard(ScannerWord word);
    // A unit id about to bind, with its history: false (notice says why)
    // when the module already holds this image and no rework allows it.
    bool Identify(ScanNotice& notice, UnitIdentity& identity, const IdHistory& history);
    // A scan bound to its position: its history is looked up off the run's
    // thread (a line that does not answer takes up to its limit), the
    // position waiting meanwhile; the answer is taken on the run's thread
    // (TakeLookups). A position's scans are looked up one after the other,
    // in order; of those that came during a lookup only the latest is.
    void LookUp(ScanNotice notice);
    void TakeLookups();
    struct Lookup {
        ScanNotice notice;
        long long nSeq = 0;  // the lookup's number, naming its thread
        IdHistory history;
    };
    // Position locks: the events of the records file taken (at the start and
    // every second), today's units before the run counted, a unit counted.
    void TakePositionEvents();
    void CountEarlierUnits();
    void SetLocked(std::size_t i, bool bLocked, const PositionLockNotice& notice);
    void CountFailure(std::size_t i, const UnitOutcome& outcome);

    StationSettings m_Settings;
    StationObserver& m_Observer;
    HANDLE m_hWake;
    EventQueue m_Events;
    std::vector<std::unique_ptr<PositionWorker>> m_Ports;
    std::vector<PositionState> m_Positions;
    std::vector<bool> m_Finished;
    std::vector<UnitOutcome> m_Outcomes;
    bool m_bRecordsFailed = false;
    int m_nPositionsNotSetUp = 0;  // positions the station lacked the resources for
    // Positions switched off: asked from any thread, then timed on the run's.
    std::vector<std::atomic<bool>> m_SwitchedOff;
    std::vector<std::optional<DWORD>> m_SwitchedOffAt;
    // Unit ids: the binding (run's thread), the scanners, and what they said
    // (from their threads, under the lock).
    std::optional<ScanBinding> m_Binding;
    std::vector<std::unique_ptr<UnitScanner>> m_Scanners;
    std::mutex m_ScanLock;
    std::vector<ScannerWord> m_Heard;
    // History lookups: their threads (joined at the end), each position's
    // latest lookup, and the answers (under the scan lock).
    std::vector<std::pair<long long, std::thread>> m_Lookups;  // by its lookup's number
    std::vector<bool> m_LookingUp;
    std::vector<std::optional<ScanNotice>> m_NextLookup;
    long long m_nLookups = 0;
    std::vector<Lookup> m_Answers;
    // Locks (run's thread), and the time of each label's last lock or
    // release as the records file says it.
    PositionLocks m_Locks;
    std::vector<bool> m_Locked;
    std::unordered_map<std::string, std::string> m_LastLockEvent;
    long long m_nEventSeq = 0;
    DWORD m_dwEventsLooked = 0;
};

}  // namespace drovik::station
