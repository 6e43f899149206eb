// station_worker.h - a station session (station/station_session.h) for a
// window: the session runs the station on a thread of its own; the worker
// hears it there and hands every event of it over (station_updates.h),
// ending with RunEnded once the run and the line forwarder have ended.
//
// A stop follows the rules of Ctrl-C (station_run.h): waits end at once, a
// transfer within 3 s and without EOT. A position can be switched off alone.
//
// Thread rules: every member on the window's thread, but the wake callback,
// which is called on the session's thread and must only post to the window
// (it must not block). Failures: Start returns false and why while a run is
// going on or when the session refuses (its records, its line database).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station-window/station_updates.h"
#include "station/station_session.h"
#include "station/stop_source.h"

namespace drovik::stationwindow {

class HandOver;

class StationWorker {
public:
    explicit StationWorker(std::function<void()> wake);
    // Stops a run going on as Stop does and waits for its end.
    ~StationWorker();
    StationWorker(const StationWorker&) = delete;
    StationWorker& operator=(const StationWorker&) = delete;

    // Opens a session of these settings and starts its run.
    bool Start(station::SessionSettings settings, std::string& error);
    // Stops the run as Ctrl-C does. Nothing happens without a run.
    void Stop();
    // Switches off the position at this place of the run's plan.
    void StopPosition(int nPosition);
    // The failure held at this place was dealt with.
    void Acknowledge(int nPosition);
    // A scan typed into the window (station_session.h); false without a run.
    bool Scan(const std::string& text);
    // A run was started and its end not yet taken by Finish.
    bool Running() const { return m_pSession != nullptr; }
    // Every update since the last call, oldest first.
    std::vector<StationUpdate> TakeUpdates() { return m_Updates.TakeAll(); }
    // Once RunEnded has been taken: waits for the session's thread (it has
    // nothing left to do) and lets the session go, so that Start may come
    // again.
    void Finish();

private:
    void Hand(StationUpdate update);

    std::function<void()> m_Wake;
    StationUpdates m_Updates;
    std::unique_ptr<station::StopSource> m_pStop;  // one per run: its first signal is final
    std::unique_ptr<HandOver> m_pObserver;
    std::unique_ptr<station::StationSession> m_pSession;
};

}  // namespace drovik::stationwindow
