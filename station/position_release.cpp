// position_release.cpp - see position_release.h.
#include "station/position_release.h"

#include <memory>

#include "station/iso_time.h"
#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

// The station's records file, opened and migrated as the station opens it,
// and its position events; nullptr and why when it is not there.
std::unique_ptr<PositionEventLog> OpenEvents(const std::string& recordsPath, std::string& error) {
    // Opening for reading comes first and ends the call when the file is not there; the second
    // open does the migration that makes the events table, which the log relies on.
    if (!RecordsStore::OpenForReading(recordsPath, error)) return nullptr;
    if (!RecordsStore::Open(recordsPath, error)) return nullptr;
    return PositionEventLog::Open(recordsPath, error);
}

std::map<std::string, PositionEvent> LastEvents(const PositionEventLog& events, const std::string& station,
                                                std::string& error) {
    std::map<std::string, PositionEvent> last;
    // Rows come oldest first, so a later one replaces an earlier one: locked at seq 4 and released
    // at seq 9 leaves the release. A failed read gives an empty map as well, so callers must look
    // at error.
    for (PositionEvent& event : events.Since(0, station, error)) last[event.position] = std::move(event);
    return last;
}

}  // namespace

// Checks both texts before it touches the file, then appends only if the label's last event is a
// lock, so a second release of the same lock is refused. error should be empty on entry, since the
// read is judged by whether it holds text.
bool ReleasePosition(const PositionRelease& release, std::string& error) {
    for (const auto& [text, what] :
         {std::pair{&release.by, &release.byName}, std::pair{&release.reason, &release.reasonName}})
        if (const std::string problem = StationNameProblem(*text); !problem.empty()) {
            error = *what + " '" + Escaped(*text) + "' " + problem + "; say who and why";
            return false;
        }
    const std::unique_ptr<PositionEventLog> events = OpenEvents(release.recordsPath, error);
    if (!events) return false;
    const std::map<std::string, PositionEvent> last = LastEvents(*events, release.station, error);
    if (!error.empty()) {
        error = "cannot read the records " + release.recordsPath + ": " + error;
        return false;
    }
    const auto found = last.find(release.label);
    if (found == last.end() || found->second.event != kPositionLocked) {
        error =
            release.label + " of " + release.station + " is not locked (records " + release.recordsPath + ")";
        return false;
    }
    // id stays empty so that Append gives one; seq is set on reading, and rule belongs to locks.
    PositionEvent event;
    event.time = IsoTime(WallClock::now());
    event.station = release.station;
    event.position = release.label;
    event.event = kPositionReleased;
    event.by = release.by;
    event.reason = release.reason;
    if (!events->Append(event, error)) {
        error = "cannot write the records " + release.recordsPath + ": " + error;
        return false;
    }
    return true;
}

std::map<std::string, PositionEvent> LockedPositions(const std::string& recordsPath,
                                                     const std::string& station, std::string& error) {
    // An empty map means no locks or a failure; only error tells the two apart.
    std::map<std::string, PositionEvent> locked;
    // Read only: a window that opens a station changes nothing in its file.
    if (!RecordsStore::OpenForReading(recordsPath, error)) return locked;
    const std::unique_ptr<PositionEventLog> events = PositionEventLog::Open(recordsPath, error);
    if (!events) return locked;
    // label is the map's own key, so moving the event out leaves it whole.
    for (auto& [label, event] : LastEvents(*events, station, error))
        if (event.event == kPositionLocked) locked.emplace(label, std::move(event));
    return locked;
}

}  // namespace drovik::station
