// A station killed while a module is being flashed, met in the window
// afterwards: the tile says the unit was interrupted and what to do with the
// module, not a plain failure nor done, before Start and after it, until a
// module is flashed there; and the counts keep operator stops apart from
// module failures. The killed station is drovik-cli flash on the same
// records file and station name, its module simulated here.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QTableWidget>
#include <QTreeWidget>

#include "station/iso_time.h"
#include "station/local_time.h"
#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "station/yield_stats.h"
#include "station-window/elided_label.h"
#include "station-window/station_records_view.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_image.h"

namespace drovik::stationwindow::test {
namespace {

using ::drovik::test::PatternBytes;

constexpr const char* kStation = "line4-station9";

class InterruptedUnitTest : public StationWindowFixture {
protected:
    std::string Records() const { return Folder() + "/records.sqlite"; }
    QString Cell(int nRow, int nColumn) const {
        const QTableWidgetItem* item = window_->Counters()->item(nRow, nColumn);
        return item ? item->text() : QString();
    }
};

TEST_F(InterruptedUnitTest, AWindowAfterAKillShowsTheInterruptedUnitUntilAModuleIsFlashedThere) {
    // The module answers, takes the first frames, then falls silent (once):
    // the unit runs until the kill.
    sim::SimOptions options = OneUnitModule();
    options.faults.silent_from.frame = 2;
    sim::SimulatedModule& module = AddModule(options);
    const std::string image = WriteFile("camera.pmx", PatternBytes(9000, 31));
    const std::string stationFile = WriteStationFile(kStation, image, {{"K1", module.DevicePath()}});

    drovik::test::ChildProcess station;
    std::string error;
    ASSERT_TRUE(station.Start({DROVIK_CLI_PROGRAM, "flash", image, "--records", Records(), "--station-name",
                               kStation, "-p", "K1=" + module.DevicePath()},
                              "", false, &error))
        << error;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto store = station::RecordsStore::OpenForReading(Records(), error);
            return store && !store->Begun(kStation, error).empty() && module.Counters().faults_injected > 0;
        },
        20000))
        << "the unit never fell silent mid-transfer: " << error;
    ASSERT_TRUE(station.Signal(SIGKILL));
    ASSERT_EQ(station.WaitForExit(std::chrono::seconds(10)), 128 + SIGKILL);

    OpenWindow(stationFile);
    const QString last = QString::fromLatin1(station::kInterruptedReason);
    EXPECT_EQ(PhaseOf(0), QStringLiteral("interrupted"));
    EXPECT_EQ(DetailOf(0), QStringLiteral("the module may hold part of an image; flash it again"));
    EXPECT_TRUE(LastOf(0).startsWith(QStringLiteral("last: unit 1 at "))) << LastOf(0).toStdString();
    EXPECT_TRUE(LastOf(0).endsWith(last)) << LastOf(0).toStdString();

    // Start records the unit; the tile still says so while the position
    // waits for the module to be reset.
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] {
        const auto store = station::RecordsStore::OpenForReading(Records(), error);
        return store && store->Query({}, error).size() == 1;
    }));
    const auto store = station::RecordsStore::OpenForReading(Records(), error);
    ASSERT_TRUE(store) << error;
    const std::vector<station::UnitRecord> records = store->Query({}, error);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, station::kInterruptedCode);
    EXPECT_TRUE(store->Begun(kStation, error).empty());
    ASSERT_TRUE(WaitFor([&] { return Transferring(window_->Controller().Tiles()[0]) ||
                                     window_->Controller().Tiles()[0].copy.state.phase == station::Phase::Waiting; }));
    EXPECT_EQ(PhaseOf(0), QStringLiteral("interrupted"));
    EXPECT_TRUE(LastOf(0).endsWith(last)) << LastOf(0).toStdString();
    // The status line counts it, apart from the failures.
    ASSERT_TRUE(WaitFor([this] {
        return window_->findChild<ElidedLabel*>(QStringLiteral("runState"))
            ->FullText()
            .contains(QStringLiteral("0 done, 0 failed, 1 interrupted, 0 locked"));
    })) << window_->findChild<ElidedLabel*>(QStringLiteral("runState"))->FullText().toStdString();
    ASSERT_TRUE(WaitFor([this] { return window_->Units()->topLevelItemCount() == 1; }));
    EXPECT_EQ(window_->Units()->topLevelItem(0)->text(2), QStringLiteral("interrupted"));

    // Flashed again: done, and the interrupted unit is history.
    module.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); })) << PhaseOf(0).toStdString() << " / " << DetailOf(0).toStdString() << " / " << LastOf(0).toStdString();
    ASSERT_TRUE(WaitFor([this] { return LastOf(0).startsWith(QStringLiteral("last: unit 2 done")); }))
        << LastOf(0).toStdString();
    StopAndWait();
}

// Today's counts as `yield` counts them: a unit stopped apart from the
// failures, and out of the yield.
TEST_F(InterruptedUnitTest, TheCountsShowStopsApartFromFailures) {
    std::string error;
    {
        const auto store = station::RecordsStore::Open(Records(), error);
        ASSERT_TRUE(store) << error;
        const std::string now = station::IsoTime(station::WallClock::now());
        int nUnit = 0;
        for (const char* result : {"done", "failed", "stopped", "stopped"}) {
            station::UnitRecord record;
            record.id = station::NewRecordId();
            record.station = kStation;
            record.position = "K1";
            record.unit = ++nUnit;
            record.result = result;
            record.started = record.ended = now;
            ASSERT_TRUE(store->Append(record, error)) << error;
        }
    }
    OpenWindow(WriteStationFile(kStation, WriteFile("camera.pmx", PatternBytes(9000, 32)),
                                {{"K1", Folder() + "/no-adapter"}}));
    const auto store = station::RecordsStore::OpenForReading(Records(), error);
    ASSERT_TRUE(store) << error;
    const station::YieldReport yield = station::CountYield(store->Query({}, error));
    ASSERT_EQ(yield.positions.size(), 1u);
    const station::YieldCount& count = yield.positions[0].count;
    EXPECT_EQ(window_->Counters()->verticalHeaderItem(2)->text(), QStringLiteral("Stopped"));
    for (int nColumn : {0, 1}) {
        EXPECT_EQ(Cell(0, nColumn), QString::number(count.done));
        EXPECT_EQ(Cell(1, nColumn), QString::number(count.failed));
        EXPECT_EQ(Cell(2, nColumn), QString::number(count.stopped));
        EXPECT_EQ(Cell(3, nColumn), QStringLiteral("50 %"));
    }
    EXPECT_EQ(count.stopped, 2);
}

// With the site's shifts in the station file, the counts of the shift now
// stand below today's, each as `yield` counts them: units of the shift
// before, of the day before, and of this shift.
TEST_F(InterruptedUnitTest, TheShiftNowIsCountedBesideToday) {
    const auto now = station::WallClock::now();
    const long long nNow = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Shifts starting an hour ago and in an hour: the clock is in the first.
    std::vector<int> starts;
    for (long long nOffset : {-3600LL, 3600LL}) {
        const station::LocalClock clock = station::LocalClockAt(nNow + nOffset);
        starts.push_back(clock.hour * 60 + clock.minute);
    }
    std::sort(starts.begin(), starts.end());
    std::string error;
    std::vector<station::UnitRecord> written;
    {
        const auto store = station::RecordsStore::Open(Records(), error);
        ASSERT_TRUE(store) << error;
        struct Unit {
            int nMinutesAgo;
            const char* result;
        };
        int nUnit = 0;
        for (const Unit& unit : std::initializer_list<Unit>{{30 * 60, "done"}, {150, "failed"}, {90, "done"},
                                                            {40, "failed"}, {20, "done"}, {10, "done"},
                                                            {5, "stopped"}, {1, "done"}}) {
            station::UnitRecord record;
            record.id = station::NewRecordId();
            record.station = kStation;
            record.position = "K1";
            record.unit = ++nUnit;
            record.result = unit.result;
            record.started = record.ended = station::IsoTime(now - std::chrono::minutes(unit.nMinutesAgo));
            ASSERT_TRUE(store->Append(record, error)) << error;
            written.push_back(record);
        }
    }
    OpenWindow(WriteStationFile(kStation, WriteFile("camera.pmx", PatternBytes(9000, 32)),
                                {{"K1", Folder() + "/no-adapter"}}, "", "\"records.sqlite\"",
                                "shifts = [\"" + station::HoursMinutesText(starts[0]) + "\", \"" +
                                    station::HoursMinutesText(starts[1]) + "\"]\n"));
    const station::YieldReport yield = station::CountYield(written, {}, starts);
    const std::string nowText = station::IsoTime(now);
    const auto day = std::find_if(yield.days.begin(), yield.days.end(),
                                  [&](const station::DayYield& d) { return d.day.date == station::LocalDate(now); });
    const auto shift = std::find_if(yield.shifts.begin(), yield.shifts.end(), [&](const station::ShiftYield& s) {
        return s.shift.from <= nowText && nowText < s.shift.to;
    });
    ASSERT_NE(day, yield.days.end());
    ASSERT_NE(shift, yield.shifts.end());
    EXPECT_EQ(shift->count.done, 3) << "the units of the last hour";
    EXPECT_EQ(shift->count.failed, 1);
    QTableWidget* counters = window_->Counters();
    ASSERT_EQ(counters->rowCount(), 8);
    EXPECT_EQ(counters->verticalHeaderItem(4)->text(), QStringLiteral("Shift done"));
    EXPECT_TRUE(counters->verticalHeaderItem(4)->toolTip().contains(QString::fromStdString(shift->shift.Hours())))
        << counters->verticalHeaderItem(4)->toolTip().toStdString();
    for (int nColumn : {0, 1}) {
        SCOPED_TRACE(nColumn);
        for (const auto& [nFirstRow, count] : {std::pair{0, day->count}, std::pair{4, shift->count}}) {
            EXPECT_EQ(Cell(nFirstRow, nColumn), QString::number(count.done));
            EXPECT_EQ(Cell(nFirstRow + 1, nColumn), QString::number(count.failed));
            EXPECT_EQ(Cell(nFirstRow + 2, nColumn), QString::number(count.stopped));
        }
        EXPECT_EQ(Cell(7, nColumn), QStringLiteral("75 %"));
    }
}

// Where a tile whose last unit was interrupted says so, and where what goes
// on at the position comes first.
TEST(InterruptedTile, SaysSoUntilSomethingHappensAtThePosition) {
    station::UnitOutcome interrupted;
    interrupted.unit = 4;
    interrupted.result = station::UnitResult::Incomplete;
    interrupted.code = station::kInterruptedCode;
    interrupted.reason = station::kInterruptedReason;
    struct Case {
        const char* what;
        std::function<void(TileModel&)> make;
        const char* phase;
    };
    const std::vector<Case> cases = {
        {"the window opened", [](TileModel&) {}, "interrupted"},
        {"waiting in a run",
         [](TileModel& t) {
             t.inRun = t.stationRunning = true;
             t.copy.state.phase = station::Phase::Waiting;
         },
         "interrupted"},
        {"a module flashed",
         [](TileModel& t) {
             t.inRun = t.stationRunning = true;
             t.copy.state.running = t.copy.state.detected = true;
             t.copy.state.phase = station::Phase::FirstStage;
         },
         "first stage"},
        {"the adapter missing",
         [](TileModel& t) {
             t.inRun = t.stationRunning = true;
             t.copy.state.phase = station::Phase::PortMissing;
         },
         "adapter missing"},
        {"switched off", [](TileModel& t) { t.on = false; }, "switched off"},
    };
    for (const Case& c : cases) {
        TileModel tile;
        tile.last = interrupted;
        c.make(tile);
        EXPECT_EQ(PhaseOf(tile).words, c.phase) << c.what;
        EXPECT_EQ(PhaseOf(tile).tone == Tone::Interrupted, std::string(c.phase) == "interrupted") << c.what;
        EXPECT_NE(LastLine(tile).find(station::kInterruptedReason), std::string::npos) << c.what;
        EXPECT_EQ(LastTone(tile), Tone::Interrupted) << c.what;
    }
    // A plain incomplete unit (a stop during the transfer) is no interrupted one.
    TileModel stopped;
    stopped.last = interrupted;
    stopped.last->code = "incomplete";
    EXPECT_EQ(PhaseOf(stopped).words, "ready");
    EXPECT_EQ(LastTone(stopped), Tone::Failed);
}

}  // namespace
}  // namespace drovik::stationwindow::test
