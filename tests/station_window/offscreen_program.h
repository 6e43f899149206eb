// offscreen_program.h - what the programs that draw or measure
// drovik-station's window on simulated modules share (the screenshots and the
// window's benchmark): offscreen unless QT_QPA_PLATFORM says otherwise, the
// window's settings in a folder of the program's own (never the user's), and
// the end of a station: its run stopped and waited for, its modules stopped.
//
// Thread rules: the program's main thread. Failures: EndStation returns false
// when the run did not end within 10 s.
#pragma once

#include <QTemporaryDir>
#include <QTest>

#include "station-window/station_window.h"
#include "tests/support/simulated_modules.h"

namespace drovik::stationwindow {

// Made before the QApplication, kept for the program's life.
class OffscreenSettings {
public:
    OffscreenSettings() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_Folder.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_Folder;
};

inline bool EndStation(StationWindow& window, drovik::test::SimulatedModules& modules) {
    window.Controller().Stop();
    const bool bEnded = QTest::qWaitFor([&] { return !window.Controller().Running(); }, 10000);
    drovik::test::StopModules(modules);
    return bEnded;
}

}  // namespace drovik::stationwindow
