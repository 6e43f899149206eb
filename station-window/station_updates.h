// station_updates.h - what a running station has told the window and the
// window has not taken yet, in the order it was told.
//
// The station run's thread leaves each update here and wakes the window once;
// the window takes every update left so far on its own thread and applies
// them in order. A window that falls behind shows them late, never out of
// order, and the run never waits for it. Each update carries copies of the
// positions it concerns, made on the run's thread, so the window never reads
// the core's objects. Only the clocks' updates (Tick) are merged: a Tick that
// follows a Tick not taken yet replaces it, since it copies every position
// anew.
//
// Thread rules: Add on the station run's thread, TakeAll on the window's
// thread. No call blocks beyond a short lock. Nothing fails.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "station/position_state.h"
#include "station/station_notice.h"
#include "station/unit_event.h"
#include "station/unit_outcome.h"

namespace drovik::stationwindow {

// A position as the window shows it: a copy of the core's state.
struct PositionCopy {
    station::PositionState state;
};

enum class UpdateKind {
    PositionEvent,  // an event of a position (not a trace line)
    UnitEnded,      // a unit ended (kept in the records, if any, by now)
    Notice,         // something the user must know, as its kind
    Tick,           // every position, copied at a wake of the run
    RunEnded,       // the run and the line forwarder have ended: nothing more comes
};

struct StationUpdate {
    UpdateKind kind = UpdateKind::Tick;
    int nPosition = -1;  // PositionEvent, UnitEnded: place in the run
    station::UnitEventKind eventKind = station::UnitEventKind::Step;  // PositionEvent
    PositionCopy position;                                            // PositionEvent, UnitEnded
    station::UnitOutcome outcome;                                     // UnitEnded
    station::StationNotice notice;                                    // Notice
    std::vector<PositionCopy> positions;                              // Tick: in the run's order
    int nExitCode = 0;                                                // RunEnded
};

class StationUpdates {
public:
    // Keeps the update; true when the caller must wake the window (no wake-up
    // is on its way yet).
    bool Add(StationUpdate update);
    // Every update kept since the last call, oldest first; the next Add wakes
    // the window again.
    std::vector<StationUpdate> TakeAll();

private:
    std::mutex m_Lock;
    std::vector<StationUpdate> m_Pending;
    bool m_bWakeOnItsWay = false;
};

}  // namespace drovik::stationwindow
