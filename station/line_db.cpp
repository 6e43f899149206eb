// line_db.cpp - see line_db.h.
//
// The one POSIX call here, poll(), waits on libpq's socket while a
// connection is made, in short slices, so that a station that ends is not
// held up by a server that does not answer.
#include "station/line_db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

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
    // 2: each station's health, kept by the station.
    kStationStateSchema,
    // 3: a unit's identity (unit_id ... operator): a station looks a
    // module's history up by its id before each unit.
    "CREATE INDEX drovik_records_unit_id ON drovik_records (unit_id, ended) WHERE unit_id <> '';",
};
constexpr int kServerVersions = static_cast<int>(std::size(kServerMigrations));
// The version that gives units their ids.
constexpr int kUnitIdServerVersion = 3;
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

// libpq's message on one line, without its final newline.
std::string OneLine(const char* message) {
    std::string text;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        const bool bSpace = *c == '\n' || *c == '\r' || *c == '\t' || *c == ' ';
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

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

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

// What to do about a failed connection, from libpq's words for it.
std::string ConnectAdvice(const std::string& message) {
    if (message.find("password authentication failed") != std::string::npos ||
        message.find("no password supplied") != std::string::npos)
        return "check the station's password in ~/.pgpass (or the file PGPASSFILE names)";
    if (message.find("could not translate host name") != std::string::npos)
        return "check the server's name in the line database URL and the station's DNS";
    if (message.find("does not exist") != std::string::npos)
        return "check the database and role names in the line database URL";
    return "check that the server runs and that the network reaches it";
}

}  // namespace

const int LineConnection::kSchemaVersion = kServerVersions;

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

std::unique_ptr<LineConnection> LineConnection::Connect(const std::string& conninfo, int nConnectTimeoutSeconds,
                                                        const std::function<bool()>& bStop, std::string& error) {
    error.clear();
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
    std::unique_ptr<LineConnection> connection(new LineConnection(conn, shown, Secrets(conninfo)));
    // The server's notices ("already exists, skipping") would go to standard
    // error past every front end; what matters comes back as an error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nConnectTimeoutSeconds);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        if ((bStop && bStop()) || std::chrono::steady_clock::now() >= deadline) {
            error = "cannot connect to the line's database " + shown + ": no answer within " +
                    std::to_string(nConnectTimeoutSeconds) + " s; " + ConnectAdvice("");
            return nullptr;
        }
        pollfd fd{PQsocket(conn), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int nReady = fd.fd >= 0 ? poll(&fd, 1, 100) : 1;
        if (nReady != 0) status = PQconnectPoll(conn);
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = Scrubbed(OneLine(PQerrorMessage(conn)), Secrets(conninfo));
        error = "cannot connect to the line's database " + shown + ": " + message + "; " + ConnectAdvice(message);
        return nullptr;
    }
    return connection;
}

LineConnection::~LineConnection() { PQfinish(conn_); }

bool LineConnection::Ok() const { return PQstatus(conn_) == CONNECTION_OK; }

std::string LineConnection::Failure(const std::string& what) const {
    return what + " " + shown_ + ": " + Scrubbed(OneLine(PQerrorMessage(conn_)), secrets_);
}

bool LineConnection::Exec(const char* sql, std::string& error) {
    const Result result(PQexec(conn_, sql));
    if (Succeeded(result)) return true;
    error = Failure("the line's database");
    return false;
}

int LineConnection::SchemaVersion(std::string& error) {
    error.clear();
    // to_regclass first: no error when the table is not there yet (a query
    // of a missing table fails as it is planned).
    Result result(PQexec(conn_, "SELECT to_regclass('drovik_schema_version') IS NOT NULL"));
    if (Succeeded(result) && PQntuples(result.get()) == 1 && PQgetvalue(result.get(), 0, 0)[0] != 't') return 0;
    if (Succeeded(result)) result.reset(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM drovik_schema_version"));
    if (!Succeeded(result) || PQntuples(result.get()) != 1) {
        error = Failure("cannot read the schema version of the line's database");
        return -1;
    }
    version_ = std::atoi(PQgetvalue(result.get(), 0, 0));
    return version_;
}

bool LineConnection::CheckSchema(std::string& error) {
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

bool LineConnection::InitSchema(std::string& error) {
    error.clear();
    if (!Exec("BEGIN", error)) return false;
    auto fail = [&](const std::string& what) {
        error = Failure(what);
        Result rollback(PQexec(conn_, "ROLLBACK"));
        return false;
    };
    // One line init at a time: the lock's key is a constant of ours ("DRVK").
    Result result = ExecParams(conn_, "SELECT pg_advisory_xact_lock($1::bigint)",
                               {std::to_string(RecordsStore::kApplicationId)});
    if (!Succeeded(result)) return fail("cannot lock the schema of the line's database");
    result.reset(PQexec(conn_, "CREATE TABLE IF NOT EXISTS drovik_schema_version (version integer NOT NULL)"));
    if (!Succeeded(result)) return fail("cannot create the schema version table in the line's database");
    result.reset(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM drovik_schema_version"));
    if (!Succeeded(result)) return fail("cannot read the schema version of the line's database");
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
        if (!Succeeded(result)) return fail("cannot bring the line's database to this drovik's schema:");
    }
    result.reset(PQexec(conn_, "DELETE FROM drovik_schema_version"));
    if (!Succeeded(result)) return fail("cannot write the schema version of the line's database");
    result = ExecParams(conn_, "INSERT INTO drovik_schema_version (version) VALUES ($1::integer)",
                        {std::to_string(kSchemaVersion)});
    if (!Succeeded(result)) return fail("cannot write the schema version of the line's database");
    if (!Exec("COMMIT", error)) return false;
    version_ = kSchemaVersion;
    return true;
}

bool LineConnection::Insert(const std::vector<UnitRecord>& records, std::string& error) {
    error.clear();
    if (records.empty()) return true;
    static const std::string kInsert = [] {
        std::string sql = "INSERT INTO drovik_records (" + ColumnList(kServerVersions) + ") VALUES (";
        for (std::size_t n = 1; n <= std::size(kRecordFields); ++n)
            sql += (n > 1 ? ", $" : "$") + std::to_string(n);
        return sql + ") ON CONFLICT (id) DO NOTHING";
    }();
    if (!Exec("BEGIN", error)) return false;
    for (const UnitRecord& record : records) {
        std::vector<std::string> values;
        for (const RecordField& field : kRecordFields) values.push_back(FieldText(record, field));
        const Result result = ExecParams(conn_, kInsert, values);
        if (!Succeeded(result)) {
            error = Failure("cannot send records to the line's database");
            if (SqlState(result) == "42501") error += "; grant the station's role INSERT and SELECT on drovik_records";
            Result rollback(PQexec(conn_, "ROLLBACK"));
            return false;
        }
    }
    // Only a COMMIT the server confirms counts: until then nothing is sent.
    const Result commit(PQexec(conn_, "COMMIT"));
    if (PQresultStatus(commit.get()) != PGRES_COMMAND_OK) {
        error = Failure("the line's database did not confirm records sent to");
        return false;
    }
    return true;
}

std::vector<UnitRecord> LineConnection::Query(const RecordFilter& filter, std::string& error) {
    error.clear();
    error = TimeBoundProblem(filter);
    if (!error.empty()) return {};
    // Only the presence of each filter shapes the text; its value is bound.
    // A server of an older schema is read by the columns it has.
    const int nVersion = version_ > 0 ? std::min(version_, kSchemaVersion) : kSchemaVersion;
    std::string sql = "SELECT " + ColumnList(nVersion) + " FROM drovik_records WHERE true";
    std::vector<std::string> values;
    auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    if (!filter.since.empty()) sql += " AND ended >= " + bind(AsRecordTime(filter.since));
    if (!filter.until.empty()) {
        const std::string p = bind(AsRecordTime(filter.until));
        sql += " AND substr(ended, 1, length(" + p + ")) <= " + p;
    }
    if (!filter.station.empty()) sql += " AND station = " + bind(filter.station);
    if (!filter.position.empty()) sql += " AND position = " + bind(filter.position);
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
    // A module's history reads in the order it happened.
    sql += filter.unitId.empty() ? " ORDER BY arrival DESC" : " ORDER BY ended, arrival";
    const Result result = ExecParams(conn_, sql, values);
    if (!Succeeded(result)) {
        error = Failure("cannot read the records of the line's database");
        return {};
    }
    return RowRecords(result.get());
}

long long LineConnection::CountRecords(std::string& error) {
    error.clear();
    const Result result(PQexec(conn_, "SELECT count(*) FROM drovik_records"));
    if (!Succeeded(result)) {
        error = Failure("cannot count the records of the line's database");
        return -1;
    }
    return std::atoll(PQgetvalue(result.get(), 0, 0));
}

bool LineConnection::Execute(const std::string& sql, const std::vector<std::string>& values,
                             std::vector<std::vector<std::string>>* rows, std::string& error) {
    error.clear();
    const Result result = ExecParams(conn_, sql, values);
    if (!Succeeded(result)) {
        error = Failure("the line's database");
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

bool LineConnection::WaitForNotifications(std::chrono::milliseconds limit, std::vector<std::string>& payloads,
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
        error = Failure("lost the line's database");
        return false;
    }
    take();
    return true;
}

}  // namespace drovik::station
