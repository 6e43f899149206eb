// station_window_fixture.h - drovik-station's window run offscreen on
// simulated modules in-process, with the fast sleep clock: a station file in
// a temporary folder, its image, its modules, and what the window showed
// along the way. The modules, their presets and the folder are those of
// tests/support.
//
// Thread rules: the test's thread is the window's; the modules and the
// station's run have threads of their own. Failures are test failures.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "sim/simulated_module.h"
#include "station-window/station_window.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/temp_folder.h"

namespace drovik::stationwindow::test {

using drovik::test::OneUnitModule;
using drovik::test::SlowModule;

struct Position {
    std::string label;
    std::string device;
};

class StationWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A started module that announces itself shortly after it starts and
    // never resets itself (no watchdog), so each position makes one unit.
    sim::SimulatedModule& AddModule(sim::SimOptions options = OneUnitModule());
    // A file in the test's folder; returns its path.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
    // records: the station file's records line's value, a records file in
    // the test's folder unless told; extra: more lines of the station's own
    // keys ("columns = 8\n").
    std::string WriteStationFile(const std::string& name, const std::string& image,
                                 const std::vector<Position>& positions, const std::string& pin = "",
                                 const std::string& records = "\"records.sqlite\"",
                                 const std::string& extra = "");
    std::string Folder() const { return folder_->Path(); }

    // A window on this station file, shown at this size; what its tiles show
    // is recorded from then on.
    StationWindow& OpenWindow(const std::string& stationFile, int nWidth = 1366, int nHeight = 768);
    // Processes events until the condition holds; false after nMs.
    static bool WaitFor(const std::function<bool()>& condition, int nMs = 30000);
    // The tile's texts now.
    QString PhaseOf(int nTile) const;
    QString LastOf(int nTile) const;
    QString DetailOf(int nTile) const;
    // Every phase text the tile has shown since the window opened.
    const std::set<QString>& PhasesSeen(int nTile) { return phasesSeen_[nTile]; }
    // Every unit the window's run reported as ended, in order.
    const std::vector<station::UnitOutcome>& Reported() const { return reported_; }
    // Presses a key in the window, as the operator would: after a message
    // box the offscreen platform does not give the window back its focus.
    void PressKey(Qt::Key key);
    // Stops the run with Esc (answering a question if one comes) and waits for its end.
    void StopAndWait();

    drovik::test::SimulatedModules modules_;
    std::unique_ptr<StationWindow> window_;

private:
    win32::FastTestClock clock_;
    win32::ScopedSleepClock clockScope_{clock_};
    std::unique_ptr<drovik::test::TempFolder> folder_;
    std::map<int, std::set<QString>> phasesSeen_;
    std::vector<station::UnitOutcome> reported_;
};

}  // namespace drovik::stationwindow::test
