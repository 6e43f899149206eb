// line_db.cpp - see line_db.h.
//
// The one POSIX call here, poll(), waits on libpq's socket while a
// connection is made and while a statement is answered, in short slices, so
// that a station that ends is not held up by a server that does not answer.
#include "station/line_db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "station/station_state_schema.h"

namespace drovik::station {

namespace {

constexpr const char* kUnreadable = "(a connection string libpq cannot read)";

// The server's schema, step by step: step n takes it from version n to
// n + 1. It adds the record's fields of version n + 1 (kRecordFields; step 0
// creates the table with those of version 1), then runs
// kServerMigrations[n]. Add steps at the end; never edit one that has
// shipped, nor rename or drop a column.
constexpr const char* kServerMigrations[] = {
    // 1: the records of every station, keyed by the record's own id.
    // arrival is the order the line received them: each station sends its
    // records in its own order, so within a station it is the station's.
    // (An identity column: stations insert without rights on a sequence.)
    "CREATE INDEX drovik_records_arrival ON drovik_records (arrival);"
    "CREATE INDEX drovik_records_ended ON drovik_records (ended);"
    "CREATE INDEX drovik_records_station ON drovik_records (station, ended);",
    // 2: a line a station cannot poison. The server checks what it is given
    // (the results and codes this version writes, times that are UTC ISO
    // 8601 times, counts that are not negative; NOT VALID: rows already
    // there are kept as they are), and sets arrival, received and the new
    // inserted_by itself, whatever an insert says (OVERRIDING SYSTEM VALUE
    // included). A role the owner maps to station names in
    // drovik_station_roles inserts only the records of those stations. The
    // functions are bound to this schema (search_path), so no table a
    // session makes of its own (pg_temp) stands in for the line's.
    // inserted_by is '' in the rows from before it: who inserted them is not known.
    "ALTER TABLE drovik_records ADD COLUMN inserted_by text NOT NULL DEFAULT '';"
    "CREATE TABLE drovik_station_roles (role name NOT NULL, station text NOT NULL, PRIMARY KEY (role, station));"
    // The whole line's listing, newest end first, from its first row on.
    "CREATE INDEX drovik_records_ended_arrival ON drovik_records (ended, arrival);"
    // A time as a station writes it, of a day that exists: checked without
    // a cast that could fail, so that a million rows check fast.
    "CREATE FUNCTION drovik_is_time(t text) RETURNS boolean LANGUAGE sql IMMUTABLE SET search_path = pg_catalog"
    "  AS $body$ SELECT CASE WHEN t ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])"
    "T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]([.][0-9]{1,6})?Z$' AND substr(t, 1, 4) <> '0000'"
    "  THEN substr(t, 9, 2)::int <= extract(day FROM make_date(substr(t, 1, 4)::int, substr(t, 6, 2)::int, 1)"
    "    + interval '1 month' - interval '1 day') ELSE false END $body$;"
    "DO $drovik$ BEGIN "
    "EXECUTE format($f$CREATE FUNCTION drovik_next_arrival() RETURNS bigint LANGUAGE sql SECURITY DEFINER "
    "  SET search_path = pg_catalog AS $body$SELECT nextval(%L::regclass)$body$$f$,"
    "  pg_get_serial_sequence(format('%I.drovik_records', current_schema()), 'arrival'));"
    "EXECUTE format($f$CREATE FUNCTION drovik_records_stamp() RETURNS trigger LANGUAGE plpgsql "
    "  SET search_path = %I, pg_temp AS $body$ BEGIN"
    "    IF EXISTS (SELECT 1 FROM drovik_station_roles WHERE role = current_user) AND NOT EXISTS"
    "       (SELECT 1 FROM drovik_station_roles WHERE role = current_user AND station = NEW.station) THEN"
    "      RAISE EXCEPTION 'the role %% may not send the records of the station %%', current_user, NEW.station"
    "        USING ERRCODE = 'insufficient_privilege',"
    "              HINT = 'the line database''s owner maps each station role to its stations in drovik_station_roles';"
    "    END IF;"
    "    NEW.arrival := drovik_next_arrival(); NEW.received := now(); NEW.inserted_by := current_user;"
    "    RETURN NEW; END $body$$f$, current_schema());"
    "END $drovik$;"
    "CREATE TRIGGER drovik_records_stamp BEFORE INSERT ON drovik_records "
    "  FOR EACH ROW EXECUTE FUNCTION drovik_records_stamp();"
    "ALTER TABLE drovik_records"
    "  ADD CONSTRAINT drovik_records_result CHECK (result IN"
    "    ('done', 'failed', 'incomplete', 'stopped', 'port-error', 'no-module')) NOT VALID,"
    "  ADD CONSTRAINT drovik_records_code CHECK (code IN ('', 'stopped', 'incomplete', 'no-thread', 'none',"
    "    'port-open-failed', 'no-announcement', 'no-sync', 'frame-refused', 'no-reply', 'port-lost',"
    "    'image-too-large', 'file-read-error', 'file-shrank', 'wrong-reply', 'module-restarted', 'unknown'))"
    "    NOT VALID,"
    "  ADD CONSTRAINT drovik_records_times CHECK (drovik_is_time(started) AND drovik_is_time(ended)"
    "    AND (detected = '' OR drovik_is_time(detected))) NOT VALID,"
    "  ADD CONSTRAINT drovik_records_counts CHECK (unit >= 0 AND image_bytes >= 0 AND resends >= 0"
    "    AND waiting_s >= 0 AND waiting_s < 'Infinity' AND transfer_s >= 0 AND transfer_s < 'Infinity')"
    "    NOT VALID;",
    // 3: each station's health, kept by the station.
    kStationStateSchema,
    // 4: the run's id (run_id, from kRecordFields); nothing else.
    "",
    // 5: a unit's identity (unit_id ... operator): a station looks a
    // module's history up by its id before each unit.
    "CREATE INDEX drovik_records_unit_id ON drovik_records (unit_id, ended) WHERE unit_id <> '';",
    // 6: the line's position events (locked, released), keyed by each
    // event's own id as records are, so a resend is kept once. The server
    // checks and stamps them as it does records: the two events, a time that
    // is a time, arrival, received and inserted_by set by a trigger, and a
    // role mapped in drovik_station_roles inserts only its own stations'.
    "CREATE TABLE drovik_position_events ("
    "  arrival bigint GENERATED ALWAYS AS IDENTITY,"
    "  id uuid PRIMARY KEY,"
    "  time text NOT NULL CHECK (drovik_is_time(time)),"
    "  station text NOT NULL,"
    "  position text NOT NULL,"
    "  event text NOT NULL CHECK (event IN ('locked', 'released')),"
    "  rule text NOT NULL DEFAULT '',"
    "  released_by text NOT NULL DEFAULT '',"
    "  reason text NOT NULL DEFAULT '',"
    "  received timestamptz NOT NULL DEFAULT now(),"
    "  inserted_by text NOT NULL DEFAULT '');"
    "CREATE INDEX drovik_position_events_time ON drovik_position_events (time, arrival);"
    "CREATE INDEX drovik_position_events_station ON drovik_position_events (station, position, time);"
    "DO $drovik$ BEGIN "
    "EXECUTE format($f$CREATE FUNCTION drovik_next_event_arrival() RETURNS bigint LANGUAGE sql SECURITY DEFINER "
    "  SET search_path = pg_catalog AS $body$SELECT nextval(%L::regclass)$body$$f$,"
    "  pg_get_serial_sequence(format('%I.drovik_position_events', current_schema()), 'arrival'));"
    "EXECUTE format($f$CREATE FUNCTION drovik_position_events_stamp() RETURNS trigger LANGUAGE plpgsql "
    "  SET search_path = %I, pg_temp AS $body$ BEGIN"
    "    IF EXISTS (SELECT 1 FROM drovik_station_roles WHERE role = current_user) AND NOT EXISTS"
    "       (SELECT 1 FROM drovik_station_roles WHERE role = current_user AND station = NEW.station) THEN"
    "      RAISE EXCEPTION 'the role %% may not send the position events of the station %%', current_user,"
    "        NEW.station USING ERRCODE = 'insufficient_privilege',"
    "              HINT = 'the line database''s owner maps each station role to its stations in drovik_station_roles';"
    "    END IF;"
    "    NEW.arrival := drovik_next_event_arrival(); NEW.received := now(); NEW.inserted_by := current_user;"
    "    RETURN NEW; END $body$$f$, current_schema());"
    "END $drovik$;"
    "CREATE TRIGGER drovik_position_events_stamp BEFORE INSERT ON drovik_position_events "
    "  FOR EACH ROW EXECUTE FUNCTION drovik_position_events_stamp();",
    // 7: the code of a unit that was being flashed when its station died,
    // recorded at the station's next start ('interrupted'). The check is
    // replaced by a wider one, NOT VALID as before: rows already there are
    // kept as they are, unchecked.
    "ALTER TABLE drovik_records DROP CONSTRAINT drovik_records_code,"
    "  ADD CONSTRAINT drovik_records_code CHECK (code IN ('', 'stopped', 'incomplete', 'no-thread', 'none',"
    "    'port-open-failed', 'no-announcement', 'no-sync', 'frame-refused', 'no-reply', 'port-lost',"
    "    'image-too-large', 'file-read-error', 'file-shrank', 'wrong-reply', 'module-restarted', 'unknown',"
    "    'interrupted')) NOT VALID;",
};
constexpr int kServerVersions = static_cast<int>(std::size(kServerMigrations));
// The version that gives units their ids.
constexpr int kUnitIdServerVersion = 5;
// The version that keeps the line's position events.
constexpr int kPositionEventsServerVersion = 6;
static_assert(std::ranges::all_of(kRecordFields,
                                  [](const RecordField& field) {
                                      return field.serverVersion >= 1 &&
                                             field.serverVersion <= kServerVersions;
                                  }),
              "every field arrives in a version the server's migrations reach");

std::string ServerMigrationStep(int nStep) {
    std::string sql;
    for (const RecordField& field : kRecordFields) {
        if (field.serverVersion != nStep + 1) continue;
        if (nStep == 0)
            sql +=
                (sql.empty() ? "CREATE TABLE drovik_records (  arrival bigint GENERATED ALWAYS AS IDENTITY,"
                             : "") +
                std::string("  ") + field.name + " " + field.postgresType + ",";
        else
            sql += std::string("ALTER TABLE drovik_records ADD COLUMN ") + field.name + " " +
                   field.postgresType + ";";
    }
    if (nStep == 0) sql += "  received timestamptz NOT NULL DEFAULT now());";
    return sql + kServerMigrations[nStep];
}

// "id, station, ...": the record's columns in a schema of this version.
std::string ColumnList(int nVersion) {
    std::string list;
    for (const RecordField& field : kRecordFields)
        if (field.serverVersion <= nVersion) list += (list.empty() ? "" : ", ") + std::string(field.name);
    return list;
}

// Any password libpq may know for this string: scrubbed from every message.
std::vector<std::string> Secrets(const std::string& conninfo) {
    std::vector<std::string> secrets;
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && env[0] != '\0') secrets.emplace_back(env);
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
            if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0')
                secrets.emplace_back(o->val);
        PQconninfoFree(options);
    }
    return secrets;
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // A secret of a letter or two would blot out words, and libpq never
        // quotes passwords; the scrub is a second line of defence.
        if (secret.size() < 3) continue;
        for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
    }
    return text;
}

// libpq's message on one line, without its final newline: its lines
// ("Connection refused" then "Is the server running ...?") joined as
// sentences, each ended with a full stop unless it has its own punctuation.
std::string OneLine(const char* message) {
    std::string text;
    bool bLineEnd = false;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') {
            bLineEnd = !text.empty();
            continue;
        }
        const bool bSpace = *c == '\t' || *c == ' ';
        if (bLineEnd && !bSpace) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (std::strchr(".:;,?!", text.back()) == nullptr) text += '.';
            text += ' ';
            bLineEnd = false;
        }
        if (!bSpace) text += *c;
        else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool IsUri(const std::string& conninfo) {
    return conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
}

// key=value form of the parsed options, the password left out.
std::string KeyValueWithoutPassword(PQconninfoOption* options) {
    std::string text;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr || std::strcmp(o->keyword, "password") == 0) continue;
        std::string value;
        for (const char* c = o->val; *c != '\0'; ++c) {
            if (*c == '\'' || *c == '\\') value += '\\';
            value += *c;
        }
        if (!text.empty()) text += ' ';
        text += std::string(o->keyword) + "='" + value + "'";
    }
    return text;
}

// A URI with its user:password@ shortened to user@ and any password=
// parameter dropped.
std::string UriWithoutPassword(const std::string& uri) {
    const std::size_t start = uri.find("://") + 3;
    std::size_t end = uri.find_first_of("/?", start);
    if (end == std::string::npos) end = uri.size();
    std::string text = uri;
    const std::size_t at = text.rfind('@', end - 1);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < at) text.erase(colon, at - colon);
    }
    const std::size_t query = text.find('?');
    if (query == std::string::npos) return text;
    std::string kept;
    std::size_t from = query + 1;
    while (from <= text.size()) {
        std::size_t amp = text.find('&', from);
        if (amp == std::string::npos) amp = text.size();
        const std::string item = text.substr(from, amp - from);
        if (!item.empty() && item.rfind("password=", 0) != 0) kept += (kept.empty() ? "" : "&") + item;
        from = amp + 1;
    }
    return text.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

using Result = LineDatabase::Answer;

// The records of a result, each field read from the column of its name; a
// field without one keeps its default.
std::vector<UnitRecord> RowRecords(const PGresult* result) {
    std::vector<std::pair<const RecordField*, int>> columns;
    for (const RecordField& field : kRecordFields)
        if (const int nColumn = PQfnumber(result, field.name); nColumn >= 0)
            columns.emplace_back(&field, nColumn);
    std::vector<UnitRecord> records(static_cast<std::size_t>(PQntuples(result)));
    for (int nRow = 0; nRow < PQntuples(result); ++nRow)
        for (const auto& [field, nColumn] : columns)
            ParseField(records[static_cast<std::size_t>(nRow)], *field, PQgetvalue(result, nRow, nColumn));
    return records;
}

Result ExecParams(PGconn* conn, const std::string& sql, const std::vector<std::string>& values) {
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    return Result(PQexecParams(conn, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(),
                               nullptr, nullptr, 0));
}

bool Succeeded(const Result& result) {
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string SqlState(const Result& result) {
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// How to take a failed connection, from libpq's words for it: what a
// person must change (a password, a certificate, a name, pg_hba.conf) is a
// misconfiguration; the rest may be an outage that ends by itself.
LineDatabaseFailure ConnectFailure(const std::string& message) {
    // A TLS connection cut in its handshake is the network's doing.
    if (Has(message, "SSL SYSCALL")) return LineDatabaseFailure::Outage;
    for (const char* part : {"authentication failed", "no password supplied", "pg_hba.conf", "does not exist",
                             "SSL", "certificate", "GSSAPI", "permission denied", "not permitted to log in",
                             "channel binding"})
        if (Has(message, part)) return LineDatabaseFailure::Misconfigured;
    return LineDatabaseFailure::Outage;
}

// How to take a failed statement, from its SQLSTATE: no privilege is a
// refusal; an authorization or a missing database a misconfiguration.
LineDatabaseFailure StatementFailure(const std::string& sqlState) {
    if (sqlState == "42501") return LineDatabaseFailure::Refused;
    if (sqlState.rfind("28", 0) == 0 || sqlState == "3D000") return LineDatabaseFailure::Misconfigured;
    return LineDatabaseFailure::Outage;
}

// The password file libpq reads for this string (passfile=, PGPASSFILE,
// ~/.pgpass), and "" when the file is fine or not there. libpq ignores a
// file that others may read, saying so only on standard error.
std::string PasswordFileProblem(const std::string& conninfo) {
    std::string path;
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
            if (std::strcmp(o->keyword, "passfile") == 0 && o->val != nullptr) path = o->val;
        PQconninfoFree(options);
    }
    if (path.empty()) {
        if (const char* env = std::getenv("PGPASSFILE"); env != nullptr && env[0] != '\0') path = env;
        else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
            path = std::string(home) + "/.pgpass";
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (path.empty() || ec || !std::filesystem::is_regular_file(status)) return "";
    using std::filesystem::perms;
    const perms others = perms::group_all | perms::others_all;
    if ((status.permissions() & others) == perms::none) return "";
    return "the password file " + path +
           " may be read by others, so libpq does not use it: make it the owner's alone with chmod 600 " + path;
}

// What to do about a failed connection, from libpq's words for it.
std::string ConnectAdvice(const std::string& message, const std::string& conninfo, const char* user) {
    const std::string role = user != nullptr && user[0] != '\0' ? std::string("the role ") + user : "the role";
    if (Has(message, "password authentication failed") || Has(message, "no password supplied")) {
        const std::string problem = PasswordFileProblem(conninfo);
        if (!problem.empty()) return problem;
        return "check the password of " + role + " in ~/.pgpass (or the file PGPASSFILE names, or PGPASSWORD)";
    }
    if (Has(message, "could not translate host name"))
        return "check the server's name in the line database URL and the station's DNS";
    if (Has(message, "pg_hba.conf"))
        return "the server's pg_hba.conf does not let " + role +
               " in from here: its administrator adds a line for it (host, database, role, scram-sha-256)";
    if (Has(message, "server does not support SSL"))
        return "the server does not offer TLS: its administrator turns ssl on, or the URL's sslmode asks less";
    if (Has(message, "SSL") || Has(message, "certificate"))
        return "check the server's certificate and the station's sslrootcert (sslmode=verify-full checks both "
               "the certificate's authority and the server's name)";
    if (Has(message, "does not exist")) return "check the database and role names in the line database URL";
    return "check that the server runs and that the network reaches it";
}

}  // namespace

const int LineDatabase::kSchemaVersion = kServerVersions;

void LineDatabase::ResultFree::operator()(PGresult* result) const { PQclear(result); }

std::string RedactedConnectionString(const std::string& conninfo) {
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (options == nullptr) return kUnreadable;
    std::string shown;
    if (IsUri(conninfo)) {
        shown = UriWithoutPassword(conninfo);
        // A password hidden some other way (a percent-encoded key, say) is
        // caught here: the URI then is shown as key=value without it.
        if (PasswordGiven(shown)) shown.clear();
    }
    if (shown.empty()) shown = KeyValueWithoutPassword(options);
    PQconninfoFree(options);
    return shown;
}

bool PasswordGiven(const std::string& conninfo) {
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (options == nullptr) return false;
    bool bGiven = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') bGiven = true;
    PQconninfoFree(options);
    return bGiven;
}

std::string LineUrlProblem(const std::string& conninfo) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
    if (options == nullptr) {
        // libpq's reason may quote the part it could not read, which in a
        // URI may be a piece of a password (a bad percent-escape), and an
        // unreadable string gives no password to scrub: a URI's reason is
        // left out.
        const std::string reason = IsUri(conninfo) ? "check user@host:port/database?option=value"
                                                   : Scrubbed(OneLine(message), Secrets(conninfo));
        PQfreemem(message);
        return "the line database URL is not a connection string libpq can read (" + reason +
               "); give one such as postgresql://drovik@line-server/drovik";
    }
    PQconninfoFree(options);
    if (PasswordGiven(conninfo))
        return "the line database URL " + RedactedConnectionString(conninfo) +
               " carries a password, which would show in the process list and the shell's history; "
               "remove it and keep the password in ~/.pgpass (or the file PGPASSFILE names, or PGPASSWORD)";
    return "";
}

std::unique_ptr<LineDatabase> LineDatabase::Connect(const std::string& conninfo, int nConnectTimeoutSeconds,
                                                        const std::function<bool()>& bStop, std::string& error,
                                                        LineDatabaseFailure* pFailure) {
    error.clear();
    if (pFailure != nullptr) *pFailure = LineDatabaseFailure::Outage;
    const std::string shown = RedactedConnectionString(conninfo);
    // Defaults first: what the connection string says wins over them.
    const char* keywords[] = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "tcp_user_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"1", "10", "5", "3", "20000", "drovik", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectStartParams(keywords, values, 1);
    if (conn == nullptr) {
        error = "cannot connect to the line's database " + shown + ": out of memory";
        return nullptr;
    }
    std::unique_ptr<LineDatabase> connection(new LineDatabase(conn, shown, Secrets(conninfo)));
    connection->stop_ = bStop;
    // The server's notices ("already exists, skipping") would go to standard
    // error past every front end; what matters comes back as an error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nConnectTimeoutSeconds);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        if ((bStop && bStop()) || std::chrono::steady_clock::now() >= deadline) {
            error = "cannot connect to the line's database " + shown + ": no answer within " +
                    std::to_string(nConnectTimeoutSeconds) + " s; " + ConnectAdvice("", conninfo, nullptr);
            return nullptr;
        }
        pollfd fd{PQsocket(conn), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int nReady = fd.fd >= 0 ? poll(&fd, 1, 100) : 1;
        if (nReady != 0) status = PQconnectPoll(conn);
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = Scrubbed(OneLine(PQerrorMessage(conn)), Secrets(conninfo));
        error = "cannot connect to the line's database " + shown + ": " + message + "; " +
                ConnectAdvice(message, conninfo, PQuser(conn));
        if (pFailure != nullptr) *pFailure = ConnectFailure(message);
        return nullptr;
    }
    return connection;
}

LineDatabase::~LineDatabase() { PQfinish(conn_); }

bool LineDatabase::Ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

std::string LineDatabase::Failed(const std::string& what, const PGresult* result) const {
    // A result's own message first: the connection's may have been cleared
    // since by a later call.
    const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
    if (message[0] == '\0' && conn_ == nullptr) return what + " " + shown_ + ": the connection was dropped";
    if (message[0] == '\0') message = PQerrorMessage(conn_);
    return what + " " + shown_ + ": " + Scrubbed(OneLine(message), secrets_);
}

void LineDatabase::Drop() {
    if (conn_ == nullptr) return;
    // The server is asked to end the statement, so that it lets go of what
    // it holds; PQcancel waits for the server's word, which a frozen server
    // never gives, so it is asked from a thread of its own that nothing
    // waits for. Then the connection goes: the server rolls back whatever
    // this session had begun.
    if (PGcancel* cancel = PQgetCancel(conn_))
        std::thread([cancel] {
            char buffer[256];
            PQcancel(cancel, buffer, sizeof buffer);
            PQfreeCancel(cancel);
        }).detach();
    // Nonblocking, so that the goodbye PQfinish sends never waits on a
    // server that reads nothing.
    PQsetnonblocking(conn_, 1);
    PQfinish(conn_);
    conn_ = nullptr;
}

bool LineDatabase::LimitStatements(std::chrono::milliseconds limit, std::string& error) {
    error.clear();
    // A setting's value cannot be bound; this one is a number of ours.
    const std::string sql = "SET statement_timeout = " + std::to_string(limit.count());
    if (!Exec(sql.c_str(), error)) return false;
    // The station waits a little longer than the server would, so that the
    // server's own word (a lock it waited for) comes first when it can.
    answerLimit_ = limit + std::chrono::seconds(5);
    return true;
}

LineDatabase::Answer LineDatabase::Ask(const std::string& sql, const std::vector<std::string>& values,
                                           const std::function<bool()>& bStop, std::string& error) {
    if (conn_ == nullptr) {
        error = Failed("the line's database");
        failure_ = LineDatabaseFailure::Outage;
        return nullptr;
    }
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    // Nonblocking while the statement goes out: a server that reads nothing
    // must not hold the send of a large batch either.
    PQsetnonblocking(conn_, 1);
    if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                          nullptr, 0) == 0) {
        error = Failed("the line's database");
        failure_ = LineDatabaseFailure::Outage;
        return nullptr;
    }
    const auto deadline = answerLimit_.count() > 0 ? std::chrono::steady_clock::now() + answerLimit_
                                                   : std::chrono::steady_clock::time_point::max();
    Answer last;
    for (;;) {
        const int nFlush = PQflush(conn_);
        if (nFlush < 0) break;
        if (nFlush == 0 && PQconsumeInput(conn_) == 0) break;
        bool bDone = false;
        while (nFlush == 0 && PQisBusy(conn_) == 0) {
            PGresult* result = PQgetResult(conn_);
            if (result == nullptr) {
                bDone = true;
                break;
            }
            last.reset(result);
        }
        if (bDone) {
            PQsetnonblocking(conn_, 0);
            return last;
        }
        if (bStop && bStop()) {
            Drop();
            error = "the line's database " + shown_ + " did not answer within the time this station waits";
            failure_ = LineDatabaseFailure::Outage;
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Drop();
            error = "the line's database " + shown_ + " took the connection but did not answer within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(answerLimit_).count()) +
                    " s; check that the server runs and is not held up";
            failure_ = LineDatabaseFailure::Outage;
            return nullptr;
        }
        pollfd fd{PQsocket(conn_), static_cast<short>(POLLIN | (nFlush == 1 ? POLLOUT : 0)), 0};
        if (fd.fd < 0) break;
        poll(&fd, 1, 100);
    }
    error = Failed("the line's database");
    failure_ = LineDatabaseFailure::Outage;
    Drop();
    return nullptr;
}

bool LineDatabase::Exec(const char* sql, std::string& error) {
    const Result result = Ask(sql, {}, stop_, error);
    if (!result) return false;
    if (Succeeded(result)) return true;
    failure_ = StatementFailure(SqlState(result));
    error = Failed("the line's database", result.get());
    return false;
}

int LineDatabase::SchemaVersion(std::string& error) {
    error.clear();
    // to_regclass first: no error when the table is not there yet (a query
    // of a missing table fails as it is planned).
    std::string askError;
    Result result = Ask("SELECT to_regclass('drovik_schema_version') IS NOT NULL", {}, stop_, askError);
    if (Succeeded(result) && PQntuples(result.get()) == 1 && PQgetvalue(result.get(), 0, 0)[0] != 't') return 0;
    if (Succeeded(result)) result = Ask("SELECT coalesce(max(version), 0) FROM drovik_schema_version", {}, stop_, askError);
    if (!result) {
        error = askError;
        return -1;
    }
    if (!Succeeded(result) || PQntuples(result.get()) != 1) {
        error = Failed("cannot read the schema version of the line's database", result.get());
        return -1;
    }
    version_ = std::atoi(PQgetvalue(result.get(), 0, 0));
    return version_;
}

bool LineDatabase::CheckSchema(std::string& error) {
    const int nVersion = SchemaVersion(error);
    if (nVersion < 0) return false;
    if (nVersion == 0) {
        error = "the line's database " + shown_ +
                " has no drovik schema yet; its owner creates it with: drovik-cli line init --line-db URL";
        return false;
    }
    if (nVersion > kSchemaVersion) {
        error = "the line's database " + shown_ + " has a newer schema (version " + std::to_string(nVersion) +
                "; this drovik knows up to " + std::to_string(kSchemaVersion) +
                "), so this station sends it nothing and keeps its records here; update drovik on this station";
        return false;
    }
    return true;
}

bool LineDatabase::InitSchema(std::string& error, const std::string& stationRole) {
    error.clear();
    if (!Exec("BEGIN", error)) return false;
    auto fail = [&](const Result& result, const std::string& what) {
        error = Failed(what, result.get());
        // A role that may not change the schema (a station's) gets a
        // sentence, not the server's words alone.
        if (SqlState(result) == "42501")
            error = "the role " + std::string(PQuser(conn_)) + " may not change the schema of the line's database " +
                    shown_ + " (" + Scrubbed(OneLine(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)),
                                             secrets_) +
                    "); line init is run by the database's owner, the role that owns its tables, for instance "
                    "--line-db postgresql://drovik_owner@line-server/drovik; stations only send";
        Result rollback(PQexec(conn_, "ROLLBACK"));
        return false;
    };
    // One line init at a time: the lock's key is a constant of ours ("DRVK").
    Result result = ExecParams(conn_, "SELECT pg_advisory_xact_lock($1::bigint)",
                               {std::to_string(RecordsStore::kApplicationId)});
    if (!Succeeded(result)) return fail(result, "cannot lock the schema of the line's database");
    result = ExecParams(conn_, "SELECT 1 FROM pg_roles WHERE rolname = $1", {stationRole});
    if (!Succeeded(result)) return fail(result, "cannot read the roles of the line's database");
    if (PQntuples(result.get()) != 1) {
        Result rollback(PQexec(conn_, "ROLLBACK"));
        error = "the line's database " + shown_ + " has no role " + stationRole +
                " for the stations; create it (CREATE ROLE " + stationRole +
                " LOGIN PASSWORD '...') or name the stations' role with --station-role";
        return false;
    }
    result.reset(PQexec(conn_, "CREATE TABLE IF NOT EXISTS drovik_schema_version (version integer NOT NULL)"));
    if (!Succeeded(result)) return fail(result, "cannot create the schema version table in the line's database");
    result.reset(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM drovik_schema_version"));
    if (!Succeeded(result)) return fail(result, "cannot read the schema version of the line's database");
    const int nVersion = std::atoi(PQgetvalue(result.get(), 0, 0));
    if (nVersion > kSchemaVersion) {
        Result rollback(PQexec(conn_, "ROLLBACK"));
        error = "the line's database " + shown_ + " has a newer schema (version " + std::to_string(nVersion) +
                "; this drovik knows up to " + std::to_string(kSchemaVersion) +
                "); it is left as it is: run line init with the newer drovik";
        return false;
    }
    for (int n = nVersion; n < kSchemaVersion; ++n) {
        result.reset(PQexec(conn_, ServerMigrationStep(n).c_str()));
        if (!Succeeded(result)) return fail(result, "cannot bring the line's database to this drovik's schema:");
    }
    // Written on every run: only the owner may, so a station's role that
    // runs line init is told so here.
    result.reset(PQexec(conn_, "DELETE FROM drovik_schema_version"));
    if (!Succeeded(result)) return fail(result, "cannot write the schema version of the line's database");
    result = ExecParams(conn_, "INSERT INTO drovik_schema_version (version) VALUES ($1::integer)",
                        {std::to_string(kSchemaVersion)});
    if (!Succeeded(result)) return fail(result, "cannot write the schema version of the line's database");
    // What the stations may do, set on every run whatever default
    // privileges the database has: insert and read records, read the
    // schema's version and the map of roles to stations, keep their health
    // rows; nothing else (a
    // station that could write the version would stop the whole line).
    char* role = PQescapeIdentifier(conn_, stationRole.c_str(), stationRole.size());
    if (role == nullptr) return fail(nullptr, "cannot name the stations' role in the line's database");
    const std::string quoted = role;
    PQfreemem(role);
    const std::string grants =
        "REVOKE ALL ON drovik_schema_version, drovik_records, drovik_station_roles, drovik_station_state, "
        "drovik_position_events FROM PUBLIC, " + quoted + ";" +
        "GRANT SELECT ON drovik_schema_version, drovik_station_roles TO " + quoted + ";" +
        "GRANT SELECT, INSERT ON drovik_records, drovik_position_events TO " + quoted + ";" +
        // Each station keeps its own health row (row-level security binds a
        // row to the role that wrote it first).
        "GRANT SELECT, INSERT, UPDATE ON drovik_station_state TO " + quoted + ";";
    result.reset(PQexec(conn_, grants.c_str()));
    if (!Succeeded(result)) return fail(result, "cannot set what the stations may do in the line's database");
    if (!Exec("COMMIT", error)) return false;
    version_ = kSchemaVersion;
    return true;
}

namespace {

// The filter's time bounds (on timeColumn, one of ours), station and
// position as conditions, " AND ..." each, their values added to values as
// the parameters after those already there.
std::string TimeAndPlaceConditions(const RecordFilter& filter, const std::string& timeColumn,
                                   std::vector<std::string>& values) {
    auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    std::string sql;
    if (!filter.since.empty()) sql += " AND " + timeColumn + " >= " + bind(AsRecordTime(filter.since));
    if (!filter.until.empty()) {
        const std::string p = bind(AsRecordTime(filter.until));
        sql += " AND substr(" + timeColumn + ", 1, length(" + p + ")) <= " + p;
    }
    if (!filter.station.empty()) sql += " AND station = " + bind(filter.station);
    if (!filter.position.empty()) sql += " AND position = " + bind(filter.position);
    return sql;
}

// "INSERT ... VALUES ($1, ...), ($20, ...) ON CONFLICT (id) DO NOTHING
// RETURNING id": the ids returned are the records the server did not have.
std::string InsertSql(std::size_t nRecords) {
    std::string sql = "INSERT INTO drovik_records (" + ColumnList(kServerVersions) + ") VALUES ";
    std::size_t nParameter = 0;
    for (std::size_t r = 0; r < nRecords; ++r) {
        sql += r > 0 ? ", (" : "(";
        for (std::size_t n = 0; n < std::size(kRecordFields); ++n)
            sql += (n > 0 ? ", $" : "$") + std::to_string(++nParameter);
        sql += ")";
    }
    return sql + " ON CONFLICT (id) DO NOTHING RETURNING id";
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A statement refused for what it holds (class 22: the data; 23: a
// constraint), not for how it was sent.
bool RefusedData(const std::string& sqlState) {
    return sqlState.rfind("22", 0) == 0 || sqlState.rfind("23", 0) == 0;
}

}  // namespace

bool LineDatabase::Send(const std::vector<UnitRecord>& records, SendOutcome& outcome,
                          const std::function<bool()>& bStop, std::string& error) {
    error.clear();
    outcome = {};
    failure_ = LineDatabaseFailure::None;
    if (records.empty()) return true;
    std::vector<std::string> values;
    values.reserve(records.size() * std::size(kRecordFields));
    for (const UnitRecord& record : records)
        for (const RecordField& field : kRecordFields) values.push_back(FieldText(record, field));
    // One statement: the server commits it on its own, all of it or none.
    const Answer result = Ask(InsertSql(records.size()), values, bStop, error);
    if (!result) return false;
    if (!Succeeded(result)) {
        // One record the server refuses (a field it finds invalid) must not
        // hold back the rest: each is then sent on its own.
        if (RefusedData(SqlState(result)) && records.size() > 1) return SendEach(records, outcome, bStop, error);
        return Refusal(result, records.front().id, "record", outcome, error);
    }
    std::vector<std::string> inserted;
    for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow) inserted.emplace_back(PQgetvalue(result.get(), nRow, 0));
    return Compare(records, inserted, outcome, bStop, error);
}

bool LineDatabase::Refusal(const Answer& result, const std::string& id, const char* what, SendOutcome& outcome,
                           std::string& error) {
    if (RefusedData(SqlState(result))) {
        outcome.conflicts.push_back(
            {id, "the line's database " + shown_ + " refused the " + what + " " + id + ": " +
                     Scrubbed(OneLine(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)), secrets_)});
        return true;
    }
    failure_ = StatementFailure(SqlState(result));
    error = Failed(std::string("cannot send ") + what + "s to the line's database", result.get());
    if (failure_ == LineDatabaseFailure::Refused) {
        const char* hint = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_HINT);
        error += hint != nullptr ? "; " + std::string(hint)
                                 : "; the database's owner runs drovik-cli line init, which grants the "
                                   "stations' role (--station-role) what it needs";
    }
    return false;
}

bool LineDatabase::SendEach(const std::vector<UnitRecord>& records, SendOutcome& outcome,
                              const std::function<bool()>& bStop, std::string& error) {
    for (const UnitRecord& record : records) {
        SendOutcome one;
        if (!Send({record}, one, bStop, error)) return false;
        outcome.sent.insert(outcome.sent.end(), one.sent.begin(), one.sent.end());
        outcome.conflicts.insert(outcome.conflicts.end(), one.conflicts.begin(), one.conflicts.end());
    }
    return true;
}

bool LineDatabase::Compare(const std::vector<UnitRecord>& records, const std::vector<std::string>& inserted,
                             SendOutcome& outcome, const std::function<bool()>& bStop, std::string& error) {
    std::vector<std::string> newIds;
    for (const std::string& id : inserted) newIds.push_back(Lower(id));
    std::ranges::sort(newIds);
    std::string there = "{";
    for (const UnitRecord& record : records)
        if (!std::ranges::binary_search(newIds, Lower(record.id))) there += (there.size() > 1 ? "," : "") + record.id;
    there += "}";
    std::map<std::string, UnitRecord> stored;
    if (there != "{}") {
        // Records the server had already: a resend when the row holds what
        // this station sent, else a conflict.
        const Answer result = Ask("SELECT " + ColumnList(kServerVersions) +
                                      " FROM drovik_records WHERE id = ANY($1::uuid[])",
                                  {there}, bStop, error);
        if (!result) return false;
        if (!Succeeded(result)) {
            failure_ = StatementFailure(SqlState(result));
            error = Failed("cannot read back records from the line's database", result.get());
            return false;
        }
        for (UnitRecord& row : RowRecords(result.get())) stored[Lower(row.id)] = std::move(row);
    }
    for (const UnitRecord& record : records) {
        if (std::ranges::binary_search(newIds, Lower(record.id))) {
            outcome.sent.push_back(record.id);
            continue;
        }
        const auto found = stored.find(Lower(record.id));
        std::string differ;
        for (const RecordField& field : kRecordFields) {
            if (std::string_view(field.name) == "id") continue;
            if (found == stored.end() || FieldText(found->second, field) != FieldText(record, field))
                differ += (differ.empty() ? "" : ", ") + std::string(field.name);
        }
        if (differ.empty()) {
            outcome.sent.push_back(record.id);
            continue;
        }
        const std::string theirs = found != stored.end() ? found->second.result : std::string("?");
        outcome.conflicts.push_back(
            {record.id, "the line's database " + shown_ + " holds another record under the id " + record.id +
                            " (it differs in " + differ + "; result " + theirs + " there, " + record.result +
                            " here): this record is kept here as a conflict, not sent; the line's owner looks "
                            "into the row there (a fault or a forgery)"});
    }
    return true;
}

std::vector<UnitRecord> LineDatabase::Query(const RecordFilter& filter, std::string& error) {
    std::vector<UnitRecord> records;
    QueryEach(
        filter,
        [&](const UnitRecord& record) {
            records.push_back(record);
            return true;
        },
        error);
    if (!error.empty()) records.clear();
    return records;
}

bool LineDatabase::QueryEach(const RecordFilter& filter, const std::function<bool(const UnitRecord&)>& row,
                               std::string& error) {
    error.clear();
    error = TimeBoundProblem(filter);
    if (!error.empty()) return false;
    // Only the presence of each filter shapes the text; its value is bound.
    // A server of an older schema is read by the columns it has.
    const int nVersion = version_ > 0 ? std::min(version_, kSchemaVersion) : kSchemaVersion;
    std::vector<std::string> values;
    auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    std::string sql = "SELECT " + ColumnList(nVersion) + " FROM drovik_records WHERE true" +
                      TimeAndPlaceConditions(filter, "ended", values);
    if (!filter.result.empty()) sql += " AND result = " + bind(filter.result);
    if (!filter.image.empty()) {
        const std::string p = bind(filter.image);
        sql += " AND (image_path = " + p + " OR substr(image_sha256, 1, length(" + p + ")) = lower(" + p + "))";
    }
    if (!filter.unitId.empty()) {
        const std::string p = bind(filter.unitId);
        sql += nVersion < kUnitIdServerVersion ? " AND false"  // no unit had an id then
               : filter.bUnitIdPrefix ? " AND substr(unit_id, 1, length(" + p + ")) = " + p + " AND unit_id <> ''"
                                      : " AND unit_id = " + p;
    }
    // The times are UTC ISO 8601 text of one form, so they sort as text. A
    // module's history reads in the order it happened.
    if (filter.bByUnitId)
        sql += nVersion < kUnitIdServerVersion ? " AND false" : " AND unit_id <> '' ORDER BY unit_id, ended";
    else
        sql += filter.unitId.empty() ? " ORDER BY ended DESC, arrival DESC" : " ORDER BY ended, arrival";
    // Through a cursor, a hundred rows first and then a thousand at a time:
    // the client never holds the whole result, and the server plans for the
    // first rows (the index of the order) rather than for a sort of the
    // whole table.
    // Planned for its first rows (the index of the order, not a sort of the
    // whole table), and without JIT: compiling the plan of a large table's
    // listing would take longer than sending its first rows.
    if (!Exec("BEGIN", error) || !Exec("SET LOCAL cursor_tuple_fraction = 0.001", error) ||
        !Exec("SET LOCAL jit = off", error))
        return false;
    Result result = ExecParams(conn_, "DECLARE drovik_listing NO SCROLL CURSOR FOR " + sql, values);
    bool bWanted = Succeeded(result);
    for (const char* fetch = "FETCH 100 FROM drovik_listing"; bWanted; fetch = "FETCH 1000 FROM drovik_listing") {
        result.reset(PQexec(conn_, fetch));
        if (!Succeeded(result)) break;
        if (PQntuples(result.get()) == 0) break;
        for (const UnitRecord& record : RowRecords(result.get()))
            if (bWanted && !row(record)) bWanted = false;
    }
    if (result && !Succeeded(result)) error = Failed("cannot read the records of the line's database", result.get());
    Result end(PQexec(conn_, "ROLLBACK"));
    return error.empty();
}

namespace {

// The line's columns of a position event, and an event's values in their order.
constexpr const char* kEventColumns = "id, time, station, position, event, rule, released_by, reason";
constexpr std::size_t kEventColumnCount = 8;

std::vector<std::string> EventValues(const PositionEvent& event) {
    return {event.id, event.time, event.station, event.position, event.event, event.rule, event.by, event.reason};
}

PositionEvent RowEvent(const PGresult* result, int nRow) {
    PositionEvent event;
    std::string* texts[] = {&event.id,    &event.time, &event.station, &event.position,
                            &event.event, &event.rule, &event.by,      &event.reason};
    for (int n = 0; n < static_cast<int>(kEventColumnCount); ++n) *texts[n] = PQgetvalue(result, nRow, n);
    return event;
}

}  // namespace

bool LineDatabase::SendPositionEvents(const std::vector<PositionEvent>& events, SendOutcome& outcome,
                                      const std::function<bool()>& bStop, std::string& error) {
    error.clear();
    outcome = {};
    failure_ = LineDatabaseFailure::None;
    if (events.empty() || (version_ > 0 && version_ < kPositionEventsServerVersion)) return true;
    std::vector<std::string> values;
    std::string sql = std::string("INSERT INTO drovik_position_events (") + kEventColumns + ") VALUES ";
    for (std::size_t e = 0; e < events.size(); ++e) {
        sql += e > 0 ? ", (" : "(";
        for (std::size_t n = 0; n < kEventColumnCount; ++n)
            sql += (n > 0 ? ", $" : "$") + std::to_string(values.size() + n + 1);
        sql += ")";
        const std::vector<std::string> own = EventValues(events[e]);
        values.insert(values.end(), own.begin(), own.end());
    }
    const Answer result = Ask(sql + " ON CONFLICT (id) DO NOTHING RETURNING id", values, bStop, error);
    if (!result) return false;
    if (!Succeeded(result)) {
        // As for records: one event the server refuses holds back no other.
        if (RefusedData(SqlState(result)) && events.size() > 1) {
            for (const PositionEvent& event : events) {
                SendOutcome one;
                if (!SendPositionEvents({event}, one, bStop, error)) return false;
                outcome.sent.insert(outcome.sent.end(), one.sent.begin(), one.sent.end());
                outcome.conflicts.insert(outcome.conflicts.end(), one.conflicts.begin(), one.conflicts.end());
            }
            return true;
        }
        return Refusal(result, events.front().id, "position event", outcome, error);
    }
    std::vector<std::string> newIds;
    for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow) newIds.push_back(Lower(PQgetvalue(result.get(), nRow, 0)));
    std::ranges::sort(newIds);
    std::string there = "{";
    for (const PositionEvent& event : events)
        if (!std::ranges::binary_search(newIds, Lower(event.id))) there += (there.size() > 1 ? "," : "") + event.id;
    there += "}";
    // Events the server had already: a resend when the row holds what this
    // station sent, else a conflict.
    std::map<std::string, PositionEvent> stored;
    if (there != "{}") {
        const Answer rows = Ask(std::string("SELECT ") + kEventColumns +
                                    " FROM drovik_position_events WHERE id = ANY($1::uuid[])",
                                {there}, bStop, error);
        if (!rows) return false;
        if (!Succeeded(rows)) {
            failure_ = StatementFailure(SqlState(rows));
            error = Failed("cannot read back position events from the line's database", rows.get());
            return false;
        }
        for (int nRow = 0; nRow < PQntuples(rows.get()); ++nRow) {
            PositionEvent row = RowEvent(rows.get(), nRow);
            stored[Lower(row.id)] = std::move(row);
        }
    }
    // What an event says, its id aside (the server writes a UUID its own way).
    const auto content = [](PositionEvent event) {
        event.id.clear();
        return EventValues(event);
    };
    for (const PositionEvent& event : events) {
        const auto found = stored.find(Lower(event.id));
        if (std::ranges::binary_search(newIds, Lower(event.id)) ||
            (found != stored.end() && content(found->second) == content(event))) {
            outcome.sent.push_back(event.id);
            continue;
        }
        outcome.conflicts.push_back(
            {event.id, "the line's database " + shown_ + " holds another position event under the id " + event.id +
                           " (" + event.position + " " + event.event + " here): this event is kept here as a "
                           "conflict, not sent; the line's owner looks into the row there (a fault or a forgery)"});
    }
    return true;
}

bool LineDatabase::QueryPositionEvents(const RecordFilter& filter,
                                       const std::function<bool(const PositionEvent&)>& row, std::string& error) {
    error = TimeBoundProblem(filter);
    if (!error.empty()) return false;
    if (version_ > 0 && version_ < kPositionEventsServerVersion) return true;
    // Only the presence of each filter shapes the text; its value is bound.
    std::vector<std::string> values;
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM drovik_position_events WHERE true" +
                            TimeAndPlaceConditions(filter, "time", values);
    // Events are few: one statement.
    const Answer result = Ask(sql + " ORDER BY time, arrival", values, stop_, error);
    if (!result) return false;
    if (!Succeeded(result)) {
        error = Failed("cannot read the position events of the line's database", result.get());
        return false;
    }
    for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow)
        if (!row(RowEvent(result.get(), nRow))) break;
    return true;
}

long long LineDatabase::CountRecords(std::string& error) {
    error.clear();
    const Result result(PQexec(conn_, "SELECT count(*) FROM drovik_records"));
    if (!Succeeded(result)) {
        error = Failed("cannot count the records of the line's database", result.get());
        return -1;
    }
    return std::atoll(PQgetvalue(result.get(), 0, 0));
}

bool LineDatabase::Execute(const std::string& sql, const std::vector<std::string>& values,
                             std::vector<std::vector<std::string>>* rows, std::string& error) {
    error.clear();
    const Result result = ExecParams(conn_, sql, values);
    if (!Succeeded(result)) {
        error = Failed("the line's database", result.get());
        if (SqlState(result) == "42501") error += "; grant the role the rights the README gives it";
        return false;
    }
    if (rows == nullptr) return true;
    rows->clear();
    for (int n = 0; n < PQntuples(result.get()); ++n) {
        std::vector<std::string>& row = rows->emplace_back();
        for (int c = 0; c < PQnfields(result.get()); ++c) row.emplace_back(PQgetvalue(result.get(), n, c));
    }
    return true;
}

bool LineDatabase::WaitForNotifications(std::chrono::milliseconds limit, std::vector<std::string>& payloads,
                                          std::string& error) {
    error.clear();
    auto take = [&] {
        while (PGnotify* notice = PQnotifies(conn_)) {
            payloads.emplace_back(notice->extra != nullptr ? notice->extra : "");
            PQfreemem(notice);
        }
    };
    take();
    if (!payloads.empty()) return true;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0 || poll(&fd, 1, static_cast<int>(limit.count())) < 0 || PQconsumeInput(conn_) == 0 || !Ok()) {
        error = Failed("lost the line's database", nullptr);
        return false;
    }
    take();
    return true;
}

}  // namespace drovik::station
