// station_window_fixture.cpp - see station_window_fixture.h.
#include "tests/station_window/station_window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "tests/ui_support/ui_support.h"

namespace drovik::stationwindow::test {

// The folder is made anew for each test. When it cannot be made, the fatal assertion ends the
// set-up and the test body does not run, but TearDown still does, with no window open.
void StationWindowFixture::SetUp() {
    folder_ = std::make_unique<drovik::test::TempFolder>("drovik-station-window");
    ASSERT_TRUE(folder_->Ok());
}

void StationWindowFixture::TearDown() {
    if (window_) {
        // Whatever the test left running ends as Stop ends it, without questions.
        window_->Controller().Stop();
        // The run has threads of its own and may outlast the call to Stop, so events are processed
        // until it has ended and only then is the window destroyed. A timeout is reported without
        // returning, so that the modules and the folder are still cleared away.
        EXPECT_TRUE(WaitFor([this] { return !window_->Controller().Running(); }, 10000));
        window_.reset();
    }
    // The modules go after the window that talks to them, and the folder last, as it holds the
    // station file, the image and usually the records.
    drovik::test::StopModules(modules_);
    folder_.reset();
}

sim::SimulatedModule& StationWindowFixture::AddModule(sim::SimOptions options) {
    std::string error;
    sim::SimulatedModule& module = drovik::test::AddModule(modules_, std::move(options), &error);
    EXPECT_EQ(error, "");
    return module;
}

std::string StationWindowFixture::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string error;
    const std::string path = folder_->Write(name, bytes, &error);
    EXPECT_EQ(error, "");
    return path;
}

std::string StationWindowFixture::WriteStationFile(const std::string& name, const std::string& image,
                                                   const std::vector<Position>& positions,
                                                   const std::string& pin, const std::string& records,
                                                   const std::string& extra) {
    // The station's own keys, extra and the pin included, must come before the first [[position]]:
    // in TOML a key after that header belongs to the position. The records value goes in as it
    // stands, so a path brings its own quotes while false goes bare.
    std::string text = "name = \"" + name + "\"\nimage = \"" + image + "\"\nrecords = " + records + "\n" + extra;
    if (!pin.empty()) text += "sha256 = \"" + pin + "\"\n";
    for (const Position& position : positions)
        text += "\n[[position]]\nlabel = \"" + position.label + "\"\ndevice = \"" + position.device + "\"\n";
    return WriteFile(name + ".toml", std::vector<std::uint8_t>(text.begin(), text.end()));
}

StationWindow& StationWindowFixture::OpenWindow(const std::string& stationFile, int nWidth, int nHeight) {
    window_ = std::make_unique<StationWindow>();
    EXPECT_TRUE(window_->OpenStation(QString::fromStdString(stationFile)));
    StationController& controller = window_->Controller();
    // Every phase a tile's model passes through (a batch of updates may pass
    // several before the window draws), and every phase a tile showed.
    QObject::connect(&controller, &StationController::positionUpdated, window_.get(), [this](int nTile) {
        const TileModel& tile = window_->Controller().Tiles()[static_cast<std::size_t>(nTile)];
        // The namespace is spelled out because the fixture's own PhaseOf(int) hides the function
        // that takes a model.
        phasesSeen_[nTile].insert(QString::fromStdString(stationwindow::PhaseOf(tile).words));
    });
    QObject::connect(&controller, &StationController::updated, window_.get(), [this] {
        for (std::size_t i = 0; i < window_->Tiles().size(); ++i) {
            const int nTile = static_cast<int>(i);
            phasesSeen_[nTile].insert(PhaseOf(nTile));
        }
    });
    QObject::connect(&controller, &StationController::unitEnded, window_.get(), [this](int nTile) {
        // The outcome is copied, so a later unit at the same position leaves this entry as it was.
        reported_.push_back(*window_->Controller().Tiles()[static_cast<std::size_t>(nTile)].last);
    });
    window_->resize(nWidth, nHeight);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
}

bool StationWindowFixture::WaitFor(const std::function<bool()>& condition, int nMs) {
    return uitest::WaitUntil(condition, nMs);
}

// Reads the tile's label, not the controller's model, so it can lag behind the run until the
// window next draws; tests wait for a text with WaitFor.
QString StationWindowFixture::PhaseOf(int nTile) const {
    return window_->Tiles()[static_cast<std::size_t>(nTile)]->Phase()->FullText();
}

QString StationWindowFixture::LastOf(int nTile) const {
    return window_->Tiles()[static_cast<std::size_t>(nTile)]->Last()->FullText();
}

QString StationWindowFixture::DetailOf(int nTile) const {
    return window_->Tiles()[static_cast<std::size_t>(nTile)]->Detail()->FullText();
}

void StationWindowFixture::PressKey(Qt::Key key) {
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    uitest::PressKey(window_.get(), key);
}

void StationWindowFixture::StopAndWait() {
    if (!window_->Controller().Running()) return;
    // Whether Stop asks depends on the moment (a transfer may begin or end
    // meanwhile): whatever it asks is answered yes until the run has ended.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    // Started before the key is pressed: a question holds PressKey in the message box's own event
    // loop, where only something like this timer can still answer it.
    answer.start();
    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([this] { return !window_->Controller().Running(); }));
}

}  // namespace drovik::stationwindow::test
