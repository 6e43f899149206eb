// The line's database under attack: a row of other content under a
// record's id is a conflict (said, kept, never taken as sent); inserts a
// station's role should not make are refused by the server, or the columns
// the server sets overwritten; the drain at a run's end keeps its limit
// against a frozen server and a lock held elsewhere; a misconfigured line is
// said at once, in libpq's words, and not taken for an outage. A real
// server (support/pg_cluster.h), real records files, libpq sessions of the
// test's own as the owner and as a station.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/line_command.h"
#include "cli/report.h"
#include "engine/TransferFailure.h"
#include "station/forwarder_watch.h"
#include "station/line_db.h"
#include "station/line_forwarder.h"
#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "tests/cli/cli_fixture.h"
#include "tests/line/line_cluster.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/wait.h"

namespace drovik::linetest {
namespace {

namespace fs = std::filesystem;
using clitest::CliFixture;
using clitest::CliRun;
using station::ForwarderState;
using test::PgCluster;

// A libpq session of the test's own.
class Session {
public:
    explicit Session(const std::string& url) : conn_(PQconnectdb(url.c_str())) {}
    ~Session() { PQfinish(conn_); }
    bool Ok() const { return PQstatus(conn_) == CONNECTION_OK; }
    // "" when the statement succeeded; else its SQLSTATE and message.
    std::string Exec(const std::string& sql) {
        PGresult* result = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        std::string failure;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            failure = std::string(state != nullptr ? state : "?") + " " + PQerrorMessage(conn_);
        }
        PQclear(result);
        return failure;
    }
    // The first column of the first row, "" when none.
    std::string Value(const std::string& sql) {
        PGresult* result = PQexec(conn_, sql.c_str());
        std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                                ? PQgetvalue(result, 0, 0)
                                : "";
        PQclear(result);
        return value;
    }

private:
    PGconn* conn_;
};

station::UnitRecord Record(const std::string& stationName, const std::string& ended) {
    station::UnitRecord record;
    record.id = station::NewRecordId();
    record.station = stationName;
    record.position = "P1";
    record.device = "/dev/ttyUSB0";
    record.unit = 1;
    record.imagePath = "/srv/images/camera.pmx";
    record.imageBytes = 30000;
    record.imageSha256 = std::string(64, 'b');
    record.started = "2026-12-16T07:12:01.340Z";
    record.detected = "2026-12-16T07:12:02.340Z";
    record.ended = ended;
    record.waitingSeconds = 1.0;
    record.transferSeconds = 5.25;
    record.result = "done";
    record.version = "test";
    return record;
}

class LineTruth : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        folder_ = TempPath("truth");
        fs::create_directories(folder_);
        const CliRun init = Run({"line", "init", "--line-db", g_Cluster->OwnerUrl()});
        ASSERT_EQ(init.nExitCode, 0) << init.err;
    }

    std::string Records(const std::vector<station::UnitRecord>& records, const std::string& name = "records") {
        const std::string path = folder_ + "/" + name + ".sqlite";
        std::string error;
        const auto store = station::RecordsStore::Open(path, error);
        EXPECT_NE(store, nullptr) << error;
        for (const auto& record : records) EXPECT_TRUE(store->Append(record, error)) << error;
        return path;
    }
    station::ForwarderSettings Settings(const std::string& records, const std::string& url) {
        station::ForwarderSettings settings;
        settings.recordsPath = records;
        settings.lineDb = url;
        settings.firstRetry = std::chrono::milliseconds(20);
        settings.maxRetry = std::chrono::milliseconds(60000);
        return settings;
    }
    // An owner's connection string whose pgpass file holds this line.
    std::string OwnerUrlWith(const std::string& pgpassLine, fs::perms mode, const std::string& name) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "127.0.0.1:" << g_Cluster->Port() << ":drovik:" << pgpassLine << "\n";
        fs::permissions(path, mode);
        return "postgresql://drovik_owner@127.0.0.1:" + std::to_string(g_Cluster->Port()) +
               "/drovik?passfile=" + path;
    }

    std::string folder_;
};

// A row of other content under a record's id (as the owner wrote it, a
// fault or a forgery) is a conflict: the record is not marked sent, the
// state counts it and names it, the watch warns of it and its JSON event
// carries it, and records --conflicts lists it. A row of the same content
// (a resend) is simply sent.
TEST_F(LineTruth, AConflictingRowIsSaidKeptAndListedAndAResendIsSent) {
    const station::UnitRecord forged = Record("conflict-1", "2026-12-16T07:24:51.003Z");
    const station::UnitRecord resent = Record("conflict-1", "2026-12-16T07:25:51.003Z");
    const station::UnitRecord fresh = Record("conflict-1", "2026-12-16T07:26:51.003Z");
    const std::string records = Records({forged, resent, fresh});
    Session owner(g_Cluster->OwnerUrl());
    ASSERT_TRUE(owner.Ok());
    auto insert = [&](const station::UnitRecord& record, const std::string& result) {
        std::string columns;
        std::string values;
        for (const auto& field : station::kRecordFields) {
            columns += (columns.empty() ? "" : ", ") + std::string(field.name);
            const std::string text = std::string_view(field.name) == "result" ? result : FieldText(record, field);
            values += (values.empty() ? "'" : ", '") + text + "'";
        }
        return owner.Exec("INSERT INTO drovik_records (" + columns + ") VALUES (" + values + ")");
    };
    ASSERT_EQ(insert(forged, "failed"), "");
    ASSERT_EQ(insert(resent, "done"), "");

    station::LineForwarder forwarder(Settings(records, g_Cluster->StationUrl()));
    std::string error;
    ASSERT_TRUE(forwarder.Start(error)) << error;
    std::ostringstream human;
    std::ostringstream json;
    cli::Report report(human, &json, human, cli::ReportOptions{true, 0, {}, false, {}, {}});
    station::ForwarderWatch watch(report, forwarder, "the-shown-url", std::chrono::seconds(60));
    ASSERT_TRUE(test::WaitUntil([&] { return forwarder.State().nSent == 2; }, 20000)) << forwarder.State().lastError;
    watch.Look();
    const ForwarderState state = forwarder.Stop(std::chrono::milliseconds(0));
    EXPECT_EQ(state.nConflicts, 1);
    EXPECT_EQ(state.lastConflictId, forged.id);
    EXPECT_NE(state.lastConflict.find("differs in result"), std::string::npos) << state.lastConflict;
    EXPECT_EQ(state.nWaiting, 0);
    EXPECT_NE(human.str().find("warning: 1 record is a conflict with the line's database"), std::string::npos)
        << human.str();
    EXPECT_NE(json.str().find("\"conflicts\":1,\"lastConflict\":\"" + forged.id + "\""), std::string::npos)
        << json.str();
    EXPECT_EQ(owner.Value("SELECT result FROM drovik_records WHERE id = '" + forged.id + "'"), "failed");

    const CliRun listed = Run({"records", "--records", records, "--conflicts", "--json"});
    ASSERT_EQ(listed.nExitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);) ids.push_back(nlohmann::json::parse(line)["id"]);
    EXPECT_EQ(ids, std::vector<std::string>{forged.id});

    // The next run finds nothing to send: a conflict is not sent again.
    station::LineForwarder again(Settings(records, g_Cluster->StationUrl()));
    ASSERT_TRUE(again.Start(error)) << error;
    EXPECT_EQ(again.State().nWaiting, 0);
}

// What a station's role may try and the server refuses, or overwrites for
// the columns the server sets; and the station's own records of every
// result and code, which it takes.
TEST_F(LineTruth, HostileInsertsAsTheStationRoleAreRefusedOrOverwritten) {
    Session station(g_Cluster->StationUrl());
    Session owner(g_Cluster->OwnerUrl());
    ASSERT_TRUE(station.Ok());
    ASSERT_TRUE(owner.Ok());
    // An insert of a valid record as literals, with some columns replaced
    // (or added) and a clause after the table's column list.
    auto insert = [&](std::map<std::string, std::string> changes, const std::string& clause = "") {
        station::UnitRecord record = Record("hostile-1", "2026-12-16T07:24:51.003Z");
        std::string columns;
        std::string values;
        for (const auto& field : station::kRecordFields) {
            const auto changed = changes.find(field.name);
            columns += (columns.empty() ? "" : ", ") + std::string(field.name);
            values += (values.empty() ? "" : ", ") +
                      (changed != changes.end() ? changed->second : "'" + FieldText(record, field) + "'");
            if (changed != changes.end()) changes.erase(changed);
        }
        for (const auto& [column, value] : changes) {
            columns += ", " + column;
            values += ", " + value;
        }
        const std::string sql = "INSERT INTO drovik_records (" + columns + ") " + clause + " VALUES (" + values + ")";
        return std::make_pair(station.Exec(sql), record.id);
    };
    const struct {
        const char* what;
        std::map<std::string, std::string> changes;
    } refused[] = {
        {"an unknown result", {{"result", "'banana'"}}},
        {"an unknown code", {{"code", "'made-up'"}}},
        {"an impossible end", {{"ended", "'2027-99-99'"}}},
        {"a day that does not exist", {{"ended", "'2026-02-30T10:00:00.000Z'"}}},
        {"a start that is no time", {{"started", "'yesterday'"}}},
        {"a local time", {{"ended", "'2026-12-16T07:24:51.003+02:00'"}}},
        {"a detection that is no time", {{"detected", "'soon'"}}},
        {"a negative wait", {{"waiting_s", "-1"}}},
        {"a negative transfer", {{"transfer_s", "-0.5"}}},
        {"a transfer of NaN", {{"transfer_s", "'NaN'"}}},
        {"negative resends", {{"resends", "-3"}}},
        {"a negative unit", {{"unit", "-1"}}},
        {"a negative size", {{"image_bytes", "-30000"}}},
    };
    for (const auto& c : refused) {
        const auto [failure, id] = insert(c.changes);
        EXPECT_EQ(failure.substr(0, 2), "23") << c.what << ": " << failure;
    }
    EXPECT_EQ(station.Value("SELECT count(*) FROM drovik_records WHERE station = 'hostile-1'"), "0");

    // What the server sets, whatever the insert says.
    const std::string before = owner.Value("SELECT coalesce(max(arrival), 0) FROM drovik_records");
    const auto [given, givenId] = insert({{"received", "'2000-01-01T00:00:00Z'"}, {"inserted_by", "'drovik_owner'"}});
    EXPECT_EQ(given, "");
    EXPECT_EQ(owner.Value("SELECT inserted_by FROM drovik_records WHERE id = '" + givenId + "'"), "drovik_station");
    EXPECT_EQ(owner.Value("SELECT received > now() - interval '1 hour' FROM drovik_records WHERE id = '" + givenId +
                          "'"),
              "t");
    const auto [overriding, overridingId] = insert({{"arrival", "1"}}, "OVERRIDING SYSTEM VALUE");
    EXPECT_EQ(overriding, "");
    EXPECT_EQ(owner.Value("SELECT arrival > " + before + " FROM drovik_records WHERE id = '" + overridingId + "'"),
              "t");

    // Nothing but reading the schema's version; no change of a record.
    for (const char* sql : {"INSERT INTO drovik_schema_version VALUES (99)", "DELETE FROM drovik_schema_version",
                            "UPDATE drovik_schema_version SET version = 99", "TRUNCATE drovik_records",
                            "UPDATE drovik_records SET result = 'failed'", "DELETE FROM drovik_records",
                            "INSERT INTO drovik_station_roles VALUES ('drovik_station', 'hostile-2')"})
        EXPECT_EQ(station.Exec(sql).substr(0, 5), "42501") << sql;
    EXPECT_EQ(station.Value("SELECT max(version) FROM drovik_schema_version"),
              std::to_string(station::LineDatabase::kSchemaVersion));

    // A role mapped to its stations sends only theirs; a table of its own
    // in pg_temp does not stand in for the owner's.
    ASSERT_EQ(owner.Exec("INSERT INTO drovik_station_roles VALUES ('drovik_station', 'hostile-1')"), "");
    EXPECT_EQ(station.Exec("CREATE TEMP TABLE drovik_station_roles (role name, station text)"), "");
    EXPECT_EQ(station.Exec("INSERT INTO drovik_station_roles VALUES ('drovik_station', 'hostile-2')"), "");
    EXPECT_EQ(insert({{"station", "'hostile-2'"}}).first.substr(0, 5), "42501");
    EXPECT_EQ(insert({}).first, "");
    ASSERT_EQ(owner.Exec("DELETE FROM drovik_station_roles"), "");

    // The station's own records: every result and every code it writes.
    std::vector<std::string> codes = {"", "stopped", "incomplete", "no-thread"};
    for (int n = 0; n <= static_cast<int>(FailureCause::ModuleRestarted); ++n) {
        CTransferFailure failure;
        failure.cause = static_cast<FailureCause>(n);
        codes.emplace_back(failure.Code());
    }
    for (const std::string& result : station::ResultNames())
        EXPECT_EQ(insert({{"result", "'" + result + "'"}}).first, "") << result;
    for (const std::string& code : codes) EXPECT_EQ(insert({{"code", "'" + code + "'"}}).first, "") << code;
    EXPECT_EQ(insert({{"detected", "''"}, {"transfer_s", "0"}}).first, "");
}

// line init sets the stations' privileges itself (even over default
// privileges that granted more), says so plainly to a station's role that
// runs it, and names a missing role.
TEST_F(LineTruth, LineInitSetsThePrivilegesAndSaysWhoMayRunIt) {
    const CliRun asStation = Run({"line", "init", "--line-db", g_Cluster->StationUrl()});
    EXPECT_EQ(asStation.nExitCode, 2);
    EXPECT_NE(asStation.err.find("the role drovik_station may not change the schema of the line's database"),
              std::string::npos)
        << asStation.err;
    EXPECT_NE(asStation.err.find("line init is run by the database's owner"), std::string::npos) << asStation.err;

    const CliRun noRole =
        Run({"line", "init", "--line-db", g_Cluster->OwnerUrl(), "--station-role", "no_such_station"});
    EXPECT_EQ(noRole.nExitCode, 2);
    EXPECT_NE(noRole.err.find("has no role no_such_station for the stations"), std::string::npos) << noRole.err;

    const std::string wrong =
        OwnerUrlWith("drovik_owner:not-the-owner-secret", fs::perms::owner_read | fs::perms::owner_write, "wrong");
    const CliRun wrongPassword = Run({"line", "init", "--line-db", wrong});
    EXPECT_EQ(wrongPassword.nExitCode, 2);
    EXPECT_NE(wrongPassword.err.find("check the password of the role drovik_owner"), std::string::npos)
        << wrongPassword.err;
    EXPECT_EQ(wrongPassword.err.find("station"), std::string::npos) << wrongPassword.err;

    const std::string open = OwnerUrlWith("drovik_owner:owner-secret", fs::perms::owner_read | fs::perms::owner_write |
                                                                           fs::perms::group_read | fs::perms::others_read,
                                          "open");
    const CliRun openFile = Run({"line", "init", "--line-db", open});
    EXPECT_EQ(openFile.nExitCode, 2);
    EXPECT_NE(openFile.err.find("may be read by others, so libpq does not use it: make it the owner's alone with "
                                "chmod 600"),
              std::string::npos)
        << openFile.err;
}

// A misconfigured line (a password, a database that is not there, a
// password file others may read, TLS the server lacks) is said at once in
// libpq's words, as "misconfigured"; a server that is not there is an
// outage, its message's two lines joined as sentences; a role the server
// does not let insert is "refused", with the server's reason.
TEST_F(LineTruth, AMisconfiguredLineIsSaidAtOnceAndAnOutageIsNot) {
    const std::string records = Records({Record("misconfigured-1", "2026-12-16T07:24:51.003Z")});
    const std::string port = std::to_string(g_Cluster->Port());
    const std::string wrongMode = folder_ + "/open.pgpass";
    fs::copy_file(g_Cluster->Folder() + "/station.pgpass", wrongMode);
    fs::permissions(wrongMode, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string anyDatabase = folder_ + "/any.pgpass";
    std::ofstream(anyDatabase) << "127.0.0.1:" << port << ":*:drovik_station:station-secret\n";
    fs::permissions(anyDatabase, fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        const char* what;
        std::string url;
        ForwarderState::Link link;
        const char* said;
    } cases[] = {
        {"a wrong password", g_Cluster->WrongPasswordUrl(), ForwarderState::Link::Misconfigured,
         "password authentication failed"},
        {"no such database",
         "postgresql://drovik_station@127.0.0.1:" + port + "/no_such_db?passfile=" + anyDatabase,
         ForwarderState::Link::Misconfigured, "database \"no_such_db\" does not exist"},
        {"a password file others may read",
         "postgresql://drovik_station@127.0.0.1:" + port + "/drovik?passfile=" + wrongMode,
         ForwarderState::Link::Misconfigured, "chmod 600"},
        {"TLS the server does not offer", g_Cluster->StationUrl() + "&sslmode=require",
         ForwarderState::Link::Misconfigured, "the server does not offer TLS"},
        {"no server on the port", "postgresql://drovik_station@127.0.0.1:1/drovik",
         ForwarderState::Link::Unreachable, "Connection refused. Is the server running"},
    };
    for (const auto& c : cases) {
        station::LineForwarder forwarder(Settings(records, c.url));
        std::string error;
        ASSERT_TRUE(forwarder.Start(error)) << error;
        EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().link == c.link; }, 10000))
            << c.what << ": " << station::LinkName(forwarder.State().link) << " " << forwarder.State().lastError;
        std::ostringstream human;
        std::ostringstream json;
        cli::Report report(human, &json, human, cli::ReportOptions{true, 0, {}, false, {}, {}});
        station::ForwarderWatch watch(report, forwarder, "the-shown-url", std::chrono::seconds(60));
        watch.Look();
        const ForwarderState state = forwarder.Stop(std::chrono::milliseconds(0));
        EXPECT_NE(state.lastError.find(c.said), std::string::npos) << c.what << ": " << state.lastError;
        EXPECT_EQ(state.nWaiting, 1) << c.what;
        EXPECT_NE(json.str().find("\"state\":\"" + std::string(station::LinkName(c.link)) + "\",\"lastError\":\""),
                  std::string::npos)
            << c.what << ": " << json.str();
        // A misconfiguration is said at once; an outage only after the limit.
        const bool bWarned = human.str().find("warning: ") != std::string::npos;
        EXPECT_EQ(bWarned, c.link == ForwarderState::Link::Misconfigured) << c.what << ": " << human.str();
    }

    // A role bound to another station's name: refused, with the server's
    // reason and what to do.
    Session owner(g_Cluster->OwnerUrl());
    ASSERT_EQ(owner.Exec("INSERT INTO drovik_station_roles VALUES ('drovik_station', 'someone-else')"), "");
    station::LineForwarder forwarder(Settings(records, g_Cluster->StationUrl()));
    std::string error;
    ASSERT_TRUE(forwarder.Start(error)) << error;
    EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().link == ForwarderState::Link::Refused; }, 10000))
        << forwarder.State().lastError;
    const ForwarderState state = forwarder.Stop(std::chrono::milliseconds(0));
    EXPECT_EQ(owner.Exec("DELETE FROM drovik_station_roles"), "");
    EXPECT_NE(state.lastError.find("may not send the records of the station misconfigured-1"), std::string::npos)
        << state.lastError;
    EXPECT_NE(state.lastError.find("maps each station role to its stations"), std::string::npos) << state.lastError;
    EXPECT_EQ(state.nWaiting, 1);
}

// The drain at a run's end keeps its limit whatever the server does: a
// server frozen after the connect (its backend stopped), a lock on the
// records held by another session. Stop returns within the limit and a
// margin, the record still waits, and it is sent once the server is free.
TEST_F(LineTruth, TheDrainKeepsItsLimitAgainstAFrozenServerAndAHeldLock) {
    Session owner(g_Cluster->OwnerUrl());
    ASSERT_TRUE(owner.Ok());
    auto stationBackends = [&](int nSignal) {
        const std::string pids = owner.Value(
            "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE usename = 'drovik_station'");
        std::istringstream each(pids);
        int nCount = 0;
        for (pid_t pid; each >> pid; ++nCount) kill(pid, nSignal);
        return nCount;
    };
    const struct {
        const char* what;
        std::function<void()> hold;
        std::function<void()> release;
    } cases[] = {
        {"a frozen server", [&] { EXPECT_GE(stationBackends(SIGSTOP), 1); }, [&] { stationBackends(SIGCONT); }},
        {"a lock held elsewhere",
         [&] {
             ASSERT_EQ(owner.Exec("BEGIN"), "");
             ASSERT_EQ(owner.Exec("LOCK TABLE drovik_records IN ACCESS EXCLUSIVE MODE"), "");
         },
         [&] { owner.Exec("ROLLBACK"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string records = Records({}, "held" + std::to_string(++n));
        station::LineForwarder forwarder(Settings(records, g_Cluster->StationUrl()));
        std::string error;
        ASSERT_TRUE(forwarder.Start(error)) << error;
        ASSERT_TRUE(test::WaitUntil([&] { return forwarder.State().link == ForwarderState::Link::Connected; }, 10000))
            << c.what;
        c.hold();
        const station::UnitRecord record = Record("held-" + std::to_string(n), "2026-12-16T07:24:51.003Z");
        {
            const auto store = station::RecordsStore::Open(records, error);
            ASSERT_TRUE(store && store->Append(record, error)) << error;
        }
        forwarder.Notify();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        const ForwarderState state = forwarder.Stop(std::chrono::milliseconds(500));
        const auto took = std::chrono::steady_clock::now() - start;
        c.release();
        // A hang would hold the stop without end; the limit is 500 ms, and
        // this margin only keeps slow machines from failing it.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
        EXPECT_EQ(state.nWaiting, 1) << c.what;
        EXPECT_EQ(state.nSent, 0) << c.what;

        station::LineForwarder after(Settings(records, g_Cluster->StationUrl()));
        ASSERT_TRUE(after.Start(error)) << error;
        EXPECT_TRUE(test::WaitUntil([&] { return after.State().nSent == 1; }, 20000))
            << c.what << ": " << after.State().lastError;
    }
}

// A server that takes a statement and never answers is dropped after the
// station's statement limit, and the state says since when records have
// waited, so a watcher can warn whatever the cause.
TEST_F(LineTruth, AServerThatDoesNotAnswerIsDroppedAndTheWaitIsSeen) {
    Session owner(g_Cluster->OwnerUrl());
    ASSERT_TRUE(owner.Ok());
    const std::string records = Records({});
    station::ForwarderSettings settings = Settings(records, g_Cluster->StationUrl());
    settings.statementLimit = std::chrono::milliseconds(300);
    station::LineForwarder forwarder(settings);
    std::string error;
    ASSERT_TRUE(forwarder.Start(error)) << error;
    ASSERT_TRUE(test::WaitUntil([&] { return forwarder.State().link == ForwarderState::Link::Connected; }, 10000));
    EXPECT_FALSE(forwarder.State().waitingSince.has_value());
    ASSERT_EQ(owner.Exec("BEGIN"), "");
    ASSERT_EQ(owner.Exec("LOCK TABLE drovik_records IN ACCESS EXCLUSIVE MODE"), "");
    {
        const auto store = station::RecordsStore::Open(records, error);
        ASSERT_TRUE(store && store->Append(Record("silent-1", "2026-12-16T07:24:51.003Z"), error)) << error;
    }
    const auto notified = std::chrono::steady_clock::now();
    forwarder.Notify();
    EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().link == ForwarderState::Link::Unreachable; }, 10000));
    const auto seen = std::chrono::steady_clock::now();
    const ForwarderState state = forwarder.State();
    EXPECT_NE(state.lastError.find("statement timeout"), std::string::npos) << state.lastError;
    ASSERT_TRUE(state.waitingSince.has_value());
    // Since the record waited, not since the statement failed: that came a
    // whole statement limit later.
    EXPECT_GE(*state.waitingSince, notified);
    EXPECT_LE(*state.waitingSince, seen - settings.statementLimit);
    owner.Exec("ROLLBACK");
    EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().nSent == 1; }, 20000)) << forwarder.State().lastError;
    EXPECT_FALSE(forwarder.State().waitingSince.has_value());
}

// records --line-db lists by the time the units ended, as a records file
// does, whatever the order the line received them.
TEST_F(LineTruth, TheLinesRecordsAreListedByTheirEndTime) {
    const station::UnitRecord afternoon = Record("order-1", "2026-12-16T15:00:00.000Z");
    const station::UnitRecord midnight = Record("order-1", "2026-12-16T00:00:00.000Z");
    const station::UnitRecord morning = Record("order-1", "2026-12-16T09:00:00.000Z");
    const std::string records = Records({afternoon, midnight, morning});
    station::LineForwarder forwarder(Settings(records, g_Cluster->StationUrl()));
    std::string error;
    ASSERT_TRUE(forwarder.Start(error)) << error;
    ASSERT_TRUE(test::WaitUntil([&] { return forwarder.State().nSent == 3; }, 20000)) << forwarder.State().lastError;
    forwarder.Stop(std::chrono::milliseconds(0));
    const CliRun listed =
        Run({"records", "--line-db", g_Cluster->StationUrl(), "--station-name", "order-1", "--json"});
    ASSERT_EQ(listed.nExitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);) ids.push_back(nlohmann::json::parse(line)["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{afternoon.id, morning.id, midnight.id}));
}

}  // namespace
}  // namespace drovik::linetest
