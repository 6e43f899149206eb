// records_store.cpp - see records_store.h.
#include "station/records_store.h"

#include <sqlite3.h>
// stat() and access(): std::filesystem tells neither a file's inode (how a
// file replaced under its path shows) nor whether this user may write a
// folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "station/iso_time.h"

namespace drovik::station {

namespace {

namespace fs = std::filesystem;

// A write waits this long inside SQLite for another process's transaction;
// a unit's record is a single short insert, so a wait this long means
// something holds the file.
constexpr int kBusyTimeoutMs = 5000;
// What escapes the busy handler (a lock met where SQLite cannot wait, a WAL
// being recovered) is tried again for up to this long in all.
constexpr std::chrono::seconds kRetryLimit{30};
constexpr std::chrono::milliseconds kRetryPause{10};

// The schema, step by step: step n takes a file from version n to n + 1, in
// one transaction with the new user_version. It adds the record's fields of
// version n + 1 (kRecordFields; step 0 creates the table with those of
// version 1), then runs kMigrations[n]. To change the schema, add a step at
// the end; never edit a step that has shipped. Steps add columns, tables and
// indexes but never rename or drop a column: a file of any version up to
// this one is read by the columns it has.
constexpr const char* kMigrations[] = {
    // 1: the records. seq is the order in which this file received them;
    // id is the record's identity everywhere else (the line's database).
    "CREATE INDEX records_ended ON records (ended);",
    // 2: the forwarder's mark. sent = 1 once the line's database has
    // committed the record, 2 when it holds other content under its id (a
    // conflict, never sent again); the partial index keeps the forwarder's
    // look for what is left as cheap as the backlog is short.
    "ALTER TABLE records ADD COLUMN sent INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX records_unsent ON records (seq) WHERE sent = 0;",
    // 3: the run's id (run_id, from kRecordFields); the index finds a
    // position's last unit number, which the next run continues from.
    "CREATE INDEX records_station_position ON records (station, position, unit);",
    // 4: a unit's identity (unit_id ... operator): a module's history is
    // looked up by its id before each unit.
    "CREATE INDEX records_unit_id ON records (unit_id) WHERE unit_id <> '';",
    // 5: positions locked and released (position_events.h), beside the units.
    "CREATE TABLE position_events (seq INTEGER PRIMARY KEY, time TEXT NOT NULL, station TEXT NOT NULL,"
    " position TEXT NOT NULL, event TEXT NOT NULL, rule TEXT NOT NULL DEFAULT '', by TEXT NOT NULL DEFAULT '',"
    " reason TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX position_events_station ON position_events (station, seq);",
    // 6: the begun-unit trace. begun_units holds, for each unit whose module
    // answered and that has not ended, the record it leaves should the
    // station die before it ends (its columns are the records', made in
    // MigrationStep); the unit's final record replaces it in one
    // transaction, and the station's next start moves what is left into the
    // records.
    "CREATE INDEX begun_units_station ON begun_units (station);",
    // 7: the position events' ids and the forwarder's mark, as the records
    // have them: each event gets a UUID (those already there get one now,
    // made in SQL: version 4, its variant bits 10), and sent = 1 once the
    // line's database has committed it, 2 when it holds other content under
    // its id.
    "ALTER TABLE position_events ADD COLUMN id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE position_events ADD COLUMN sent INTEGER NOT NULL DEFAULT 0;"
    "UPDATE position_events SET id = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||"
    " substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||"
    " substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)));"
    "CREATE UNIQUE INDEX position_events_id ON position_events (id);"
    "CREATE INDEX position_events_unsent ON position_events (seq) WHERE sent = 0;",
};
constexpr int kVersions = static_cast<int>(std::size(kMigrations));
// The version whose step added the forwarder's mark (sent).
constexpr int kSentVersion = 2;
// The version that gives units their ids.
constexpr int kUnitIdVersion = 4;
// The version whose step made the begun-unit trace; from it on, each field
// a step adds goes into begun_units too.
constexpr int kBegunVersion = 6;
// The versions that keep position events, and that give them ids and the
// forwarder's mark.
constexpr int kPositionEventsVersion = 5;
constexpr int kPositionEventIdVersion = 7;
static_assert(std::ranges::all_of(kRecordFields,
                                  [](const RecordField& field) {
                                      return field.fileVersion >= 1 && field.fileVersion <= kVersions;
                                  }),
              "every field arrives in a version the migrations reach");

// The record's columns in a file of this version: "id, station, ..." and,
// with bPlaceholders, "?1, ?2, ...".
std::string ColumnList(int nVersion, bool bPlaceholders) {
    std::string list;
    int n = 0;
    for (const RecordField& field : kRecordFields) {
        if (field.fileVersion > nVersion) continue;
        if (n++ > 0) list += ", ";
        list += bPlaceholders ? "?" + std::to_string(n) : std::string(field.name);
    }
    return list;
}

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

bool Busy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Runs attempt (which returns an SQLite result code) again while the file is
// locked by another connection, within kRetryLimit.
template <typename Attempt>
int WithRetry(Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kRetryLimit;
    for (;;) {
        const int rc = attempt();
        if (!Busy(rc) || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(kRetryPause);
    }
}

// SQLite's words for the last failure, with the system's reason when the
// failure came from reading or writing the file. (Not for one that could not
// be opened: SQLite tries more than one way, and the last one's reason
// misleads.)
std::string Described(sqlite3* db, int rc) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    const bool bSystem = primary == SQLITE_IOERR || primary == SQLITE_FULL;
    const int nErrno = db != nullptr && bSystem ? sqlite3_system_errno(db) : 0;
    if (nErrno != 0) text += " (" + std::generic_category().message(nErrno) + ")";
    return text;
}

std::string Advice(int rc) {
    switch (rc & 0xff) {
        case SQLITE_FULL:
            return "free space on its disk";
        case SQLITE_IOERR:
            return "check the disk (the kernel log names its I/O errors), or choose a records file on "
                   "another disk";
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return "check what this user may do with the file and its folder, or choose another records file";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "another program has held the file locked for too long; find it with fuser and end it";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "the file is damaged: keep a copy of it and choose another records file";
        case SQLITE_CONSTRAINT:
            return "a record with this id is there already; give each record a new id";
        default:
            return "choose another records file";
    }
}

std::string Failure(const std::string& what, const std::string& path, sqlite3* db, int rc) {
    return what + " " + path + ": " + Described(db, rc) + "; " + Advice(rc);
}

int Exec(sqlite3* db, const char* sql) {
    return WithRetry([&] { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); });
}

struct Header {
    int nVersion = 0;
    int nApplicationId = 0;
    int nTables = 0;  // tables, indexes and views of any program
    bool bRecordsTable = false;

    bool Ours() const {
        return nApplicationId == RecordsStore::kApplicationId ||
               (nApplicationId == 0 && nVersion == 0 && nTables == 0);
    }
};

// The file's schema version, owner and contents; the first read of a file,
// so it is also where a file that is not a database shows.
int ReadHeader(sqlite3* db, Header& header) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT (SELECT user_version FROM pragma_user_version),"
                                " (SELECT application_id FROM pragma_application_id),"
                                " (SELECT count(*) FROM sqlite_master),"
                                " (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'records')",
                                -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) return rc;
    rc = WithRetry([&] {
        sqlite3_reset(statement.get());
        return sqlite3_step(statement.get());
    });
    if (rc != SQLITE_ROW) return rc;
    header.nVersion = sqlite3_column_int(statement.get(), 0);
    header.nApplicationId = sqlite3_column_int(statement.get(), 1);
    header.nTables = sqlite3_column_int(statement.get(), 2);
    header.bRecordsTable = sqlite3_column_int(statement.get(), 3) > 0;
    return SQLITE_OK;
}

// Why a file that opened is not one to use, or "".
std::string Refusal(const std::string& path, const Header& header) {
    if (header.nVersion > RecordsStore::kSchemaVersion &&
        header.nApplicationId == RecordsStore::kApplicationId) {
        return "the records file " + path + " was written by a newer drovik (records schema " +
               std::to_string(header.nVersion) + "; this drovik knows up to " +
               std::to_string(RecordsStore::kSchemaVersion) +
               "), so it is left as it is; use the newer drovik with it, or choose another records file";
    }
    if (!header.Ours()) {
        return "the file " + path +
               " is another program's SQLite database, not a records file; it is left as it is; choose "
               "another "
               "records file";
    }
    return "";
}

std::string NotADatabase(const std::string& path) {
    return "the file " + path +
           " is not a records file (not an SQLite database); it is left as it is; choose another records "
           "file, "
           "or move this one away";
}

// The file's URI for SQLite with this query ("immutable=1"): the path with
// the characters a URI gives a meaning to escaped.
std::string FileUri(const std::string& path, const std::string& query) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || u < 0x21 || u >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + query;
}

// Opens the file (or the URI, with SQLITE_OPEN_URI among nFlags) and looks at
// it; nullptr, with the reason in error, when it cannot be read or is not
// one to use. path names the file in messages.
// bFailed: set when SQLite could not read it (not for a refusal).
Db Connect(const std::string& path, int nFlags, Header& header, std::string& error,
           const std::string& uri = "", bool* bFailed = nullptr) {
    sqlite3* raw = nullptr;
    // The store serializes its own calls, so SQLite need not.
    int rc = sqlite3_open_v2(uri.empty() ? path.c_str() : uri.c_str(), &raw, nFlags | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    Db db(raw);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
        rc = ReadHeader(db.get(), header);
    }
    if (rc == SQLITE_OK) {
        error = Refusal(path, header);
        return error.empty() ? std::move(db) : nullptr;
    }
    if (bFailed != nullptr) *bFailed = (rc & 0xff) != SQLITE_NOTADB;
    if ((rc & 0xff) == SQLITE_NOTADB)
        error = NotADatabase(path);
    else
        error = Failure((nFlags & SQLITE_OPEN_READONLY) != 0 ? "cannot read the records file"
                                                             : "cannot open the records file",
                        path, db.get(), rc);
    return nullptr;
}

std::string NoRecordsTable(const std::string& path) {
    return "the file " + path +
           " holds no records table, so it is damaged or not a records file (a records file whose -wal was "
           "deleted while a station wrote it is left so); it is left as it is; keep a copy of it, and name "
           "the records file the station writes";
}

// Takes the file to kSchemaVersion in one transaction. Also proves that this
// process may write the file: the transaction takes the write lock.
bool Migrate(sqlite3* db, const std::string& path, std::string& error) {
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        error = Failure("cannot write the records file", path, db, rc);
        return false;
    }
    // Read again under the lock: another process may have migrated the file
    // since it was first looked at.
    Header header;
    rc = ReadHeader(db, header);
    std::string refusal = rc == SQLITE_OK ? Refusal(path, header) : "";
    for (int n = header.nVersion; rc == SQLITE_OK && refusal.empty() && n < RecordsStore::kSchemaVersion; ++n)
        rc = sqlite3_exec(db, RecordsStore::MigrationStep(n).c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && refusal.empty() && header.nVersion < RecordsStore::kSchemaVersion) {
        // A pragma's value cannot be bound; this one is our own constant.
        const std::string setVersion =
            "PRAGMA user_version = " + std::to_string(RecordsStore::kSchemaVersion);
        rc = sqlite3_exec(db, setVersion.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK && refusal.empty()) rc = Exec(db, "COMMIT");
    if (rc == SQLITE_OK && refusal.empty()) return true;
    error = refusal.empty()
                ? Failure("cannot bring the records file", path + " to this drovik's schema", db, rc)
                : refusal;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void BindText(sqlite3_stmt* statement, int nIndex, const std::string& text) {
    sqlite3_bind_text(statement, nIndex, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int nColumn) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, nColumn));
    return text != nullptr
               ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, nColumn)))
               : std::string();
}

// Binds every field, in the order of ColumnList(kVersions, true).
void BindRecord(sqlite3_stmt* statement, const UnitRecord& record) {
    int nIndex = 0;
    for (const RecordField& field : kRecordFields) {
        ++nIndex;
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>)
                    BindText(statement, nIndex, value);
                else if constexpr (std::is_same_v<T, double>)
                    sqlite3_bind_double(statement, nIndex, value);
                else
                    sqlite3_bind_int64(statement, nIndex, static_cast<sqlite3_int64>(value));
            },
            field.member);
    }
}

// The field each column of the statement holds, by its name; nullptr for a
// column that is no field.
std::vector<const RecordField*> FieldsOf(sqlite3_stmt* statement) {
    std::vector<const RecordField*> fields;
    for (int n = 0; n < sqlite3_column_count(statement); ++n)
        fields.push_back(FieldNamed(sqlite3_column_name(statement, n)));
    return fields;
}

// The record of the row into record (each field with a column; the others
// are left as they are).
void ReadRow(sqlite3_stmt* row, const std::vector<const RecordField*>& fields, UnitRecord& record) {
    for (int nColumn = 0; nColumn < static_cast<int>(fields.size()); ++nColumn) {
        if (fields[nColumn] == nullptr) continue;
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // Into the string's room, which a record read row after
                    // row keeps.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, nColumn));
                    value.assign(text != nullptr ? text : "",
                                 static_cast<std::size_t>(sqlite3_column_bytes(row, nColumn)));
                } else if constexpr (std::is_same_v<T, double>) {
                    value = sqlite3_column_double(row, nColumn);
                } else {
                    value = static_cast<T>(sqlite3_column_int64(row, nColumn));
                }
            },
            fields[nColumn]->member);
    }
}

// Text bound to named parameters (":since"), each where the statement has it.
using NamedValues = std::vector<std::pair<const char*, std::string>>;

std::function<void(sqlite3_stmt*)> BindNamed(NamedValues values) {
    return [values = std::move(values)](sqlite3_stmt* statement) {
        for (const auto& [name, value] : values) {
            const int nIndex = sqlite3_bind_parameter_index(statement, name);
            if (nIndex > 0) BindText(statement, nIndex, value);
        }
    };
}

// The filter's time bounds (on timeColumn, one of ours), station and
// position as conditions of named parameters, " AND ..." each; and their
// values.
std::string TimeAndPlaceConditions(const RecordFilter& filter, const std::string& timeColumn) {
    std::string sql;
    if (!filter.since.empty()) sql += " AND " + timeColumn + " >= :since";
    if (!filter.until.empty()) sql += " AND substr(" + timeColumn + ", 1, length(:until)) <= :until";
    if (!filter.station.empty()) sql += " AND station = :station";
    if (!filter.position.empty()) sql += " AND position = :position";
    return sql;
}

NamedValues TimeAndPlaceValues(const RecordFilter& filter) {
    return {{":since", AsRecordTime(filter.since)},
            {":until", AsRecordTime(filter.until)},
            {":station", filter.station},
            {":position", filter.position}};
}

// The record's columns in a file of this version, of those named (all when
// names is empty): "id, station, ...".
std::string ColumnsNamed(int nVersion, const std::vector<std::string>& names) {
    if (names.empty()) return ColumnList(nVersion, false);
    std::string list;
    for (const RecordField& field : kRecordFields) {
        if (field.fileVersion > nVersion || std::ranges::find(names, field.name) == names.end()) continue;
        if (!list.empty()) list += ", ";
        list += field.name;
    }
    return list.empty() ? "seq" : list;
}

}  // namespace

const int RecordsStore::kSchemaVersion = kVersions;

std::string RecordsStore::MigrationStep(int nStep) {
    if (nStep < 0 || nStep >= kVersions) return "";
    std::string sql;
    for (const RecordField& field : kRecordFields) {
        if (field.fileVersion != nStep + 1) continue;
        if (nStep == 0)
            sql += (sql.empty() ? "CREATE TABLE records (  seq INTEGER PRIMARY KEY," : ",") +
                   std::string("  ") + field.name + " " + field.sqliteType;
        else
            sql += std::string("ALTER TABLE records ADD COLUMN ") + field.name + " " + field.sqliteType + ";";
        if (nStep + 1 > kBegunVersion)
            sql += std::string("ALTER TABLE begun_units ADD COLUMN ") + field.name + " " + field.sqliteType + ";";
    }
    if (nStep == 0) sql += ");";
    if (nStep + 1 == kBegunVersion) {
        std::string columns;
        for (const RecordField& field : kRecordFields)
            if (field.fileVersion <= kBegunVersion) columns += std::string(", ") + field.name + " " + field.sqliteType;
        sql += "CREATE TABLE begun_units (seq INTEGER PRIMARY KEY" + columns + ");";
    }
    sql += kMigrations[nStep];
    // A pragma's value cannot be bound; this one is our own constant.
    if (nStep == 0) sql += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
    return sql;
}

RecordsStore::RecordsStore(std::string path, sqlite3* db, int nVersion)
    : path_(std::move(path)), db_(db), version_(nVersion) {}

RecordsStore::~RecordsStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(begin_);
    sqlite3_finalize(unbegin_);
    sqlite3_close_v2(db_);
}

std::unique_ptr<RecordsStore> RecordsStore::Open(const std::string& path, std::string& error) {
    error.clear();
    if (path.empty()) {
        error = "no records file named; name one";
        return nullptr;
    }
    const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create the folder " + folder.string() + " for the records file " + path + ": " +
                ec.message() + "; create it, or choose another records file";
        return nullptr;
    }
    const fs::space_info space = fs::space(folder, ec);
    if (!ec && space.available < kMinFreeBytes) {
        error = "the disk of the records file " + path + " has only " +
                std::to_string(space.available / 1024) +
                " KiB free; free some space, or choose a records file on another disk";
        return nullptr;
    }

    Header header;
    // A file that is there is first looked at read-only: a connection that
    // may write would, on closing, fold another version's log into a file
    // it refuses.
    if (fs::exists(path, ec) && !Connect(path, SQLITE_OPEN_READONLY, header, error)) return nullptr;
    Db db = Connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, header, error);
    if (!db) return nullptr;
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        error = "cannot write the records file " + path +
                ": this user may only read it; check its permissions, or choose another records file";
        return nullptr;
    }

    // WAL: a commit appends to the log, and readers (the records command, a
    // forwarder) never block the station's writes.
    sqlite3_stmt* rawMode = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA journal_mode = WAL", -1, &rawMode, nullptr);
    Statement mode(rawMode);
    if (rc == SQLITE_OK)
        rc = WithRetry([&] {
            sqlite3_reset(mode.get());
            return sqlite3_step(mode.get());
        });
    if (rc != SQLITE_ROW) {
        error = Failure("cannot set up the records file", path, db.get(), rc);
        return nullptr;
    }
    if (ColumnText(mode.get(), 0) != "wal") {
        error = "the records file " + path +
                " cannot keep a write-ahead log on its file system; choose a records file on a local disk";
        return nullptr;
    }
    mode.reset();
    // FULL: each commit reaches the disk before Append returns, so a unit
    // that ended survives a power loss, not only a killed process (which
    // NORMAL would cover). A unit lasts minutes; one fsync per unit costs
    // nothing beside it.
    rc = Exec(db.get(), "PRAGMA synchronous = FULL");
    if (rc != SQLITE_OK) {
        error = Failure("cannot set up the records file", path, db.get(), rc);
        return nullptr;
    }
    if (!Migrate(db.get(), path, error)) return nullptr;

    std::unique_ptr<RecordsStore> store(new RecordsStore(path, db.release(), kSchemaVersion));
    const std::string insert = "INSERT INTO records (" + ColumnList(kSchemaVersion, false) + ") VALUES (" +
                               ColumnList(kSchemaVersion, true) + ")";
    rc = sqlite3_prepare_v2(store->db_, insert.c_str(), -1, &store->insert_, nullptr);
    const std::string begin = "INSERT INTO begun_units (" + ColumnList(kSchemaVersion, false) + ") VALUES (" +
                              ColumnList(kSchemaVersion, true) + ")";
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(store->db_, begin.c_str(), -1, &store->begin_, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(store->db_, "DELETE FROM begun_units WHERE id = ?1", -1, &store->unbegin_, nullptr);
    if (rc != SQLITE_OK) {
        error = Failure("cannot prepare writing to the records file", path, store->db_, rc);
        return nullptr;
    }
    // The migration's transaction made the log and its index; from here on
    // they are the store's, until it closes.
    store->watched_ = true;
    store->file_ = IdentityOf(path);
    store->wal_ = IdentityOf(path + "-wal");
    store->shm_ = IdentityOf(path + "-shm");
    return store;
}

RecordsStore::FileIdentity RecordsStore::IdentityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    return {true, static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

bool RecordsStore::StillOnDisk(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return StillOnDiskLocked(error);
}

bool RecordsStore::StillOnDiskLocked(std::string& error) {
    if (!watched_) return true;
    if (gone_.empty()) {
        const bool bFile = IdentityOf(path_) == file_;
        if (bFile && IdentityOf(path_ + "-wal") == wal_ && IdentityOf(path_ + "-shm") == shm_) return true;
        const std::string what = "the records file " + path_ + " was deleted or replaced while the station ran";
        const std::string after = "no later record is kept: stop the station, find what removes or replaces "
                                  "files in that folder, and start the station again";
        if (!bFile) {
            gone_ = what + "; the records this station kept in it are not in what is at that path now (they "
                           "stay with the file where it was moved, if it was), and " + after;
        } else {
            // The log is gone from the folder but still open here: a
            // checkpoint copies every record in it into the file, which is
            // still the one on disk, and syncs it.
            int nLog = 0;
            int nCopied = 0;
            const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_FULL, &nLog, &nCopied);
            saved_ = rc == SQLITE_OK && nLog == nCopied;
            gone_ = what + " (its " + path_ + "-wal or -shm was removed); " +
                    (saved_ ? std::string("the records kept until now were saved into the file, but ")
                            : "the records of its log could not be saved into the file (" + Described(db_, rc) +
                                  "), so those since its last checkpoint are lost, and ") +
                    after;
        }
    }
    error = gone_;
    return false;
}

std::unique_ptr<RecordsStore> RecordsStore::OpenForReading(const std::string& path, std::string& error) {
    error.clear();
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) {
        error = "there is no records file " + path + (ec ? ": " + ec.message() : std::string()) +
                "; nothing has been recorded there yet: name the records file the station writes";
        return nullptr;
    }
    Header header;
    bool bFailed = false;
    Db db = Connect(path, SQLITE_OPEN_READONLY, header, error, "", &bFailed);
    std::string note;
    if (bFailed) {
        // SQLite reads a WAL file through its -shm, and makes one when there
        // is none: in a folder this user may not write, it cannot.
        const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
        const bool bLog = fs::file_size(path + "-wal", ec) > 0 && !ec;
        if (access(folder.c_str(), W_OK) == 0) return nullptr;
        if (bLog) {
            error = "cannot read the records file " + path + ": its log " + path +
                    "-wal holds records that SQLite reads only through a -shm file it must create in the "
                    "folder, and this user may not write the folder; copy the file together with its -wal "
                    "into a folder you may write and read the copy, or read it as the station's user";
            return nullptr;
        }
        // No log: nothing is committed outside the file, so the file as it
        // is on disk is all there is. Read so, SQLite takes no lock, and a
        // station that began writing it since would not be seen.
        db = Connect(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, header, error, FileUri(path, "immutable=1"));
        if (!db) return nullptr;
        note = "the folder of " + path +
               " may not be written by this user, so the records file is read as it is on disk, without "
               "taking a lock: a station writing it now would not be seen";
    }
    if (!db) return nullptr;
    if (!header.bRecordsTable && fs::file_size(path, ec) > 0) {
        error = NoRecordsTable(path);
        return nullptr;
    }
    std::unique_ptr<RecordsStore> store(new RecordsStore(path, db.release(), header.nVersion));
    store->readNote_ = std::move(note);
    return store;
}

int RecordsStore::Step(sqlite3_stmt* statement, std::string& failure) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) failure = Described(db_, rc);
    sqlite3_reset(statement);
    return rc;
}

int RecordsStore::InTransaction(const std::function<int()>& statements, std::string& failure) {
    return WithRetry([&] {
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            failure = Described(db_, rc);
            return rc;
        }
        rc = statements();
        if (rc == SQLITE_DONE) {
            rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) return SQLITE_DONE;
            failure = Described(db_, rc);
        }
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    });
}

void RecordsStore::SaveIntoFile() {
    // Into the file itself at once, not only the log: a -wal deleted
    // before the next record (and a kill before the store notices)
    // takes no record with it. Emptied, the log grows again for the
    // next record, so a full disk still fails that record rather than
    // letting it into room the log had. Without waiting: what a reader
    // still holds back goes at the next checkpoint.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

bool RecordsStore::MayWrite(const UnitRecord& record, std::string& error) {
    error.clear();
    if (record.id.empty()) {
        error = "a record without an id was not written to " + path_ + "; give it one from NewRecordId";
        return false;
    }
    return StillOnDiskLocked(error);
}

bool RecordsStore::Append(const UnitRecord& record, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!MayWrite(record, error)) return false;
    // The record and the end of its unit's begun row (if it had one) in one
    // transaction: a kill leaves either the begun row or the record.
    std::string failure;
    const int rc = InTransaction(
        [&] {
            BindRecord(insert_, record);
            int stepped = Step(insert_, failure);
            sqlite3_clear_bindings(insert_);
            if (stepped != SQLITE_DONE) return stepped;
            BindText(unbegin_, 1, record.id);
            stepped = Step(unbegin_, failure);
            sqlite3_clear_bindings(unbegin_);
            return stepped;
        },
        failure);
    // Committed; but into the file on disk only if it is still there, or
    // saved into it now.
    if (rc == SQLITE_DONE) {
        if (!StillOnDiskLocked(error) && !saved_) return false;
        error.clear();
        SaveIntoFile();
        return true;
    }
    error = "cannot write to the records file " + path_ + ": " + failure + "; " + Advice(rc);
    return false;
}

bool RecordsStore::Begin(const UnitRecord& record, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!MayWrite(record, error)) return false;
    // One small insert that SQLite commits on its own: one append to the
    // log and its sync, no checkpoint (the unit's record makes one).
    std::string failure;
    BindRecord(begin_, record);
    const int rc = WithRetry([&] { return Step(begin_, failure); });
    sqlite3_clear_bindings(begin_);
    if (rc == SQLITE_DONE) return true;
    error = "cannot write to the records file " + path_ + ": " + failure + "; " + Advice(rc);
    return false;
}

bool RecordsStore::RecordBegun(const std::string& station, std::vector<UnitRecord>& recorded, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    recorded.clear();
    if (!StillOnDiskLocked(error)) return false;
    const std::string columns = ColumnList(kSchemaVersion, false);
    std::string failure;
    const int rc = InTransaction(
        [&] {
            recorded.clear();
            std::string selectError;
            if (!Select(
                    "SELECT " + columns + " FROM begun_units WHERE station = ?1 ORDER BY seq",
                    [&](sqlite3_stmt* statement) { BindText(statement, 1, station); },
                    [&](const UnitRecord& record) { recorded.push_back(record); }, selectError)) {
                failure = selectError;
                return SQLITE_ERROR;
            }
            if (recorded.empty()) return SQLITE_DONE;
            for (const std::string& sql :
                 {"INSERT INTO records (" + columns + ") SELECT " + columns +
                      " FROM begun_units WHERE station = ?1 ORDER BY seq",
                  std::string("DELETE FROM begun_units WHERE station = ?1")}) {
                sqlite3_stmt* raw = nullptr;
                int stepped = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
                Statement statement(raw);
                if (stepped != SQLITE_OK) {
                    failure = Described(db_, stepped);
                    return stepped;
                }
                BindText(statement.get(), 1, station);
                stepped = Step(statement.get(), failure);
                if (stepped != SQLITE_DONE) return stepped;
            }
            return SQLITE_DONE;
        },
        failure);
    if (rc == SQLITE_DONE) {
        if (!recorded.empty()) SaveIntoFile();
        return true;
    }
    recorded.clear();
    error = "cannot write to the records file " + path_ + ": " + failure + "; " + Advice(rc);
    return false;
}

std::vector<UnitRecord> RecordsStore::Begun(const std::string& station, std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Listed(
        kBegunVersion, "FROM begun_units WHERE station = ?1 ORDER BY seq DESC",
        [&](sqlite3_stmt* statement) { BindText(statement, 1, station); }, error);
}

std::vector<UnitRecord> RecordsStore::Listed(int nSince, const std::string& fromWhere,
                                             const std::function<void(sqlite3_stmt*)>& bind,
                                             std::string& error) const {
    error.clear();
    Header header;
    if (ReadHeader(db_, header) == SQLITE_OK) version_ = std::min(header.nVersion, kSchemaVersion);
    if (version_ < nSince) return {};
    std::vector<UnitRecord> records;
    if (!Select("SELECT " + ColumnList(version_, false) + " " + fromWhere, bind,
                [&](const UnitRecord& record) { records.push_back(record); }, error))
        return {};
    return records;
}

std::vector<UnitRecord> RecordsStore::Query(const RecordFilter& filter, std::string& error) const {
    std::vector<UnitRecord> records;
    if (!ForEach(filter, [&](const UnitRecord& record) { records.push_back(record); }, error)) return {};
    return records;
}

bool RecordsStore::ForEach(const RecordFilter& filter, const std::function<void(const UnitRecord&)>& each,
                           std::string& error, const std::vector<std::string>& fields) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error = TimeBoundProblem(filter);
    if (!error.empty()) return false;
    if (version_ < kSchemaVersion) {
        // An empty or older file when opened: a station may have begun
        // writing it, or migrated it, since. A newer one has every column
        // this version reads.
        Header header;
        if (ReadHeader(db_, header) == SQLITE_OK) version_ = std::min(header.nVersion, kSchemaVersion);
        if (version_ < 1) return true;
    }

    // Only the presence of each filter shapes the text; its value is bound.
    std::string sql = "SELECT " + ColumnsNamed(version_, fields) + " FROM records WHERE 1" +
                      TimeAndPlaceConditions(filter, "ended");
    if (!filter.result.empty()) sql += " AND result = :result";
    if (!filter.image.empty())
        sql += " AND (image_path = :image OR substr(image_sha256, 1, length(:image)) = lower(:image))";
    if (!filter.unitId.empty() && version_ >= kUnitIdVersion)
        sql += filter.bUnitIdPrefix ? " AND substr(unit_id, 1, length(:unit_id)) = :unit_id AND unit_id <> ''"
                                    : " AND unit_id = :unit_id";
    if ((!filter.unitId.empty() || filter.bByUnitId) && version_ < kUnitIdVersion)
        sql += " AND 0";  // no unit had an id then
    // A module's history reads in the order it happened; the ids in the
    // order of their index, which needs no sort.
    if (filter.bByUnitId && version_ >= kUnitIdVersion)
        sql += " AND unit_id <> '' ORDER BY unit_id";
    else
        sql += filter.unitId.empty() ? " ORDER BY seq DESC" : " ORDER BY ended, seq";

    NamedValues values = TimeAndPlaceValues(filter);
    values.insert(values.end(), {{":result", filter.result}, {":image", filter.image}, {":unit_id", filter.unitId}});
    return Select(sql, BindNamed(values), each, error);
}

std::vector<UnitRecord> RecordsStore::Unsent(int nLimit, std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    const std::string sql =
        "SELECT " + ColumnList(kSchemaVersion, false) + " FROM records WHERE sent = 0 ORDER BY seq LIMIT ?1";
    std::vector<UnitRecord> records;
    if (!Select(
            sql, [&](sqlite3_stmt* statement) { sqlite3_bind_int(statement, 1, nLimit); },
            [&](const UnitRecord& record) { records.push_back(record); }, error))
        return {};
    return records;
}

bool RecordsStore::Select(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                          const std::function<void(const UnitRecord&)>& each, std::string& error) const {
    std::vector<const RecordField*> fields;
    // One record, its strings' room reused from row to row.
    UnitRecord record;
    return EachRow(
        sql, bind,
        [&](sqlite3_stmt* statement) {
            if (fields.empty()) fields = FieldsOf(statement);
            ReadRow(statement, fields, record);
            each(record);
        },
        "cannot read the records file", error);
}

bool RecordsStore::EachRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                           const std::function<void(sqlite3_stmt*)>& row, const char* what,
                           std::string& error) const {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Statement owned(raw);
    if (rc != SQLITE_OK) {
        error = Failure(what, path_, db_, rc);
        return false;
    }
    sqlite3_stmt* statement = owned.get();
    bind(statement);
    bool bHandedOn = false;
    // A read meets a lock only while a writer recovers the log, before its
    // first row; then it starts over (never once rows were handed on).
    WithRetry([&] {
        sqlite3_reset(statement);
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            row(statement);
            bHandedOn = true;
        }
        return bHandedOn ? SQLITE_OK : rc;
    });
    if (rc != SQLITE_DONE) {
        error = Failure(what, path_, db_, rc);
        return false;
    }
    return true;
}

bool RecordsStore::MarkSent(const std::vector<std::string>& ids, std::string& error) {
    return Mark("records", ids, 1, "cannot mark records as sent in", error);
}

bool RecordsStore::MarkConflicts(const std::vector<std::string>& ids, std::string& error) {
    return Mark("records", ids, 2, "cannot mark records as conflicts in", error);
}

bool RecordsStore::MarkPositionEventsSent(const std::vector<std::string>& ids, std::string& error) {
    return Mark("position_events", ids, 1, "cannot mark position events as sent in", error);
}

bool RecordsStore::MarkPositionEventConflicts(const std::vector<std::string>& ids, std::string& error) {
    return Mark("position_events", ids, 2, "cannot mark position events as conflicts in", error);
}

bool RecordsStore::Mark(const char* table, const std::vector<std::string>& ids, int nSent, const char* what,
                        std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    if (ids.empty()) return true;
    int rc = Exec(db_, "BEGIN IMMEDIATE");
    sqlite3_stmt* raw = nullptr;
    // The table's name is one of ours, never a caller's text.
    const std::string update = std::string("UPDATE ") + table + " SET sent = ?2 WHERE id = ?1";
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db_, update.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
        sqlite3_reset(statement.get());
        BindText(statement.get(), 1, ids[i]);
        sqlite3_bind_int(statement.get(), 2, nSent);
        rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    statement.reset();
    if (rc == SQLITE_OK) rc = Exec(db_, "COMMIT");
    if (rc == SQLITE_OK) return true;
    error = Failure(what, path_, db_, rc);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

namespace {

// position_events' columns as SelectEvents reads them; a file older than
// the events' ids reads "" for each.
std::string EventColumns(int nVersion) {
    return std::string("seq, ") + (nVersion >= kPositionEventIdVersion ? "id" : "''") +
           ", time, station, position, event, rule, by, reason";
}

}  // namespace

bool RecordsStore::SelectEvents(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                                const std::function<void(const PositionEvent&)>& each, std::string& error) const {
    return EachRow(
        sql, bind,
        [&](sqlite3_stmt* statement) {
            PositionEvent event;
            event.seq = sqlite3_column_int64(statement, 0);
            std::string* texts[] = {&event.id,    &event.time, &event.station, &event.position,
                                    &event.event, &event.rule, &event.by,      &event.reason};
            for (int n = 0; n < static_cast<int>(std::size(texts)); ++n) *texts[n] = ColumnText(statement, n + 1);
            each(event);
        },
        "cannot read the position events of the records file", error);
}

bool RecordsStore::ForEachPositionEvent(const RecordFilter& filter,
                                        const std::function<void(const PositionEvent&)>& each,
                                        std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error = TimeBoundProblem(filter);
    if (!error.empty()) return false;
    Header header;
    if (ReadHeader(db_, header) == SQLITE_OK) version_ = std::min(header.nVersion, kSchemaVersion);
    if (version_ < kPositionEventsVersion) return true;
    // Only the presence of each filter shapes the text; its value is bound.
    const std::string sql = "SELECT " + EventColumns(version_) + " FROM position_events WHERE 1" +
                            TimeAndPlaceConditions(filter, "time") + " ORDER BY seq";
    return SelectEvents(sql, BindNamed(TimeAndPlaceValues(filter)), each, error);
}

std::vector<PositionEvent> RecordsStore::UnsentPositionEvents(int nLimit, std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    std::vector<PositionEvent> events;
    if (!SelectEvents(
            "SELECT " + EventColumns(kSchemaVersion) + " FROM position_events WHERE sent = 0 ORDER BY seq LIMIT ?1",
            [&](sqlite3_stmt* statement) { sqlite3_bind_int(statement, 1, nLimit); },
            [&](const PositionEvent& event) { events.push_back(event); }, error))
        return {};
    return events;
}

bool RecordsStore::ForEachPositionEventConflict(const std::function<void(const PositionEvent&)>& each,
                                                std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    Header header;
    if (ReadHeader(db_, header) == SQLITE_OK) version_ = std::min(header.nVersion, kSchemaVersion);
    if (version_ < kPositionEventIdVersion) return true;
    return SelectEvents("SELECT " + EventColumns(version_) + " FROM position_events WHERE sent = 2 ORDER BY seq",
                        [](sqlite3_stmt*) {}, each, error);
}

std::vector<UnitRecord> RecordsStore::Conflicts(std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Listed(kSentVersion, "FROM records WHERE sent = 2 ORDER BY seq DESC", [](sqlite3_stmt*) {}, error);
}

int RecordsStore::CountUnsent(std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM records WHERE sent = 0", -1, &raw, nullptr);
    Statement statement(raw);
    int nCount = -1;
    if (rc == SQLITE_OK)
        rc = WithRetry([&] {
            sqlite3_reset(statement.get());
            return sqlite3_step(statement.get());
        });
    if (rc == SQLITE_ROW) return sqlite3_column_int(statement.get(), 0);
    error = Failure("cannot read the records file", path_, db_, rc);
    return nCount;
}

std::optional<std::vector<int>> RecordsStore::LastUnits(const std::string& station,
                                                        const std::vector<std::string>& positions,
                                                        std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    error.clear();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT coalesce(max(unit), 0) FROM records WHERE station = ?1 AND position = ?2",
                                -1, &raw, nullptr);
    Statement statement(raw);
    // One statement and one read of the file for them all: a station of a
    // thousand positions starts in milliseconds, not in a thousand reads.
    if (rc == SQLITE_OK) rc = Exec(db_, "BEGIN");
    const bool bInTransaction = rc == SQLITE_OK;
    std::vector<int> units;
    units.reserve(positions.size());
    for (const std::string& position : positions) {
        if (rc != SQLITE_OK) break;
        BindText(statement.get(), 1, station);
        BindText(statement.get(), 2, position);
        const int step = WithRetry([&] {
            sqlite3_reset(statement.get());
            return sqlite3_step(statement.get());
        });
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        units.push_back(sqlite3_column_int(statement.get(), 0));
        sqlite3_reset(statement.get());
    }
    if (bInTransaction) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return units;
    error = Failure("cannot read the records file", path_, db_, rc);
    return std::nullopt;
}

std::string DefaultRecordsPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/drovik/records.sqlite";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/drovik/records.sqlite";
    return "";
}

std::string AsRecordTime(std::string bound) {
    if (!bound.empty() && bound.back() == 'Z') bound.pop_back();
    if (bound.size() > 10 && bound[10] == ' ') bound[10] = 'T';
    return bound;
}

std::string TimeBoundProblem(const RecordFilter& filter) {
    for (const std::string* bound : {&filter.since, &filter.until}) {
        if (!bound->empty() && !IsTimeBound(*bound))
            return "\"" + *bound +
                   "\" is not a time to compare records with; give a UTC time such as 2026-12-16 or "
                   "2026-12-16T07:12";
    }
    return "";
}

bool IsTimeBound(const std::string& text) {
    static const std::regex kBound(R"(\d{4}(-\d\d(-\d\d([T ]\d\d(:\d\d(:\d\d(\.\d{1,3})?)?)?)?)?)?Z?)");
    return std::regex_match(text, kBound) && ImpossibleTimeReason(text).empty();
}

}  // namespace drovik::station
