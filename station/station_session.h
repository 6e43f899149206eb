// station_session.h - a running station, whole: its plan, the records store
// and the unit sink on it, the line forwarder (when the plan names a line
// database) and the watch on it, the run on a thread of its own, the stop
// and the end. A front end gives it an observer and renders what it hears;
// it wires nothing itself, so every front end keeps and forwards its records
// alike.
//
// Principles of operation:
// - Open settles everything that can be refused before any port is touched:
//   room in the limit of open files for every position's descriptors
//   (open_files_limit.h), the records file is opened (created, migrated),
//   the units an earlier run of this station left begun when it died
//   recorded as interrupted (told as notices when the run starts), the line database's
//   connection string checked and the forwarder started on the records.
//   Nothing has been opened when it refuses.
// - Start runs the station on the session's thread; the observer hears every
//   event there, in order (station_run.h), and the forwarder's state as
//   notices (forwarder_watch.h), at least every second while there is one.
// - Telemetry: with a line database or a metrics address, the station's
//   health row and its metrics see every event of the run first
//   (station_telemetry.h); an address that cannot be listened on is refused
//   in Open.
// - The end: once the run has returned (every position ended, its port
//   released), the observer hears RunEnded with the units, before anything
//   waits on the line: what a person needs (the table, the summary) is
//   written then. The forwarder then drains for up to forwarderDrain while
//   the server answers, is looked at a last time, and the observer hears
//   Ended, its last call. Wait then returns the exit code.
//
// Thread rules: Open, Start, Wait and the destructor on one thread (the
// front end's); StopPosition, Acknowledge and the stop source's Request from any thread;
// the observer is called on the session's thread only. Outcomes and ForwarderAtEnd
// once Wait has returned. Failures: Open returns nullptr and one line that
// says what is wrong and what to do; the run's failures are in its exit code
// (unit_outcome.h) and in what the observer hears.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station/forwarder_watch.h"
#include "station/line_forwarder.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "station/station_plan.h"
#include "station/station_run.h"
#include "station/station_telemetry.h"
#include "station/stop_source.h"
#include "station/unit_records.h"

namespace drovik::station {

// The observer of a whole session: a run's, and its end.
class SessionObserver : public StationObserver {
public:
    // The run has ended (every position, its port released) and the
    // forwarder has not yet drained: the units, in the positions' order.
    virtual void RunEnded(int nExitCode, const std::vector<UnitOutcome>& outcomes) {
        static_cast<void>(nExitCode);
        static_cast<void>(outcomes);
    }
    // The run and the forwarder have ended: nothing more comes.
    virtual void Ended(int nExitCode) { static_cast<void>(nExitCode); }

protected:
    ~SessionObserver() = default;
};

struct SessionSettings {
    StationPlan plan;          // its positions are the ones this session flashes
    DWORD dwWaitMs = INFINITE;  // each wait for the module
    bool bLoop = false;        // station mode: module after module until stopped
    bool bKeepTraces = false;  // trace lines travel as events (for logs)
    bool bPortLogs = false;    // the front end keeps a log file open for each position
    // How often the observer's Tick comes without events (INFINITE: never;
    // with a forwarder at least every second).
    DWORD dwTickMs = INFINITE;
    // The forwarder: the warning comes when the server has been unreachable
    // this long; at the end it drains for up to forwarderDrain.
    std::chrono::steady_clock::duration forwarderWarnAfter = std::chrono::minutes(1);
    std::chrono::milliseconds forwarderDrain{5000};
    // Telemetry (station_telemetry.h): the health row is written again this
    // often without a change; at the end it gets healthEndLimit.
    std::chrono::milliseconds healthRefresh{2000};
    std::chrono::milliseconds healthEndLimit{1000};
    // Station mode: after a failed unit a position waits for Acknowledge.
    bool bHoldFailures = false;
};

class StationSession {
public:
    static std::unique_ptr<StationSession> Open(SessionSettings settings, std::string& error);
    // A run going on is stopped (its stop source asked, as an interrupt
    // would) and waited for.
    ~StationSession();
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    // The positions' state, in the plan's order (read it on the observer's
    // thread while the run goes on).
    const std::vector<PositionState>& Positions() const { return m_pRun->Positions(); }
    const StationPlan& Plan() const { return m_Settings.plan; }
    bool KeepsRecords() const { return m_pStore != nullptr; }
    bool Forwards() const { return m_pForwarder != nullptr; }

    // Runs the station on the session's thread, once. observer and stop
    // outlive the run.
    void Start(SessionObserver& observer, StopSource& stop);
    // Switches off the position at this place of the plan (station_run.h).
    void StopPosition(int nPosition);
    // The failure held at this place was dealt with (bHoldFailures); any thread.
    void Acknowledge(int nPosition);
    // A scan typed or read outside the plan's scanners (station_run.h).
    void Scan(const std::string& text, int nPosition = -1) { m_pRun->Scan(text, nPosition); }
    // Waits for the end; the exit code (station_run.h).
    int Wait();

    std::vector<UnitOutcome> Outcomes() const { return m_pRun->Outcomes(); }
    // This run's id, carried by each of its records (a UUID).
    const std::string& RunId() const { return m_RunId; }
    // The forwarder's state at the end (nothing waiting without one).
    const ForwarderState& ForwarderAtEnd() const { return m_ForwarderAtEnd; }

private:
    // Passes the run's events to the front end's observer, once it is given.
    class Relay : public StationObserver {
    public:
        void PositionEvent(int nPosition, const UnitEvent& event) override { m_pTo->PositionEvent(nPosition, event); }
        void UnitEnded(int nPosition, const UnitOutcome& outcome) override { m_pTo->UnitEnded(nPosition, outcome); }
        void Notice(const StationNotice& notice) override {
            // A lock, or a release the run has noticed (a release command's
            // too), goes to the line now, not at the forwarder's next look.
            if (m_pForwarder != nullptr && std::holds_alternative<PositionLockNotice>(notice))
                m_pForwarder->NotifyPositionEvent();
            m_pTo->Notice(notice);
        }
        void Tick() override { m_pTo->Tick(); }
        SessionObserver* m_pTo = nullptr;
        LineForwarder* m_pForwarder = nullptr;
    };

    explicit StationSession(SessionSettings settings);
    void Work();

    SessionSettings m_Settings;
    std::unique_ptr<RecordsStore> m_pStore;
    std::unique_ptr<PositionEventLog> m_pEvents;  // the positions' locks, in the records file
    std::optional<UnitRecords> m_Sink;
    std::unique_ptr<LineForwarder> m_pForwarder;
    Relay m_Relay;
    std::optional<ForwarderWatch> m_Watch;
    std::unique_ptr<StationTelemetry> m_pTelemetry;
    std::unique_ptr<StationRun> m_pRun;
    StopSource* m_pStop = nullptr;
    std::thread m_Thread;
    int m_nExitCode = 0;
    ForwarderState m_ForwarderAtEnd;
    std::string m_RunId;
    std::vector<InterruptedUnitNotice> m_Interrupted;  // recorded at Open, told at Start
};

}  // namespace drovik::station
