// station_session.cpp - see station_session.h.
#include "station/station_session.h"

#include <algorithm>
#include <csignal>

#include "station/line_db.h"
#include "station/open_files_limit.h"
#include "station/unit_history.h"

namespace drovik::station {

namespace {

// How often the forwarder is looked at when nothing else wakes the run.
constexpr DWORD kForwarderLookMs = 1000;

}  // namespace

StationSession::StationSession(SessionSettings settings)
    : m_Settings(std::move(settings)), m_RunId(NewRecordId()) {
    m_ForwarderAtEnd.nWaiting = 0;
}

std::unique_ptr<StationSession> StationSession::Open(SessionSettings settings, std::string& error) {
    std::unique_ptr<StationSession> session(new StationSession(std::move(settings)));
    const StationPlan& plan = session->m_Settings.plan;
    // A position that could not be set up for want of descriptors would be
    // the station's fault, not a unit's: refused before anything is opened.
    if (!MakeRoomForPorts(plan.positions.size(), session->m_Settings.bPortLogs, error)) return nullptr;
    // A station that cannot keep its records does not start.
    std::vector<int> unitsBefore;
    if (plan.records) {
        session->m_pStore = RecordsStore::Open(*plan.records, error);
        if (!session->m_pStore) return nullptr;
        // The units a run of this station left begun when it died are
        // recorded first, so that the numbering goes on after them.
        std::vector<UnitRecord> interrupted;
        if (!session->m_pStore->RecordBegun(plan.name, interrupted, error)) return nullptr;
        for (const UnitRecord& record : interrupted)
            session->m_Interrupted.push_back(
                InterruptedUnitNotice{record.position, record.unit, record.unitId, record.detected});
        std::vector<std::pair<std::string, std::string>> byPaths;
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < plan.positions.size(); ++i) {
            byPaths.emplace_back(plan.positions[i].label, i < plan.byPaths.size() ? plan.byPaths[i] : "");
            labels.push_back(plan.positions[i].label);
        }
        // Each position numbers its units on from its records: one station
        // never holds two different "A1 unit 1".
        std::optional<std::vector<int>> lastUnits = session->m_pStore->LastUnits(plan.name, labels, error);
        if (!lastUnits) return nullptr;
        unitsBefore = std::move(*lastUnits);
        session->m_Sink.emplace(*session->m_pStore, plan.name, plan.image, std::move(byPaths), session->m_RunId);
        session->m_Sink->SetOperator(plan.operatorName);
        session->m_pEvents = PositionEventLog::Open(session->m_pStore->Path(), error);
        if (!session->m_pEvents) return nullptr;
    }
    StationObserver* pObserver = &session->m_Relay;
    // The forwarder sends this session's records, and any an earlier one
    // left unsent, on its own thread; the run never waits for it.
    if (plan.lineDb && session->m_pStore) {
        error = LineUrlProblem(*plan.lineDb);
        if (!error.empty()) return nullptr;
        ForwarderSettings line;
        line.recordsPath = session->m_pStore->Path();
        line.lineDb = *plan.lineDb;
        session->m_pForwarder = std::make_unique<LineForwarder>(std::move(line));
        if (!session->m_pForwarder->Start(error)) return nullptr;
        LineForwarder& forwarder = *session->m_pForwarder;
        session->m_Sink->SetOnKept([&forwarder] { forwarder.Notify(); });
        session->m_Relay.m_pForwarder = &forwarder;
        session->m_Watch.emplace(session->m_Relay, forwarder, RedactedConnectionString(*plan.lineDb),
                                 session->m_Settings.forwarderWarnAfter);
        pObserver = &*session->m_Watch;
    }
    // The health row and the metrics see each event before the rest.
    session->m_pTelemetry = StationTelemetry::Open(plan, session->m_Settings.healthRefresh, error);
    if (!session->m_pTelemetry && !error.empty()) return nullptr;
    StationObserver* const pAfterTelemetry = pObserver;
    if (session->m_pTelemetry) pObserver = session->m_pTelemetry.get();
    StationSettings run;
    run.image = &plan.image;
    run.positions = plan.positions;
    run.byPaths = plan.byPaths;
    run.dwWaitMs = session->m_Settings.dwWaitMs;
    run.bLoop = session->m_Settings.bLoop;
    run.bKeepTraces = session->m_Settings.bKeepTraces;
    run.bHoldFailures = session->m_Settings.bHoldFailures;
    run.sink = session->m_Sink ? &*session->m_Sink : nullptr;
    run.unitsBefore = std::move(unitsBefore);
    run.unitIds = plan.unitIds;
    run.events = session->m_pEvents.get();
    run.stationName = plan.name;
    run.locks = plan.locks;
    if (session->m_pStore) {
        const RecordsStore& store = *session->m_pStore;
        run.unitsSince = [&store, station = plan.name](const std::string& since) {
            RecordFilter filter;
            filter.since = since;
            filter.station = station;
            std::vector<UnitRecord> units;
            std::string unread;  // a file that cannot be read counts no earlier unit
            store.ForEach(filter, [&units](const UnitRecord& record) { units.push_back(record); }, unread,
                          {"position", "result", "code", "ended"});
            return units;
        };
    }
    if (plan.unitIds.rules.policy != UnitIdPolicy::Off) {
        const UnitHistory history(session->m_pStore.get(), plan.lineDb);
        run.history = [history](const std::string& unitId) { return history.Look(unitId); };
    }
    session->m_pRun = std::make_unique<StationRun>(std::move(run), *pObserver);
    if (session->m_pTelemetry)
        session->m_pTelemetry->Attach(*pAfterTelemetry, session->m_pRun->Positions(), session->m_pForwarder.get());
    return session;
}

StationSession::~StationSession() {
    if (m_Thread.joinable()) {
        m_pStop->Request(SIGINT);
        m_Thread.join();
    }
    // The run's units are kept (the sink) before the store goes.
    m_pRun.reset();
}

void StationSession::Start(SessionObserver& observer, StopSource& stop) {
    if (m_Thread.joinable() || m_pStop != nullptr) return;
    m_Relay.m_pTo = &observer;
    m_pStop = &stop;
    m_Thread = std::thread(&StationSession::Work, this);
}

void StationSession::StopPosition(int nPosition) { m_pRun->StopPosition(nPosition); }

void StationSession::Acknowledge(int nPosition) { m_pRun->Acknowledge(nPosition); }

int StationSession::Wait() {
    if (m_Thread.joinable()) m_Thread.join();
    return m_nExitCode;
}

void StationSession::Work() {
    SessionObserver& observer = *m_Relay.m_pTo;
    if (m_Settings.plan.lineDb && !m_pStore) observer.Notice(NoForwardingNotice{});
    for (const InterruptedUnitNotice& notice : m_Interrupted) observer.Notice(notice);
    const DWORD dwTickMs =
        m_pForwarder || m_pTelemetry ? std::min(m_Settings.dwTickMs, kForwarderLookMs) : m_Settings.dwTickMs;
    m_nExitCode = m_pRun->Run(*m_pStop, dwTickMs);
    // Nothing a person needs waits on the line.
    observer.RunEnded(m_nExitCode, m_pRun->Outcomes());
    if (m_pForwarder) {
        m_ForwarderAtEnd = m_pForwarder->Stop(m_Settings.forwarderDrain);
        m_Watch->Look();
    }
    if (m_pTelemetry) m_pTelemetry->End(m_ForwarderAtEnd, m_Settings.healthEndLimit);
    observer.Ended(m_nExitCode);
}

}  // namespace drovik::station
