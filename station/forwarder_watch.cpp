// forwarder_watch.cpp - see forwarder_watch.h.
#include "station/forwarder_watch.h"

namespace drovik::station {

// Passes the run's events on to the front end's observer and, on the way, compares the forwarder's
// state with what was last told. UnitEnded and Tick both lead to Look, which takes one snapshot
// and turns the differences into notices sent straight to the same observer. The members hold what
// has already been told, so a state that stays the same brings no repeated notice. The observer
// and the forwarder are held by reference and must outlive this object.
ForwarderWatch::ForwarderWatch(StationObserver& observer, const LineForwarder& forwarder, std::string shownUrl,
                               std::chrono::steady_clock::duration warnAfter)
    : m_Observer(observer), m_Forwarder(forwarder), m_ShownUrl(std::move(shownUrl)), m_WarnAfter(warnAfter) {}

void ForwarderWatch::PositionEvent(int nPosition, const UnitEvent& event) {
    m_Observer.PositionEvent(nPosition, event);
}

void ForwarderWatch::UnitEnded(int nPosition, const UnitOutcome& outcome) {
    m_Observer.UnitEnded(nPosition, outcome);
    Look();
}

void ForwarderWatch::Tick() {
    // Looks first, so the observer has the fresh notices before it handles its own tick.
    Look();
    m_Observer.Tick();
}

void ForwarderWatch::Look() {
    const ForwarderState state = m_Forwarder.State();
    const bool bRefused =
        state.link == ForwarderState::Link::Refused || state.link == ForwarderState::Link::Misconfigured;
    // The last reason is kept even after the link recovers, so the same text coming back later is
    // not told again.
    if (bRefused && state.lastError != m_Refusal) {
        m_Refusal = state.lastError;
        m_Observer.Notice(ForwarderRefusedNotice{state.lastError});
    }
    const auto now = std::chrono::steady_clock::now();
    if (state.nWaiting == 0) m_StalledSince.reset();
    else if (state.nWaiting > 0 && (!m_StalledSince || state.nSent != m_nSent)) m_StalledSince = now;
    m_nSent = state.nSent;
    const bool bUnreachable = state.unreachableSince && now - *state.unreachableSince > m_WarnAfter;
    // An unreachable server has its own warning, a refusal is told as such:
    // this is the server that is reached (or being reached) but answers not.
    const bool bStalled = m_StalledSince && now - *m_StalledSince > m_WarnAfter &&
                          (state.link == ForwarderState::Link::Connected ||
                           state.link == ForwarderState::Link::Connecting);
    // One warning per outage: m_bWarned holds further ones back until the link counts as back.
    if ((bUnreachable || bStalled) && !m_bWarned) {
        m_bWarned = true;
        // Remembered so that a mere reconnection does not count as recovery: warned at 40 sent
        // with 5 waiting, the link is back at 41, or when nothing waits.
        m_nSentAtWarning = state.nSent;
        m_Observer.Notice(ForwarderUnreachableNotice{m_ShownUrl, m_WarnAfter, state.lastError, !bUnreachable,
                                                     state.nWaiting});
    }
    // Back once reached and taking the records (or none wait).
    if (m_bWarned && state.link == ForwarderState::Link::Connected &&
        (state.nWaiting == 0 || state.nSent != m_nSentAtWarning)) {
        m_bWarned = false;
        m_Observer.Notice(ForwarderBackNotice{m_ShownUrl});
    }
    // The counts are running totals and the notice carries the difference: 2 told and 5 now gives
    // 3, with only the latest conflict's text.
    if (state.nConflicts > m_nConflicts) {
        m_Observer.Notice(ForwarderConflictNotice{state.nConflicts - m_nConflicts, state.lastConflict});
        m_nConflicts = state.nConflicts;
    }
    if (state.nEventConflicts > m_nEventConflicts) {
        m_Observer.Notice(PositionEventConflictNotice{state.nEventConflicts - m_nEventConflicts,
                                                      state.lastEventConflictId, state.lastEventConflict});
        m_nEventConflicts = state.nEventConflicts;
    }
    // A new lastError alone brings no state notice. Conflicts need their own shown count here,
    // since m_nConflicts has already caught up above.
    if (state.nWaiting == m_nWaiting && state.link == m_Link && state.nConflicts == m_nShownConflicts) return;
    m_nWaiting = state.nWaiting;
    m_Link = state.link;
    m_nShownConflicts = state.nConflicts;
    m_Observer.Notice(
        ForwarderStateNotice{state.nWaiting, state.link, state.lastError, state.nConflicts, state.lastConflictId});
}

}  // namespace drovik::station
