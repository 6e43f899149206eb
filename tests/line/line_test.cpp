// A line of stations on one PostgreSQL: each record reaches the line's
// database exactly once, through a server stopped mid-shift and a station
// killed while records wait; a server that cannot be reached never holds up
// flashing and never shows a password; records and yield read the whole
// line. A real server (support/pg_cluster.h), real records files, simulated modules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "station/line_db.h"
#include "station/forwarder_watch.h"
#include "station/records_store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/line/line_cluster.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_image.h"
#include "tests/support/wait.h"

namespace drovik::linetest {
namespace {

namespace fs = std::filesystem;
using clitest::CliFixture;
using clitest::CliRun;
using test::PgCluster;
using test::QuickModule;
using test::StationModule;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Ids(const std::vector<station::UnitRecord>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

// A forwarder's watch told through a Report, as flash tells it: the human
// lines and the JSON events, with the limit given.
struct WatchedForwarder {
    WatchedForwarder(const station::LineForwarder& forwarder, std::chrono::milliseconds limit)
        : watch(report, forwarder, "the-shown-url", limit) {}
    // Whether the human lines show text within 30 s, the watch looking meanwhile.
    bool Shows(const std::string& text) {
        return test::WaitUntil(
            [&] {
                watch.Look();
                return human.str().find(text) != std::string::npos;
            },
            30000);
    }
    std::ostringstream human;
    std::ostringstream json;
    cli::Report report{human, &json, human, cli::ReportOptions{true, 0, {}, false, {}, {}}};
    station::ForwarderWatch watch;
};

class Line : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = TempPath("line-" + name_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const CliRun init = Run({"line", "init", "--line-db", g_Cluster->OwnerUrl()});
        ASSERT_EQ(init.nExitCode, 0) << init.err;
    }
    void TearDown() override {
        CliFixture::TearDown();
        fs::remove_all(folder_);
    }

    // The line's records of one station, read as the station's role would.
    std::vector<station::UnitRecord> OnServer(const std::string& stationName) {
        std::string error;
        const auto line = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
        EXPECT_NE(line, nullptr) << error;
        if (!line) return {};
        station::RecordFilter filter;
        filter.station = stationName;
        std::vector<station::UnitRecord> records = line->Query(filter, error);
        EXPECT_EQ(error, "");
        return records;
    }
    // A records file in the test's folder holding one record of this
    // station, not yet sent; its path.
    std::string OneUnsentRecord(const std::string& stationName) {
        std::string error;
        const std::string records = folder_ + "/records.sqlite";
        const auto store = station::RecordsStore::Open(records, error);
        EXPECT_NE(store, nullptr) << error;
        if (!store) return records;
        station::UnitRecord record;
        record.id = station::NewRecordId();
        record.station = stationName;
        record.position = "P1";
        record.result = "done";
        record.started = record.ended = "2026-12-16T07:12:01.340Z";  // the server checks its times
        EXPECT_TRUE(store->Append(record, error)) << error;
        return records;
    }
    std::vector<station::UnitRecord> Local(const std::string& path) {
        std::string error;
        const auto store = station::RecordsStore::OpenForReading(path, error);
        if (!store) return {};
        return store->Query({}, error);
    }
    std::vector<std::string> Ports(int nModules, sim::SimOptions options = QuickModule()) {
        std::vector<std::string> args;
        const std::size_t nFirst = modules_.size();
        for (int i = 0; i < nModules; ++i) {
            sim::SimulatedModule& module = AddModule(options);
            args.insert(args.end(), {"-p", "P" + std::to_string(nFirst + i + 1) + "=" + module.DevicePath()});
        }
        return args;
    }
    std::vector<std::string> Flash(const std::string& records, const std::string& station,
                                   const std::string& lineDb, const std::vector<std::string>& ports) {
        std::vector<std::string> args = {"flash", image_,          "--records",  records, "--station-name",
                                         station, "--line-db",     lineDb,       "--json"};
        args.insert(args.end(), ports.begin(), ports.end());
        return args;
    }

    std::string name_;
    std::string folder_;
    std::string image_ = WriteImage(test::PatternBytes(30000, 3));
};

// Four modules at once: each record on the server once, the same as kept
// here, none waiting at the end; line init again changes nothing; records
// and yield read the line and show what they show locally.
TEST_F(Line, AStationOfFourSendsEachRecordExactlyOnce) {
    const std::string records = folder_ + "/records.sqlite";
    const CliRun run = Run(Flash(records, "once-1", g_Cluster->StationUrl(), Ports(4)));
    ASSERT_EQ(run.nExitCode, 0) << run.err;
    const auto local = Local(records);
    ASSERT_EQ(local.size(), 4u);
    const auto remote = OnServer("once-1");
    EXPECT_EQ(remote.size(), 4u);
    EXPECT_EQ(Ids(remote), Ids(local));
    std::string error;
    EXPECT_EQ(station::RecordsStore::Open(records, error)->CountUnsent(error), 0);
    EXPECT_NE(run.out.find("\"event\":\"forwarder\""), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("still wait"), std::string::npos) << run.err;

    const CliRun again = Run({"line", "init", "--line-db", g_Cluster->OwnerUrl()});
    EXPECT_EQ(again.nExitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(OnServer("once-1").size(), 4u);

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"records", "--json"}, {"records"}, {"records", "--csv"}, {"yield"},
          {"yield", "--json"}}) {
        std::vector<std::string> here = command;
        here.insert(here.end(), {"--records", records});
        std::vector<std::string> there = command;
        there.insert(there.end(), {"--line-db", g_Cluster->StationUrl(), "--station-name", "once-1"});
        const CliRun fromFile = Run(here);
        const CliRun fromLine = Run(there);
        ASSERT_EQ(fromLine.nExitCode, 0) << fromLine.err;
        EXPECT_EQ(fromLine.out, fromFile.out) << command[0];
    }
}

// The server stops in the middle of a shift and comes back: the units go on
// while it is away (their records wait here), and afterwards each record is
// on the server once.
TEST_F(Line, AServerAwayMidShiftLosesAndDoublesNothingAndHoldsUpNoUnit) {
    const sim::SimOptions options = StationModule();
    const std::vector<std::string> ports = Ports(2, options);
    const std::string records = folder_ + "/records.sqlite";
    std::vector<std::string> args = Flash(records, "away-1", g_Cluster->StationUrl(), ports);
    args.insert(args.end(), {"--loop", "--log-dir", folder_});

    // The operator: a reset whenever a port waits for its next unit; the
    // server stopped once two units are on it, started again once four more
    // have ended without it.
    int nPhase = 0;
    std::string error;
    auto completed = [&](int n) {
        return std::all_of(modules_.begin(), modules_.end(),
                           [&](const auto& m) { return m->Counters().downloads_completed >= n; });
    };
    std::vector<int> resets(modules_.size(), 0);
    const CliRun run = Run(args, [&] {
        for (std::size_t i = 0; i < modules_.size(); ++i) {
            const std::string log = ReadFile(folder_ + "/P" + std::to_string(i + 1) + ".log");
            if (log.find("=== unit " + std::to_string(resets[i] + 1) + " on ") != std::string::npos &&
                resets[i] < 3) {
                modules_[i]->Reset();
                ++resets[i];
            }
        }
        if (nPhase == 0 && completed(1) && OnServer("away-1").size() == 2) {
            EXPECT_TRUE(g_Cluster->Stop(error)) << error;
            ++nPhase;
        } else if (nPhase == 1 && completed(3) && Local(records).size() == 6) {
            // Four units ended while the server was away: none waited for it.
            EXPECT_TRUE(g_Cluster->StartAgain(error)) << error;
            ++nPhase;
        } else if (nPhase == 2) {
            return OnServer("away-1").size() == 6;
        }
        return false;
    });
    EXPECT_EQ(nPhase, 2) << run.err;
    const auto local = Local(records);
    ASSERT_EQ(local.size(), 6u) << run.err;
    const auto remote = OnServer("away-1");
    EXPECT_EQ(remote.size(), 6u);
    EXPECT_EQ(Ids(remote), Ids(local));
    EXPECT_NE(run.out.find("\"state\":\"unreachable\""), std::string::npos) << run.out;
}

// A server that cannot be reached (a wrong password, an unknown host) never
// stops a unit: the record stays here, the end says it waits and why, and no
// password shows anywhere. A URL with a password in it is refused before any
// port is touched, without showing it.
TEST_F(Line, ABadConnectionSaysWhyWithoutThePasswordAndTheUnitGoesOn) {
    ::setenv("PGPASSWORD", "env-secret-42", 1);
    struct Case {
        const char* what;
        std::string url;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong password", g_Cluster->WrongPasswordUrl(), "password authentication failed"},
        {"unknown host", "postgresql://drovik_station@no-such-host.invalid/drovik?connect_timeout=5",
         "could not translate host name"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string records = folder_ + "/records" + std::to_string(++n) + ".sqlite";
        const CliRun run = Run(Flash(records, "bad-" + std::to_string(n), c.url, Ports(1)));
        EXPECT_EQ(run.nExitCode, 0) << c.what << run.err;
        EXPECT_EQ(Local(records).size(), 1u) << c.what;
        EXPECT_NE(run.err.find("1 record still wait"), std::string::npos) << c.what << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << run.err;
        for (const char* secret : {"not-the-secret", "station-secret", "env-secret-42"}) {
            EXPECT_EQ(run.err.find(secret), std::string::npos) << c.what;
            EXPECT_EQ(run.out.find(secret), std::string::npos) << c.what;
        }
    }
    ::unsetenv("PGPASSWORD");

    const std::string withPassword = "postgresql://drovik_station:hunter22@127.0.0.1:" +
                                     std::to_string(g_Cluster->Port()) + "/drovik";
    const CliRun refused = Run(Flash(folder_ + "/r.sqlite", "bad-3", withPassword, Ports(1)));
    EXPECT_EQ(refused.nExitCode, 2);
    EXPECT_NE(refused.err.find("carries a password"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("postgresql://drovik_station@127.0.0.1:"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("hunter22"), std::string::npos) << refused.err;
    EXPECT_EQ(modules_.back()->Counters().downloads_completed, 0);
}

// A server whose schema is newer than this station's is sent nothing: the
// station says so, goes on flashing and keeps the record for a newer drovik.
TEST_F(Line, AServerOfANewerSchemaIsRefusedAndTheRecordsStayHere) {
    std::string error;
    ASSERT_TRUE(g_Cluster->Sql("UPDATE drovik_schema_version SET version = 99", error)) << error;
    const std::string records = folder_ + "/records.sqlite";
    const CliRun run = Run(Flash(records, "newer-1", g_Cluster->StationUrl(), Ports(1)));
    EXPECT_TRUE(g_Cluster->Sql("UPDATE drovik_schema_version SET version = " +
                                   std::to_string(station::LineDatabase::kSchemaVersion),
                               error))
        << error;
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(Local(records).size(), 1u);
    EXPECT_EQ(OnServer("newer-1").size(), 0u);
    EXPECT_NE(run.err.find("has a newer schema (version 99"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 record still wait"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"state\":\"refused\""), std::string::npos) << run.out;
}

// What a run shows of a server that stays away: a warning once it has been
// unreachable for longer than the limit (a minute in flash; shorter here),
// another when it is back, and the JSON events of each state with the
// records waiting, which reach the server once it is back.
TEST_F(Line, AServerAwayLongerThanTheLimitIsWarnedOfAndItsReturnToo) {
    std::string error;
    const std::string records = OneUnsentRecord("warned-1");
    ASSERT_TRUE(g_Cluster->Stop(error)) << error;
    station::ForwarderSettings settings;
    settings.recordsPath = records;
    settings.lineDb = g_Cluster->StationUrl();
    settings.firstRetry = std::chrono::milliseconds(20);
    settings.maxRetry = std::chrono::milliseconds(100);
    station::LineForwarder forwarder(settings);
    ASSERT_TRUE(forwarder.Start(error)) << error;
    WatchedForwarder watched(forwarder, std::chrono::milliseconds(200));
    EXPECT_TRUE(watched.Shows("warning: the line's database the-shown-url has been unreachable for more than 200 ms"))
        << watched.human.str();
    EXPECT_NE(watched.json.str().find("\"waiting\":1,\"state\":\"unreachable\""), std::string::npos)
        << watched.json.str();
    ASSERT_TRUE(g_Cluster->StartAgain(error)) << error;
    EXPECT_TRUE(watched.Shows("the line's database the-shown-url is back")) << watched.human.str();
    EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().nWaiting == 0; }, 30000));
    watched.watch.Look();
    EXPECT_NE(watched.json.str().find("\"waiting\":0,\"state\":\"connected\""), std::string::npos)
        << watched.json.str();
    EXPECT_EQ(OnServer("warned-1").size(), 1u);
}

// A server that takes the connection but does not answer (another session
// holds a lock on the records table): the link stays up while the record
// waits, and the warning comes after the same limit all the same; once the
// lock goes, the record goes and the server is said to be back.
TEST_F(Line, RecordsThatWaitLongerThanTheLimitAreWarnedOfWhateverTheCause) {
    std::string error;
    const std::string records = OneUnsentRecord("stalled-1");
    const auto owner = station::LineDatabase::Connect(g_Cluster->OwnerUrl(), 10, {}, error);
    ASSERT_NE(owner, nullptr) << error;
    ASSERT_TRUE(owner->Execute("BEGIN", {}, nullptr, error)) << error;
    ASSERT_TRUE(owner->Execute("LOCK TABLE drovik_records IN ACCESS EXCLUSIVE MODE", {}, nullptr, error)) << error;
    station::ForwarderSettings settings;
    settings.recordsPath = records;
    settings.lineDb = g_Cluster->StationUrl();
    station::LineForwarder forwarder(settings);
    ASSERT_TRUE(forwarder.Start(error)) << error;
    WatchedForwarder watched(forwarder, std::chrono::milliseconds(300));
    EXPECT_TRUE(watched.Shows("warning: the line's database the-shown-url ")) << watched.human.str();
    EXPECT_EQ(forwarder.State().nWaiting, 1);
    EXPECT_EQ(watched.human.str().find("the-shown-url is back"), std::string::npos) << watched.human.str();
    ASSERT_TRUE(owner->Execute("COMMIT", {}, nullptr, error)) << error;
    EXPECT_TRUE(watched.Shows("the line's database the-shown-url is back")) << watched.human.str();
    EXPECT_TRUE(test::WaitUntil([&] { return forwarder.State().nWaiting == 0; }, 30000));
    forwarder.Stop(std::chrono::milliseconds(1000));
    EXPECT_EQ(OnServer("stalled-1").size(), 1u);
}

// The table and the summary are written once the units are done, before the
// line's drain: here the drain cannot end before the summary is there (the
// lock on the server's table goes only then), and the record still reaches
// the server after it.
TEST_F(Line, TheTableAndTheSummaryDoNotWaitForTheDrain) {
    std::string error;
    const auto owner = station::LineDatabase::Connect(g_Cluster->OwnerUrl(), 10, {}, error);
    ASSERT_NE(owner, nullptr) << error;
    ASSERT_TRUE(owner->Execute("BEGIN", {}, nullptr, error)) << error;
    ASSERT_TRUE(owner->Execute("LOCK TABLE drovik_records IN ACCESS EXCLUSIVE MODE", {}, nullptr, error)) << error;
    const std::string summary = folder_ + "/summary.json";
    std::vector<std::string> args = Flash(folder_ + "/records.sqlite", "ends-1", g_Cluster->StationUrl(), Ports(1));
    args.insert(args.end(), {"--summary", summary});
    bool bReleased = false;
    const CliRun run = Run(args, [&] {
        if (!bReleased && fs::exists(summary)) {
            std::string sqlError;
            EXPECT_TRUE(owner->Execute("COMMIT", {}, nullptr, sqlError)) << sqlError;
            bReleased = true;
        }
        return false;  // the run ends by itself
    });
    EXPECT_TRUE(bReleased) << "the summary was written while the drain waited";
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"event\":\"summary\""), std::string::npos) << run.out;
    EXPECT_EQ(OnServer("ends-1").size(), 1u) << "the drain went on after the table";
}

// The password goes from every connection string shown, in either form.
TEST(LineUrl, ThePasswordIsRemovedFromEveryFormShown) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"postgresql://u:pw-secret@h:5433/db?sslmode=verify-full", "postgresql://u@h:5433/db?sslmode=verify-full"},
        {"postgres://u:pw-secret@h/db?password=pw-secret&application_name=x", "postgres://u@h/db?application_name=x"},
        {"postgresql://drovik@line-server/drovik", "postgresql://drovik@line-server/drovik"},
        {"host=h user=u password=pw-secret dbname=db", "dbname='db' user='u' host='h'"},
    };
    for (const auto& c : cases) {
        const std::string shown = station::RedactedConnectionString(c.given);
        EXPECT_EQ(shown.find("pw-secret"), std::string::npos) << c.given;
        if (std::string(c.given).rfind("host=", 0) == 0)
            for (const char* part : {"host='h'", "user='u'", "dbname='db'"})
                EXPECT_NE(shown.find(part), std::string::npos) << shown;
        else
            EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(station::PasswordGiven(c.given), std::string(c.given).find("pw-secret") != std::string::npos);
    }
    EXPECT_EQ(station::RedactedConnectionString("host='unclosed password=x"), "(a connection string libpq cannot read)");
    // A URI libpq cannot read is refused without quoting any part of it.
    const std::string problem = station::LineUrlProblem("postgresql://u:pw-secret%zz@h/db");
    EXPECT_NE(problem.find("not a connection string libpq can read"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("pw-secret"), std::string::npos) << problem;
}

// The real drovik-cli in a process of its own, its output thrown away. A
// process forked from this one could not start the run's threads under
// ThreadSanitizer (this process has threads of its own), so it execs.
pid_t StartProgram(const std::vector<std::string>& args) {
    std::vector<std::string> words = {DROVIK_CLI_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Two station processes with names of their own write to one server at
// once; yield of the line counts both, and --station-name picks one.
TEST_F(Line, TwoStationsWriteToOneServerAndYieldCountsTheLine) {
    std::vector<pid_t> children;
    for (const char* station : {"two-a", "two-b"}) {
        const std::vector<std::string> ports = Ports(2);
        const std::string records = folder_ + "/" + station + ".sqlite";
        const pid_t child = StartProgram(Flash(records, station, g_Cluster->StationUrl(), ports));
        ASSERT_GE(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(OnServer("two-a").size(), 2u);
    EXPECT_EQ(OnServer("two-b").size(), 2u);
    EXPECT_EQ(Ids(OnServer("two-a")), Ids(Local(folder_ + "/two-a.sqlite")));

    const CliRun yield = Run({"yield", "--line-db", g_Cluster->StationUrl(), "--json"});
    ASSERT_EQ(yield.nExitCode, 0) << yield.err;
    const auto json = nlohmann::json::parse(yield.out);
    std::map<std::string, int> done;
    for (const auto& s : json["stations"]) done[s["station"]] = s["done"];
    EXPECT_EQ(done["two-a"], 2);
    EXPECT_EQ(done["two-b"], 2);
    const CliRun one = Run({"yield", "--line-db", g_Cluster->StationUrl(), "--station-name", "two-b", "--json"});
    const auto oneJson = nlohmann::json::parse(one.out);
    ASSERT_EQ(oneJson["stations"].size(), 1u);
    EXPECT_EQ(oneJson["stations"][0]["station"], "two-b");
}

// A station killed with SIGKILL while its records wait for an absent
// server: the next run sends them, with its own, each once.
TEST_F(Line, AStationKilledWhileRecordsWaitSendsThemAfterItsRestart) {
    std::string error;
    ASSERT_TRUE(g_Cluster->Stop(error)) << error;
    const sim::SimOptions options = StationModule();
    const std::vector<std::string> ports = Ports(1, options);
    const std::string records = folder_ + "/records.sqlite";
    std::vector<std::string> args = Flash(records, "killed-1", g_Cluster->StationUrl(), ports);
    args.insert(args.end(), {"--loop", "--log-dir", folder_});
    const pid_t child = StartProgram(args);
    ASSERT_GE(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int nReset = 0;
    while (std::chrono::steady_clock::now() < deadline && Local(records).size() < 2) {
        if (ReadFile(folder_ + "/P1.log").find("=== unit " + std::to_string(nReset + 1) + " on ") !=
                std::string::npos &&
            nReset < 2) {
            modules_[0]->Reset();
            ++nReset;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(Local(records).size(), 2u);
    ASSERT_TRUE(g_Cluster->StartAgain(error)) << error;
    EXPECT_EQ(OnServer("killed-1").size(), 0u);

    const CliRun restart = Run(Flash(records, "killed-1", g_Cluster->StationUrl(), Ports(1)));
    ASSERT_EQ(restart.nExitCode, 0) << restart.err;
    const auto local = Local(records);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(Ids(OnServer("killed-1")), Ids(local));
}

// drovik-cli flash killed with SIGKILL in the middle of a transfer: the unit
// it was flashing is recorded at the next start, once, as incomplete with
// the code "interrupted" and the station's words, said on the terminal and
// in the JSON events, and sent to the line like any record (the server's
// check takes the code); another start records it no second time.
TEST_F(Line, AUnitCutShortByAKillIsRecordedAsInterruptedOnceAtTheNextStart) {
    const std::string records = folder_ + "/records.sqlite";
    const std::string station = "interrupted-1";
    const pid_t child = StartProgram(Flash(records, station, g_Cluster->StationUrl(), Ports(1, test::SlowModule(200))));
    ASSERT_GE(child, 0);
    // Killed once its unit has begun (the module answered) and frames go.
    std::string error;
    std::vector<station::UnitRecord> begun;
    const bool bBegun = test::WaitUntil(
        [&] {
            const auto store = station::RecordsStore::OpenForReading(records, error);
            if (store) begun = store->Begun(station, error);
            return !begun.empty();
        },
        30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(bBegun) << error;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the transfer ended before the kill: " << status;
    EXPECT_TRUE(Local(records).empty());  // the unit had no record yet

    // The same position again, on a fresh module.
    auto samePosition = [&] { return std::vector<std::string>{"-p", "P1=" + AddModule(QuickModule()).DevicePath()}; };
    const CliRun restart = Run(Flash(records, station, g_Cluster->StationUrl(), samePosition()));
    ASSERT_EQ(restart.nExitCode, 0) << restart.err;
    EXPECT_NE(restart.err.find("P1 unit 1, begun"), std::string::npos) << restart.err;
    EXPECT_NE(restart.err.find(station::kInterruptedReason), std::string::npos) << restart.err;
    EXPECT_NE(restart.out.find("\"event\":\"interrupted\""), std::string::npos) << restart.out;
    const CliRun again = Run(Flash(records, station, g_Cluster->StationUrl(), samePosition()));
    ASSERT_EQ(again.nExitCode, 0) << again.err;
    EXPECT_EQ(again.err.find(station::kInterruptedReason), std::string::npos) << again.err;

    const auto local = Local(records);
    ASSERT_EQ(local.size(), 3u);
    const auto interrupted = std::count_if(local.begin(), local.end(), [](const station::UnitRecord& record) {
        return record.code == station::kInterruptedCode;
    });
    EXPECT_EQ(interrupted, 1);
    const station::UnitRecord& first = local.back();  // newest first
    EXPECT_EQ(first.id, begun.front().id);
    EXPECT_EQ(first.result, "incomplete");
    EXPECT_EQ(first.code, "interrupted");
    EXPECT_EQ(first.reason, station::kInterruptedReason);
    EXPECT_EQ(first.unit, 1);
    EXPECT_NE(first.detected, "");
    // The units after it are numbered on from it.
    EXPECT_EQ(local[1].unit, 2);
    EXPECT_EQ(local[0].unit, 3);
    EXPECT_EQ(Ids(OnServer(station)), Ids(local));
    const auto remote = OnServer(station);
    EXPECT_EQ(std::count_if(remote.begin(), remote.end(),
                            [](const station::UnitRecord& record) { return record.code == "interrupted"; }),
              1);
}

// A line whose schema predates the interrupted code, holding a row its code
// check never saw (kept by the check's NOT VALID): line init widens the check
// and keeps the row, and a station's interrupted record is then taken.
TEST_F(Line, LineInitWidensTheCodeCheckAndKeepsTheRowsBeforeIt) {
    std::string error;
    const std::string oldCheck =
        "ALTER TABLE drovik_records ADD CONSTRAINT drovik_records_code CHECK (code IN ('', 'stopped', 'incomplete',"
        "  'no-thread', 'none', 'port-open-failed', 'no-announcement', 'no-sync', 'frame-refused', 'no-reply',"
        "  'port-lost', 'image-too-large', 'file-read-error', 'file-shrank', 'wrong-reply', 'module-restarted',"
        "  'unknown')) NOT VALID;";
    auto row = [](const char* id, const char* result, const char* code) {
        return std::string("INSERT INTO drovik_records (id, station, position, device, by_path, unit, image_path,"
                           " image_bytes, image_sha256, started, detected, ended, waiting_s, transfer_s, result,"
                           " code, reason, resends, version) VALUES ('") +
               id + "', 'old-1', 'P1', '', '', 1, '/i.pmx', 1, '', '2026-01-05T07:00:00.000Z', '',"
                    " '2026-01-05T07:00:01.000Z', 1, 0, '" + result + "', '" + code + "', '', 0, '0.9')";
    };
    ASSERT_TRUE(g_Cluster->Sql("ALTER TABLE drovik_records DROP CONSTRAINT drovik_records_code", error)) << error;
    ASSERT_TRUE(g_Cluster->Sql(row("5b1f4d6e-0b7a-4c1e-9d39-1c2f3a4b5c6d", "failed", "from-before"), error)) << error;
    ASSERT_TRUE(g_Cluster->Sql(oldCheck + "UPDATE drovik_schema_version SET version = 6", error)) << error;
    EXPECT_FALSE(g_Cluster->Sql(row("6b1f4d6e-0b7a-4c1e-9d39-1c2f3a4b5c6d", "incomplete", "interrupted"), error))
        << "the old check refuses the code";

    const CliRun init = Run({"line", "init", "--line-db", g_Cluster->OwnerUrl()});
    ASSERT_EQ(init.nExitCode, 0) << init.err;
    const auto kept = OnServer("old-1");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].code, "from-before");

    const std::string records = folder_ + "/records.sqlite";
    {
        const auto store = station::RecordsStore::Open(records, error);
        ASSERT_TRUE(store) << error;
        station::UnitRecord record;
        record.id = station::NewRecordId();
        record.station = "old-2";
        record.position = "P1";
        record.result = "incomplete";
        record.code = station::kInterruptedCode;
        record.reason = station::kInterruptedReason;
        record.started = record.detected = record.ended = "2026-12-16T07:12:01.340Z";
        ASSERT_TRUE(store->Begin(record, error)) << error;
    }
    const CliRun run = Run(Flash(records, "old-2", g_Cluster->StationUrl(), Ports(1)));
    ASSERT_EQ(run.nExitCode, 0) << run.err;
    const auto sent = OnServer("old-2");
    ASSERT_EQ(sent.size(), 2u) << run.err;
    EXPECT_EQ(sent.back().code, "interrupted");
}

}  // namespace
}  // namespace drovik::linetest
