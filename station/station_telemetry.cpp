// station_telemetry.cpp - see station_telemetry.h.
#include "station/station_telemetry.h"

#include <filesystem>

#include "generated/drovik_version.h"
#include "station/iso_time.h"

namespace drovik::station {

namespace {

using Clock = std::chrono::steady_clock;

// A percent that moved alone is published at most this often.
constexpr std::chrono::milliseconds kPercentEvery{1000};

// Wall-clock time as text, for what people read. Intervals such as the percent throttle are
// measured with Clock, the steady one, so that a change of the system time cannot stretch or cut
// them.
std::string Now() { return IsoTime(WallClock::now()); }

// Equal but for the percents: a change worth publishing at once.
bool SameButPercents(const StationHealth& a, const StationHealth& b) {
    // The sizes are compared first because the loop below, and SamePercents after it, index b by
    // a's positions.
    if (a.positions.size() != b.positions.size() || a.nRecordsWaiting != b.nRecordsWaiting ||
        a.lastSent != b.lastSent || a.forwarder != b.forwarder || a.lastError != b.lastError)
        return false;
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
        const PositionHealth& p = a.positions[i];
        const PositionHealth& q = b.positions[i];
        if (p.phase != q.phase || p.since != q.since || p.unitId != q.unitId || p.locked != q.locked ||
            p.lastResult != q.lastResult || p.lastCode != q.lastCode)
            return false;
    }
    return true;
}

// Needs equal position counts and does not check them: Look calls it only after SameButPercents
// has returned true, which compares the sizes.
bool SamePercents(const StationHealth& a, const StationHealth& b) {
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        if (a.positions[i].percent != b.positions[i].percent) return false;
    return true;
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Starting:
            return "starting";
        case Phase::Waiting:
            return "waiting";
        case Phase::FirstStage:
            return "first-stage";
        case Phase::Block:
            return "block";
        case Phase::Finishing:
            return "finishing";
        case Phase::Ended:
            return "ended";
        case Phase::PortMissing:
            return "port-missing";
    }
    return "starting";
}

std::unique_ptr<StationTelemetry> StationTelemetry::Open(const StationPlan& plan,
                                                         std::chrono::milliseconds healthRefresh,
                                                         std::string& error) {
    // Cleared first so that a caller can tell the two nullptr results apart: with an empty error
    // there was nothing to open, with a text the metrics failed.
    error.clear();
    if (!plan.lineDb && !plan.metrics) return nullptr;
    std::unique_ptr<StationTelemetry> telemetry(new StationTelemetry());
    if (plan.metrics) {
        telemetry->m_pMetrics = StationMetrics::Open(*plan.metrics, plan.name, kVersion, error);
        if (!telemetry->m_pMetrics) return nullptr;
    }
    // The row rides the forwarder's connection rules (line_db.h); the
    // session has checked the connection string already.
    if (plan.lineDb && plan.records) {
        telemetry->m_pHealth =
            std::make_unique<StationHealthWriter>(HealthWriterSettings{*plan.lineDb, healthRefresh});
        telemetry->m_pHealth->Start();
    }
    StationHealth& base = telemetry->m_Base;
    base.station = plan.name;
    base.host = HostName();
    base.version = kVersion;
    base.image = std::filesystem::path(plan.image.path).filename().string();
    // The same condition as for the writer above. The word holds only until a forwarder state has
    // been seen; from then on Health puts the link's name in its place.
    base.forwarder = plan.lineDb && plan.records ? "connecting" : "off";
    return telemetry;
}

StationTelemetry::~StationTelemetry() = default;

// Must come before any event, Tick or End, since Look and Health dereference m_pPositions and
// index m_Phases and m_Since by it. The pointers and both vectors are therefore set before the
// Look at the end, which publishes the first row.
void StationTelemetry::Attach(StationObserver& next, const std::vector<PositionState>& positions,
                              const LineForwarder* forwarder) {
    m_pNext = &next;
    m_pPositions = &positions;
    m_pForwarder = forwarder;
    // The empty string equals no word of PhaseName, so the first Look takes every position as
    // changed and gives its phase to the metrics, even one still "starting".
    m_Phases.assign(positions.size(), "");
    m_Since.assign(positions.size(), Now());
    if (m_pMetrics)
        for (const PositionState& position : positions) m_pMetrics->SetLocked(position.label, false);
    Look(true);
}

void StationTelemetry::PositionEvent(int nPosition, const UnitEvent& event) {
    Look(false);
    m_pNext->PositionEvent(nPosition, event);
}

void StationTelemetry::UnitEnded(int nPosition, const UnitOutcome& outcome) {
    if (m_pMetrics)
        m_pMetrics->UnitEnded(outcome.label, ResultName(outcome.result), outcome.code, outcome.seconds);
    // Forced, because a unit that ends with the same result and code as the one before it could
    // otherwise compare equal to the row already published.
    Look(true);
    m_pNext->UnitEnded(nPosition, outcome);
}

void StationTelemetry::Tick() {
    Look(false);
    m_pNext->Tick();
}

// Call it after Attach. It publishes without the comparisons and the percent throttle of Look, so
// the last row holds the final state even when only a percent moved within the last second. atEnd
// counts only if a forwarder was attached.
void StationTelemetry::End(const ForwarderState& atEnd, std::chrono::milliseconds limit) {
    if (m_pForwarder) LookAtForwarder(atEnd);
    m_pForwarder = nullptr;  // stopped: its last state is atEnd
    if (m_pHealth) {
        m_pHealth->Publish(Health());
        m_pHealth->Stop(limit);
    }
}

// Compares the new state with the one kept from the previous call, turning states into events: a
// failure, or records newly sent. Look calls it on every event and tick, so an unchanged state
// must count nothing.
void StationTelemetry::LookAtForwarder(const ForwarderState& state) {
    if (m_pMetrics) {
        // Only a fall from Connected counts here. A link going from connecting to unreachable
        // counts only if it brings a new error text.
        const bool bFell = m_Forwarder.link == ForwarderState::Link::Connected &&
                           state.link != ForwarderState::Link::Connected;
        const bool bNewError = !state.lastError.empty() && state.lastError != m_Forwarder.lastError;
        // The first state seen is only a baseline and counts no failure. A fall and a new error in
        // the same look count once, and an error that stays the same over many looks is not
        // counted again.
        if (m_bForwarderSeen && (bFell || bNewError)) m_pMetrics->ForwarderFailed();
        if (state.nWaiting >= 0) m_pMetrics->SetRecordsWaiting(state.nWaiting);
    }
    // Growth by one or by twenty gives one stamp, the time of this look.
    if (state.nSent > m_Forwarder.nSent) {
        const WallClock::time_point now = WallClock::now();
        m_LastSent = IsoTime(now);
        if (m_pMetrics)
            m_pMetrics->SetLastRecordSent(std::chrono::duration<double>(now.time_since_epoch()).count());
    }
    // Replaced last, since the comparisons above need the previous state.
    m_Forwarder = state;
    m_bForwarderSeen = true;
}

// Builds a whole new row from m_Base, the run's positions and what the looks have gathered. Phase
// and since come from m_Phases and m_Since, not from the position, so Look must refresh those
// before it calls this.
StationHealth StationTelemetry::Health() const {
    StationHealth health = m_Base;
    const std::vector<PositionState>& positions = *m_pPositions;
    const auto clock = Clock::now();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const PositionState& p = positions[i];
        PositionHealth h;
        h.label = p.label;
        h.phase = m_Phases[i];
        // Outside a run the percent tells only whether the last unit was done: 100 after Done, 0
        // after another result or before the first unit, wherever the transfer stopped.
        h.percent =
            p.running ? p.PercentOfWork(clock) : (p.last && p.last->result == UnitResult::Done ? 100 : 0);
        h.since = m_Since[i];
        if (p.last) {
            h.lastResult = ResultName(p.last->result);
            h.lastCode = p.last->code;
        }
        health.positions.push_back(std::move(h));
    }
    if (m_bForwarderSeen) {
        // A negative count is shown as 0 in the row, while the metrics keep their former value.
        health.nRecordsWaiting = std::max(m_Forwarder.nWaiting, 0);
        health.forwarder = LinkName(m_Forwarder.link);
        health.lastError = m_Forwarder.lastError;
    }
    health.lastSent = m_LastSent;
    return health;
}

// Gathers first and decides afterwards: the forwarder's state, then each position's phase, then
// whether the row is worth publishing. bChanged publishes even if nothing compares as different.
void StationTelemetry::Look(bool bChanged) {
    if (m_pForwarder) LookAtForwarder(m_pForwarder->State());
    const std::vector<PositionState>& positions = *m_pPositions;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::string phase = PhaseName(positions[i].phase);
        // An unchanged phase keeps its m_Since, so the time says when the phase began, not when it
        // was last seen.
        if (phase == m_Phases[i]) continue;
        m_Phases[i] = phase;
        m_Since[i] = Now();
        if (m_pMetrics) m_pMetrics->SetPhase(positions[i].label, phase);
    }
    // Without a health writer the work ends here; the metrics above have been fed already.
    if (!m_pHealth) return;
    StationHealth health = Health();
    const auto now = Clock::now();
    // Compared with the last published state, not the last look, so held-back percents are not
    // lost. With 41 published at 0 ms, a 42 seen at 300 ms waits, and the first look from 1000 ms
    // on publishes the percent of that moment.
    const bool bPublish = bChanged || !m_Published || !SameButPercents(health, *m_Published) ||
                          (!SamePercents(health, *m_Published) && now - m_PublishedAt >= kPercentEvery);
    if (!bPublish) return;
    m_pHealth->Publish(health);
    m_Published = std::move(health);
    m_PublishedAt = now;
}

}  // namespace drovik::station
