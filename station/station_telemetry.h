// station_telemetry.h - what a running station tells the line beyond its
// records: its health row on the line's database (station_health.h) and its
// Prometheus metrics (station_metrics.h). The station session keeps one and
// feeds it every event of the run, so every front end gets both alike.
//
// Principles of operation:
// - It stands between the run and the rest of the session's observers:
//   every event passes through unchanged, after the telemetry has looked at
//   it. Nothing here waits for a server: Publish only copies the state into
//   the health writer's slot, metrics are atomic counters served by their
//   own threads.
// - Health: published when a position's phase, unit or last result, or the
//   forwarder's state, changes, at once; a percent that moved alone at most
//   once a second (the writer also writes the newest state again every
//   refresh). At the end it is published a last time and the writer gets a
//   short limit to write it.
// - Metrics: every unit that ended (as the records keep it), each position's
//   phase, records waiting, each failure of the forwarder seen (a new error,
//   or a link that fell from connected) and the time the line last
//   confirmed a record.
// - lastSent in the health row is that time too (when the forwarder's count
//   of sent records last grew): the forwarder does not say which record.
//
// Thread rules: Open on the session's owner's thread; the observer calls
// and End on the run's thread (End also after the run, on the thread that
// ended it). Failures: Open returns nullptr and one line when the metrics'
// address cannot be listened on; the health writer's failures are its
// state, never the run's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/line_forwarder.h"
#include "station/station_health.h"
#include "station/station_metrics.h"
#include "station/station_plan.h"
#include "station/station_run.h"

namespace drovik::station {

class StationTelemetry : public StationObserver {
public:
    // Nothing to do (no line database, no metrics address): nullptr with
    // error "". healthRefresh: how often the row is written without a change.
    static std::unique_ptr<StationTelemetry> Open(const StationPlan& plan,
                                                  std::chrono::milliseconds healthRefresh,
                                                  std::string& error);
    ~StationTelemetry();
    StationTelemetry(const StationTelemetry&) = delete;
    StationTelemetry& operator=(const StationTelemetry&) = delete;

    // Where the events go on, the run's positions and the forwarder (nullptr
    // without one); all outlive the telemetry's use. Before the run starts.
    void Attach(StationObserver& next, const std::vector<PositionState>& positions,
                const LineForwarder* forwarder);

    void PositionEvent(int nPosition, const UnitEvent& event) override;
    void UnitEnded(int nPosition, const UnitOutcome& outcome) override;
    void Notice(const StationNotice& notice) override { m_pNext->Notice(notice); }
    void Tick() override;

    // The run and the forwarder have ended (atEnd: its last state): the
    // last state is published and written within limit.
    void End(const ForwarderState& atEnd, std::chrono::milliseconds limit);

private:
    StationTelemetry() = default;
    void Look(bool bChanged);
    void LookAtForwarder(const ForwarderState& state);
    StationHealth Health() const;

    StationObserver* m_pNext = nullptr;
    const std::vector<PositionState>* m_pPositions = nullptr;
    const LineForwarder* m_pForwarder = nullptr;
    std::unique_ptr<StationHealthWriter> m_pHealth;
    std::unique_ptr<StationMetrics> m_pMetrics;
    StationHealth m_Base;  // the station's own fields
    // Per position: the phase last seen and since when (UTC ISO 8601).
    std::vector<std::string> m_Phases;
    std::vector<std::string> m_Since;
    ForwarderState m_Forwarder;
    bool m_bForwarderSeen = false;
    std::string m_LastSent;
    std::optional<StationHealth> m_Published;
    std::chrono::steady_clock::time_point m_PublishedAt{};
};

// The phase's word in the health row and the metrics: starting, waiting,
// first-stage, block, finishing, ended, port-missing.
const char* PhaseName(Phase phase);

}  // namespace drovik::station
