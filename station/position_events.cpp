// position_events.cpp - see position_events.h.
#include "station/position_events.h"

#include <sqlite3.h>

#include "station/unit_record.h"

namespace drovik::station {

namespace {

// A station and a release command may write at once: wait for the other.
constexpr int kBusyTimeoutMs = 5000;

// SQLite gives a null pointer for a NULL column, and a std::string must not be built from one;
// such a column reads as empty text.
std::string Text(sqlite3_stmt* statement, int nColumn) {
    const unsigned char* text = sqlite3_column_text(statement, nColumn);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::unique_ptr<PositionEventLog> PositionEventLog::Open(const std::string& recordsPath, std::string& error) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, so a mistyped path does not leave a
    // new empty database behind.
    if (sqlite3_open_v2(recordsPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot open the records " + recordsPath + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed. The message is copied before that because it belongs to the connection.
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // From here the log owns the connection, and its destructor closes it.
    return std::unique_ptr<PositionEventLog>(new PositionEventLog(db));
}

PositionEventLog::~PositionEventLog() { sqlite3_close_v2(m_pDb); }

bool PositionEventLog::Append(const PositionEvent& event, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "INSERT INTO position_events (id, time, station, position, event, rule, by, reason) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    if (sqlite3_prepare_v2(m_pDb, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(m_pDb);
        return false;
    }
    // An event that already has an id keeps it; otherwise one is made here. The caller's event is
    // not changed, so it does not learn the new id.
    const std::string id = event.id.empty() ? NewRecordId() : event.id;
    // The order must stay that of ?1 to ?8 in the statement, as the loop binds by position.
    const std::string* values[] = {&id,         &event.time, &event.station, &event.position,
                                   &event.event, &event.rule, &event.by,      &event.reason};
    // Parameters count from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite take its own copy of
    // each text.
    for (int i = 0; i < 8; ++i) sqlite3_bind_text(statement, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
    // An INSERT returns no rows, so success is SQLITE_DONE at the first step; a database still
    // locked after the busy timeout ends up as an error here.
    const bool bDone = sqlite3_step(statement) == SQLITE_DONE;
    if (!bDone) error = sqlite3_errmsg(m_pDb);
    sqlite3_finalize(statement);
    return bDone;
}

namespace {

// The events the statement selects (seq, time, station, position, event,
// rule, by, reason, id), with error set when a step fails.
std::vector<PositionEvent> ReadEvents(sqlite3* db, sqlite3_stmt* statement, std::string& error) {
    std::vector<PositionEvent> events;
    int rc;
    // Leaves the loop at the end of the rows or at an error; rc tells the two apart below.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        PositionEvent event;
        // The column numbers follow the order of the SELECT in Since, with id last; a change to
        // one needs the same change in the other.
        event.seq = sqlite3_column_int64(statement, 0);
        event.time = Text(statement, 1);
        event.station = Text(statement, 2);
        event.position = Text(statement, 3);
        event.event = Text(statement, 4);
        event.rule = Text(statement, 5);
        event.by = Text(statement, 6);
        event.reason = Text(statement, 7);
        event.id = Text(statement, 8);
        events.push_back(std::move(event));
    }
    // Events read before a failed step are still returned, so the caller has to look at error to
    // know whether the list is complete. On success error is left as it was.
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    // The statement is finalized here on both outcomes, so the caller must not use it again.
    sqlite3_finalize(statement);
    return events;
}

}  // namespace

// The given seq itself is excluded, so a caller can pass the last one it has seen and get only
// newer events, oldest first. The station must match exactly; an empty one does not mean all
// stations, unlike in CountLockedTime.
std::vector<PositionEvent> PositionEventLog::Since(long long seq, const std::string& station,
                                                   std::string& error) const {
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "SELECT seq, time, station, position, event, rule, by, reason, id FROM position_events "
        "WHERE seq > ?1 AND station = ?2 ORDER BY seq";
    if (sqlite3_prepare_v2(m_pDb, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(m_pDb);
        // A failed prepare leaves statement null, so there is nothing to finalize.
        return {};
    }
    sqlite3_bind_int64(statement, 1, seq);
    sqlite3_bind_text(statement, 2, station.c_str(), -1, SQLITE_TRANSIENT);
    return ReadEvents(m_pDb, statement, error);
}

}  // namespace drovik::station
