// drovik-station's window on simulated modules, offscreen: a whole station
// with one module refusing a frame, a stop in the middle of the transfers, a
// position switched off while the others go on, a lost adapter, and the
// station file and the image as the window shows and changes them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QTreeWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "station/image.h"
#include "station/records_store.h"
#include "station/text_format.h"
#include "station/yield_stats.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_image.h"
#include "tests/ui_support/ui_support.h"

namespace drovik::stationwindow::test {
namespace {

using ::drovik::test::PadToFrames;
using ::drovik::test::PatternBytes;

class StationWindowTest : public StationWindowFixture {
protected:
    // The text of the next question or warning, answered with this button.
    void Answer(QMessageBox::StandardButton button, QString* text = nullptr) {
        uitest::WhenModalAppears([button, text](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            if (text != nullptr) *text = box->text();
            uitest::Click(box->button(button));
        });
    }
    // The position's module is being flashed and has got this far.
    bool Flashing(int nTile, int nPercent) const {
        const TileModel& tile = window_->Controller().Tiles()[static_cast<std::size_t>(nTile)];
        return Transferring(tile) && tile.copy.state.percent >= nPercent;
    }
    QString Cell(int nRow, int nColumn) const {
        const QTableWidgetItem* item = window_->Counters()->item(nRow, nColumn);
        return item ? item->text() : QString();
    }
    static bool NoModalWindow() { return QApplication::activeModalWidget() == nullptr; }
};

// Four modules, the third refusing an image frame four times: three tiles
// reach done, one failed with its reason; the counts and the list of units
// agree with what the run reported; F5 started it and Esc stops it at once
// (no question: no module is being flashed any more).
TEST_F(StationWindowTest, AWholeStationReachesDoneAndFailed) {
    std::vector<Position> positions;
    for (int n = 1; n <= 4; ++n) {
        sim::SimOptions options = OneUnitModule();
        if (n == 3) options.faults.refuse = {sim::FramePhase::kImage, 40, 4};
        positions.push_back({"S" + std::to_string(n), AddModule(options).DevicePath()});
    }
    const std::vector<std::uint8_t> bytes = PatternBytes(140000, 4);  // 3 blocks
    const std::string image = WriteFile("camera-v2.pmx", bytes);
    StationWindow& window = OpenWindow(WriteStationFile("line2-station3", image, positions));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("line2-station3 \u2014 Drovik Station"));
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(PhaseOf(n), QStringLiteral("ready"));
        EXPECT_EQ(window.Tiles()[static_cast<std::size_t>(n)]->accessibleName(),
                  QStringLiteral("Position S%1").arg(n + 1));
    }

    PressKey(Qt::Key_F5);
    ASSERT_TRUE(window.Controller().Running());
    ASSERT_TRUE(WaitFor([this] { return Reported().size() == 4; })) << Reported().size() << " units ended";
    // The window draws the run's updates a moment later (at most every 250 ms).
    ASSERT_TRUE(WaitFor([this] {
        for (int n = 0; n < 4; ++n)
            if (LastOf(n) == QStringLiteral("last: none yet")) return false;
        return true;
    }));

    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(modules_[static_cast<std::size_t>(n)]->WaitForEot(std::chrono::milliseconds(5000)));
        EXPECT_EQ(modules_[static_cast<std::size_t>(n)]->ReceivedImage(), PadToFrames(bytes));
        EXPECT_TRUE(PhasesSeen(n).count(QStringLiteral("done"))) << PhaseOf(n).toStdString();
        EXPECT_TRUE(LastOf(n).startsWith(QStringLiteral("last: unit 1 done at "))) << LastOf(n).toStdString();
    }
    EXPECT_EQ(modules_[2]->Counters().downloads_completed, 0) << "no EOT after part of an image";
    EXPECT_TRUE(PhasesSeen(2).count(QStringLiteral("failed")));
    EXPECT_TRUE(LastOf(2).contains(QStringLiteral("failed at "))) << LastOf(2).toStdString();
    EXPECT_TRUE(
        LastOf(2).contains(QStringLiteral("did not accept frame 9 of image block 2 after four attempts")))
        << LastOf(2).toStdString();
    // Every step of a unit was shown in words along the way.
    for (const char* phase : {"waiting for a module", "first stage", "block 1 of 3", "programming block 1",
                              "block 3 of 3", "programming block 3"})
        EXPECT_TRUE(PhasesSeen(0).count(QString::fromLatin1(phase))) << phase;

    // The counts: per position, and the station's.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(Cell(0, n), n == 2 ? QStringLiteral("0") : QStringLiteral("1"));
        EXPECT_EQ(Cell(1, n), n == 2 ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(Cell(2, n), QStringLiteral("0"));  // stopped
        EXPECT_EQ(Cell(3, n), n == 2 ? QStringLiteral("0 %") : QStringLiteral("100 %"));
    }
    EXPECT_EQ(Cell(0, 4), QStringLiteral("3"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("1"));
    EXPECT_EQ(Cell(3, 4), QStringLiteral("75 %"));
    // The list: the units as the run reported them, the last one first.
    QTreeWidget* units = window.Units();
    ASSERT_EQ(units->topLevelItemCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const station::UnitOutcome& reported = Reported()[static_cast<std::size_t>(3 - row)];
        const QTreeWidgetItem* item = units->topLevelItem(row);
        EXPECT_EQ(item->text(1).toStdString(), reported.label);
        EXPECT_EQ(item->text(2).toStdString(), ResultWords(reported.result));
        EXPECT_EQ(item->text(3).toStdString(), station::FormatDuration(station::TransferSeconds(reported)));
        EXPECT_EQ(item->text(0).size(), 8) << "HH:MM:SS";
    }

    // The counts and the list are the records file's: read it back apart.
    std::string error;
    const auto store = station::RecordsStore::OpenForReading(Folder() + "/records.sqlite", error);
    ASSERT_NE(store, nullptr) << error;
    station::RecordFilter filter;
    filter.since = TodayUtc();
    filter.station = "line2-station3";
    const std::vector<station::UnitRecord> records = store->Query(filter, error);
    ASSERT_EQ(records.size(), 4u) << error;
    const station::YieldReport yield = station::CountYield(records);
    ASSERT_EQ(yield.positions.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        const station::YieldCount& count = yield.positions[static_cast<std::size_t>(n)].count;
        EXPECT_EQ(yield.positions[static_cast<std::size_t>(n)].position, "S" + std::to_string(n + 1));
        EXPECT_EQ(Cell(0, n), QString::number(count.done));
        EXPECT_EQ(Cell(1, n), QString::number(count.failed));
    }
    EXPECT_EQ(Cell(0, 4), QString::number(yield.total.done));
    EXPECT_EQ(Cell(1, 4), QString::number(yield.total.failed));
    for (int row = 0; row < 4; ++row) {
        const station::UnitRecord& record = records[static_cast<std::size_t>(row)];
        const QTreeWidgetItem* item = units->topLevelItem(row);
        EXPECT_EQ(item->text(1).toStdString(), record.position);
        EXPECT_EQ(item->text(2).toStdString(), ResultWords(*station::ResultNamed(record.result)));
        EXPECT_EQ(item->text(3).toStdString(), station::FormatDuration(record.transferSeconds));
    }

    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(NoModalWindow()) << "no module is being flashed: Stop asks nothing";
    ASSERT_TRUE(WaitFor([&] { return !window.Controller().Running(); }));
    EXPECT_EQ(window.Controller().LastExitCode(), 6) << "some units done and some failed";
}

// Stop in the middle of four transfers: a first "Go on" keeps them going;
// then every transfer ends without EOT and every tile says incomplete. An
// image cannot be chosen meanwhile.
TEST_F(StationWindowTest, StopInTheMiddleOfTheTransfers) {
    std::vector<Position> positions;
    for (int n = 1; n <= 4; ++n)
        positions.push_back({"P" + std::to_string(n), AddModule(SlowModule()).DevicePath()});
    const std::string image = WriteFile("camera.pmx", PatternBytes(140000, 5));
    const std::string other = WriteFile("other.pmx", PatternBytes(9000, 6));
    // Without records: the numbers come from the window's memory.
    StationWindow& window = OpenWindow(WriteStationFile("line1-station1", image, positions, "", "false"));
    const QString imageLine = window.ImageLine()->FullText();
    window.StartStation();
    ASSERT_TRUE(
        WaitFor([this] { return Flashing(0, 5) && Flashing(1, 5) && Flashing(2, 5) && Flashing(3, 5); }));

    QString refusal;
    Answer(QMessageBox::Ok, &refusal);
    EXPECT_FALSE(window.ChooseImage(QString::fromStdString(other)));
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("A module is being flashed on P1, P2, P3, P4")))
        << refusal.toStdString();
    EXPECT_EQ(window.ImageLine()->FullText(), imageLine);

    QString question;
    Answer(QMessageBox::No, &question);
    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(question.contains(QStringLiteral("within 3 s, without EOT"))) << question.toStdString();
    EXPECT_TRUE(window.Controller().Running());
    EXPECT_FALSE(window.Controller().Stopping());

    Answer(QMessageBox::Yes);
    PressKey(Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !window.Controller().Running(); }, 10000));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(PhaseOf(n), QStringLiteral("incomplete"));
        EXPECT_TRUE(LastOf(n).contains(QStringLiteral("no EOT was sent"))) << LastOf(n).toStdString();
        EXPECT_EQ(window.Tiles()[static_cast<std::size_t>(n)]->ShownTone(), Tone::Failed);
        EXPECT_EQ(modules_[static_cast<std::size_t>(n)]->Counters().downloads_completed, 0);
    }
    // The tiles say the modules must be flashed again; a stop is no module
    // failure, so the failed count stays (the units count apart, as stopped).
    EXPECT_EQ(Cell(1, 4), QStringLiteral("0"));
}

// Closing the window while modules are being flashed asks first; "Keep
// running" keeps everything as it was, "Stop and close" stops the transfers
// as Stop does and closes the window once they have ended.
TEST_F(StationWindowTest, ClosingWhileFlashingAsksThenStops) {
    const std::vector<Position> positions = {{"C1", AddModule(SlowModule()).DevicePath()},
                                             {"C2", AddModule(SlowModule()).DevicePath()}};
    StationWindow& window = OpenWindow(
        WriteStationFile("line1-station3", WriteFile("camera.pmx", PatternBytes(140000, 11)), positions));
    window.StartStation();
    ASSERT_TRUE(WaitFor([this] { return Flashing(0, 5) && Flashing(1, 5); }));

    QString question;
    Answer(QMessageBox::No, &question);
    window.close();
    EXPECT_TRUE(question.startsWith(QStringLiteral("A module is being flashed on C1, C2. Stop and close?")))
        << question.toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Controller().Running());
    EXPECT_FALSE(window.Controller().Stopping());

    Answer(QMessageBox::Yes);
    window.close();
    ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); }, 10000));
    EXPECT_FALSE(window.Controller().Running()) << "closed once the run had ended";
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(PhaseOf(n), QStringLiteral("incomplete"));
        EXPECT_EQ(modules_[static_cast<std::size_t>(n)]->Counters().downloads_completed, 0);
    }
}

// Another image while the positions only wait: the run starts again on it,
// and the next module gets the new image.
TEST_F(StationWindowTest, AnotherImageWhileThePositionsWaitRestartsTheRun) {
    sim::SimOptions options = OneUnitModule();
    options.reset_on_start = false;
    sim::SimulatedModule& module = AddModule(options);
    const std::vector<std::uint8_t> other = PatternBytes(20000, 13);
    StationWindow& window = OpenWindow(WriteStationFile(
        "line1-station4", WriteFile("camera.pmx", PatternBytes(70000, 12)), {{"W1", module.DevicePath()}}));
    window.StartStation();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));

    EXPECT_TRUE(window.ChooseImage(QString::fromStdString(WriteFile("camera-v3.pmx", other))));
    EXPECT_TRUE(window.ImageLine()->FullText().startsWith(QStringLiteral("Image camera-v3.pmx")) ||
                window.Controller().Stopping())
        << "taken at once, or once the waits have ended";
    ASSERT_TRUE(WaitFor([&] {
        return window.ImageLine()->FullText().startsWith(QStringLiteral("Image camera-v3.pmx")) &&
               PhaseOf(0) == QStringLiteral("waiting for a module");
    }));
    EXPECT_TRUE(window.Controller().Running());

    module.Reset();
    ASSERT_TRUE(module.WaitForEot(std::chrono::milliseconds(20000)));
    EXPECT_EQ(module.ReceivedImage(), PadToFrames(other));
    EXPECT_TRUE(WaitFor([this] { return LastOf(0).startsWith(QStringLiteral("last: unit 1 done")); }));
}

// P1 is switched off while its module is flashed (after a question), P3 while
// it waits (no question); P2 goes on to done. Switched on again, P1 joins the
// next Start.
TEST_F(StationWindowTest, OnePositionSwitchedOffWhileTheOthersGoOn) {
    sim::SimOptions silent = OneUnitModule();
    silent.reset_on_start = false;  // never announces itself: its position waits
    const std::vector<Position> positions = {{"P1", AddModule(SlowModule()).DevicePath()},
                                             {"P2", AddModule(SlowModule()).DevicePath()},
                                             {"P3", AddModule(silent).DevicePath()}};
    const std::vector<std::uint8_t> bytes = PatternBytes(140000, 7);
    StationWindow& window =
        OpenWindow(WriteStationFile("line1-station2", WriteFile("camera.pmx", bytes), positions));
    window.StartStation();
    ASSERT_TRUE(WaitFor([this] {
        return Flashing(0, 5) && Flashing(1, 5) && PhaseOf(2) == QStringLiteral("waiting for a module");
    }));

    QString question;
    Answer(QMessageBox::Yes, &question);
    uitest::Click(window.Tiles()[0]->Switch());
    EXPECT_TRUE(question.startsWith(QStringLiteral("A module is being flashed on P1. Switch P1 off now?")))
        << question.toStdString();
    uitest::Click(window.Tiles()[2]->Switch());
    EXPECT_TRUE(NoModalWindow()) << "a waiting position is switched off without a question";
    ASSERT_TRUE(WaitFor([this] {
        return PhaseOf(0) == QStringLiteral("switched off") && PhaseOf(2) == QStringLiteral("switched off");
    }));
    EXPECT_TRUE(LastOf(0).startsWith(QStringLiteral("last: unit 1 incomplete"))) << LastOf(0).toStdString();
    EXPECT_FALSE(window.Tiles()[0]->Switch()->isChecked());
    EXPECT_TRUE(window.Controller().Running()) << "P2 goes on";
    EXPECT_TRUE(Flashing(1, 0)) << "P2 was still being flashed";

    ASSERT_TRUE(WaitFor([this] { return LastOf(1).startsWith(QStringLiteral("last: unit 1 done")); }));
    EXPECT_EQ(modules_[1]->ReceivedImage(), PadToFrames(bytes));
    EXPECT_EQ(modules_[0]->Counters().downloads_completed, 0) << "no EOT after part of an image";

    uitest::Click(window.Tiles()[0]->Switch());
    EXPECT_EQ(PhaseOf(0), QStringLiteral("on at the next Start"));
    StopAndWait();
    window.StartStation();
    EXPECT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));
    EXPECT_EQ(PhaseOf(2), QStringLiteral("switched off"));
    StopAndWait();
}

// The adapter behind a position's link goes away while the position waits:
// the tile says so, and the position goes on when it is back.
TEST_F(StationWindowTest, ALostAdapterShowsOnItsTile) {
    sim::SimOptions options = OneUnitModule();
    options.reset_on_start = false;
    options.protocol.loop = true;
    options.link_path = Folder() + "/usb-0:1.1:1.0-port0";
    AddModule(options);
    StationWindow& window = OpenWindow(WriteStationFile(
        "line3-station1", WriteFile("camera.pmx", PatternBytes(9000, 8)), {{"A1", options.link_path}}));
    window.StartStation();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));
    EXPECT_EQ(DetailOf(0), QStringLiteral("seat a module and reset it"));

    modules_[0]->Stop();  // the adapter is pulled: the device and its link go
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("adapter missing"); }));
    EXPECT_EQ(window.Tiles()[0]->ShownTone(), Tone::Missing);
    EXPECT_TRUE(DetailOf(0).startsWith(QStringLiteral("since "))) << DetailOf(0).toStdString();
    EXPECT_TRUE(DetailOf(0).contains(QStringLiteral("the adapter was unplugged"))) << DetailOf(0).toStdString();
    EXPECT_TRUE(DetailOf(0).endsWith(QStringLiteral("if it is out, plug it back in"))) << DetailOf(0).toStdString();

    AddModule(options);  // plugged back in
    EXPECT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }));
    StopAndWait();
}

// The station file: the title, the image line, the last file remembered;
// another image is checked as the file's own would be (its pin included).
TEST_F(StationWindowTest, TheStationFileAndItsImage) {
    const std::vector<std::uint8_t> bytes = PatternBytes(70000, 9);
    const std::string image = WriteFile("camera-v2.pmx", bytes);
    const std::string other = WriteFile("camera-v3.pmx", PatternBytes(9000, 10));
    std::string error;
    const std::optional<station::Image> loaded = station::LoadImage(image, error);
    ASSERT_TRUE(loaded) << error;
    const std::vector<Position> positions = {{"A1", Folder() + "/no-such-adapter"}};
    const std::string pinned = WriteStationFile("pinned", image, positions, loaded->sha256);
    const std::string free = WriteStationFile("line2-station3", image, positions);

    StationWindow& window = OpenWindow(free);
    EXPECT_EQ(
        window.ImageLine()->FullText(),
        QStringLiteral("Image camera-v2.pmx \u00b7 %1 bytes \u00b7 SHA-256 %2 \u00b7 at least %3 on the wire")
            .arg(QLocale().toString(70000), QString::fromStdString(loaded->sha256.substr(0, 16)),
                 QString::fromStdString(station::FormatDuration(loaded->WireSeconds()))));
    EXPECT_TRUE(window.ChooseImage(QString::fromStdString(other)));
    EXPECT_TRUE(window.ImageLine()->FullText().startsWith(QStringLiteral("Image camera-v3.pmx \u00b7 9")));

    // A new window opens the station file opened last.
    window_.reset();
    window_ = std::make_unique<StationWindow>();
    EXPECT_TRUE(window_->OpenLastStation());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("line2-station3 \u2014 Drovik Station"));
    EXPECT_EQ(QSettings().value(QStringLiteral("stationFile")).toString().toStdString(), free);

    ASSERT_TRUE(window_->OpenStation(QString::fromStdString(pinned)));
    QString refusal;
    Answer(QMessageBox::Ok, &refusal);
    EXPECT_FALSE(window_->ChooseImage(QString::fromStdString(other)));
    EXPECT_TRUE(refusal.contains(QStringLiteral("is not the one pinned"))) << refusal.toStdString();
    EXPECT_TRUE(window_->ImageLine()->FullText().startsWith(QStringLiteral("Image camera-v2.pmx")));
}

}  // namespace
}  // namespace drovik::stationwindow::test

namespace drovik::stationwindow::test {
namespace {

// A records file that cannot be written: Start says why and starts nothing.
TEST_F(StationWindowTest, RecordsThatCannotBeWrittenStartNothing) {
    const std::string image = WriteFile("camera.pmx", PatternBytes(4000, 5));
    // A folder cannot be made inside a file.
    StationWindow& window = OpenWindow(WriteStationFile("line3-station1", image,
                                                        {{"R1", AddModule().DevicePath()}}, "",
                                                        "\"camera.pmx/records.sqlite\""));
    QString text;
    Answer(QMessageBox::Ok, &text);
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(WaitFor([] { return NoModalWindow(); }));
    EXPECT_TRUE(text.contains(QStringLiteral("camera.pmx"))) << text.toStdString();
    EXPECT_FALSE(window.Controller().Running());
    EXPECT_EQ(modules_[0]->Counters().downloads_completed, 0);
}

// The limit of open files: Start raises it to what the positions need where
// the hard limit allows, so no position is lost to it; where it does not,
// Start refuses before any port is touched, saying how many ports fit. The
// refusal runs in a child process (a new one, run from the start, whose
// hard limit may be lowered for good); the raise in this one, with the soft
// limit put back after.
TEST_F(StationWindowTest, TheOpenFilesLimitIsRaisedOrTheStartRefused) {
    const std::string image = WriteFile("camera.pmx", PatternBytes(4000, 6));
    // 40 positions need 64 + 40 x 6 = 304 open files; their devices do not
    // exist, so each waits for its adapter.
    std::vector<Position> positions;
    for (int i = 0; i < 40; ++i)
        positions.push_back({"P" + std::to_string(i + 1), Folder() + "/no-such-adapter" + std::to_string(i)});
    const std::string stationFile = WriteStationFile("line3-station1", image, positions);

    // In the child: 200 open files at most, (200 - 64) / 6 = 22 ports.
    const auto startUnderATightLimit = [&] {
        const rlimit tight{128, 200};
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0) std::_Exit(10);
        StationWindow& window = OpenWindow(stationFile);
        QString text;
        Answer(QMessageBox::Ok, &text);
        window.StartStation();
        if (!WaitFor([] { return NoModalWindow(); }) || text.isEmpty()) std::_Exit(11);
        if (window.Controller().Running()) std::_Exit(12);
        if (!text.contains(QStringLiteral("22 ports fit"))) std::_Exit(13);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startUnderATightLimit(), ::testing::ExitedWithCode(0), "")
        << "10: setrlimit, 11: no message, 12: started, 13: another message";

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 304) GTEST_SKIP() << "the hard limit is below 304";
    const rlimit lowered{128, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    StationWindow& window = OpenWindow(stationFile);
    window.StartStation();
    EXPECT_TRUE(window.Controller().Running());
    rlimit during{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &during), 0);
    EXPECT_GE(during.rlim_cur, 304u);
    // No position lost to the limit: each waits for its adapter.
    EXPECT_TRUE(WaitFor([this] {
        for (int i = 0; i < 40; ++i)
            if (PhaseOf(i) != QStringLiteral("adapter missing")) return false;
        return true;
    })) << PhaseOf(39).toStdString() << ": " << DetailOf(39).toStdString();
    StopAndWait();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

// The records' disk fills while both positions flash: the window warns of it,
// their tiles say "done, not recorded", never plainly done, and the run ends
// by itself.
TEST_F(StationWindowTest, UnitsWhoseRecordsFailedAreShownNotRecorded) {
    const drovik::test::SmallDisk small(Folder() + "/disk", "size=2m");
    if (!small.Mounted()) GTEST_SKIP() << small.Error();
    const std::string& disk = small.Path();
    std::vector<Position> positions;
    for (const char* label : {"N1", "N2"}) positions.push_back({label, AddModule(SlowModule(20)).DevicePath()});
    const std::string image = WriteFile("camera.pmx", PatternBytes(140000, 4));
    StationWindow& window =
        OpenWindow(WriteStationFile("line3-station2", image, positions, "", "\"" + disk + "/records.sqlite\""));
    QString warning;
    Answer(QMessageBox::Ok, &warning);
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(window.Controller().Running());
    small.Fill();  // while the modules are flashed
    ASSERT_TRUE(WaitFor([this] { return Reported().size() == 2; })) << Reported().size() << " units ended";
    // The tiles are drawn a few times a second, not at every event.
    EXPECT_TRUE(WaitFor([this] {
        return LastOf(0) != QStringLiteral("last: none yet") && LastOf(1) != QStringLiteral("last: none yet");
    }));
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(Reported()[static_cast<std::size_t>(n)].notRecorded);
        EXPECT_TRUE(PhasesSeen(n).count(QStringLiteral("done, not recorded"))) << PhaseOf(n).toStdString();
        EXPECT_FALSE(PhasesSeen(n).count(QStringLiteral("done")));
        EXPECT_TRUE(LastOf(n).startsWith(QStringLiteral("last: unit 1 done, not recorded at ")))
            << LastOf(n).toStdString();
    }
    // The run's end and its message box come one after the other: wait for both.
    EXPECT_TRUE(WaitFor([&] {
        return !window.Controller().Running() && NoModalWindow() &&
               warning.contains(QStringLiteral("The records could not be written"));
    })) << warning.toStdString();
    std::remove((disk + "/filler").c_str());
}

}  // namespace
}  // namespace drovik::stationwindow::test
