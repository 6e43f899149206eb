// Real stations on the line: drovik-cli flash --loop, each a process of its
// own on simulated modules, with the line's database on a throwaway
// PostgreSQL. Their health rows appear, follow their positions and go stale
// when a station is killed; a station the server refuses shows so on the
// page's API; a station's /metrics, scraped while it runs, counts what its
// records hold, and an address that cannot be listened on is refused before
// any port is touched.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "generated/drovik_version.h"
#include "line-page/line_data.h"
#include "line-page/line_server.h"
#include "station/records_store.h"
#include "station/station_health.h"
#include "tests/line_page/line_page_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/test_image.h"
#include "tests/support/wait.h"

namespace drovik::linepagetest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using station::StationHealthRow;

// Keeping the returned pointer in a namespace-scope constant makes the registration run during
// static initialisation, before the tests start. GoogleTest owns the environment from then on, so
// nothing here deletes it.
const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// A listening socket on 127.0.0.1; port 0 picks a free one.
class Listener {
public:
    // With bListen false the socket is only bound, which is enough to learn a port number that is
    // free at that moment. Port() stays 0 when bind, listen or getsockname fails, so a caller can
    // tell a failed set-up from a usable port.
    explicit Listener(bool bListen) {
        // SOCK_CLOEXEC keeps the descriptor out of the programs the test starts, which would
        // otherwise inherit it and hold the port themselves.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            (!bListen || listen(fd_, 1) == 0) &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    // A test may close early to give the port up, and the destructor calls this again; resetting
    // fd_ to -1 makes the second call do nothing.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Holds what the stations of one test share: the folder with the image, records and error output,
// the simulated modules, the child processes, and a single reader connection to the line's
// database.
class Stations : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // g_Cluster without checking it again.
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        ASSERT_TRUE(folder_.Ok());
        folder_.Write("camera.pmx", test::PadToFrames(test::PatternBytes(3000, 7)));
    }
    // The stations loop until they are told to stop, so they are killed outright. All of them are
    // signalled before the process objects are dropped, and the modules they talk to are stopped
    // last.
    void TearDown() override {
        for (auto& station : stations_) station->Signal(SIGKILL);
        stations_.clear();
        test::StopModules(modules_);
    }

    // A station of its own process, looping on one simulated module (silent
    // until Reset) at position A1; its output lines go nowhere.
    sim::SimulatedModule& Start(const std::string& name, std::vector<std::string> extra = {}) {
        std::string error;
        sim::SimulatedModule& module = test::AddModule(modules_, test::StationModule(), &error);
        EXPECT_EQ(error, "");
        // The station's name also names its records file and its error output. Two stations of one
        // test therefore never share a store, and a test can open the store afterwards by name, as
        // the metrics test does with st-metrics.sqlite.
        std::vector<std::string> argv = {DROVIK_CLI_PROGRAM,
                                         "flash",
                                         folder_.Join("camera.pmx"),
                                         "--loop",
                                         "-q",
                                         "--station-name",
                                         name,
                                         "--records",
                                         folder_.Join(name + ".sqlite"),
                                         "-p",
                                         "A1=" + module.DevicePath()};
        // Options of a single test, such as --line-db or --metrics, go after the fixed ones.
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Stations are kept in the order they were started, so stations_[0] is the first one a
        // test asked for.
        stations_.push_back(std::make_unique<test::ChildProcess>());
        EXPECT_TRUE(stations_.back()->Start(argv, folder_.Join(name + ".err"), true, &error)) << error;
        return module;
    }
    // Reads all health rows as the page's reader would. The staleness limit belongs to the query
    // and not to the row: a row last written 10 s ago counts as stale with 4 s and as fresh with
    // 60 s.
    std::vector<StationHealthRow> Rows(std::chrono::seconds staleAfter) {
        std::vector<StationHealthRow> rows;
        std::string error;
        // The connection is made on the first call and reused for the rest of the test. If
        // connecting failed, the check below stops at the null reader_ before it is dereferenced,
        // and the next call tries again.
        if (!reader_) reader_ = station::LineDatabase::Connect(g_ReaderUrl, 10, {}, error);
        EXPECT_TRUE(reader_ && station::ReadStationHealth(*reader_, staleAfter, rows, error)) << error;
        return rows;
    }
    // The result points into the caller's vector, so that vector must outlive it. In an expression
    // such as Find(Rows(60s), name)->stale the temporary lives just long enough, until the end of
    // the full expression.
    static const StationHealthRow* Find(const std::vector<StationHealthRow>& rows, const std::string& name) {
        const auto it =
            std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.health.station == name; });
        return it != rows.end() ? &*it : nullptr;
    }

    test::TempFolder folder_{"drovik-stations"};
    test::SimulatedModules modules_;
    std::vector<std::unique_ptr<test::ChildProcess>> stations_;
    std::unique_ptr<station::LineDatabase> reader_;
};

// Follows one station through waiting, a finished unit and its death, with a second, idle station
// beside it to show that rows do not affect each other.
TEST_F(Stations, TheirRowsAppearFollowThePositionsAndGoStaleWhenAStationIsKilled) {
    sim::SimulatedModule& first = Start("st-one", {"--line-db", g_Cluster->StationUrl()});
    Start("st-two", {"--line-db", g_Cluster->StationUrl()});
    // Gives an empty string while the row is missing or does not hold exactly one position, so it
    // can be polled before the station has written anything.
    const auto phaseOf = [&](const std::string& name) -> std::string {
        const auto rows = Rows(60s);
        const StationHealthRow* row = Find(rows, name);
        return row != nullptr && row->health.positions.size() == 1 ? row->health.positions[0].phase : "";
    };
    // Once this holds, both rows exist; the lookups below rely on that when they dereference
    // Find's result without a null check.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return phaseOf("st-one") == "waiting" && phaseOf("st-two") == "waiting"; }, 10000));
    {
        const auto rows = Rows(60s);
        const StationHealthRow& row = *Find(rows, "st-one");
        EXPECT_EQ(row.health.image, "camera.pmx");
        EXPECT_EQ(row.health.positions[0].label, "A1");
        EXPECT_EQ(row.health.version, kVersion);
    }

    // A unit on the first station: its row follows it to the unit's result
    // and the record sent; the second station's row stays as it was.
    first.Reset();
    // All four conditions are read from one snapshot. The result alone would not be enough, since
    // it says nothing about whether the record has reached the server: lastSent must be set and no
    // record may be left waiting.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const auto rows = Rows(60s);
            const StationHealthRow* row = Find(rows, "st-one");
            return row->health.positions[0].lastResult == "done" && !row->health.lastSent.empty() &&
                   row->health.nRecordsWaiting == 0 && row->health.forwarder == "connected";
        },
        15000));
    // The second module was never reset, so its station has no result to report.
    EXPECT_EQ(Find(Rows(60s), "st-two")->health.positions[0].lastResult, "");

    // Killed, its row keeps what it said last but ages into stale; the other
    // station goes on writing its own.
    ASSERT_TRUE(stations_[0]->Signal(SIGKILL));
    // Both halves must hold in the same read: the killed station's last write is more than 4 s old
    // while the other has written within the last 4 s. The 10 s limit leaves time for the row to
    // age past the limit.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const auto rows = Rows(4s);
            return Find(rows, "st-one")->stale && !Find(rows, "st-two")->stale;
        },
        10000));
    EXPECT_EQ(Find(Rows(4s), "st-one")->health.positions[0].lastResult, "done");
}

// Raises the schema version on the server so that the station turns away from it, then checks what
// the page's API says about the station and its unsent record.
TEST_F(Stations, AStationTheServerRefusesShowsAsRefusedOnThePage) {
    std::string error;
    const auto owner = station::LineDatabase::Connect(g_Cluster->OwnerUrl(), 10, {}, error);
    // The present version is read first because it has to be put back at the end: the server is
    // shared with the other tests.
    std::vector<std::vector<std::string>> version;
    ASSERT_TRUE(owner && owner->Execute("SELECT version FROM drovik_schema_version", {}, &version, error))
        << error;
    ASSERT_EQ(version.size(), 1u);
    // This has to come before the station starts, so that its first look at the database already
    // finds the higher version.
    ASSERT_TRUE(g_Cluster->Sql("UPDATE drovik_schema_version SET version = 99", error)) << error;
    sim::SimulatedModule& module = Start("st-refused", {"--line-db", g_Cluster->StationUrl()});
    // The server answers from data, so data is declared first and outlives it; they are started in
    // that order and stopped in reverse.
    linepage::LineData data({g_ReaderUrl, 4s, 5});
    linepage::LineServer server(data);
    ASSERT_TRUE(data.Start(error)) << error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    httplib::Client client("127.0.0.1", server.Port());
    json seen;
    const auto get = [&] {
        const auto answer = client.Get("/api/v1/stations");
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of
        // throwing. Neither that nor the null used for a missing answer is an object, so get
        // returns false and the caller polls again.
        seen = answer ? json::parse(answer->body, nullptr, false) : json();
        return seen.is_object();
    };
    // Its module is reset once its position waits.
    const bool bWaiting = test::WaitUntil(
        [&] {
            if (!get()) return false;
            // The defaults passed to value cover a list or field that is not there yet: the loop
            // finds nothing and the wait goes on.
            for (const json& s : seen.value("stations", json::array()))
                if (s.value("station", "") == "st-refused" &&
                    s["positions"][0].value("phase", "") == "waiting")
                    return true;
            return false;
        },
        10000);
    // Without a waiting position the reset would prove nothing, so it is skipped and bRefused
    // becomes false without a further wait.
    if (bWaiting) module.Reset();
    // The outcome goes into a flag instead of a fatal assertion, because leaving the test here
    // would skip the statement that restores the schema version.
    const bool bRefused =
        bWaiting && test::WaitUntil(
                        [&] {
                            if (!get()) return false;
                            // The unit's record waits: the alert says so.
                            for (const json& alert : seen.value("alerts", json::array()))
                                if (alert.value("station", "") == "st-refused" &&
                                    alert.value("kind", "") == "forwarder" &&
                                    alert.value("text", "").find(", 1 records waiting") != std::string::npos)
                                    return true;
                            return false;
                        },
                        15000);
    // version[0][0] is the text read at the start, put back before the outcome is asserted.
    EXPECT_TRUE(g_Cluster->Sql("UPDATE drovik_schema_version SET version = " + version[0][0], error))
        << error;
    ASSERT_TRUE(bRefused) << seen.dump(2);
    for (const json& s : seen["stations"])
        if (s["station"] == "st-refused") {
            // One unit was flashed and its record could not be delivered, hence exactly one record
            // waiting.
            EXPECT_EQ(s["forwarder"], "refused");
            EXPECT_NE(s["last_error"].get<std::string>().find("newer schema"), std::string::npos) << s.dump();
            EXPECT_EQ(s["records_waiting"], 1);
        }
    server.Stop();
    data.Stop();
}

// One sample of Prometheus' text format: name{label="value",...} number.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// Turns a line such as units{position="A1",result="done"} 2 into the name units, two labels and
// the value 2. A line must end in its value, with no timestamp after it.
std::vector<Sample> ParseMetrics(const std::string& text) {
    std::vector<Sample> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # carry help and type information, not samples.
        if (line.empty() || line[0] == '#') continue;
        Sample sample;
        const std::size_t brace = line.find('{');
        // The last space is used because a label's value may itself contain spaces.
        const std::size_t space = line.rfind(' ');
        // A sample without labels has no brace, so brace is npos, the largest size_t, and min
        // picks the space.
        sample.name = line.substr(0, std::min(brace, space));
        if (brace != std::string::npos) {
            const std::string labels = line.substr(brace + 1, line.rfind('}') - brace - 1);
            // For a="x",b="y" the first round finds equals at 1 and the closing quote at 4, stores
            // a as x and goes on at 6, where b starts. After the last label at lies beyond the end
            // and the loop stops. An empty value gives a length of 0. Values must not contain
            // escaped quotes, as the next quote ends the value.
            for (std::size_t at = 0; at < labels.size();) {
                const std::size_t equals = labels.find("=\"", at);
                const std::size_t end = labels.find('"', equals + 2);
                sample.labels[labels.substr(at, equals - at)] = labels.substr(equals + 2, end - equals - 2);
                at = end + 2;  // past '",'
            }
        }
        sample.value = std::stod(line.substr(space + 1));
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Covers a refused metrics address first, then compares the counters of a running station with the
// records in its store after two units.
TEST_F(Stations, MetricsScrapedDuringARunCountWhatTheRecordsHold) {
    // An address in use is refused, before any port is touched.
    Listener taken(true);
    ASSERT_GT(taken.Port(), 0);
    test::ChildProcess refused;
    std::string error;
    // Both the address and the port path are unusable, so the error text tells which of the two
    // was tried first.
    ASSERT_TRUE(
        refused.Start({DROVIK_CLI_PROGRAM, "flash", folder_.Join("camera.pmx"), "--no-records", "--metrics",
                       "127.0.0.1:" + std::to_string(taken.Port()), "-p", "A1=/nonexistent/drovik-port"},
                      folder_.Join("refused.err"), false, &error));
    EXPECT_EQ(refused.WaitForExit(10s), 2);
    std::ifstream errors(folder_.Join("refused.err"));
    const std::string message((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("cannot serve metrics on 127.0.0.1:"), std::string::npos) << message;
    // The port path would appear here had the program gone on to open it.
    EXPECT_EQ(message.find("/nonexistent/drovik-port"), std::string::npos) << message;

    // Binding without listening finds a free port; it is closed again before the station starts so
    // that the station can bind it.
    Listener free(false);
    const int nPort = free.Port();
    free.Close();
    sim::SimulatedModule& module = Start("st-metrics", {"--metrics", "127.0.0.1:" + std::to_string(nPort),
                                                        "--line-db", g_Cluster->StationUrl()});
    httplib::Client client("127.0.0.1", nPort);
    std::vector<Sample> samples;
    // A failed request or another status than 200 empties samples, so value never answers from an
    // earlier scrape.
    const auto scrape = [&] {
        const auto answer = client.Get("/metrics");
        samples = answer && answer->status == 200 ? ParseMetrics(answer->body) : std::vector<Sample>();
        return !samples.empty();
    };
    // Returns the first sample with this name whose labels include the given ones: asking for
    // phase waiting also matches a sample that carries a position label. std::includes needs
    // sorted ranges, which both maps provide. A missing sample gives -1, so a check for 0 fails
    // when the metric is absent.
    const auto value = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
        for (const Sample& s : samples)
            if (s.name == name &&
                std::includes(s.labels.begin(), s.labels.end(), labels.begin(), labels.end()))
                return s.value;
        return -1.0;
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return scrape() && value("drovik_position_phase", {{"phase", "waiting"}}) == 1;
        },
        10000));
    EXPECT_EQ(value("drovik_station_info", {{"station", "st-metrics"}, {"version", kVersion}}), 1);
    EXPECT_EQ(value("drovik_position_locked", {{"position", "A1"}}), 0);

    // Two units, one after the other (the module is taken again once its
    // line has been quiet for 2 s).
    module.Reset();
    ASSERT_TRUE(module.WaitForEot(15s, 1));
    // The second reset must wait until the first unit has been counted and the position waits
    // again, or it could fall into the end of the first unit.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return scrape() && value("drovik_units_total", {{"result", "done"}}) == 1 &&
                   value("drovik_position_phase", {{"phase", "waiting"}}) == 1;
        },
        10000));
    module.Reset();
    // The count of finished units says nothing about delivery, so the wait also asks for an empty
    // queue and a time of the last record sent.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return scrape() && value("drovik_units_total", {{"result", "done"}}) == 2 &&
                   value("drovik_records_waiting", {}) == 0 &&
                   value("drovik_last_record_sent_timestamp_seconds", {}) > 0;
        },
        20000));

    // The store is opened for reading while the station is still running on it.
    const auto store = station::RecordsStore::OpenForReading(folder_.Join("st-metrics.sqlite"), error);
    ASSERT_TRUE(store) << error;
    const auto records = store->Query({}, error);
    ASSERT_EQ(records.size(), 2u) << error;
    for (const auto& record : records) EXPECT_EQ(record.result, "done");
    EXPECT_EQ(value("drovik_units_total", {{"position", "A1"}, {"result", "done"}, {"code", ""}}), 2);
    EXPECT_EQ(value("drovik_unit_duration_seconds_count", {{"position", "A1"}}), 2);
    // The duration metric must equal waiting plus transfer time summed over both records; the
    // tolerance of 0.01 allows for rounding between the two sources.
    const double sum = value("drovik_unit_duration_seconds_sum", {{"position", "A1"}});
    double kept = 0;
    for (const auto& record : records) kept += record.waitingSeconds + record.transferSeconds;
    EXPECT_NEAR(sum, kept, 0.01);
    EXPECT_EQ(value("drovik_forwarder_errors_total", {}), 0);
}

}  // namespace
}  // namespace drovik::linepagetest
