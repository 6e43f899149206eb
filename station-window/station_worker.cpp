// station_worker.cpp - see station_worker.h.
#include "station-window/station_worker.h"

#include <csignal>
#include <utility>
#include <variant>

namespace drovik::stationwindow {

// The session's observer: copies what the run reports, on the session's
// thread, and hands it over.
class HandOver : public station::SessionObserver {
public:
    HandOver(std::function<void(StationUpdate)> hand, const station::StationSession& session)
        : m_Hand(std::move(hand)), m_Session(session) {}

    void PositionEvent(int nPosition, const station::UnitEvent& event) override {
        // Trace events are dropped before anything is copied, so they cost the window no update
        // and no wake.
        if (event.kind == station::UnitEventKind::Trace) return;
        StationUpdate update;
        update.kind = UpdateKind::PositionEvent;
        update.nPosition = nPosition;
        update.eventKind = event.kind;
        update.position = Copy(nPosition);
        m_Hand(std::move(update));
    }

    void UnitEnded(int nPosition, const station::UnitOutcome& outcome) override {
        StationUpdate update;
        update.kind = UpdateKind::UnitEnded;
        update.nPosition = nPosition;
        update.position = Copy(nPosition);
        update.outcome = outcome;
        m_Hand(std::move(update));
    }

    void Notice(const station::StationNotice& notice) override {
        StationUpdate update;
        // The tile shows the module still in the fixture from its state.
        if (const auto* cue = std::get_if<station::RemoveModuleNotice>(&notice)) {
            // The cue travels as a ModuleLeft event of its position, with a fresh copy of that
            // position's state; any other notice carries no position. The notice itself is
            // attached in both cases.
            update.kind = UpdateKind::PositionEvent;
            update.nPosition = cue->nPosition;
            update.eventKind = station::UnitEventKind::ModuleLeft;
            update.position = Copy(cue->nPosition);
        } else {
            update.kind = UpdateKind::Notice;
        }
        update.notice = notice;
        m_Hand(std::move(update));
    }

    void Tick() override {
        StationUpdate update;
        update.kind = UpdateKind::Tick;
        // Entry i of the update is the position at place i of the session's list, the same
        // numbering nPosition uses.
        for (std::size_t i = 0; i < m_Session.Positions().size(); ++i)
            update.positions.push_back(Copy(static_cast<int>(i)));
        m_Hand(std::move(update));
    }

    void Ended(int nExitCode) override {
        StationUpdate ended;
        ended.kind = UpdateKind::RunEnded;
        ended.nExitCode = nExitCode;
        m_Hand(std::move(ended));
    }

private:
    // Called on the session's thread while it reports. nPosition indexes the list unchecked, so it
    // must lie between 0 and the number of positions less one.
    PositionCopy Copy(int nPosition) const {
        PositionCopy copy;
        copy.state = m_Session.Positions()[static_cast<std::size_t>(nPosition)];
        return copy;
    }

    std::function<void(StationUpdate)> m_Hand;
    const station::StationSession& m_Session;
};

StationWorker::StationWorker(std::function<void()> wake) : m_Wake(std::move(wake)) {}

// The observer's callback captures this worker, so the session's thread must have ended before the
// members go.
StationWorker::~StationWorker() {
    if (!m_pSession) return;
    Stop();
    Finish();
}

bool StationWorker::Start(station::SessionSettings settings, std::string& error) {
    if (m_pSession) {
        error = "the station is running already";
        return false;
    }
    // Opened into a local first: when the session refuses, m_pSession stays null, Running() stays
    // false and Start can be tried again.
    std::unique_ptr<station::StationSession> session = station::StationSession::Open(std::move(settings), error);
    if (!session) return false;
    m_pStop = std::make_unique<station::StopSource>();
    // The observer keeps a reference to the session object; moving the unique_ptr below leaves
    // that object where it is. Observer and stop source must both exist before the run starts, as
    // the session is handed references to them.
    m_pObserver = std::make_unique<HandOver>([this](StationUpdate update) { Hand(std::move(update)); }, *session);
    m_pSession = std::move(session);
    m_pSession->Start(*m_pObserver, *m_pStop);
    return true;
}

void StationWorker::Stop() {
    // The window's Stop is the operator's Ctrl-C.
    if (m_pStop) m_pStop->Request(SIGINT);
}

void StationWorker::StopPosition(int nPosition) {
    if (m_pSession) m_pSession->StopPosition(nPosition);
}

void StationWorker::Acknowledge(int nPosition) {
    if (m_pSession) m_pSession->Acknowledge(nPosition);
}

// True says only that a run was there to be given the text, not that the scan was accepted.
bool StationWorker::Scan(const std::string& text) {
    if (!m_pSession) return false;
    m_pSession->Scan(text);
    return true;
}

void StationWorker::Finish() {
    if (!m_pSession) return;
    m_pSession->Wait();
    // Only after Wait, and before the observer, which the session was given by reference. m_pStop
    // stays until the next Start replaces it, so a Stop in between reaches only the old source.
    m_pSession.reset();
    m_pObserver.reset();
}

// Runs on the session's thread. The update is stored before the wake, so the window finds it when
// it calls TakeUpdates; Add's result decides whether a wake is due.
void StationWorker::Hand(StationUpdate update) {
    if (m_Updates.Add(std::move(update))) m_Wake();
}

}  // namespace drovik::stationwindow
