// station_updates.cpp - see station_updates.h.
#include "station-window/station_updates.h"

#include <utility>

namespace drovik::stationwindow {

// Queues updates under one lock; the first Add of a batch asks for a wake-up and TakeAll takes the
// whole batch.
bool StationUpdates::Add(StationUpdate update) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (update.kind == UpdateKind::Tick && !m_Pending.empty() && m_Pending.back().kind == UpdateKind::Tick) {
        m_Pending.back() = std::move(update);
    } else {
        m_Pending.push_back(std::move(update));
    }
    if (m_bWakeOnItsWay) return false;
    m_bWakeOnItsWay = true;
    return true;
}

std::vector<StationUpdate> StationUpdates::TakeAll() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Cleared under the same lock that empties the queue, so an update added later asks for a new
    // wake-up.
    m_bWakeOnItsWay = false;
    return std::exchange(m_Pending, {});
}

}  // namespace drovik::stationwindow
