// locked_time.cpp - see locked_time.h.
#include "station/locked_time.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "station/local_time.h"
#include "station/yield_stats.h"

namespace drovik::station {

namespace {

// Milliseconds since 1970 of record-time text ("2026-12-16T07:12:01.340",
// a final Z or not); nullopt for other text.
std::optional<long long> Milliseconds(const std::string& time) {
    const std::optional<long long> seconds = RecordSeconds(time);
    if (!seconds) return std::nullopt;
    long long ms = 0;
    // Needs all three places after the point; a shorter text counts as having no milliseconds. A
    // character there that is no digit counts as 0.
    if (time.size() >= 23 && time[19] == '.')
        for (std::size_t i = 20; i < 23; ++i) ms = ms * 10 + (time[i] >= '0' && time[i] <= '9' ? time[i] - '0' : 0);
    return *seconds * 1000 + ms;
}

}  // namespace

std::vector<LockedTime> CountLockedTime(const std::vector<PositionEvent>& events, const std::string& from,
                                        const std::string& to, const std::string& station) {
    const long long begin = from.empty() ? 0 : Milliseconds(from).value_or(0);
    // One past the last millisecond makes the period half-open, so lengths are plain differences.
    const long long end = Milliseconds(to).value_or(0) + 1;  // to is inclusive
    struct Position {
        LockedTime time;
        // Set only while a lock is open; close needs it set and clears it.
        std::optional<long long> lockedAt;
        std::string lockedText;
    };
    // Keyed by station and label, so the same label at two stations is counted apart.
    std::map<std::pair<std::string, std::string>, Position> positions;
    auto close = [&](Position& position, long long until) {
        const long long start = std::max(*position.lockedAt, begin);
        const long long stop = std::min(until, end);
        // Cuts the lock to the period. With begin 1000 and end 2000, a lock from 500 to 1500 adds
        // 500 ms, while one from 500 to 900 gives stop 900 before start 1000 and is not counted. A
        // lock taken and released in the same millisecond within the period counts as a lock of 0
        // ms.
        if (stop > start || (stop == start && start >= begin && start < end)) {
            position.time.milliseconds += std::max(0LL, stop - start);
            ++position.time.locks;
        }
        position.lockedAt.reset();
    };
    for (const PositionEvent& event : events) {
        if (!station.empty() && event.station != station) continue;
        const std::optional<long long> at = Milliseconds(event.time);
        // Events before begin are still processed, since a lock taken then may reach into the
        // period.
        if (!at || *at >= end) continue;
        Position& position = positions[{event.station, event.position}];
        position.time.station = event.station;
        position.time.position = event.position;
        // A second lock event while one is open changes nothing, so the time runs from the first.
        // A release with no open lock is passed over.
        if (event.event == kPositionLocked && !position.lockedAt) {
            position.lockedAt = *at;
            position.lockedText = event.time;
        } else if (event.event == kPositionReleased && position.lockedAt) {
            close(position, *at);
        }
    }
    std::vector<LockedTime> locked;
    for (auto& [key, position] : positions) {
        if (position.lockedAt) {
            close(position, end);
            position.time.lockedAtEnd = true;
            // The lock's own time as recorded, which may be earlier than the start of the period.
            position.time.lockedSince = position.lockedText;
        }
        if (position.time.locks > 0) locked.push_back(position.time);
    }
    // The map holds the labels in plain string order; this puts them in the order of LabelLess
    // within each station.
    std::sort(locked.begin(), locked.end(), [](const LockedTime& a, const LockedTime& b) {
        return a.station != b.station ? a.station < b.station : LabelLess(a.position, b.position);
    });
    return locked;
}

}  // namespace drovik::station
