// A position that keeps failing is locked: after three failed units in a row
// it takes no module, a restarted station comes back with the lock from its
// records file, and a technician's release (drovik-cli position release)
// reaches the running station, which takes the next module.
#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "cli/position_command.h"
#include "station/iso_time.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/station/station_test_support.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

class Lock : public CliFixture {
protected:
    std::string Log() const { return ReadFile(TempPath(logs_ + "/A1.log")); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool ScannerOpen() const {
        const termios line = scanner_.SlaveTermios();
        return cfgetispeed(&line) == B9600;
    }
    // Runs the station until interruptWhen holds, one step at a time: each
    // step acts once its condition holds.
    CliRun Station(const std::string& logs, std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps) {
        logs_ = logs;
        // The scanner's speed as no run sets it: ScannerOpen then says this run's scanner is open.
        termios line = scanner_.SlaveTermios();
        cfsetspeed(&line, B38400);
        tcsetattr(scanner_.SlaveFd(), TCSANOW, &line);
        auto next = std::make_shared<std::size_t>(0);
        return Run({"flash", "--station", station_, "--loop", "--log-dir", TempPath(logs)},
                   [steps = std::move(steps), next] {
                       if (*next < steps.size() && steps[*next].first()) steps[(*next)++].second();
                       return *next == steps.size();
                   });
    }

    test::PtyPair scanner_;
    std::string records_ = TempPath("records.sqlite");
    std::string station_;
    std::string logs_;
};

TEST_F(Lock, APositionFailingThreeInARowIsLockedUntilATechnicianReleasesIt) {
    ASSERT_TRUE(scanner_.Ok());
    sim::SimOptions options = StationModule();
    options.faults.refuse = {sim::FramePhase::kImage, 1, 12};  // three units' worth of refusals
    sim::SimulatedModule& module = AddModule(options);
    station_ = TempPath("station.toml");
    std::ofstream(station_) << "name = \"line1-station3\"\nimage = \"" << WriteImage(test::PatternBytes(5000, 1))
                            << "\"\nrecords = \"" << records_ << "\"\nscanner = \"" << scanner_.SlavePath()
                            << "\"\n[[position]]\nlabel = \"A1\"\ndevice = \"" << module.DevicePath() << "\"\n";
    auto failed = [this](int n) { return Occurrences(Log(), "=== A1: failed") == n; };
    // Each next module is scanned: the position takes it at once.
    CliRun run = Station("logs1", {
        {[&] { return ScannerOpen() && Logged("=== unit 1 on A1"); }, [&] { module.Reset(); }},
        {[&] { return failed(1); }, [&] { scanner_.WriteMaster("CM00000001\n"); }},
        {[&] { return Logged("=== unit 2 on A1"); }, [&] { module.Reset(); }},
        {[&] { return failed(2); }, [&] { scanner_.WriteMaster("CM00000002\n"); }},
        {[&] { return Logged("=== unit 3 on A1"); }, [&] { module.Reset(); }},
        {[&] { return Logged("A1 locked after 3 failures in a row"); }, [] {}},
    });
    EXPECT_EQ(run.nExitCode, station::kExitTransfer) << run.out << run.err;
    EXPECT_NE(run.out.find("A1 locked after 3 failures in a row: the cable, the adapter or the fixture needs a "
                           "technician"),
              std::string::npos)
        << run.out;

    // A release without a reason is refused; the restarted station is still locked.
    cli::PositionOptions release{"A1", "Tech K.", "", "", station_, ""};
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunPositionRelease(release, out, err), 2);
    release.reason = "adapter replaced";
    int nReleased = -1;
    int nFlashedWhileLocked = -1;
    run = Station("logs2", {
        {[&] { return ScannerOpen() && Logged("A1 locked after 3 failures in a row"); },
         [&] {
             module.Reset();  // a module seated in a locked position
             scanner_.WriteMaster("CM00000003\n");
         }},
        {[&] { return module.Counters().downloads_completed == 0; },
         [&] { nReleased = cli::RunPositionRelease(release, out, err); }},
        {[&] { return Logged("A1 released by Tech K. (adapter replaced)"); },
         [&] {
             nFlashedWhileLocked = module.Counters().downloads_completed;
             module.Reset();
         }},
        {[&] { return module.Counters().downloads_completed == 1; }, [] {}},
    });
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_EQ(nReleased, 0) << err.str();
    EXPECT_EQ(nFlashedWhileLocked, 0);
    EXPECT_NE(run.out.find("scanned CM00000003, but no position waits for a module"), std::string::npos) << run.out;

    // The events stay in the records file.
    std::string error;
    const auto events = station::PositionEventLog::Open(records_, error);
    ASSERT_NE(events, nullptr) << error;
    const std::vector<station::PositionEvent> kept = events->Since(0, "line1-station3", error);
    ASSERT_EQ(kept.size(), 2u) << error;
    EXPECT_EQ(kept[0].event, "locked");
    EXPECT_EQ(kept[0].rule, "3 failures in a row");
    EXPECT_EQ(kept[1].event, "released");
    EXPECT_EQ(kept[1].by, "Tech K.");
    EXPECT_EQ(kept[1].reason, "adapter replaced");
    EXPECT_EQ(cli::RunPositionRelease(release, out, err), 2) << "no longer locked";
}

// The yield's flag on today's units locks a position: today's records of the
// station (the units before this run) count with the run's, and A1, which
// has failed far more often than its station's other positions, is locked
// at its next failure though failures in a row never lock here
// (lock_after = 0). After a release, its units before it no longer count.
TEST_F(Lock, TheYieldFlagOnTodaysUnitsLocksAPosition) {
    sim::SimOptions options = StationModule();
    options.faults.refuse = {sim::FramePhase::kImage, 1, 8};  // two units' worth of refusals
    sim::SimulatedModule& module = AddModule(options);
    std::string error;
    {
        const auto store = station::RecordsStore::Open(records_, error);
        ASSERT_NE(store, nullptr) << error;
        const std::string earlier = station::IsoTime(station::WallClock::now() - std::chrono::seconds(5));
        int nUnit = 0;
        for (const char* label : {"A2", "A3"})
            for (int i = 0; i < 30; ++i)
                ASSERT_TRUE(store->Append(stationtest::MakeRecord(label, ++nUnit, "done", earlier), error)) << error;
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(store->Append(stationtest::MakeRecord("A1", i + 1, i < 7 ? "failed" : "done", earlier), error))
                << error;
    }
    station_ = TempPath("station.toml");
    std::ofstream(station_) << "name = \"line2-station3\"\nimage = \"" << WriteImage(test::PatternBytes(5000, 1))
                            << "\"\nrecords = \"" << records_ << "\"\nlock_after = 0\n[[position]]\nlabel = \"A1\""
                            << "\ndevice = \"" << module.DevicePath() << "\"\n";
    CliRun run = Station("logs1", {
        {[&] { return Logged("=== unit 11 on A1"); }, [&] { module.Reset(); }},
        {[&] { return Logged("A1 locked after the yield flag fired"); }, [] {}},
    });
    EXPECT_NE(run.out.find("A1 locked after the yield flag fired on today's units (8 of 11 failed, p = "),
              std::string::npos)
        << run.out;

    // Released: the units before the release count no more, and one failure
    // more locks nothing.
    cli::PositionOptions release{"A1", "Tech K.", "fixture cleaned", "", station_, ""};
    std::ostringstream out, err;
    ASSERT_EQ(cli::RunPositionRelease(release, out, err), 0) << err.str();
    run = Station("logs2", {
        {[&] { return Logged("=== unit 12 on A1"); }, [&] { module.Reset(); }},
        {[&] { return Logged("=== A1: failed"); }, [] {}},
    });
    const std::size_t released = run.out.find("A1 released by Tech K. (fixture cleaned)");
    ASSERT_NE(released, std::string::npos) << "the station's events as they stand\n" << run.out;
    EXPECT_EQ(run.out.find("locked after", released), std::string::npos) << run.out;
}

}  // namespace
}  // namespace drovik::clitest
