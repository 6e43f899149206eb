// The positions' locks on the line: a position locked after failures in a
// row, and a technician's release written by `drovik-cli position release`
// while the station runs, reach the line's PostgreSQL through the forwarder;
// events resent after a server away, or after an answer lost, are kept once;
// records shows them from the records file and from the line alike. A real
// server (support/pg_cluster.h), real records files, a simulated module and
// a scanner on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/position_command.h"
#include "station/line_db.h"
#include "station/line_forwarder.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/line/line_cluster.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_image.h"
#include "tests/support/wait.h"

namespace drovik::linetest {
namespace {

namespace fs = std::filesystem;
using clitest::CliFixture;
using clitest::CliRun;

class LineEvents : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        const CliRun init = Run({"line", "init", "--line-db", g_Cluster->OwnerUrl()});
        ASSERT_EQ(init.nExitCode, 0) << init.err;
        std::string error;
        owner_ = station::LineDatabase::Connect(g_Cluster->OwnerUrl(), 10, {}, error);
        ASSERT_NE(owner_, nullptr) << error;
    }

    // The line's events of a station as "A1 locked", oldest first, read by
    // the owner; {"?"} when the server cannot be read.
    std::vector<std::string> OnServer(const std::string& stationName) {
        std::string error;
        std::vector<std::vector<std::string>> rows;
        auto ask = [&] {
            return owner_ && owner_->Execute("SELECT position || ' ' || event FROM drovik_position_events "
                                             "WHERE station = $1 ORDER BY time, arrival",
                                             {stationName}, &rows, error);
        };
        // A connection from before a restart of the server is made again.
        if (!ask()) {
            owner_ = station::LineDatabase::Connect(g_Cluster->OwnerUrl(), 10, {}, error);
            if (!ask()) return {"?"};
        }
        std::vector<std::string> events;
        for (const auto& row : rows) events.push_back(row[0]);
        return events;
    }
    // SQL on the records file by another hand than the station's.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(records_.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // records with these arguments from the records file, and from the line
    // for this station: their outputs.
    std::pair<CliRun, CliRun> RecordsBothWays(std::vector<std::string> args, const std::string& stationName) {
        std::vector<std::string> here = args;
        here.insert(here.end(), {"--records", records_});
        args.insert(args.end(), {"--line-db", g_Cluster->StationUrl(), "--station-name", stationName});
        return {Run(here), Run(args)};
    }

    std::unique_ptr<station::LineDatabase> owner_;
    std::string records_ = TempPath("records.sqlite");
};

// Three failures in a row lock A1 while the station runs with the line; the
// lock reaches the line, a technician's release from another process
// reaches the running station and then the line, both before the station
// ends; records lists both, locally and from the line, in each form alike.
TEST_F(LineEvents, ALockAndAReleaseWhileTheStationRunsReachTheLine) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimOptions options = test::StationModule();
    options.faults.refuse = {sim::FramePhase::kImage, 1, 12};  // three units' worth of refusals
    sim::SimulatedModule& module = AddModule(options);
    const std::string stationFile = TempPath("station.toml");
    std::ofstream(stationFile) << "name = \"events-1\"\nimage = \"" << WriteImage(test::PatternBytes(5000, 1))
                               << "\"\nrecords = \"" << records_ << "\"\nline_db = \"" << g_Cluster->StationUrl()
                               << "\"\nscanner = \"" << scanner.SlavePath() << "\"\n[[position]]\nlabel = \"A1\""
                               << "\ndevice = \"" << module.DevicePath() << "\"\n";
    // The scanner's speed as no run sets it: the run's scanner is open once it changes.
    termios line = scanner.SlaveTermios();
    cfsetspeed(&line, B38400);
    tcsetattr(scanner.SlaveFd(), TCSANOW, &line);
    auto scannerOpen = [&] {
        const termios now = scanner.SlaveTermios();
        return cfgetispeed(&now) == B9600;
    };
    const std::string log = TempPath("logs/A1.log");
    auto logged = [&](const std::string& text) { return clitest::ReadFile(log).find(text) != std::string::npos; };
    auto failed = [&](int n) { return clitest::Occurrences(clitest::ReadFile(log), "=== A1: failed") == n; };
    const std::vector<std::string> locked = {"A1 locked"};
    const std::vector<std::string> released = {"A1 locked", "A1 released"};
    cli::PositionOptions release{"A1", "Tech K.", "adapter replaced", "", stationFile, ""};
    std::ostringstream releaseOut, releaseErr;
    int nReleased = -1;
    bool bReleasedOnLineWhileRunning = false;
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps = {
        {[&] { return scannerOpen() && logged("=== unit 1 on A1"); }, [&] { module.Reset(); }},
        {[&] { return failed(1); }, [&] { scanner.WriteMaster("CM00000001\n"); }},
        {[&] { return logged("=== unit 2 on A1"); }, [&] { module.Reset(); }},
        {[&] { return failed(2); }, [&] { scanner.WriteMaster("CM00000002\n"); }},
        {[&] { return logged("=== unit 3 on A1"); }, [&] { module.Reset(); }},
        {[&] { return logged("A1 locked after 3 failures in a row") && OnServer("events-1") == locked; },
         [&] { nReleased = cli::RunPositionRelease(release, releaseOut, releaseErr); }},
        {[&] { return OnServer("events-1") == released; }, [&] { bReleasedOnLineWhileRunning = true; }},
    };
    std::size_t nNext = 0;
    const CliRun run = Run({"flash", "--station", stationFile, "--loop", "--log-dir", TempPath("logs")}, [&] {
        if (nNext < steps.size() && steps[nNext].first()) steps[nNext++].second();
        return nNext == steps.size();
    });
    EXPECT_EQ(nReleased, 0) << releaseErr.str();
    EXPECT_TRUE(bReleasedOnLineWhileRunning) << run.out << run.err;
    EXPECT_EQ(OnServer("events-1"), released);

    // Each form of records --events, and the table with its section of
    // events, read alike from the file and from the line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"records", "--events"}, {"records", "--events", "--json"},
          {"records", "--events", "--csv"}, {"records"}}) {
        const auto [fromFile, fromLine] = RecordsBothWays(args, "events-1");
        ASSERT_EQ(fromFile.nExitCode, 0) << fromFile.err;
        ASSERT_EQ(fromLine.nExitCode, 0) << fromLine.err;
        EXPECT_EQ(fromLine.out, fromFile.out) << args.back();
    }
    const auto [table, tableFromLine] = RecordsBothWays({"records"}, "events-1");
    EXPECT_NE(table.out.find("Position events (locked, released), oldest first:"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("3 failures in a row"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("adapter replaced"), std::string::npos) << table.out;
    const auto [json, jsonFromLine] = RecordsBothWays({"records", "--events", "--json"}, "events-1");
    std::istringstream lines(json.out);
    std::string first, second;
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << json.out;
    EXPECT_NE(first.find("\"event\":\"locked\""), std::string::npos) << first;
    EXPECT_NE(second.find("\"released_by\":\"Tech K.\",\"reason\":\"adapter replaced\""), std::string::npos)
        << second;
}

// Events forwarded while the server is away reach it once it is back; the
// same events sent again (a commit whose answer was lost: their marks gone)
// are taken as sent and kept once; an event the server holds otherwise
// under its id is a conflict, kept here and never sent again.
TEST_F(LineEvents, EventsResentAfterAServerAwayAreKeptOnce) {
    std::string error;
    {
        ASSERT_NE(station::RecordsStore::Open(records_, error), nullptr) << error;
        const auto log = station::PositionEventLog::Open(records_, error);
        ASSERT_NE(log, nullptr) << error;
        int nSecond = 0;
        for (const auto& [position, event] : {std::pair{"A1", "locked"}, {"A2", "locked"}, {"A1", "released"}}) {
            station::PositionEvent e;
            e.time = "2026-12-16T07:12:0" + std::to_string(++nSecond) + ".000Z";
            e.station = "away-1";
            e.position = position;
            e.event = event;
            if (e.event == "released") e.by = "Tech K.", e.reason = "cable replaced";
            ASSERT_TRUE(log->Append(e, error)) << error;
        }
    }
    ASSERT_TRUE(g_Cluster->Stop(error)) << error;
    station::ForwarderSettings settings;
    settings.recordsPath = records_;
    settings.lineDb = g_Cluster->StationUrl();
    settings.firstRetry = std::chrono::milliseconds(20);
    settings.maxRetry = std::chrono::milliseconds(100);
    auto unsent = [&] {
        const auto store = station::RecordsStore::Open(records_, error);
        return store ? store->UnsentPositionEvents(10, error).size() : 99u;
    };
    {
        station::LineForwarder forwarder(settings);
        ASSERT_TRUE(forwarder.Start(error)) << error;
        EXPECT_TRUE(test::WaitUntil(
            [&] { return forwarder.State().link == station::ForwarderState::Link::Unreachable; }, 30000));
        EXPECT_EQ(unsent(), 3u) << "nothing marked while the server is away";
        ASSERT_TRUE(g_Cluster->StartAgain(error)) << error;
        EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().nEventsSent == 3; }, 30000));
        forwarder.Stop(std::chrono::milliseconds(5000));
    }
    const std::vector<std::string> expected = {"A1 locked", "A2 locked", "A1 released"};
    EXPECT_EQ(OnServer("away-1"), expected);
    EXPECT_EQ(unsent(), 0u);

    // The answer lost: every mark gone, and the first event's content
    // changed here (the server holds it otherwise).
    Sql("UPDATE position_events SET sent = 0");
    Sql("UPDATE position_events SET reason = 'forged' WHERE seq = 1");
    station::LineForwarder again(settings);
    ASSERT_TRUE(again.Start(error)) << error;
    EXPECT_TRUE(test::WaitUntil(
        [&] { return again.State().nEventsSent == 2 && again.State().nEventConflicts == 1; }, 30000));
    const station::ForwarderState state = again.Stop(std::chrono::milliseconds(5000));
    EXPECT_NE(state.lastEventConflict.find("holds another position event under the id"), std::string::npos)
        << state.lastEventConflict;
    EXPECT_EQ(OnServer("away-1"), expected) << "each event once";
    EXPECT_EQ(unsent(), 0u) << "the conflict is not sent again";
}

// A lock the line holds with other content under its id (a fault or a
// forgery) is said by the run that meets it, as a warning and a JSON event
// that name what to do, and records --conflicts lists it beside the records
// in conflict (with --events, alone); it is not sent again.
TEST_F(LineEvents, AnEventTheLineHoldsOtherwiseIsSaidAndListed) {
    std::string error;
    station::PositionEvent lock;
    {
        ASSERT_NE(station::RecordsStore::Open(records_, error), nullptr) << error;
        lock.time = "2026-12-16T07:00:00.000Z";
        lock.station = "forged-1";
        lock.position = "P9";  // not this run's: a locked P1 would take no module
        lock.event = station::kPositionLocked;
        lock.rule = "3 failures in a row";
        ASSERT_TRUE(station::PositionEventLog::Open(records_, error)->Append(lock, error)) << error;
        const auto store = station::RecordsStore::Open(records_, error);
        ASSERT_NE(store, nullptr) << error;
        const std::vector<station::PositionEvent> kept = store->UnsentPositionEvents(10, error);
        ASSERT_EQ(kept.size(), 1u) << error;
        lock.id = kept[0].id;
    }
    station::PositionEvent forged = lock;
    forged.event = station::kPositionReleased;
    forged.by = "nobody";
    forged.reason = "forged";
    station::SendOutcome outcome;
    ASSERT_TRUE(owner_->SendPositionEvents({forged}, outcome, {}, error)) << error;
    ASSERT_EQ(outcome.sent.size(), 1u);

    sim::SimulatedModule& module = AddModule();
    const CliRun run = Run({"flash", WriteImage(test::PatternBytes(3000, 3)), "--records", records_, "--station-name",
                            "forged-1", "--line-db", g_Cluster->StationUrl(), "--json", "-p",
                            "P1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find("warning: 1 position event (a lock or a release) is a conflict with the line's database; "
                        "the last: the line's database"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("(drovik-cli records --events --conflicts lists them)"), std::string::npos) << said;
    EXPECT_NE(run.out.find("\"event\":\"event-conflict\",\"conflicts\":1,\"id\":\"" + lock.id + "\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(OnServer("forged-1"), std::vector<std::string>{"P9 released"}) << "the line's row stays as it was";

    const CliRun table = Run({"records", "--records", records_, "--conflicts"});
    EXPECT_EQ(table.nExitCode, 0) << table.err;
    EXPECT_NE(table.out.find("No records in"), std::string::npos) << table.out;
    const std::size_t section = table.out.find("Position events the line's database holds otherwise");
    ASSERT_NE(section, std::string::npos) << table.out;
    EXPECT_NE(table.out.find("3 failures in a row", section), std::string::npos) << table.out;
    const CliRun json = Run({"records", "--records", records_, "--conflicts", "--events", "--json"});
    EXPECT_EQ(json.nExitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"id\":\"" + lock.id + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"event\":\"locked\""), std::string::npos) << json.out;
    const auto store = station::RecordsStore::Open(records_, error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_TRUE(store->UnsentPositionEvents(10, error).empty()) << "a conflict is not sent again";
}

// yield shows how long each position was locked from the line's events as
// from the records file: a lock released within the period, one from
// before it that lasts into it, and one still held at its end; and the
// modules' first-pass yield, counted one id at a time, alike.
TEST_F(LineEvents, YieldOfTheLineShowsTheLockedTimeAsTheRecordsFileDoes) {
    std::string error;
    {
        const auto store = station::RecordsStore::Open(records_, error);
        ASSERT_NE(store, nullptr) << error;
        // CM2 fails and is done at its second try; CM1 is done at once; one
        // unit without an id.
        int nUnit = 0;
        for (const auto& [unitId, ended, result] :
             {std::tuple{"CM2", "2026-12-16T07:45:00.000Z", "done"}, {"CM1", "2026-12-16T07:42:00.000Z", "done"},
              {"CM2", "2026-12-16T07:41:00.000Z", "failed"}, {"", "2026-12-16T07:40:00.000Z", "done"}}) {
            station::UnitRecord record;
            record.id = station::NewRecordId();
            record.station = "yield-locks-1";
            record.position = "A1";
            record.unit = ++nUnit;
            record.unitId = unitId;
            record.imageSha256 = std::string(64, 'c');
            record.started = "2026-12-16T07:39:00.000Z";
            record.ended = ended;
            record.result = result;
            if (record.result == "failed") record.code = "no-reply", record.reason = "the module stopped answering";
            ASSERT_TRUE(store->Append(record, error)) << error;
        }
        const auto log = station::PositionEventLog::Open(records_, error);
        ASSERT_NE(log, nullptr) << error;
        for (const auto& [time, position, event] :
             {std::tuple{"2026-12-15T22:00:00.000Z", "A2", "locked"}, {"2026-12-16T07:10:00.000Z", "A1", "locked"},
              {"2026-12-16T07:35:30.500Z", "A1", "released"}, {"2026-12-16T08:00:00.000Z", "A2", "released"},
              {"2026-12-16T08:30:00.000Z", "A3", "locked"}}) {
            station::PositionEvent e;
            e.time = time;
            e.station = "yield-locks-1";
            e.position = position;
            e.event = event;
            if (e.event == "released") e.by = "Tech K.", e.reason = "fixture cleaned";
            else e.rule = "3 failures in a row";
            ASSERT_TRUE(log->Append(e, error)) << error;
        }
    }
    station::ForwarderSettings settings;
    settings.recordsPath = records_;
    settings.lineDb = g_Cluster->StationUrl();
    station::LineForwarder forwarder(settings);
    ASSERT_TRUE(forwarder.Start(error)) << error;
    EXPECT_TRUE(test::WaitUntil(
        [&] { return forwarder.State().nEventsSent == 5 && forwarder.State().nSent == 4; }, 30000));
    forwarder.Stop(std::chrono::milliseconds(5000));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"yield", "--since", "2026-12-16T07:00Z", "--until", "2026-12-16T09:00Z"},
          {"yield", "--since", "2026-12-16T07:00Z", "--until", "2026-12-16T09:00Z", "--json"}}) {
        const auto [here, fromLine] = RecordsBothWays(args, "yield-locks-1");
        EXPECT_EQ(here.nExitCode, 0) << here.err;
        EXPECT_EQ(fromLine.nExitCode, 0) << fromLine.err;
        EXPECT_EQ(fromLine.out, here.out);
        EXPECT_EQ(fromLine.err, "");
        if (args.back() != "--json") {
            EXPECT_NE(here.out.find("Locked positions"), std::string::npos) << here.out;
            continue;
        }
        const auto modules = nlohmann::json::parse(fromLine.out).at("modules").at("total");
        EXPECT_EQ(modules.dump(), nlohmann::json::parse(here.out).at("modules").at("total").dump());
        EXPECT_EQ(modules.at("ids"), 2) << modules;
        EXPECT_EQ(modules.at("first_pass"), 1) << modules;
        EXPECT_EQ(modules.at("final_done"), 2) << modules;
        const auto locked = nlohmann::json::parse(fromLine.out).at("locked");
        ASSERT_EQ(locked.size(), 3u) << fromLine.out;
        // A1 25 min 30.5 s; A2 from the period's start to 08:00; A3 from
        // 08:30 to the period's end, still locked.
        EXPECT_EQ(locked[0]["position"], "A1");
        EXPECT_DOUBLE_EQ(locked[0]["locked_seconds"].get<double>(), 1530.5);
        EXPECT_EQ(locked[1]["position"], "A2");
        EXPECT_NEAR(locked[1]["locked_seconds"].get<double>(), 3600.0, 0.002);
        EXPECT_EQ(locked[2]["position"], "A3");
        EXPECT_EQ(locked[2]["locked_at_end"], true);
    }
}

// A run whose line cannot be reached says at its end what still waits, the
// position events beside the records.
TEST_F(LineEvents, EventsLeftWaitingAtTheEndAreSaid) {
    std::string error;
    {
        ASSERT_NE(station::RecordsStore::Open(records_, error), nullptr) << error;
        station::PositionEvent lock;
        lock.time = "2026-12-16T07:00:00.000Z";
        lock.station = "waiting-1";
        lock.position = "P9";  // not this run's: a locked P1 would take no module
        lock.event = station::kPositionLocked;
        ASSERT_TRUE(station::PositionEventLog::Open(records_, error)->Append(lock, error)) << error;
    }
    sim::SimulatedModule& module = AddModule();
    const CliRun run = Run({"flash", WriteImage(test::PatternBytes(3000, 2)), "--records", records_, "--station-name",
                            "waiting-1", "--line-db", g_Cluster->WrongPasswordUrl(), "-p",
                            "P1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_NE((run.out + run.err).find("1 record and 1 position event still wait for the line's database"),
              std::string::npos)
        << run.out << run.err;
}

// The server checks what a station sends as it checks records: an event it
// does not know, or a time that is no time, is refused as a conflict that
// holds back no other event; a station role mapped to its stations sends
// only their events; the server stamps who inserted each.
TEST_F(LineEvents, TheServerChecksAndStampsTheEventsItIsSent) {
    std::string error;
    const auto station = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
    ASSERT_NE(station, nullptr) << error;
    ASSERT_EQ(station->SchemaVersion(error), station::LineDatabase::kSchemaVersion) << error;
    auto event = [](const std::string& stationName, const std::string& what, const std::string& time) {
        station::PositionEvent e;
        e.id = station::NewRecordId();
        e.time = time;
        e.station = stationName;
        e.position = "A1";
        e.event = what;
        return e;
    };
    const std::vector<station::PositionEvent> sent = {event("checked-1", "locked", "2026-12-16T07:00:00.000Z"),
                                                      event("checked-1", "exploded", "2026-12-16T07:01:00.000Z"),
                                                      event("checked-1", "released", "2026-12-16T25:00:00.000Z")};
    station::SendOutcome outcome;
    ASSERT_TRUE(station->SendPositionEvents(sent, outcome, {}, error)) << error;
    EXPECT_EQ(outcome.sent, std::vector<std::string>{sent[0].id});
    ASSERT_EQ(outcome.conflicts.size(), 2u);
    EXPECT_NE(outcome.conflicts[0].why.find("refused the position event " + sent[1].id), std::string::npos)
        << outcome.conflicts[0].why;
    EXPECT_EQ(OnServer("checked-1"), std::vector<std::string>{"A1 locked"});
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(owner_->Execute("SELECT inserted_by, arrival > 0 FROM drovik_position_events WHERE id = $1",
                                {sent[0].id}, &rows, error))
        << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"drovik_station", "t"}));

    ASSERT_TRUE(owner_->Execute("INSERT INTO drovik_station_roles VALUES ('drovik_station', 'checked-1')", {},
                                nullptr, error))
        << error;
    EXPECT_FALSE(station->SendPositionEvents({event("checked-2", "locked", "2026-12-16T07:00:00.000Z")}, outcome,
                                             {}, error));
    EXPECT_EQ(station->Failure(), station::LineDatabaseFailure::Refused);
    EXPECT_NE(error.find("may not send the position events of the station checked-2"), std::string::npos) << error;
    const auto again = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_TRUE(again->SendPositionEvents({event("checked-1", "released", "2026-12-16T08:00:00.000Z")}, outcome, {},
                                          error))
        << error;
    EXPECT_EQ(outcome.sent.size(), 1u);
    ASSERT_TRUE(owner_->Execute("DELETE FROM drovik_station_roles", {}, nullptr, error)) << error;
    EXPECT_EQ(OnServer("checked-2"), std::vector<std::string>{});
}

}  // namespace
}  // namespace drovik::linetest
