// A unit's end as the operator meets it on the tile: a failure that stays
// (past the 2 s of quiet that used to clear it, and past its module's own
// restart) until it is acknowledged with a key, and a module swapped in
// before the line was quiet, with the cue to take it out.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTest>

#include "platform/win32/error_map.h"
#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "station/station_file.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/test_image.h"
#include "tests/ui_support/ui_support.h"

namespace drovik::stationwindow::test {
namespace {

using ::drovik::test::PatternBytes;

class TileResultTest : public StationWindowFixture {};

// A module refuses a frame four times, then restarts by itself (its watchdog,
// 2.5 s after the failure: past the 2 s of quiet). The tile stays red
// "failed" with what to do and why, in the station's words; the module is
// not flashed again. Enter on the tile acknowledges it; the module's next
// reset is flashed.
TEST_F(TileResultTest, AFailureStaysUntilAcknowledgedByAKey) {
    sim::SimOptions options = drovik::test::QuickModule();
    options.protocol.watchdog_ms = 2500;
    options.protocol.announce_every_ms = 0;  // once per reset, and once after its watchdog
    options.faults.refuse = {sim::FramePhase::kImage, 3, 4};
    options.reset_on_start = false;  // the operator resets it once the position waits
    sim::SimulatedModule& module = AddModule(options);
    StationWindow& window = OpenWindow(
        WriteStationFile("line4-station1", WriteFile("camera.pmx", PatternBytes(9000, 21)),
                         {{"F1", module.DevicePath()}}));
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));
    module.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("failed"); }));
    PositionTile* tile = window.Tiles()[0];
    const QString why = LastOf(0);
    EXPECT_TRUE(why.contains(QStringLiteral("The module did not accept "))) << why.toStdString();
    EXPECT_FALSE(why.contains(QStringLiteral("start the download again"))) << why.toStdString();
    EXPECT_TRUE(DetailOf(0).startsWith(QStringLiteral("put the module in the reject tray")))
        << DetailOf(0).toStdString();

    // Past the old 2 s rule and the module's own restart.
    uitest::ProcessEventsFor(4500);
    EXPECT_EQ(PhaseOf(0), QStringLiteral("failed"));
    EXPECT_EQ(tile->ShownTone(), Tone::Failed);
    EXPECT_EQ(Reported().size(), 1u);
    EXPECT_EQ(module.Counters().downloads_completed, 0) << "the failed module was flashed again";
    EXPECT_FALSE(window.Controller().Tiles()[0].copy.state.running) << "the position took no module";
    const QString runState = window.findChild<ElidedLabel*>(QStringLiteral("runState"))->FullText();
    EXPECT_TRUE(runState.contains(QStringLiteral("; 0 done, 1 failed, 0 interrupted, 0 locked, 0 adapter missing")))
        << runState.toStdString();

    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }, 10000))
        << PhaseOf(0).toStdString();
    module.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); }, 10000));
    EXPECT_EQ(module.Counters().downloads_completed, 1);
    StopAndWait();
    EXPECT_EQ(PhaseOf(0), QStringLiteral("stopped")) << "a done module is no failure to deal with";
}

// A module done, and the next one swapped in before the line was quiet: the
// tile keeps "done" and says to take the module out and wait for 2 s of
// quiet; once the line is quiet the position waits for the next reset.
TEST_F(TileResultTest, AQuicklySwappedModuleIsCued) {
    sim::SimulatedModule& module = AddModule(drovik::test::StationModule());
    OpenWindow(WriteStationFile("line4-station2", WriteFile("camera.pmx", PatternBytes(9000, 22)),
                                {{"Q1", module.DevicePath()}}));
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));
    module.Reset();
    ASSERT_TRUE(module.WaitForEot(std::chrono::milliseconds(10000)));
    module.Reset();  // the next module, seated at once
    ASSERT_TRUE(WaitFor([this] { return DetailOf(0).contains(QStringLiteral("2 s of quiet")); }, 5000))
        << DetailOf(0).toStdString();
    EXPECT_EQ(PhaseOf(0), QStringLiteral("done"));
    EXPECT_EQ(DetailOf(0), QStringLiteral("take the module out; the position takes the next after 2 s of quiet"));
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }, 10000));
    EXPECT_EQ(DetailOf(0), QStringLiteral("seat a module and reset it"));
    StopAndWait();
}

// A port that does not open says why and what to do, by its error, in full;
// only a device that is gone is to be plugged back in.
TEST(MissingAdapterAdvice, SaysWhatTheMarkIsAndNeverPlugsInAPluggedAdapter) {
    struct Case {
        DWORD dwError;
        const char* says;
    };
    for (const Case& c : {Case{ERROR_FILE_NOT_FOUND, "plug it back in"}, Case{win32::kPortHungUpError, "if it is out"},
                          Case{win32::kPortLeftExclusiveError, "still marked for a program that has ended"},
                          Case{ERROR_SHARING_VIOLATION, "another program has its port open"},
                          Case{ERROR_ACCESS_DENIED, "dialout group"}, Case{ERROR_GEN_FAILURE, "check the adapter"}}) {
        station::PositionState state;
        state.missingError = c.dwError;
        state.missingReason = DescribeWin32Error(c.dwError);
        const std::string advice = MissingAdvice(state);
        SCOPED_TRACE(advice);
        EXPECT_NE(advice.find(c.says), std::string::npos);
        EXPECT_EQ(advice.find("plug it back in") != std::string::npos,
                  c.dwError == ERROR_FILE_NOT_FOUND || c.dwError == win32::kPortHungUpError);
        EXPECT_EQ(advice.find("\xE2\x80\xA6"), std::string::npos) << "in full";
    }
}

// The station file's keys for the window: the sound and the rows, read back;
// a wrong value names the key and says what to write.
TEST_F(TileResultTest, TheStationFileSaysTheSoundAndTheRows) {
    const std::string image = WriteFile("camera.pmx", PatternBytes(4000, 26));
    const std::vector<Position> positions = {{"S1", Folder() + "/no-adapter"}};
    std::string error;
    const auto file = station::LoadStationFile(
        WriteStationFile("line4-station5", image, positions, "", "false", "sound = false\ncolumns = 8\n"), error);
    ASSERT_TRUE(file) << error;
    EXPECT_FALSE(file->sound);
    EXPECT_EQ(file->columns, 8);
    const auto plain = station::LoadStationFile(WriteStationFile("line4-station6", image, positions), error);
    ASSERT_TRUE(plain) << error;
    EXPECT_TRUE(plain->sound);
    EXPECT_FALSE(plain->columns);
    for (const char* wrong : {"columns = 0\n", "columns = 33\n", "sound = 1\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(station::LoadStationFile(
            WriteStationFile("line4-station7", image, positions, "", "false", wrong), error));
        EXPECT_NE(error.find(std::string(wrong).substr(0, std::string(wrong).find(' '))), std::string::npos) << error;
    }
}

// A window opened anew (after a restart) on the same station file: each
// tile shows its position's last unit from the records, a position switched
// off stays off, and the image chosen in the window stays chosen.
TEST_F(TileResultTest, ARestartRemembersTheLastResultsTheSwitchesAndTheImage) {
    const std::vector<Position> positions = {{"R1", AddModule().DevicePath()},
                                             {"R2", Folder() + "/no-such-adapter"}};
    const std::string stationFile =
        WriteStationFile("line4-station3", WriteFile("camera.pmx", PatternBytes(9000, 23)), positions);
    StationWindow& window = OpenWindow(stationFile);
    ASSERT_TRUE(window.ChooseImage(QString::fromStdString(WriteFile("other.pmx", PatternBytes(8000, 24)))));
    uitest::Click(window.Tiles()[1]->Switch());
    ASSERT_EQ(PhaseOf(1), QStringLiteral("switched off"));
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); }));
    StopAndWait();
    // Tiles are drawn a few times a second: the last line may follow the phase.
    ASSERT_TRUE(WaitFor([this] { return LastOf(0).startsWith(QStringLiteral("last: unit 1 done at ")); }))
        << LastOf(0).toStdString();
    const QString last = LastOf(0);

    window_.reset();
    StationWindow& again = OpenWindow(stationFile);
    EXPECT_EQ(LastOf(0), last) << "from the records";
    EXPECT_TRUE(LastOf(0).startsWith(QStringLiteral("last: unit 1 done at "))) << LastOf(0).toStdString();
    EXPECT_EQ(LastOf(1), QStringLiteral("last: none yet"));
    EXPECT_EQ(PhaseOf(1), QStringLiteral("switched off"));
    EXPECT_FALSE(again.Tiles()[1]->Switch()->isChecked());
    EXPECT_TRUE(again.ImageLine()->FullText().startsWith(QStringLiteral("Image other.pmx")))
        << again.ImageLine()->FullText().toStdString();
}

}  // namespace
}  // namespace drovik::stationwindow::test

namespace drovik::stationwindow::test {
namespace {

// Tab from the Start button visits every control once, tiles and their
// switches in the tiles' order, the buttons and both tables, and comes back:
// no table keeps the focus.
TEST_F(TileResultTest, TheKeyboardOrderVisitsEveryControlAndLeavesTheTables) {
    const std::vector<Position> positions = {{"K1", Folder() + "/no-adapter-1"},
                                             {"K2", Folder() + "/no-adapter-2"}};
    StationWindow& window = OpenWindow(
        WriteStationFile("line4-station4", WriteFile("camera.pmx", PatternBytes(9000, 25)), positions));
    QWidget* start = window.findChild<QPushButton*>();
    ASSERT_NE(start, nullptr);
    start->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == start; }, 2000));
    std::vector<QWidget*> visited;
    for (int n = 0; n < 40; ++n) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (focus == start) break;
        visited.push_back(focus);
    }
    ASSERT_EQ(QApplication::focusWidget(), start) << "Tab came back to Start after " << visited.size() << " controls";
    auto at = [&](QWidget* widget) {
        return std::find(visited.begin(), visited.end(), widget) - visited.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(visited.size());
    for (PositionTile* tile : window.Tiles()) {
        EXPECT_LT(at(tile), end) << tile->accessibleName().toStdString();
        EXPECT_EQ(at(tile->Switch()), at(tile) + 1) << "the tile's switch follows it";
    }
    EXPECT_LT(at(window.Tiles()[0]), at(window.Tiles()[1]));
    EXPECT_LT(at(window.Counters()), end);
    EXPECT_LT(at(window.Units()), end);
}

}  // namespace
}  // namespace drovik::stationwindow::test
