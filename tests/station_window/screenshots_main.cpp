// drovik-station-screenshots [DIR]: draws drovik-station's window at 1366x768,
// in the style Qt picks for this desktop, into DIR/station-window.png
// (default DIR: "screenshots"): eight simulated positions in the middle of a
// shift (done, waiting, failed, three being flashed, an adapter missing, one
// switched off). Offscreen unless QT_QPA_PLATFORM says otherwise.
// scripts/screenshots runs it.
//
// Exit status: 0 when the picture was written, 1 otherwise.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "sim/simulated_module.h"
#include "station-window/station_window.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"

using namespace drovik;
using namespace drovik::stationwindow;

namespace {

sim::SimOptions ModuleOptions(int nTurnaroundMs) {
    sim::SimOptions options = drovik::test::SlowModule(nTurnaroundMs);
    // After its EOT the module announces itself again and again: its position
    // keeps showing done until the operator takes it out.
    options.protocol.loop = true;
    options.protocol.announce_every_ms = 300;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Drovik Station"));
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(directory);
    win32::FastTestClock clock;
    win32::ScopedSleepClock clockScope(clock);
    const drovik::test::TempFolder folder("drovik-station-screenshots");
    const std::string base = folder.Path();

    // A1 is done, A2 waits, A3 refuses a frame, A4 to A6 are being flashed,
    // A7's adapter is missing and A8 is switched off.
    drovik::test::SimulatedModules modules;
    std::vector<std::string> devices;
    for (int n = 1; n <= 8; ++n) {
        if (n == 7) {
            devices.push_back(base + "/pci-0000:00:14.0-usb-0:1.7:1.0-port0");
            continue;
        }
        sim::SimOptions options = ModuleOptions(n >= 4 && n <= 6 ? 30 * (n - 3) : 0);
        if (n == 2 || n == 8) options.reset_on_start = false;
        if (n == 3) options.faults.refuse = {sim::FramePhase::kImage, 37, 4};
        std::string error;
        devices.push_back(drovik::test::AddModule(modules, options, &error).DevicePath());
        if (!error.empty()) {
            std::fprintf(stderr, "drovik-station-screenshots: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    folder.Write("camera-v2.pmx", drovik::test::PatternBytes(600000, 3), &error);
    if (!error.empty()) {
        std::fprintf(stderr, "drovik-station-screenshots: %s\n", error.c_str());
        return 1;
    }
    const std::string stationFile = base + "/line2-station3.toml";
    {
        std::ofstream file(stationFile);
        file << "name = \"line2-station3\"\nimage = \"camera-v2.pmx\"\nrecords = false\n";
        for (int n = 1; n <= 8; ++n)
            file << "\n[[position]]\nlabel = \"A" << n << "\"\ndevice = \"" << devices[n - 1] << "\"\n";
    }

    StationWindow window;
    if (!window.OpenStation(QString::fromStdString(stationFile))) return 1;
    window.resize(1366, 768);
    window.show();
    window.Controller().SetPositionOn(7, false);
    window.StartStation();
    const std::vector<TileModel>& tiles = window.Controller().Tiles();
    const bool bReady = QTest::qWaitFor(
        [&] {
            return tiles[0].last && tiles[2].last && tiles[3].copy.state.percent >= 40 &&
                   tiles[6].copy.state.phase == station::Phase::PortMissing;
        },
        60000);
    QTest::qWait(100);
    const QString path = directory + QStringLiteral("/station-window.png");
    const bool bSaved = bReady && window.grab().save(path, "PNG");
    if (bSaved) {
        std::printf("%s\n", QDir(path).absolutePath().toLocal8Bit().constData());
    } else {
        std::fprintf(stderr, "drovik-station-screenshots: could not draw the station window\n");
    }
    window.Controller().Stop();
    const bool bEnded = QTest::qWaitFor([&] { return !window.Controller().Running(); }, 10000);
    return bSaved && bEnded ? 0 : 1;
}
