// locked_time.h - how long each position was locked in a period, from its
// position events (position_events.h): a lock lasts from its "locked" event
// to the position's next "released" event, or to the end of the period when
// none came.
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "station/position_events.h"

namespace drovik::station {

struct LockedTime {
    std::string station;
    std::string position;
    long long milliseconds = 0;  // locked within the period
    int locks = 0;               // locks that overlap the period
    bool lockedAtEnd = false;    // still locked when the period ended
    std::string lockedSince;     // lockedAtEnd: the lock's time (UTC ISO 8601)
};

// The positions locked at some time in [from, to] (record-time text, as
// local_time.h's bounds are; from "" for no start), by station and label,
// from their events oldest first; only the events of station when it is
// not "".
std::vector<LockedTime> CountLockedTime(const std::vector<PositionEvent>& events, const std::string& from,
                                        const std::string& to, const std::string& station = "");

}  // namespace drovik::station
