// station_run.cpp - see station_run.h.
#include "station/station_run.h"

#include <algorithm>
#include <unordered_map>

#include "protocol/ProtocolLimits.h"
#include "station/position_worker.h"

namespace drovik::station {

StationRun::StationRun(StationSettings settings, StationObserver& observer)
    : m_Settings(std::move(settings)),
      m_Observer(observer),
      m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_Events(m_hWake) {
    const std::vector<std::uint8_t>& image = m_Settings.image->bytes;
    for (std::size_t i = 0; i < m_Settings.positions.size(); ++i) {
        const PortArgument& position = m_Settings.positions[i];
        m_Ports.push_back(std::make_unique<PositionWorker>(static_cast<int>(i), position, image,
                                                           m_Settings.dwWaitMs, m_Settings.bLoop, m_Events,
                                                           m_Settings.bKeepTraces));
        if (i < m_Settings.unitsBefore.size()) m_Ports.back()->NumberAfter(m_Settings.unitsBefore[i]);
        m_Ports.back()->HoldAfterFailure(m_Settings.bHoldFailures && m_Settings.bLoop);
        PositionState state;
        state.label = position.label;
        state.device = position.device;
        state.shape = m_Settings.image->shape;
        if (i < m_Settings.byPaths.size()) state.byPath = m_Settings.byPaths[i];
        m_Positions.push_back(std::move(state));
    }
    m_Finished.assign(m_Ports.size(), false);
    m_SwitchedOff = std::vector<std::atomic<bool>>(m_Ports.size());
    m_SwitchedOffAt.assign(m_Ports.size(), std::nullopt);
}

StationRun::~StationRun() {
    for (auto& port : m_Ports) port->Release();
    CloseHandle(m_hWake);
}

void StationRun::StartPositions() {
    for (std::size_t i = 0; i < m_Ports.size(); ++i) {
        if (m_Ports[i]->Start()) continue;
        m_Finished[i] = true;
        PositionNotSetUp(static_cast<int>(i), "no thread could be started (" + std::string(DescribeWin32Error(GetLastError())) + ")");
    }
}

// The station's own want (threads, descriptors, memory), not the position's:
// no unit, so no record and nothing in the yield; but no success either.
void StationRun::PositionNotSetUp(int nPosition, const std::string& why) {
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    position.running = false;
    position.phase = Phase::Ended;
    ++m_nPositionsNotSetUp;
    m_Observer.Notice(PositionNotSetUpNotice{nPosition, position.label, why});
}

void StationRun::Take(int nPosition, const UnitEvent& event) {
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    if (event.kind == UnitEventKind::Ended) {
        UnitEnded(nPosition, event.outcome);
        return;
    }
    if (event.kind == UnitEventKind::PortDone) {
        // The thread's last act was to say so; let it return before its port
        // is released.
        WaitForSingleObject(m_Ports[static_cast<std::size_t>(nPosition)]->Thread(), INFINITE);
        m_Finished[static_cast<std::size_t>(nPosition)] = true;
        return;
    }
    position.Follow(event);
    if (event.kind == UnitEventKind::Began) position.blocks = m_Settings.image->shape.blocks;
    if (event.kind == UnitEventKind::ModuleLeft) {
        m_Observer.Notice(RemoveModuleNotice{nPosition, event.time});
        return;
    }
    m_Observer.PositionEvent(nPosition, event);
}

void StationRun::UnitEnded(int nPosition, const UnitOutcome& outcome) {
    if (outcome.stationFault) {
        PositionNotSetUp(nPosition, outcome.reason);
        return;
    }
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    // In station mode a position whose wait for its next module ended (a stop,
    // a lost port) had no unit to speak of.
    if (!IsUnit(outcome, m_Settings.bLoop)) {
        position.running = false;
        if (position.phase != Phase::PortMissing) position.phase = Phase::Ended;
        return;
    }
    UnitOutcome kept = outcome;
    if (m_Settings.sink != nullptr && !m_bRecordsFailed) {
        std::string error;
        if (!m_Settings.sink->Keep(outcome, error)) {
            m_bRecordsFailed = true;
            m_Observer.Notice(RecordFailedNotice{outcome.label, outcome.unit, error});
            for (auto& port : m_Ports) port->Drain();
        }
    }
    // Every unit from the failure on is in memory only, and says so.
    kept.notRecorded = m_Settings.sink != nullptr && m_bRecordsFailed;
    UnitEvent ended;
    ended.time = kept.ended;
    ended.nPort = nPosition;
    ended.kind = UnitEventKind::Ended;
    ended.outcome = kept;
    position.Follow(ended);
    m_Outcomes.push_back(kept);
    m_Observer.UnitEnded(nPosition, kept);
}

void StationRun::EndRestByForce() {
    for (std::size_t i = 0; i < m_Ports.size(); ++i)
        if (!m_Finished[i]) EndByForce(i);
}

void StationRun::EndByForce(std::size_t i) {
    m_Ports[i]->EndByForce();
    m_Finished[i] = true;
    for (const UnitEvent& event : m_Events.Take()) Take(event.nPort, event);  // what it said before it ended
    const PositionState& position = m_Positions[i];
    if (!position.running) return;
    // The same rule as a unit that ends by itself after a stop.
    CTransferFailure stopped;
    stopped.cause = FailureCause::Stopped;
    UnitOutcome outcome = EndedOutcome(ResultOf(stopped.cause, position.detected), stopped);
    outcome.label = position.label;
    outcome.device = position.device;
    outcome.unit = position.units;
    outcome.started = position.started;
    outcome.detected = position.detectedTime;
    outcome.ended = WallClock::now();
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - position.startedClock).count();
    outcome.resends = position.resends;
    UnitEnded(static_cast<int>(i), outcome);
}

int StationRun::Run(StopSource& stop, DWORD dwTickMs) {
    StartPositions();
    stop.Attach(m_hWake);
    m_Observer.Tick();

    // Wait for the positions, reporting what they say as it comes. After a
    // stop, wait at most the window's limit in all, then end the rest.
    bool bStopping = false;
    DWORD dwStopStarted = 0;
    for (;;) {
        for (const UnitEvent& event : m_Events.Take()) Take(event.nPort, event);
        if (std::find(m_Finished.begin(), m_Finished.end(), false) == m_Finished.end()) break;

        if (stop.Signal() != 0 && !bStopping) {
            bStopping = true;
            dwStopStarted = GetTickCount();
            m_Observer.Notice(InterruptNotice{std::chrono::milliseconds(kWorkerEndLimitMs)});
            stop.OfferQuit();
            for (auto& port : m_Ports) port->Quit();
        }
        DWORD dwWait = dwTickMs;
        if (bStopping) {
            const DWORD dwElapsed = GetTickCount() - dwStopStarted;
            if (dwElapsed >= kWorkerEndLimitMs || stop.Hurried()) {
                EndRestByForce();
                continue;
            }
            dwWait = std::min(dwWait, kWorkerEndLimitMs - dwElapsed);
        }
        dwWait = std::min(dwWait, EndSwitchedOffInTime());
        WaitForSingleObject(m_hWake, dwWait);
        m_Observer.Tick();
    }
    stop.Attach(nullptr);
    for (auto& port : m_Ports) port->Release();
    return ExitCodeAtEnd(stop.Signal());
}

// ---- Positions switched off alone -------------------------------------------

void StationRun::StopPosition(int nPosition) {
    if (nPosition < 0 || static_cast<std::size_t>(nPosition) >= m_Ports.size()) return;
    m_SwitchedOff[static_cast<std::size_t>(nPosition)] = true;
    m_Ports[static_cast<std::size_t>(nPosition)]->Quit();
    SetEvent(m_hWake);
}

void StationRun::Acknowledge(int nPosition) {
    if (nPosition < 0 || static_cast<std::size_t>(nPosition) >= m_Ports.size()) return;
    m_Ports[static_cast<std::size_t>(nPosition)]->Acknowledge();
}

DWORD StationRun::EndSwitchedOffInTime() {
    DWORD dwNext = INFINITE;
    for (std::size_t i = 0; i < m_Ports.size(); ++i) {
        if (m_Finished[i] || !m_SwitchedOff[i].load()) continue;
        // Timed from the wake the request made, a moment after it.
        if (!m_SwitchedOffAt[i]) m_SwitchedOffAt[i] = GetTickCount();
        const DWORD dwElapsed = GetTickCount() - *m_SwitchedOffAt[i];
        if (dwElapsed >= kWorkerEndLimitMs) {
            EndByForce(i);
            dwNext = 0;  // look at the positions again before any wait
            continue;
        }
        dwNext = std::min(dwNext, kWorkerEndLimitMs - dwElapsed);
    }
    return dwNext;
}

std::vector<UnitOutcome> StationRun::Outcomes() const {
    std::vector<UnitOutcome> outcomes = m_Outcomes;
    // Each label's place looked up once: a station of a thousand ports asks
    // for the outcomes after every unit.
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t i = 0; i < m_Positions.size(); ++i) places.emplace(m_Positions[i].label, i);
    auto place = [this, &places](const UnitOutcome& o) {
        const auto found = places.find(o.label);
        return found != places.end() ? found->second : m_Positions.size();
    };
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [&place](const UnitOutcome& a, const UnitOutcome& b) { return place(a) < place(b); });
    return outcomes;
}

int StationRun::ExitCodeAtEnd(int nSignal) const {
    if (m_bRecordsFailed) return kExitRecords;
    // A position that could not be set up was never ready for a module.
    if (m_nPositionsNotSetUp > 0 && (m_Outcomes.empty() || ExitCode(Outcomes(), 0) == 0) && nSignal == 0)
        return kExitPort;
    // A run stopped before any unit did nothing: that is no success.
    if (m_Outcomes.empty() && nSignal != 0) return 128 + nSignal;
    // In station mode a stop is how every shift ends: it counts only when it
    // cut a unit short.
    const bool bIncomplete = std::any_of(m_Outcomes.begin(), m_Outcomes.end(),
                                         [](const UnitOutcome& o) { return o.result == UnitResult::Incomplete; });
    return ExitCode(Outcomes(), m_Settings.bLoop && !bIncomplete ? 0 : nSignal);
}

}  // namespace drovik::station
