// service_relay.h - drovik-cli flash run as a systemd service: the session's
// events pass through to the report unchanged, and the service manager is
// told (service_notify.h) READY=1 once every position has opened its port
// (none is still starting), a STATUS line on each unit that ended, and
// STOPPING=1 when a stop is asked or the run ends. The watchdog is healthy
// while the run's thread turns: each event and tick marks a turn, and a run
// that has not turned for the manager's whole limit gets no ping, so the
// manager restarts it. Once a stop is asked the watchdog stays healthy while
// the units end and the records drain (the unit's stop timeout bounds that).
//
// Without $NOTIFY_SOCKET every notification does nothing (a station started
// by hand).
//
// Thread rules: the observer calls on the session's thread; the health
// check on the notifier's watchdog thread (atomics only). Construct and
// destroy on the front end's thread. Failures: a notification that cannot be
// sent is dropped (the notifier keeps its error); the run goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "station/service_notify.h"
#include "station/station_session.h"

namespace drovik::cli {

class ServiceRelay : public station::SessionObserver {
public:
    ServiceRelay(station::SessionObserver& next, const station::StationSession& session,
                 station::StopSource& stop, station::ServiceManagerSettings manager);

    // How often the run must turn for the watchdog: its interval; zero
    // without a watchdog.
    std::chrono::microseconds TurnAtLeastEvery() const { return m_Notifier.WatchdogInterval(); }

    void PositionEvent(int nPosition, const station::UnitEvent& event) override;
    void UnitEnded(int nPosition, const station::UnitOutcome& outcome) override;
    void Notice(const station::StationNotice& notice) override;
    void Tick() override;
    void RunEnded(int nExitCode, const std::vector<station::UnitOutcome>& outcomes) override {
        m_Next.RunEnded(nExitCode, outcomes);
    }
    void Ended(int nExitCode) override;

private:
    void Turned();
    bool Healthy() const;

    station::SessionObserver& m_Next;
    const station::StationSession& m_Session;
    station::StopSource& m_Stop;
    const std::chrono::microseconds m_Limit;   // the manager's watchdog limit
    std::atomic<std::int64_t> m_nLastTurn{0};  // steady clock, in microseconds
    std::atomic<bool> m_bEnded{false};
    bool m_bReady = false;
    bool m_bStopping = false;
    int m_nUnits = 0;
    int m_nDone = 0;
    station::ServiceNotifier m_Notifier;  // last: its watchdog ends before the rest goes
};

}  // namespace drovik::cli
