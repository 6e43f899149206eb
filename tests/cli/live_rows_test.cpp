// The live rows on a fake terminal: redrawn in place, never wider than the
// terminal (in display columns), result lines kept above them; a whole flash
// run drawn so, with a wide-character label and a long one, and on a
// terminal too short for the rows; the programming pause and a percent that
// counts the work's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "cli/live_rows.h"
#include "cli/report.h"
#include "protocol/ProtocolLimits.h"
#include "station/position_state.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/fake_terminal.h"
#include "tests/support/test_image.h"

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

TEST(LiveRows, WidthsAreDisplayColumns) {
    const std::string wide = "\xE5\xB7\xA5\xE4\xBD\x8D";  // two CJK characters, two columns each
    EXPECT_EQ(cli::DisplayWidth(wide), 4);
    EXPECT_EQ(cli::DisplayWidth("e\xCC\x81"), 1) << "a combining accent takes no column";
    EXPECT_EQ(cli::FitColumns(wide + "A", 3), "\xE5\xB7\xA5") << "never half a character";
    EXPECT_EQ(cli::Shortened("position-A1", 6), "posit\xE2\x80\xA6");
    EXPECT_EQ(cli::PadColumns(wide, 6), wide + "  ");
}

// A full image, fed to a position as its unit would: after a block's last
// frame the position is programming that block until the engine says it is
// programmed; the percent counts time, so the last 45 s (the seven small
// blocks, each with its 5 s pause) are not spent at 98 and 99 %.
TEST(PositionProgress, ProgrammingPausesAndAPercentOfTheWorksTime) {
    station::PositionState position;
    position.shape = ShapeOfDownload(kImageCapacity);
    auto event = [](station::UnitEventKind kind) {
        station::UnitEvent e;
        e.kind = kind;
        return e;
    };
    auto step = [&event](DownloadStepKind kind, int nBlock = 0, int nBlocks = 0) {
        station::UnitEvent e = event(station::UnitEventKind::Step);
        e.step.kind = kind;
        e.step.nBlock = nBlock;
        e.step.nBlocks = nBlocks;
        return e;
    };
    position.Follow(event(station::UnitEventKind::Began));
    position.Follow(step(DownloadStepKind::ModuleDetected));
    position.Follow(step(DownloadStepKind::FirstStageSent));
    const int nBlocks = position.shape.blocks;
    ASSERT_EQ(nBlocks, 66);
    int nFrame = 0;
    int nPercentBefore = 0;
    int nPercentAtLastSeven = -1;
    for (int nBlock = 1; nBlock <= nBlocks; ++nBlock) {
        if (nBlock == nBlocks - 6) nPercentAtLastSeven = position.PercentOfWork(std::chrono::steady_clock::now());
        while (nFrame < position.shape.imageFrames && BlockOfImageFrame(position.shape, nFrame) == nBlock - 1) {
            EXPECT_FALSE(position.programming) << "block " << nBlock << " frame " << nFrame;
            station::UnitEvent progress = event(station::UnitEventKind::Progress);
            progress.nPercent = 99;
            position.Follow(progress);
            ++nFrame;
        }
        EXPECT_TRUE(position.programming) << "block " << nBlock << " is in: its pause runs";
        EXPECT_EQ(position.block, nBlock);
        position.Follow(step(DownloadStepKind::BlockProgrammed, nBlock, nBlocks));
        EXPECT_FALSE(position.programming);
        const int nPercent = position.PercentOfWork(std::chrono::steady_clock::now());
        EXPECT_GE(nPercent, nPercentBefore);
        nPercentBefore = nPercent;
    }
    EXPECT_LE(nPercentAtLastSeven, 96) << "the last seven blocks are some 45 s of the work";
    EXPECT_EQ(nPercentBefore, 99) << "100 only once the unit is done";
}

// The row of a position in its programming pause says so.
TEST(LiveRows, ARowShowsTheProgrammingPause) {
    station::Image image;
    image.path = "camera.pmx";
    image.shape = ShapeOfDownload(3 * 65536);
    std::vector<station::PositionState> positions(1);
    positions[0].label = "A1";
    positions[0].shape = image.shape;
    positions[0].phase = station::Phase::Block;
    positions[0].block = 2;
    positions[0].blocks = 3;
    positions[0].programming = true;
    positions[0].running = true;
    std::ostringstream out;
    std::ostringstream err;
    cli::Report report(out, nullptr, err, cli::ReportOptions{false, 0, {}, false, [] { return 100; }, [] { return 40; }});
    report.Begin(image, positions);
    report.Tick();
    FakeTerminal screen(100);
    screen.Feed(out.str());
    ASSERT_FALSE(screen.Lines().empty()) << out.str();
    EXPECT_EQ(screen.Lines()[0].rfind("A1    programming block 2", 0), 0u) << screen.Lines()[0];
}

class LiveFlash : public CliFixture {};

// Two modules flashed with the rows on a terminal 72 columns wide: the screen
// ends with one row per port, the count and the table, and no line wider
// than the terminal.
TEST_F(LiveFlash, AWholeRunDrawsRowsThenTheTable) {
    sim::SimulatedModule& first = AddModule();
    sim::SimOptions refusing = QuickModule();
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

// A label of wide characters lines up with the others in display columns; a
// long label is shortened, never the clocks; each finished row keeps its
// elapsed time; the waiting rows showed the device; the hint to press Ctrl-C
// is gone at the end.
TEST_F(LiveFlash, WideAndLongLabelsKeepTheColumns) {
    const std::string wide = "\xE5\xB7\xA5\xE4\xBD\x8D" "1";  // 5 columns
    const std::string longLabel = "fixture-7-position-with-a-very-long-name";
    const std::string image = WriteImage(test::PatternBytes(3000, 5));
    const CliRun run = RunOnTerminal(
        {"flash", image, "-p", wide + "=" + AddModule().DevicePath(), "-p", longLabel + "=" + AddModule().DevicePath()}, 80);
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    FakeTerminal screen(80);
    screen.Feed(run.out);
    const std::vector<std::string> lines = screen.Lines();
    const auto count = std::find(lines.begin(), lines.end(), "done 2, failed 0");
    ASSERT_NE(count, lines.end()) << "the count without the Ctrl-C hint:\n" << run.out;
    const std::size_t nCount = static_cast<std::size_t>(count - lines.begin());
    ASSERT_GE(nCount, 2u);
    const std::size_t nWide = nCount - 2;
    const std::size_t nLong = nCount - 1;
    EXPECT_EQ(lines[nWide].rfind(wide, 0), 0u) << lines[nWide];
    EXPECT_NE(lines[nLong].find("\xE2\x80\xA6"), std::string::npos) << "shortened: " << lines[nLong];
    EXPECT_EQ(screen.ColumnOf(nWide, "done"), screen.ColumnOf(nLong, "done")) << lines[nWide] << "\n" << lines[nLong];
    const std::regex clock(R"(  \d:\d\d:\d\d$)");
    for (std::size_t n : {nWide, nLong}) {
        EXPECT_TRUE(std::regex_search(lines[n], clock)) << "a finished row keeps its time: " << lines[n];
        EXPECT_LT(cli::DisplayWidth(lines[n]), 80) << lines[n];
    }
    EXPECT_TRUE(std::regex_search(run.out, std::regex("(waiting for reset|starting) +/dev/pts/"))) << run.out;
}

// A terminal with fewer lines than the rows need gets whole lines instead:
// no cursor movement, every event on a line of its own.
TEST_F(LiveFlash, AShortTerminalGetsWholeLines) {
    const std::string image = WriteImage(test::PatternBytes(3000, 5));
    const CliRun run = RunOnTerminal(
        {"flash", image, "-p", "S1=" + AddModule().DevicePath(), "-p", "S2=" + AddModule().DevicePath()}, 80, 3);
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("S1  waiting: reset the module on S1 now"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("S2  completed: the module holds the whole image"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace drovik::clitest
