// A station that rides out a pulled adapter: in --loop a lost port (hung up,
// its link gone, missing at the start) is reported, waited for, reopened,
// and the position goes on; only the unit it cut short is lost. A symbolic
// link stands for the adapter's /dev/serial/by-path name, as udev's would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

std::vector<nlohmann::json> Events(const std::string& jsonLines, const std::string& kind) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(jsonLines)) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == kind) events.push_back(std::move(event));
    }
    return events;
}

class Replug : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        folder_ = ::testing::TempDir() + "drovik-replug-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        link_ = folder_ + "/usb-0:1.1:1.0-port0";
        log_ = folder_ + "/A1.log";
    }
    void TearDown() override {
        CliFixture::TearDown();
        std::remove(link_.c_str());
        std::remove(log_.c_str());
        rmdir(folder_.c_str());
    }
    // A module behind the adapter's link; silent until reset unless it
    // announces itself at once.
    sim::SimulatedModule& Plug(bool bAnnounceAtOnce, std::int64_t nHangUpAfter = -1) {
        sim::SimOptions options = QuickModule();
        options.protocol.loop = true;
        options.reset_on_start = bAnnounceAtOnce;
        options.link_path = link_;
        options.faults.hangup_after_bytes = nHangUpAfter;
        return AddModule(options);
    }
    std::string Log() const { return ReadFile(log_); }

    std::string folder_;
    std::string link_;
    std::string log_;
};

// The adapter is pulled while the position waits, and again in the middle of
// a transfer; each time it comes back under the same name on a new device.
// The cut unit fails as port-lost, the next module is flashed, and none twice.
TEST_F(Replug, AnAdapterThatDropsOutCostsOnlyTheUnitItCut) {
    sim::SimulatedModule& first = Plug(false);
    const std::vector<std::uint8_t> bytes = test::PatternBytes(70000, 5);
    sim::SimulatedModule* second = nullptr;
    sim::SimulatedModule* third = nullptr;
    int nStep = 0;
    const CliRun run =
        Run({"flash", WriteImage(bytes), "--loop", "--json", "--no-records", "--log-dir", folder_, "-p",
             "A1=" + link_},
            [&] {
                const std::string log = Log();
                switch (nStep) {
                    case 0:  // waiting for its first module: pull the adapter
                        if (log.find("=== unit 1 on A1") == std::string::npos) return false;
                        first.Stop();
                        ++nStep;
                        return false;
                    case 1:  // lost: plug one whose line hangs up mid-transfer
                        if (Occurrences(log, "=== port lost") < 1) return false;
                        second = &Plug(true, 35216 + 20000);
                        ++nStep;
                        return false;
                    case 2:  // lost again, mid-transfer: plug a good one
                        if (Occurrences(log, "=== port lost") < 2) return false;
                        third = &Plug(false);
                        ++nStep;
                        return false;
                    case 3:  // after the quiet, the operator resets the new module
                        if (log.find("=== unit 2 on A1") == std::string::npos) return false;
                        third->Reset();
                        ++nStep;
                        return false;
                    default:
                        return log.find("=== A1: done") != std::string::npos;
                }
            });
    ASSERT_EQ(nStep, 4) << run.err;
    EXPECT_EQ(run.nExitCode, 6) << "one unit failed, one done\n" << run.err;
    EXPECT_EQ(second->Counters().downloads_completed, 0) << "the cut module never got EOT";
    EXPECT_EQ(third->Counters().downloads_completed, 1);
    EXPECT_EQ(third->ReceivedImage(), test::PadToFrames(bytes));

    EXPECT_EQ(Events(run.out, "port-lost").size(), 2u) << run.out;
    EXPECT_EQ(Events(run.out, "port-back").size(), 2u) << run.out;
    const auto failed = Events(run.out, "failed");
    ASSERT_EQ(failed.size(), 1u) << "the wait the first pull ended was no unit\n" << run.out;
    EXPECT_EQ(failed[0]["unit"], 1);
    EXPECT_EQ(failed[0]["code"], "port-lost");
    EXPECT_EQ(failed[0]["result"], "failed");
    const auto completed = Events(run.out, "completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0]["unit"], 2);
}

// A link missing when the run starts is waited for; the first module behind it
// is taken once it appears.
TEST_F(Replug, ALinkMissingAtTheStartIsWaitedFor) {
    const std::vector<std::uint8_t> bytes = test::PatternBytes(9000, 7);
    sim::SimulatedModule* module = nullptr;
    const CliRun run = Run({"flash", WriteImage(bytes), "--loop", "--json", "--no-records", "--log-dir", folder_,
                            "-p", "A1=" + link_},
                           [&] {
                               if (module == nullptr) {
                                   if (Log().find("=== port lost") == std::string::npos) return false;
                                   module = &Plug(true);
                                   return false;
                               }
                               return module->Counters().downloads_completed == 1 &&
                                      Log().find("=== A1: done") != std::string::npos;
                           });
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->ReceivedImage(), test::PadToFrames(bytes));
    EXPECT_EQ(Events(run.out, "port-back").size(), 1u) << run.out;
    EXPECT_TRUE(Events(run.out, "failed").empty()) << "a missing device is no failed unit\n" << run.out;
}

// A port that never comes back: the interrupt still ends the run at once, and
// a run that flashed nothing says it was interrupted.
TEST_F(Replug, APortThatNeverComesBackStillEndsOnAnInterrupt) {
    const CliRun run = Run({"flash", WriteImage(test::PatternBytes(3000, 1)), "--loop", "--no-records", "--log-dir",
                            folder_, "-p", "A1=" + link_},
                           [&] { return Log().find("=== port lost") != std::string::npos; });
    EXPECT_EQ(run.nExitCode, 130) << run.out << run.err;
    EXPECT_NE(run.out.find("A1  port lost ("), std::string::npos) << run.out;

    // Without --loop a missing device is a port that could not be opened.
    const CliRun once = Run({"flash", WriteImage(test::PatternBytes(3000, 1)), "--no-records", "-p", "A1=" + link_});
    EXPECT_EQ(once.nExitCode, 3) << once.out << once.err;
}

}  // namespace
}  // namespace drovik::clitest
