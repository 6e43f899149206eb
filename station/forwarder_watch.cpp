// forwarder_watch.cpp - see forwarder_watch.h.
#include "station/forwarder_watch.h"

namespace drovik::station {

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
    Look();
    m_Observer.Tick();
}

void ForwarderWatch::Look() {
    const ForwarderState state = m_Forwarder.State();
    const bool bRefused =
        state.link == ForwarderState::Link::Refused || state.link == ForwarderState::Link::Misconfigured;
    if (bRefused && state.lastError != m_Refusal) {
        m_Refusal = state.lastError;
        m_Observer.Notice(ForwarderRefusedNotice{state.lastError});
    }
    if (state.unreachableSince && !m_bWarned &&
        std::chrono::steady_clock::now() - *state.unreachableSince > m_WarnAfter) {
        m_bWarned = true;
        m_Observer.Notice(ForwarderUnreachableNotice{m_ShownUrl, m_WarnAfter, state.lastError});
    }
    if (m_bWarned && state.link == ForwarderState::Link::Connected) {
        m_bWarned = false;
        m_Observer.Notice(ForwarderBackNotice{m_ShownUrl});
    }
    if (state.nConflicts > m_nConflicts) {
        m_Observer.Notice(ForwarderConflictNotice{state.nConflicts - m_nConflicts, state.lastConflict});
        m_nConflicts = state.nConflicts;
    }
    if (state.nWaiting == m_nWaiting && state.link == m_Link && state.nConflicts == m_nShownConflicts) return;
    m_nWaiting = state.nWaiting;
    m_Link = state.link;
    m_nShownConflicts = state.nConflicts;
    m_Observer.Notice(
        ForwarderStateNotice{state.nWaiting, state.link, state.lastError, state.nConflicts, state.lastConflictId});
}

}  // namespace drovik::station
