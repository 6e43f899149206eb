// The live rows on a fake terminal: redrawn in place, never wider than the
// terminal, result lines kept above them; and a whole flash run drawn so.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli_fixture.h"
#include "fake_terminal.h"
#include "live_rows.h"
#include "support/test_image.h"

namespace drovik::clitest {
namespace {

TEST(LiveRows, RedrawInPlaceAndKeepLinesAbove) {
    std::ostringstream out;
    int nWidth = 40;
    cli::LiveRows rows(out, [&nWidth] { return nWidth; });
    FakeTerminal screen(40);
    screen.Feed("$ drovik-cli flash\n");

    rows.Draw({"A1  waiting", "A2  waiting", "done 0"});
    rows.Draw({"A1  block 1 of 2", "A2  first stage", "done 0"});
    rows.PrintAbove("12:00:01  A2  failed: no reply");
    rows.Draw({"A1  block 2 of 2", "A2  failed", "done 0, failed 1"});
    rows.Draw({std::string(100, 'x'), "A2  failed", "done 0, failed 1"});  // cut, not wrapped
    screen.Feed(out.str());
    EXPECT_EQ(screen.Lines(), (std::vector<std::string>{"$ drovik-cli flash", "12:00:01  A2  failed: no reply",
                                                         std::string(39, 'x'), "A2  failed", "done 0, failed 1"}));

    // Fewer lines than before: the old ones below are erased.
    out.str("");
    rows.Draw({"all done"});
    rows.Close();
    out << "PORT  RESULT\n";
    screen.Feed(out.str());
    EXPECT_EQ(screen.Lines(), (std::vector<std::string>{"$ drovik-cli flash", "12:00:01  A2  failed: no reply",
                                                         "all done", "PORT  RESULT"}));
}

class LiveFlash : public CliFixture {};

// Two modules flashed with the rows on a terminal 72 columns wide: the screen
// ends with one row per port, the count and the table, and no line wider
// than the terminal.
TEST_F(LiveFlash, AWholeRunDrawsRowsThenTheTable) {
    sim::SimulatedModule& first = AddModule();
    sim::SimOptions refusing = QuickOptions();
    refusing.faults.refuse = {sim::FramePhase::kImage, 2, 4};
    sim::SimulatedModule& second = AddModule(refusing);
    const std::string image = WriteImage(test::PatternBytes(70000, 5));
    const CliRun run =
        RunOnTerminal({"flash", image, "-p", "R1=" + first.DevicePath(), "-p", "R2=" + second.DevicePath()}, 72);
    EXPECT_EQ(run.nExitCode, 6);
    FakeTerminal screen(72);
    screen.Feed(run.out);
    const std::vector<std::string> lines = screen.Lines();
    // The failure stays above the rows as a line of its own (long text wraps
    // as on any terminal; the rows never do).
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("R2  failed: The download failed"), std::string::npos) << lines[0];
    const auto count = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("done 1, failed 1", 0) == 0; });
    ASSERT_NE(count, lines.end()) << run.out;
    ASSERT_GE(count - lines.begin(), 2);
    const std::string& r1 = *(count - 2);
    const std::string& r2 = *(count - 1);
    EXPECT_EQ(r1.substr(0, 24), "R1    done              ") << r1;
    EXPECT_NE(r1.find("100 %"), std::string::npos) << r1;
    EXPECT_EQ(r2.substr(0, 24), "R2    failed            ") << r2;
    EXPECT_NE(r2.find("3 resends"), std::string::npos) << r2;
    for (const std::string* row : {&r1, &r2, &*count}) EXPECT_LT(row->size(), 72u) << *row;
    ASSERT_NE(count + 1, lines.end());
    EXPECT_EQ((count + 1)->substr(0, 18), "PORT  UNIT  RESULT");
}

}  // namespace
}  // namespace drovik::clitest
