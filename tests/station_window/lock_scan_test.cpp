// Locks and scans at the tiles, as the operator and the technician meet
// them: a position that failed three units in a row says so on its tile
// until a technician releases it there with a name and a reason (kept in the
// records as the release command keeps it, and taken by the running
// station); scans typed into the window go to the position waiting for one,
// a position's label selects it, and a scan that binds nothing is shown on
// the tiles it concerns, never as a success; the operator's name asked at
// Start goes into the records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "station-window/release_dialog.h"
#include "station-window/scan_typing.h"
#include "station/position_events.h"
#include "station/position_release.h"
#include "station/records_store.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/test_image.h"
#include "tests/ui_support/ui_support.h"

namespace drovik::stationwindow::test {
namespace {

using ::drovik::test::PatternBytes;

class TileLockScanTest : public StationWindowFixture {
protected:
    // Types a line into the tile as a keyboard-wedge scanner does: its
    // characters, then Enter.
    static void Type(QWidget* target, const QString& line) {
        QTest::keyClicks(target, line);
        QTest::keyClick(target, Qt::Key_Return);
    }
    QString ScanOf(int nTile) const {
        return window_->Tiles()[static_cast<std::size_t>(nTile)]->Scan()->FullText();
    }
    std::vector<station::UnitRecord> Records() const {
        std::string error;
        const std::unique_ptr<station::RecordsStore> store =
            station::RecordsStore::OpenForReading(Folder() + "/records.sqlite", error);
        EXPECT_NE(store, nullptr) << error;
        return store ? store->Query(station::RecordFilter{}, error) : std::vector<station::UnitRecord>{};
    }
};

// Three failed units in a row (each acknowledged, the module reset again)
// lock the position: its tile says "locked: call a technician", why and
// since when, and the window sounds it. Enter on the tile asks for a name and
// a reason, both required; the release is in the records, the running station
// takes it within a second, and the module's next reset is flashed.
TEST_F(TileLockScanTest, ALockAfterThreeFailuresIsShownAndReleasedWithANameAndAReason) {
    sim::SimOptions options = drovik::test::QuickModule();
    options.protocol.watchdog_ms = 0;
    options.protocol.announce_every_ms = 0;                    // once per reset
    options.faults.refuse = {sim::FramePhase::kImage, 3, 12};  // three units' worth of refusals
    options.reset_on_start = false;
    sim::SimulatedModule& module = AddModule(options);
    StationWindow& window = OpenWindow(WriteStationFile(
        "line4-station5", WriteFile("camera.pmx", PatternBytes(9000, 25)), {{"L1", module.DevicePath()}}));
    QSignalSpy locked(&window.Controller(), &StationController::positionLocked);
    PositionTile* tile = window.Tiles()[0];
    PressKey(Qt::Key_F5);
    for (int nFailure = 1; nFailure <= 3; ++nFailure) {
        ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }, 10000))
            << nFailure << ": " << PhaseOf(0).toStdString();
        module.Reset();
        ASSERT_TRUE(WaitFor([this, nFailure] { return static_cast<int>(Reported().size()) == nFailure; }));
        if (nFailure == 3) break;
        ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("failed"); }, 5000))
            << PhaseOf(0).toStdString();
        EXPECT_EQ(locked.count(), 0);
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Return);
    }
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("locked: call a technician"); }, 5000))
        << PhaseOf(0).toStdString();
    EXPECT_EQ(tile->ShownTone(), Tone::Locked);
    EXPECT_EQ(locked.count(), 1) << "a lock is sounded once";
    const QString detail = DetailOf(0);
    EXPECT_TRUE(detail.startsWith(QStringLiteral("after 3 failures in a row, since ")))
        << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("needs a technician"))) << detail.toStdString();
    const QString runState = window.findChild<ElidedLabel*>(QStringLiteral("runState"))->FullText();
    EXPECT_TRUE(runState.contains(QStringLiteral(" 1 locked"))) << runState.toStdString();
    // Locked, the module's next reset is not flashed.
    module.Reset();
    uitest::ProcessEventsFor(600);
    EXPECT_EQ(Reported().size(), 3u);
    EXPECT_EQ(PhaseOf(0), QStringLiteral("locked: call a technician"));

    // The technician: Release stays disabled until both a name and a reason are given.
    bool bAsked = false;
    uitest::WhenModalAppears([&bAsked](QWidget* modal) {
        auto* ask = qobject_cast<ReleaseDialog*>(modal);
        ASSERT_NE(ask, nullptr);
        bAsked = true;
        EXPECT_FALSE(ask->ReleaseButton()->isEnabled());
        ask->NameEdit()->setText(QStringLiteral("Tech K."));
        EXPECT_FALSE(ask->ReleaseButton()->isEnabled()) << "a release without a reason";
        ask->ReasonEdit()->setText(QStringLiteral("   "));
        EXPECT_FALSE(ask->ReleaseButton()->isEnabled()) << "a reason of blanks is none";
        ask->ReasonEdit()->setText(QStringLiteral("cable replaced"));
        ASSERT_TRUE(ask->ReleaseButton()->isEnabled());
        uitest::Click(ask->ReleaseButton());
    });
    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Return);
    EXPECT_TRUE(bAsked);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }, 10000))
        << PhaseOf(0).toStdString();
    EXPECT_TRUE(window.Note()->FullText().contains(QStringLiteral("released by Tech K. (cable replaced)")))
        << window.Note()->FullText().toStdString();

    // Kept as the command keeps it: a released event with who and why.
    std::string error;
    const std::unique_ptr<station::PositionEventLog> events =
        station::PositionEventLog::Open(Folder() + "/records.sqlite", error);
    ASSERT_NE(events, nullptr) << error;
    const std::vector<station::PositionEvent> kept = events->Since(0, "line4-station5", error);
    ASSERT_EQ(kept.size(), 2u) << error;
    EXPECT_EQ(kept[0].event, station::kPositionLocked);
    EXPECT_EQ(kept[1].event, station::kPositionReleased);
    EXPECT_EQ(kept[1].position, "L1");
    EXPECT_EQ(kept[1].by, "Tech K.");
    EXPECT_EQ(kept[1].reason, "cable replaced");

    module.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); }, 10000))
        << PhaseOf(0).toStdString();
    StopAndWait();
}

// A lock the records hold shows on a window opened anew, before Start, with
// its time; a release written as the command writes it (another process,
// while the station runs) shows on the tile within a second or so.
TEST_F(TileLockScanTest, ALockFromTheRecordsShowsAtOnceAndTheCommandsReleaseReachesTheTile) {
    sim::SimOptions options = drovik::test::OneUnitModule();
    options.reset_on_start = false;
    sim::SimulatedModule& module = AddModule(options);
    const std::string stationFile = WriteStationFile(
        "line4-station7", WriteFile("camera.pmx", PatternBytes(9000, 27)), {{"R1", module.DevicePath()}});
    const std::string records = Folder() + "/records.sqlite";
    std::string error;
    ASSERT_NE(station::RecordsStore::Open(records, error), nullptr) << error;
    {
        const std::unique_ptr<station::PositionEventLog> events =
            station::PositionEventLog::Open(records, error);
        ASSERT_NE(events, nullptr) << error;
        station::PositionEvent lock;
        lock.time = "2026-12-01T12:05:00.000Z";
        lock.station = "line4-station7";
        lock.position = "R1";
        lock.event = station::kPositionLocked;
        lock.rule = "3 failures in a row";
        ASSERT_TRUE(events->Append(lock, error)) << error;
    }
    OpenWindow(stationFile);
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("locked: call a technician"); }, 5000))
        << PhaseOf(0).toStdString();
    EXPECT_TRUE(DetailOf(0).startsWith(QStringLiteral("after 3 failures in a row, since 2026-12-01 ")))
        << DetailOf(0).toStdString();

    PressKey(Qt::Key_F5);
    uitest::ProcessEventsFor(300);
    EXPECT_EQ(PhaseOf(0), QStringLiteral("locked: call a technician")) << "the run comes back locked";
    station::PositionRelease release;
    release.recordsPath = records;
    release.station = "line4-station7";
    release.label = "R1";
    release.by = "Tech K.";
    release.reason = "";
    EXPECT_FALSE(station::ReleasePosition(release, error)) << "no reason";
    EXPECT_NE(error.find("the reason '' "), std::string::npos) << error;
    release.reason = "fixture cleaned";
    ASSERT_TRUE(station::ReleasePosition(release, error)) << error;
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("waiting for a module"); }, 5000))
        << PhaseOf(0).toStdString();
    module.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); }, 10000))
        << PhaseOf(0).toStdString();
    StopAndWait();
}

// Two positions wait for their modules' scans (unit ids optional, the
// window is the scanner) and the station asks for its operator at Start. A
// unit id typed while both wait binds to neither and says so on both tiles;
// a position's label selects it (the focus goes there) and the next scan is
// its unit; a scan the pattern refuses shows on the one tile still waiting.
// The unit's record carries its id and the operator.
TEST_F(TileLockScanTest, ScansTypedIntoTheWindowGoToTheRightTile) {
    sim::SimOptions options = drovik::test::OneUnitModule();
    options.reset_on_start = false;  // each is reset once its scan has come
    sim::SimulatedModule& first = AddModule(options);
    sim::SimulatedModule& second = AddModule(options);
    StationWindow& window = OpenWindow(
        WriteStationFile("line4-station6", WriteFile("camera.pmx", PatternBytes(9000, 26)),
                         {{"S1", first.DevicePath()}, {"S2", second.DevicePath()}}, "", "\"records.sqlite\"",
                         "unit_id = \"optional\"\nunit_id_pattern = \"CM[0-9]{8}\"\nask_operator = true\n"));
    EXPECT_TRUE(window.Tiles()[0]->Scan()->isVisibleTo(&window));
    bool bAsked = false;
    uitest::WhenModalAppears([&bAsked](QWidget* modal) {
        auto* ask = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(ask, nullptr);
        bAsked = true;
        ask->setTextValue(QStringLiteral("Dana K."));
        ask->accept();
    });
    PressKey(Qt::Key_F5);
    EXPECT_TRUE(bAsked);
    ASSERT_TRUE(WaitFor([this] {
        return ScanOf(0) == QStringLiteral("scan the module's serial number") &&
               ScanOf(1) == QStringLiteral("scan the module's serial number");
    })) << ScanOf(0).toStdString();

    PositionTile* counts = window.Tiles()[1];
    Type(counts, QStringLiteral("CM00000001"));
    ASSERT_TRUE(WaitFor([this] { return ScanOf(0).contains(QStringLiteral("2 positions wait")); }, 5000))
        << ScanOf(0).toStdString();
    EXPECT_EQ(ScanOf(1), ScanOf(0));
    EXPECT_TRUE(ScanOf(0).contains(QStringLiteral("scan this position's label first")))
        << ScanOf(0).toStdString();
    EXPECT_TRUE(window.Controller().Tiles()[0].scannedId.empty());
    EXPECT_TRUE(window.Controller().Tiles()[1].scannedId.empty());

    Type(counts, QStringLiteral("S1"));
    // The window's focus (the offscreen platform may not give the window
    // itself back its activation after the question at Start).
    ASSERT_TRUE(WaitFor([&window] { return window.focusWidget() == window.Tiles()[0]; }, 5000))
        << "the focus follows the scan; " << ScanOf(0).toStdString();
    ASSERT_TRUE(WaitFor([this] { return ScanOf(0) == QStringLiteral("selected: scan its module"); }, 5000))
        << ScanOf(0).toStdString();
    EXPECT_FALSE(ScanOf(1).contains(QStringLiteral("wait"))) << "the refusal is old news";
    Type(window.Tiles()[0], QStringLiteral("CM00000001"));
    ASSERT_TRUE(WaitFor([this] { return ScanOf(0) == QStringLiteral("unit CM00000001"); }, 5000))
        << ScanOf(0).toStdString();
    EXPECT_EQ(ScanOf(1), QStringLiteral("scan the module's serial number"));

    // One position waits now: the box's barcode is refused on its tile.
    Type(window.Tiles()[0], QStringLiteral("BOX-77"));
    ASSERT_TRUE(
        WaitFor([this] { return ScanOf(1).startsWith(QStringLiteral("scan 'BOX-77' refused")); }, 5000))
        << ScanOf(1).toStdString();
    EXPECT_EQ(window.focusWidget(), window.Tiles()[1]);
    EXPECT_EQ(ScanOf(0), QStringLiteral("unit CM00000001"));
    EXPECT_TRUE(window.Controller().Tiles()[1].scannedId.empty());

    first.Reset();
    ASSERT_TRUE(WaitFor([this] { return PhaseOf(0) == QStringLiteral("done"); })) << PhaseOf(0).toStdString();
    // The next module's scan says the done one is out: its end goes.
    Type(window.Tiles()[0], QStringLiteral("S1"));
    Type(window.Tiles()[0], QStringLiteral("CM00000002"));
    ASSERT_TRUE(WaitFor([this] { return ScanOf(0) == QStringLiteral("unit CM00000002"); }, 5000))
        << ScanOf(0).toStdString();
    EXPECT_FALSE(window.Controller().Tiles()[0].standing.has_value());
    EXPECT_NE(PhaseOf(0), QStringLiteral("done"));
    StopAndWait();
    std::vector<station::UnitRecord> records = Records();
    const auto s1 = std::find_if(records.begin(), records.end(),
                                 [](const station::UnitRecord& record) { return record.position == "S1"; });
    ASSERT_NE(s1, records.end());
    EXPECT_EQ(s1->unitId, "CM00000001");
    EXPECT_EQ(s1->operatorName, "Dana K.");
    EXPECT_EQ(s1->result, "done");
}

// A key typed into an edit field is the field's, not a scan; a station
// without unit ids takes no scan from the keys at all.
TEST(ScanTypingKeys, EditFieldsKeepTheirKeys) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("On"), &window);
    ScanTyping typing(&window);
    QSignalSpy scanned(&typing, &ScanTyping::scanned);
    typing.SetEnabled(true);
    QTest::keyClicks(field, QStringLiteral("A1"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("A1"));
    EXPECT_EQ(scanned.count(), 0);
    QTest::keyClicks(button, QStringLiteral("CM 1"));
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_EQ(scanned.count(), 1);
    EXPECT_EQ(scanned.at(0).at(0).toString(), QStringLiteral("CM 1"));
    typing.SetEnabled(false);
    QTest::keyClicks(button, QStringLiteral("CM2"));
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(scanned.count(), 1);
}

}  // namespace
}  // namespace drovik::stationwindow::test
