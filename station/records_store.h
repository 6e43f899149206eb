// records_store.h - the station's records file: one row per unit in an SQLite
// database, committed and on disk before the unit is shown as ended, so a
// station that loses power or is killed loses no unit that ended. A unit in
// progress leaves a begun row (Begin), so that one cut short by a kill is
// recorded at the station's next start (RecordBegun).
//
// The file is in WAL mode with synchronous=FULL, its schema versioned by
// PRAGMA user_version and migrated step by step when an older file is opened
// for writing; a file opened for reading is read by the columns its version
// has, the fields it lacks left at their defaults (unit_record.h). A file
// written by a newer version is refused and left as it is, and so is a file
// that is not a records file. Several processes may
// write one file: each write waits for the others (busy timeout, then
// bounded retries), none is lost.
//
// The SQLite C library rather than SQLiteCpp: the distribution ships the C
// library (and its sqlite3 tool for backups), and the calls used here are a
// handful (open, prepare, bind, step), not worth a second library.
//
// Every query is parameterised: filter values are bound, never pasted into
// SQL.
//
// A store opened for writing watches that the file it writes is still the
// one on disk: a records file, or its -wal, deleted or replaced while the
// station runs would take every later record with it when the station ends.
// Each commit is also copied from the log into the file at once (a
// checkpoint that empties the log, when no reader holds it back), so a -wal
// deleted between two records holds none of them.
// Append checks before and after each commit; what was committed until then
// is first saved into the file (a checkpoint), when the file itself is still
// there, and the store refuses every later record.
//
// Reading needs no write: a file this user may only read, in a folder this
// user may not write (a supervisor's account, a copy on read-only media), is
// read as it is on disk when there is no -wal beside it to honour (see
// OpenForReading).
//
// Thread rules: any thread; one store's calls are serialized inside it. Each
// process (or each store) holds its own connection. ForEach hands records on
// under the store's lock: its visitor must not call the store.
// Failures: Open and OpenForReading return nullptr, Append and ForEach return
// false and Query an empty list, each with a one-line message in error that
// names the file, says what went wrong and what to do.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "station/position_events.h"
#include "station/unit_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace drovik::station {

// What Query lists; an empty field takes any value.
struct RecordFilter {
    // Times compared as text with the records' end times, inclusive at the
    // precision given: since "2026-12-16" is from the start of that day (UTC),
    // until "2026-12-16" to its end; "2026-12-16T07" is the hour. A final "Z"
    // may be given; a space may stand for the "T". See IsTimeBound.
    std::string since;
    std::string until;
    std::string station;   // the station name, exactly
    std::string position;  // the position's label, exactly
    std::string image;     // the image's path exactly, or a prefix of its SHA-256 (any case)
    std::string result;    // done, failed, incomplete, stopped, port-error, no-module
    // A module's serial number exactly, or with bUnitIdPrefix every id that
    // begins so; with either, the records come in the order they ended.
    std::string unitId;
    bool bUnitIdPrefix = false;
    // Only the records that carry a unit id, one id's all together, in the
    // order of the ids' index (first_pass_yield.h counts them so).
    bool bByUnitId = false;
};

class RecordsStore {
public:
    // The schema version this program writes (and the newest it reads).
    static const int kSchemaVersion;
    // In the file's header (PRAGMA application_id): a drovik records file,
    // "DRVK". The line's database takes it as the key of its schema lock.
    static constexpr int kApplicationId = 0x4452564B;
    // Open refuses to start on a disk with less free space than this: a shift
    // needs a few kilobytes a unit.
    static constexpr unsigned long long kMinFreeBytes = 1024 * 1024;

    // For writing: creates the folder and the file when missing, migrates an
    // older schema. Refuses a folder or file it cannot write, a disk with
    // less than kMinFreeBytes free, a file that is not a records file, and a
    // file of a newer schema (never altering it).
    static std::unique_ptr<RecordsStore> Open(const std::string& path, std::string& error);
    // For reading only (the records and yield commands): never creates the
    // file nor migrates it; refuses a missing file, a file that is not a
    // records file, a database without the records table ("damaged or not a
    // records file": a records file whose -wal was deleted is left so), and a
    // newer schema. An empty (0-byte) file holds no records. As any reader of
    // a WAL database, it may leave the file's (empty) -wal and -shm files
    // beside it; the next writer takes them over.
    // In a folder this user may not write, where SQLite cannot make the
    // -shm it reads a log through: with no -wal beside the file, nothing is
    // committed outside it, so the file is read as it is on disk (SQLite's
    // immutable=1) and ReadNote() says so; with a -wal (and no -shm to read
    // it through), the file is refused, since reading it alone would hide
    // the records in the log.
    static std::unique_ptr<RecordsStore> OpenForReading(const std::string& path, std::string& error);

    // The SQL that takes a file from version nStep to nStep + 1 (without the
    // user_version, which the migration sets); "" past the last step. Tests
    // build the files of older versions with it.
    static std::string MigrationStep(int nStep);

    ~RecordsStore();
    RecordsStore(const RecordsStore&) = delete;
    RecordsStore& operator=(const RecordsStore&) = delete;

    const std::string& Path() const { return path_; }

    // Adds the record in one transaction. True: committed and on disk (it
    // survives a kill or a power loss). False (a full disk, an I/O error, the
    // file locked by another process for too long, a record without an id or
    // with an id already there, the file or its -wal deleted or replaced
    // since Open): nothing was added, and error says why.
    // A begun row with the record's id (see Begin) goes in the same
    // transaction: a kill leaves either the row or the record, never both.
    bool Append(const UnitRecord& record, std::string& error);
    // A unit has begun (its module answered): record is what stays of it
    // should the station die before the unit ends (a begun row, kept apart
    // from the records: no query, yield or forwarder sees it). Its final
    // record, under the same id, replaces it (Append). One insert committed
    // and synced, without the checkpoint Append makes: cheap beside a unit.
    // False (as Append): nothing was written, and error says why.
    bool Begin(const UnitRecord& record, std::string& error);
    // A station's start: every begun row of this station left by a run
    // that died becomes the record it holds, all in one transaction (the
    // forwarder then sends them as any record). recorded: those records, in
    // the order they began. False (nothing moved) with error set on failure.
    bool RecordBegun(const std::string& station, std::vector<UnitRecord>& recorded, std::string& error);
    // The begun rows of this station, newest first, as the records they
    // would become (any store; none in a file older than the trace). On
    // failure, empty with error set.
    std::vector<UnitRecord> Begun(const std::string& station, std::string& error) const;
    // Whether the file this store writes is still the one at its path, with
    // its -wal and -shm (a store opened for writing; true for a reader).
    // False, with error said as Append says it, once either was deleted or
    // replaced; the records committed until then are saved into the file
    // first when it is still there. Append calls it; a run may call it
    // before it takes a new unit.
    bool StillOnDisk(std::string& error);

    // Each record that passes the filter, newest first (the order in which
    // they were appended to this file), handed to each as it is read: one
    // record in memory at a time. fields: the names of the fields to read
    // (kRecordFields), the others left at their defaults; empty: all. False
    // with error set when the file cannot be read (records handed on before
    // the failure stay handed on); error is cleared on success.
    bool ForEach(const RecordFilter& filter, const std::function<void(const UnitRecord&)>& each,
                 std::string& error, const std::vector<std::string>& fields = {}) const;
    // The records that pass the filter, newest first, all at once. On
    // failure, empty with error set; error is cleared on success.
    std::vector<UnitRecord> Query(const RecordFilter& filter, std::string& error) const;
    // "" or, for a file read as it is on disk (see OpenForReading), a line
    // that says so, for the user.
    const std::string& ReadNote() const { return readNote_; }

    // The forwarder's side (a store opened for writing): up to nLimit records
    // not yet marked as sent, oldest first (the order this file received
    // them). On failure, empty with error set.
    std::vector<UnitRecord> Unsent(int nLimit, std::string& error) const;
    // Marks these records as sent, all in one transaction; ids not in the
    // file are passed over. False (nothing marked) with error set on failure.
    bool MarkSent(const std::vector<std::string>& ids, std::string& error);
    // How many records wait to be sent; -1 with error set on failure.
    int CountUnsent(std::string& error) const;
    // Marks these records as conflicts: the line's database holds other
    // content under their ids (or refused them). They are not sent again;
    // they stay here, as every record does, for a person to look into.
    bool MarkConflicts(const std::vector<std::string>& ids, std::string& error);
    // The records marked as conflicts, newest first (any store; none in a
    // file older than the forwarder's mark). On failure, empty with error set.
    std::vector<UnitRecord> Conflicts(std::string& error) const;
    // The position events (position_events.h) within the filter's time
    // bounds (compared with their times as the records' end times are), of
    // its station and position (its other fields are the units' alone),
    // oldest first: the order this file received them. None in a file older
    // than the events; in one older than their ids, each id is "". False
    // with error set when the file cannot be read; error is cleared on
    // success.
    bool ForEachPositionEvent(const RecordFilter& filter, const std::function<void(const PositionEvent&)>& each,
                              std::string& error) const;
    // The forwarder's side of the events, as of the records: up to nLimit not
    // yet marked as sent, oldest first; marked as sent, or as conflicts, all
    // in one transaction, ids not in the file passed over.
    std::vector<PositionEvent> UnsentPositionEvents(int nLimit, std::string& error) const;
    bool MarkPositionEventsSent(const std::vector<std::string>& ids, std::string& error);
    bool MarkPositionEventConflicts(const std::vector<std::string>& ids, std::string& error);
    // The position events marked as conflicts, oldest first (none in a file
    // older than their mark). False with error set when the file cannot be
    // read; error is cleared on success.
    bool ForEachPositionEventConflict(const std::function<void(const PositionEvent&)>& each,
                                      std::string& error) const;

    // The highest unit number of each of this station's positions in the
    // file (0 for none), in the order given: the next run's numbering goes on
    // from them. Nothing, with error set, on failure.
    std::optional<std::vector<int>> LastUnits(const std::string& station, const std::vector<std::string>& positions,
                                              std::string& error) const;

private:
    // A file's device and inode; present false when the path names nothing.
    struct FileIdentity {
        bool present = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity IdentityOf(const std::string& path);

    RecordsStore(std::string path, sqlite3* db, int nVersion);
    bool StillOnDiskLocked(std::string& error);
    // Each record of a select of the record's columns (any of them, in any
    // order), its values bound by bind, handed to each. Called with the
    // mutex held.
    bool Select(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                const std::function<void(const UnitRecord&)>& each, std::string& error) const;
    // Each row of a select, its values bound by bind, handed to row; what
    // begins the message of a failure. Called with the mutex held.
    bool EachRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                 const std::function<void(sqlite3_stmt*)>& row, const char* what, std::string& error) const;
    bool Mark(const char* table, const std::vector<std::string>& ids, int nSent, const char* what,
              std::string& error);
    // Each event of a select of position_events' columns (SelectEvents'
    // order), its values bound by bind. Called with the mutex held.
    bool SelectEvents(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                      const std::function<void(const PositionEvent&)>& each, std::string& error) const;
    // Every record of "SELECT <the columns> " + fromWhere, its values bound
    // by bind; none in a file older than version nSince (the file's version
    // read again first). Called with the mutex held.
    std::vector<UnitRecord> Listed(int nSince, const std::string& fromWhere,
                                   const std::function<void(sqlite3_stmt*)>& bind, std::string& error) const;
    // One step of a prepared statement, reset after it; failure says why when
    // it is not SQLITE_DONE. Called with the mutex held.
    int Step(sqlite3_stmt* statement, std::string& failure);
    // statements (SQLITE_DONE when they all went) in one write transaction,
    // tried again while another connection holds the file; SQLITE_DONE once
    // committed. Called with the mutex held.
    int InTransaction(const std::function<int()>& statements, std::string& failure);
    // A record with an id, and the file still the one on disk; else false
    // and why. Called with the mutex held.
    bool MayWrite(const UnitRecord& record, std::string& error);
    // Copies the log into the file at once, without waiting for readers.
    void SaveIntoFile();

    std::string path_;
    sqlite3* db_;
    // The file's schema version as last read, at most kSchemaVersion: 0 for
    // an empty file opened for reading, until a writer fills it.
    mutable int version_;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;    // a begun row
    sqlite3_stmt* unbegin_ = nullptr;  // ... and its end
    // For writing: the file, its -wal and its -shm as Open left them; once
    // they differ, gone_ holds why and every later Append fails with it.
    bool watched_ = false;
    FileIdentity file_, wal_, shm_;
    std::string gone_;
    bool saved_ = false;  // ... and what was committed until then was saved into the file
    std::string readNote_;
    mutable std::mutex mutex_;
};

// $XDG_STATE_HOME/drovik/records.sqlite, else $HOME/.local/state/drovik/records.sqlite;
// "" when neither variable is set to an absolute folder.
std::string DefaultRecordsPath();

// Whether text is a time bound RecordFilter takes: a prefix of
// "2026-12-16T07:12:01.340" at least as long as the year, optionally ending
// in "Z", with "T" or a space between date and time, whose fields exist
// (no month 13, no 2026-02-30, no hour 25: ImpossibleTimeReason).
bool IsTimeBound(const std::string& text);

// "" when the filter's time bounds are ones IsTimeBound takes; else a line
// that says which is not.
std::string TimeBoundProblem(const RecordFilter& filter);

// A time bound as the records' times start: "2026-12-16 07" ->
// "2026-12-16T07", without a final "Z".
std::string AsRecordTime(std::string bound);

}  // namespace drovik::station
