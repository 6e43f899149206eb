// position_events.h - a station's position events (a position locked, a
// position released), kept in the records file beside its units, so a
// restarted station comes back with its locks and a technician's release,
// written by another process (drovik-cli position release), reaches a
// running station.
//
// Principles of operation: each event is one row, appended in one
// transaction and on disk before Append returns; readers take the rows of
// a station after the last one they saw (seq). The table is made by the
// records file's migration (records_store.h), so the file is opened, and
// migrated, by a RecordsStore first.
//
// Thread rules: one object per thread. Failures: Open returns nullptr and
// why; Append false and why; Since empty and why.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace drovik::station {

// What a position event says.
inline constexpr const char* kPositionLocked = "locked";
inline constexpr const char* kPositionReleased = "released";

struct PositionEvent {
    long long seq = 0;     // its place in the file (set when read)
    std::string id;        // its identity everywhere else (a UUID; Append gives one when "")
    std::string time;      // UTC ISO 8601 (iso_time.h)
    std::string station;   // the station's name
    std::string position;  // the position's label
    std::string event;     // kPositionLocked or kPositionReleased
    std::string rule;      // locked: the rule that fired ("3 failures in a row")
    std::string by;        // released: who released it
    std::string reason;    // released: why
};

class PositionEventLog {
public:
    static std::unique_ptr<PositionEventLog> Open(const std::string& recordsPath, std::string& error);
    ~PositionEventLog();
    PositionEventLog(const PositionEventLog&) = delete;
    PositionEventLog& operator=(const PositionEventLog&) = delete;

    bool Append(const PositionEvent& event, std::string& error);
    // The station's events after seq, oldest first.
    std::vector<PositionEvent> Since(long long seq, const std::string& station, std::string& error) const;

private:
    explicit PositionEventLog(sqlite3* db) : m_pDb(db) {}
    sqlite3* m_pDb;
};

}  // namespace drovik::station
