// line_db.h - the line's shared database (PostgreSQL): its schema, the
// insert of a station's records and the queries of the whole line.
//
// The server keeps one row per unit in drovik_records, keyed by the record's
// UUID, so a record sent twice (a commit whose answer was lost) is kept once:
// every insert is INSERT ... ON CONFLICT (id) DO NOTHING. The schema's
// version is the one row of drovik_schema_version; `drovik-cli line init`
// (an owner of the database) creates and migrates it, stations only check
// it and refuse a newer one.
//
// libpq rather than libpqxx: the C library is small and stable and is what
// every PostgreSQL client is built on; libpqxx adds a C++ layer whose
// distribution version (6 in Debian 12) lags its upstream and would bring its
// exceptions into a thread that must never stop on one. The calls used here
// are few: connect, PQexecParams, read the rows.
//
// Every statement is parameterised (PQexecParams): values are bound, never
// pasted into SQL; only the presence of a filter shapes a query's text.
//
// Passwords: only libpq's own ways (~/.pgpass, PGPASSFILE, PGPASSWORD). A
// connection string that carries one is refused (PasswordGiven), and every
// text shown of a connection string goes through RedactedConnectionString;
// error messages are scrubbed of any password libpq may know.
//
// Thread rules: a LineConnection is used by one thread at a time; the free
// functions are safe on any thread. Failures: Connect returns nullptr, the
// other calls false or an empty list, each with one line in error that says
// what went wrong and what to do, never containing a password.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/records_store.h"
#include "station/unit_record.h"

typedef struct pg_conn PGconn;

namespace drovik::station {

// The connection string with any password removed, in its own form (a URI
// stays a URI, key=value stays key=value). A string libpq cannot read is
// shown as "(a connection string libpq cannot read)", since its parts cannot
// be told apart.
std::string RedactedConnectionString(const std::string& conninfo);

// Whether the connection string carries a password (password=..., or
// user:password@ in a URI). Unreadable strings count as not carrying one:
// libpq will refuse them anyway.
bool PasswordGiven(const std::string& conninfo);

// "" when the connection string may be used; else why not, without the
// password (a password in it, or a string libpq cannot read).
std::string LineUrlProblem(const std::string& conninfo);

class LineConnection {
public:
    // The schema version this program writes and reads on the server.
    static const int kSchemaVersion;

    // Connects, giving up after connectTimeoutSeconds (unless the string sets
    // connect_timeout) and, every 100 ms, when bStop says so; TCP keepalives
    // are on, so a server lost without a word is noticed within about 30 s.
    static std::unique_ptr<LineConnection> Connect(const std::string& conninfo, int nConnectTimeoutSeconds,
                                                   const std::function<bool()>& bStop, std::string& error);
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // The version of the server's schema: 0 when it has none yet; -1 with
    // error set when it cannot be read. Query then reads the columns that
    // version has.
    int SchemaVersion(std::string& error);
    // Checks that a station can write: the schema is there and not newer
    // than this program's. False with a clear message otherwise.
    bool CheckSchema(std::string& error);
    // Creates or migrates the schema to kSchemaVersion in one transaction;
    // running it again changes nothing. Refuses a newer schema.
    bool InitSchema(std::string& error);

    // Inserts the records in one transaction; true once the server has
    // committed it. Records already there are left as they are.
    bool Insert(const std::vector<UnitRecord>& records, std::string& error);
    // The records of the whole line that pass the filter, newest first: in
    // the order the line received them, which within a station is the
    // order the station kept them (as a records file lists them).
    std::vector<UnitRecord> Query(const RecordFilter& filter, std::string& error);
    // Rows in drovik_records (for tests and the benchmark); -1 on failure.
    long long CountRecords(std::string& error);

    // Whether the connection is still up (false after a lost server).
    bool Ok() const;

    // One statement of the line's other tables, its values bound as text
    // (never pasted); its rows as text, NULL as "", when rows is given.
    bool Execute(const std::string& sql, const std::vector<std::string>& values,
                 std::vector<std::vector<std::string>>* rows, std::string& error);
    // After a LISTEN: waits up to limit for the server's notifications and
    // adds their payloads; false when the connection is lost.
    bool WaitForNotifications(std::chrono::milliseconds limit, std::vector<std::string>& payloads,
                              std::string& error);

private:
    LineConnection(PGconn* conn, std::string shown, std::vector<std::string> secrets)
        : conn_(conn), shown_(std::move(shown)), secrets_(std::move(secrets)) {}
    bool Exec(const char* sql, std::string& error);
    std::string Failure(const std::string& what) const;

    PGconn* conn_;
    std::string shown_;  // the redacted connection string, for messages
    std::vector<std::string> secrets_;  // passwords libpq may know: scrubbed from messages
    int version_ = 0;                   // the server's schema version as last read; 0: not read
};

}  // namespace drovik::station
