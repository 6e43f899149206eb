// Station mode (--loop): a port takes module after module until interrupted;
// a module that announces itself again right after its EOT is not flashed
// twice; an interrupt while every port waits ends with 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

using std::chrono::milliseconds;

class Station : public CliFixture {};

// The module goes back to its boot monitor after each EOT and announces once,
// at once, as a module left in the fixture would: the port lets that pass
// while it waits for a quiet line. The operator's reset after that starts the
// next unit. Three resets make three units.
TEST_F(Station, LoopsAcrossResetsAndNeverFlashesTheSameAnnouncementTwice) {
    const sim::SimOptions options = StationModule();
    sim::SimulatedModule& module = AddModule(options);
    const std::vector<std::uint8_t> bytes = test::PatternBytes(9000, 6);
    const std::string logDir = ::testing::TempDir() + "drovik-station-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
    const std::string log = logDir + "/L1.log";
    const std::string summary = TempPath("station.json");

    // The watcher plays the operator: once the port waits for its next module
    // (its log opens the next unit's section), it resets the module; after
    // three resets it interrupts the run while the port waits again.
    int nResets = 0;
    const CliRun run = Run({"flash", WriteImage(bytes), "--loop", "--log-dir", logDir, "--summary", summary, "--json",
                            "-p", "L1=" + module.DevicePath()},
                           [&] {
                               const std::string text = ReadFile(log);
                               if (text.find("=== unit " + std::to_string(nResets + 1) + " on L1") == std::string::npos)
                                   return false;
                               if (nResets == 3) return true;
                               ++nResets;
                               module.Reset();
                               return false;
                           });
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(module.Counters().downloads_completed, 3) << "three resets; no announcement after "
                                                           "an EOT was answered";
    EXPECT_EQ(module.ReceivedImage(), test::PadToFrames(bytes));

    const auto table = nlohmann::json::parse(ReadFile(summary));
    ASSERT_EQ(table["units"].size(), 3u) << table.dump();
    for (const auto& unit : table["units"]) EXPECT_EQ(unit["result"], "done");
    int nCompleted = 0;
    for (const std::string& line : Lines(run.out)) {
        const auto event = nlohmann::json::parse(line);
        // The position was only waiting when the run ended: that is no unit.
        EXPECT_NE(event["event"], "failed") << line;
        if (event["event"] != "completed") continue;
        EXPECT_EQ(event["unit"], ++nCompleted);
    }
    EXPECT_EQ(nCompleted, 3);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(table["units"][n]["unit"], n + 1);
        EXPECT_LE(table["units"][n]["started"].get<std::string>(), table["units"][n]["ended"].get<std::string>());
    }
    const std::string text = ReadFile(log);
    for (int n = 1; n <= 3; ++n) EXPECT_NE(text.find("=== unit " + std::to_string(n) + " on L1"), std::string::npos);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 100) << "the units' traces";
    std::remove(log.c_str());
    std::remove(summary.c_str());
    rmdir(logDir.c_str());
}

// A module that keeps announcing itself after its EOT never lets the line go
// quiet: it is not flashed again, the operator is told once to remove it,
// and an interrupt ends the run with 0.
TEST_F(Station, AModuleThatKeepsAnnouncingIsNotFlashedTwice) {
    sim::SimOptions options = QuickModule();
    options.protocol.loop = true;
    options.protocol.announce_every_ms = 300;
    sim::SimulatedModule& module = AddModule(options);
    const auto settled = std::make_shared<std::chrono::steady_clock::time_point>();
    const CliRun run = Run({"flash", WriteImage(test::PatternBytes(3000, 2)), "--loop", "-p", "K1=" + module.DevicePath()},
                           [&module, settled] {
                               if (module.Counters().downloads_completed < 1) return false;
                               const auto now = std::chrono::steady_clock::now();
                               if (*settled == std::chrono::steady_clock::time_point()) *settled = now;
                               return now - *settled > milliseconds(3000);
                           });
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_EQ(module.Counters().downloads_completed, 1);
    EXPECT_NE(run.out.find("\nK1    1     done"), std::string::npos) << run.out;
    // Said once, however often the module announces itself.
    const std::string cue = "K1: remove the module; the position takes the next one after 2 s of quiet";
    const std::size_t at = run.out.find(cue);
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(cue, at + 1), std::string::npos) << run.out;
}

}  // namespace
}  // namespace drovik::clitest
