// Station health on a real PostgreSQL: two stations, each a process of its
// own, keep their rows; the rows appear, change as the positions move,
// are announced by NOTIFY, and go stale when a station is killed. A row
// belongs to the role that wrote it; two hosts with one station name show
// as a conflict.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "station/line_db.h"
#include "station/station_health.h"
#include "tests/line_page/line_page_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace drovik::linepagetest {
namespace {

using namespace std::chrono_literals;
using station::LineDatabase;
using station::StationHealthRow;

const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

std::unique_ptr<LineDatabase> Connect(const std::string& url) {
    std::string error;
    auto connection = LineDatabase::Connect(url, 10, {}, error);
    EXPECT_NE(connection, nullptr) << error;
    return connection;
}

std::vector<StationHealthRow> Rows(LineDatabase& reader, std::chrono::seconds staleAfter = 2s) {
    std::vector<StationHealthRow> rows;
    std::string error;
    EXPECT_TRUE(station::ReadStationHealth(reader, staleAfter, rows, error)) << error;
    return rows;
}

const StationHealthRow* Find(const std::vector<StationHealthRow>& rows, const std::string& name) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.health.station == name; });
    return it != rows.end() ? &*it : nullptr;
}

station::StationHealth Health(const std::string& name, const std::string& host) {
    station::StationHealth health;
    health.station = name;
    health.host = host;
    health.version = "1.0.0.1";
    health.forwarder = "connected";
    health.positions.push_back({"A1", "waiting", "", 0, "", false, "", ""});
    return health;
}

TEST(StationHealth, TwoStationsRowsAppearChangeAndGoStaleWhenOneIsKilled) {
    ASSERT_NE(g_Cluster, nullptr);
    const auto reader = Connect(g_ReaderUrl);
    const auto listener = Connect(g_ReaderUrl);
    ASSERT_TRUE(reader && listener);
    std::string error;
    ASSERT_TRUE(listener->Execute("LISTEN drovik_station_state", {}, nullptr, error)) << error;

    test::ChildProcess stations[2];
    const char* names[2] = {"line1-station1", "line1-station2"};
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(stations[n].Start({DROVIK_HEALTH_WRITER, g_Cluster->StationUrl(), names[n], "pc-" + std::to_string(n)},
                                      "", false, &error))
            << error;
    }
    for (auto& station : stations) {
        std::string line;
        ASSERT_TRUE(station.ReadLine(10s, &line));
        EXPECT_EQ(line, "written");
    }
    std::vector<StationHealthRow> rows = Rows(*reader);
    ASSERT_EQ(rows.size(), 2u);
    for (int n = 0; n < 2; ++n) {
        const StationHealthRow* row = Find(rows, names[n]);
        ASSERT_NE(row, nullptr) << names[n];
        EXPECT_FALSE(row->stale);
        EXPECT_EQ(row->health.host, "pc-" + std::to_string(n));
        ASSERT_EQ(row->health.positions.size(), 2u);
        EXPECT_EQ(row->health.positions[1].label, "A2");
        EXPECT_EQ(row->health.positions[1].phase, "block");
        EXPECT_EQ(row->conflictHost, "");
    }

    // The rows change as the positions move, and each change is announced.
    const int nFirstPercent = Find(rows, names[0])->health.positions[0].percent;
    EXPECT_TRUE(test::WaitUntil([&] { return Find(Rows(*reader), names[0])->health.positions[0].percent != nFirstPercent; }));
    std::set<std::string> announced;
    EXPECT_TRUE(test::WaitUntil([&] {
        std::vector<std::string> payloads;
        std::string e;
        EXPECT_TRUE(listener->WaitForNotifications(100ms, payloads, e)) << e;
        announced.insert(payloads.begin(), payloads.end());
        return announced.size() == 2;
    }));

    // Killed: its row stays as it was, its age grows and it goes stale; the
    // other station stays fresh.
    ASSERT_TRUE(stations[0].Signal(SIGKILL));
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto now = Rows(*reader);
        return Find(now, names[0])->stale && !Find(now, names[1])->stale;
    }));
    rows = Rows(*reader);
    EXPECT_GT(Find(rows, names[0])->ageSeconds, 2.0);
    EXPECT_EQ(Find(rows, names[0])->health.positions.size(), 2u);
}

TEST(StationHealth, ARowBelongsToTheRoleThatWroteIt) {
    ASSERT_NE(g_Cluster, nullptr);
    const std::string otherUrl = RoleUrl("drovik_other", "GRANT SELECT, INSERT, UPDATE ON drovik_station_state TO drovik_other");
    station::StationHealthWriter owner({g_Cluster->StationUrl(), 200ms, 5});
    station::StationHealthWriter intruder({otherUrl, 200ms, 5});
    owner.Start();
    owner.Publish(Health("owned", "pc-owner"));
    ASSERT_TRUE(test::WaitUntil([&] { return owner.State().nWrites > 0; }));
    intruder.Start();
    intruder.Publish(Health("owned", "pc-intruder"));
    ASSERT_TRUE(test::WaitUntil([&] { return !intruder.State().lastError.empty(); }));
    EXPECT_NE(intruder.State().lastError.find("another role keeps the row of station owned"), std::string::npos)
        << intruder.State().lastError;
    EXPECT_EQ(intruder.State().nWrites, 0);
    // Its own station's row it may keep.
    intruder.Publish(Health("intruder-station", "pc-intruder"));
    EXPECT_TRUE(test::WaitUntil([&] { return intruder.State().nWrites > 0; }, 8000));
    const auto reader = Connect(g_ReaderUrl);
    const auto rows = Rows(*reader, 60s);
    ASSERT_NE(Find(rows, "owned"), nullptr);
    EXPECT_EQ(Find(rows, "owned")->health.host, "pc-owner");
    EXPECT_NE(Find(rows, "intruder-station"), nullptr);
}

TEST(StationHealth, TwoHostsGivenOneNameShowAsAConflictAndTheReaderMayNotWrite) {
    ASSERT_NE(g_Cluster, nullptr);
    station::StationHealthWriter first({g_Cluster->StationUrl(), 200ms, 5});
    station::StationHealthWriter second({g_Cluster->StationUrl(), 200ms, 5});
    first.Start();
    second.Start();
    first.Publish(Health("twice", "pc-a"));
    second.Publish(Health("twice", "pc-b"));
    const auto reader = Connect(g_ReaderUrl);
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto rows = Rows(*reader, 60s);
        const StationHealthRow* row = Find(rows, "twice");
        return row != nullptr && !row->conflictHost.empty() && row->conflictHost != row->health.host;
    }));
    std::string error;
    EXPECT_FALSE(reader->Execute("UPDATE drovik_station_state SET host = 'x'", {}, nullptr, error));
    EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
}

}  // namespace
}  // namespace drovik::linepagetest
