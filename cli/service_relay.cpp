// service_relay.cpp - see service_relay.h.
#include "cli/service_relay.h"

namespace drovik::cli {

using namespace station;

namespace {

// The steady clock keeps a change of the wall clock from making a turn look older or newer than it
// is.
std::int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Member order matters: the limit is copied before manager is moved from, and the first turn is
// stamped before the notifier can call Healthy.
ServiceRelay::ServiceRelay(SessionObserver& next, const StationSession& session, StopSource& stop,
                           ServiceManagerSettings manager)
    : m_Next(next),
      m_Session(session),
      m_Stop(stop),
      m_Limit(manager.watchdog),
      m_nLastTurn(NowMicroseconds()),
      m_Notifier(std::move(manager), [this] { return Healthy(); }) {}

bool ServiceRelay::Healthy() const {
    // The comparison is strict: with a limit of 30 s, a last turn 29 s ago is healthy and one 30 s
    // ago is not.
    return m_bEnded.load() || m_Stop.Signal() != 0 ||
           NowMicroseconds() - m_nLastTurn.load() < m_Limit.count();
}

void ServiceRelay::Turned() {
    m_nLastTurn = NowMicroseconds();
    const StationPlan& plan = m_Session.Plan();
    if (!m_bReady) {
        bool bOpen = true;
        // Any phase but Starting counts as open; with no positions the first turn reports ready.
        for (const PositionState& position : m_Session.Positions())
            bOpen = bOpen && position.phase != Phase::Starting;
        if (bOpen) {
            m_bReady = true;
            m_Notifier.Ready(plan.name + ": flashing on " + std::to_string(m_Session.Positions().size()) +
                             " position" + (m_Session.Positions().size() == 1 ? "" : "s"));
        }
    }
    // A stop is noticed only on a turn; m_bStopping, shared with Ended, keeps STOPPING to one
    // message.
    if (!m_bStopping && m_Stop.Signal() != 0) {
        m_bStopping = true;
        m_Notifier.Stopping(plan.name + ": stopping; units in progress end, records drain");
    }
}

void ServiceRelay::PositionEvent(int nPosition, const UnitEvent& event) {
    // Forwarded first, so an observer that hangs leaves the turn unstamped.
    m_Next.PositionEvent(nPosition, event);
    Turned();
}

void ServiceRelay::UnitEnded(int nPosition, const UnitOutcome& outcome) {
    m_Next.UnitEnded(nPosition, outcome);
    ++m_nUnits;
    if (outcome.result == UnitResult::Done) ++m_nDone;
    // Before the status, so a READY due on this turn goes out first.
    Turned();
    // Any result but Done counts as failed: 3 units with 2 done read "3 units, 2 done, 1 failed".
    m_Notifier.Status(m_Session.Plan().name + ": " + std::to_string(m_nUnits) + " unit" +
                      (m_nUnits == 1 ? "" : "s") + ", " + std::to_string(m_nDone) + " done, " +
                      std::to_string(m_nUnits - m_nDone) + " failed; last " + outcome.label + " " +
                      ResultName(outcome.result));
}

void ServiceRelay::Notice(const StationNotice& notice) {
    m_Next.Notice(notice);
    Turned();
}

void ServiceRelay::Tick() {
    m_Next.Tick();
    Turned();
}

void ServiceRelay::Ended(int nExitCode) {
    m_bEnded = true;
    if (!m_bStopping) {
        m_bStopping = true;
        m_Notifier.Stopping(m_Session.Plan().name + ": the run has ended");
    }
    m_Next.Ended(nExitCode);
}

}  // namespace drovik::cli
