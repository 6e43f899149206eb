// line_db.h - the line's shared database (PostgreSQL): its schema, the
// insert of a station's records and the queries of the whole line.
//
// The server keeps one row per unit in drovik_records, keyed by the record's
// UUID, so a record sent twice (a commit whose answer was lost) is kept once:
// every insert is INSERT ... ON CONFLICT (id) DO NOTHING. A row already there
// is compared with the record sent: the same content is a resend, other
// content a conflict (a fault or a forgery), which the station keeps and
// says, never takes as sent. The schema's version is the one row of
// drovik_schema_version; `drovik-cli line init` (an owner of the database)
// creates and migrates it and sets what the stations' role may do there
// (insert and read records, read the schema's version); stations only check
// it and refuse a newer one.
//
// The server checks what a station gives it: results and codes from the
// known sets, times that are times, counts that are not negative; the
// columns it sets itself (arrival, received, inserted_by) are overwritten
// by a trigger whatever an insert says; and a role named in
// drovik_station_roles (kept by the owner) may insert only the records of
// its own stations.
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
// A station's statements are bounded: with a stop function, a statement
// that has not been answered when it says stop is cancelled and the
// connection dropped, so a frozen server or a lock held elsewhere never
// holds a station longer than its own limit.
//
// Thread rules: a LineDatabase is used by one thread at a time; the free
// functions are safe on any thread. Failures: Connect returns nullptr, the
// other calls false or an empty list, each with one line in error that says
// what went wrong and what to do, never containing a password.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/position_events.h"
#include "station/records_store.h"
#include "station/unit_record.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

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

// How a failure is to be taken: an outage (the network, a server away) is
// tried again soon; a misconfiguration (authentication, TLS, a missing
// database or role) and a refusal (no privilege, a newer schema) do not mend
// by themselves and are said at once.
enum class LineDatabaseFailure { None, Outage, Misconfigured, Refused };

// What became of a batch sent: each record is either on the server as the
// station has it (new, or a resend of one already there), or a conflict:
// the server holds other content under its id, or refused the record as
// invalid. why is one line for each conflict.
struct SendOutcome {
    std::vector<std::string> sent;
    struct Conflict {
        std::string id;
        std::string why;
    };
    std::vector<Conflict> conflicts;
};

class LineDatabase {
public:
    // A result of libpq's, cleared when it goes.
    struct ResultFree {
        void operator()(PGresult* result) const;
    };
    using Answer = std::unique_ptr<PGresult, ResultFree>;

    // The schema version this program writes and reads on the server.
    static const int kSchemaVersion;

    // Connects, giving up after connectTimeoutSeconds (unless the string sets
    // connect_timeout) and, every 100 ms, when bStop says so; TCP keepalives
    // are on, so a server lost without a word is noticed within about 30 s.
    // On failure, *pFailure (when given) says how to take it. bStop also
    // bounds every statement of the connection after it.
    static std::unique_ptr<LineDatabase> Connect(const std::string& conninfo, int nConnectTimeoutSeconds,
                                                   const std::function<bool()>& bStop, std::string& error,
                                                   LineDatabaseFailure* pFailure = nullptr);
    ~LineDatabase();
    LineDatabase(const LineDatabase&) = delete;
    LineDatabase& operator=(const LineDatabase&) = delete;

    // The version of the server's schema: 0 when it has none yet; -1 with
    // error set when it cannot be read. Query then reads the columns that
    // version has.
    int SchemaVersion(std::string& error);
    // Checks that a station can write: the schema is there and not newer
    // than this program's. False with a clear message otherwise.
    bool CheckSchema(std::string& error);
    // Creates or migrates the schema to kSchemaVersion in one transaction,
    // and gives stationRole (an existing role) what a station needs and no
    // more; running it again changes nothing. Refuses a newer schema.
    bool InitSchema(std::string& error, const std::string& stationRole = "drovik_station");

    // The server ends any statement of this session that runs longer (a lock
    // held elsewhere), and the station gives up on an answer a little later
    // (a server that is frozen).
    bool LimitStatements(std::chrono::milliseconds limit, std::string& error);
    // Inserts the records in one statement and compares those already there
    // with what was sent; true once the server has committed it, with
    // outcome saying which records are sent and which conflict. A batch the
    // server refuses for what a record holds is sent again a record at a
    // time, so that one invalid record (a conflict) holds back no other. False: no
    // record counts as sent, error says why and Failure() how to take it.
    // bStop: when it says stop, the statement in flight is cancelled and the
    // connection dropped.
    bool Send(const std::vector<UnitRecord>& records, SendOutcome& outcome, const std::function<bool()>& bStop,
              std::string& error);
    // How the last failed call is to be taken.
    LineDatabaseFailure Failure() const { return failure_; }
    // The records of the whole line that pass the filter, newest first: by
    // the time they ended (as a records file lists them), then in the order
    // the line received them. QueryEach hands them to row one at a time as
    // the server sends them (memory stays flat at any size) until row
    // returns false.
    std::vector<UnitRecord> Query(const RecordFilter& filter, std::string& error);
    bool QueryEach(const RecordFilter& filter, const std::function<bool(const UnitRecord&)>& row,
                   std::string& error);
    // The position events (position_events.h) as Send sends records: one
    // statement of INSERT ... ON CONFLICT (id) DO NOTHING, those already
    // there compared with what was sent (a resend, or a conflict), one at a
    // time when the server refuses what one holds. A server whose schema
    // keeps no position events yet (before line init of this version) is
    // sent none: true, with none sent, so they wait here.
    bool SendPositionEvents(const std::vector<PositionEvent>& events, SendOutcome& outcome,
                            const std::function<bool()>& bStop, std::string& error);
    // The line's position events within the filter's time bounds, of its
    // station and position, oldest first (by time, then in the order the
    // line received them), handed to row until it returns false; none from
    // a server whose schema keeps none.
    bool QueryPositionEvents(const RecordFilter& filter, const std::function<bool(const PositionEvent&)>& row,
                             std::string& error);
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
    LineDatabase(PGconn* conn, std::string shown, std::vector<std::string> secrets)
        : conn_(conn), shown_(std::move(shown)), secrets_(std::move(secrets)) {}
    bool Exec(const char* sql, std::string& error);
    std::string Failed(const std::string& what, const PGresult* result = nullptr) const;
    // PQexecParams with a limit: nullptr with error set (and the connection
    // dropped) when bStop says stop or the answer limit passes first.
    Answer Ask(const std::string& sql, const std::vector<std::string>& values, const std::function<bool()>& bStop,
               std::string& error);
    void Drop();
    bool SendEach(const std::vector<UnitRecord>& records, SendOutcome& outcome, const std::function<bool()>& bStop,
                  std::string& error);
    bool Compare(const std::vector<UnitRecord>& records, const std::vector<std::string>& inserted,
                 SendOutcome& outcome, const std::function<bool()>& bStop, std::string& error);
    // The refusal of a statement for what a record or an event (the only
    // one sent) holds, as a conflict; false for a failure of any other kind,
    // with error said (what: "cannot send records to").
    bool Refusal(const Answer& result, const std::string& id, const char* what, SendOutcome& outcome,
                 std::string& error);

    PGconn* conn_;
    std::string shown_;  // the redacted connection string, for messages
    std::vector<std::string> secrets_;  // passwords libpq may know: scrubbed from messages
    int version_ = 0;                   // the server's schema version as last read; 0: not read
    std::chrono::milliseconds answerLimit_{0};  // 0: none
    std::function<bool()> stop_;                // Connect's: bounds every statement after it too
    LineDatabaseFailure failure_ = LineDatabaseFailure::None;
};

}  // namespace drovik::station
