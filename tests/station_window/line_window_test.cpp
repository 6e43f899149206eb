// drovik-station's window on a station file that names the line's database:
// it forwards every unit's record to the throwaway PostgreSQL as drovik-cli
// flash does, each once, through a server stopped and started again mid-shift,
// and shows the forwarder's state and its warnings. Offscreen, simulated
// modules, a real records file and a real server.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <set>

#include "station-window/elided_label.h"
#include "station/line_db.h"
#include "station/records_store.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_image.h"

namespace drovik::stationwindow::test {
namespace {

using drovik::test::PgCluster;

std::set<std::string> Ids(const std::vector<station::UnitRecord>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

class LineWindow : public StationWindowFixture {
protected:
    void SetUp() override {
        StationWindowFixture::SetUp();
        std::string error;
        ASSERT_TRUE(cluster_.Start(error)) << error;
        const auto owner = station::LineDatabase::Connect(cluster_.OwnerUrl(), 10, {}, error);
        ASSERT_NE(owner, nullptr) << error;
        ASSERT_TRUE(owner->InitSchema(error)) << error;
    }

    std::vector<station::UnitRecord> OnServer() {
        std::string error;
        const auto line = station::LineDatabase::Connect(cluster_.StationUrl(), 10, {}, error);
        if (!line) return {};
        station::RecordFilter filter;
        filter.station = kStation;
        return line->Query(filter, error);
    }
    std::vector<station::UnitRecord> Local() {
        std::string error;
        const auto store = station::RecordsStore::OpenForReading(Folder() + "/records.sqlite", error);
        if (!store) return {};
        return store->Query({}, error);
    }

    static constexpr const char* kStation = "line-window-1";
    PgCluster cluster_;
};

// Two positions, three units each; the server is stopped once two records
// are on it and started again once two more units have ended without it.
// Every record reaches it once; the window warned of the server away (after
// the limit, here 200 ms) and of its return, and shows nothing waiting at
// the end.
TEST_F(LineWindow, EveryUnitReachesTheServerOnceThroughAServerAwayMidShift) {
    std::string file = "name = \"" + std::string(kStation) + "\"\nimage = \"" +
                       WriteFile("camera.pmx", drovik::test::PatternBytes(9000, 8)) +
                       "\"\nrecords = \"records.sqlite\"\nline_db = \"" + cluster_.StationUrl() + "\"\n";
    for (int n = 1; n <= 2; ++n)
        file += "\n[[position]]\nlabel = \"L" + std::to_string(n) + "\"\ndevice = \"" +
                AddModule(drovik::test::StationModule()).DevicePath() + "\"\n";
    StationWindow& window = OpenWindow(WriteFile("line.toml", std::vector<std::uint8_t>(file.begin(), file.end())));
    StationController& controller = window.Controller();
    controller.SetForwarderWarnAfter(std::chrono::milliseconds(200));
    std::vector<std::string> notes;
    std::set<std::string> states;
    QObject::connect(&controller, &StationController::noted, &window,
                     [&](const QString& text) { notes.push_back(text.toStdString()); });
    QObject::connect(&controller, &StationController::forwarderChanged, &window, [&] {
        if (controller.Forwarder()) states.insert(station::LinkName(controller.Forwarder()->link));
    });
    auto noted = [&](const std::string& text) {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& note) { return note.find(text) != std::string::npos; });
    };
    window.StartStation();

    // The operator resets a module whenever its position waits for the next.
    int nPhase = 0;
    std::string error;
    std::vector<int> resets(modules_.size(), 0);
    const bool bDone = WaitFor(
        [&] {
            for (std::size_t i = 0; i < modules_.size(); ++i) {
                if (PhaseOf(static_cast<int>(i)) == QStringLiteral("waiting for a module") && resets[i] < 3 &&
                    modules_[i]->Counters().downloads_completed == resets[i]) {
                    modules_[i]->Reset();
                    ++resets[i];
                }
            }
            if (nPhase == 0 && OnServer().size() == 2) {
                EXPECT_TRUE(cluster_.Stop(error)) << error;
                ++nPhase;
            } else if (nPhase == 1 && Local().size() == 4 && noted("has been unreachable for more than 200 ms")) {
                EXPECT_TRUE(cluster_.StartAgain(error)) << error;
                ++nPhase;
            } else if (nPhase == 2) {
                return Local().size() == 6 && OnServer().size() == 6 &&
                       window.ForwarderLabel()->FullText() == QStringLiteral("Line database: 0 records waiting (connected)");
            }
            return false;
        },
        120000);
    EXPECT_TRUE(bDone) << "phase " << nPhase << ", " << Local().size() << " records here, "
                       << window.ForwarderLabel()->FullText().toStdString();
    const auto local = Local();
    const auto remote = OnServer();
    EXPECT_EQ(local.size(), 6u);
    EXPECT_EQ(remote.size(), 6u);
    EXPECT_EQ(Ids(remote), Ids(local));
    EXPECT_TRUE(states.count("unreachable")) << "the state shown while the server was away";
    EXPECT_TRUE(noted("The line's database ")) << "and its return";
    EXPECT_TRUE(noted(" is back; the records waiting are being sent."));
    EXPECT_TRUE(window.ForwarderLabel()->isVisibleTo(&window));
    StopAndWait();
}

}  // namespace
}  // namespace drovik::stationwindow::test
