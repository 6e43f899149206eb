// drovik-station-screenshots [DIR]: draws drovik-station's window in the style
// Qt picks for this desktop into DIR (default: "screenshots"): eight
// positions at 1366x768 (station-window.png), 16 at 1920x1080
// (station-window-16.png) and 32 at both sizes
// (station-window-32-1366x768.png, station-window-32-1920x1080.png), in rows
// of eight, each in the middle of a shift: in each row one done, one
// waiting, one failed, three being flashed, an adapter missing, one switched
// off; in the first row the waiting one has its module's serial number
// scanned, and of the three the second is locked (three failures in a row,
// from the records) and the third shows the unit a station that died left
// interrupted. A failure and a lock sound. Offscreen unless QT_QPA_PLATFORM
// says otherwise (scripts/screenshots --x runs it under Xvfb and openbox).
// scripts/screenshots runs it.
//
// Exit status: 0 when the picture was written, 1 otherwise.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "sim/simulated_module.h"
#include "station/iso_time.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "station/unit_record.h"
#include "station-window/station_window.h"
#include "tests/station_window/offscreen_program.h"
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

constexpr const char* kStation = "line2-station3";
constexpr const char* kScanned = "CM00012345";

// What the station's records hold before the window opens: A5 locked after
// three failures in a row, and a unit at A6 that a station which died left
// begun (the window's start records it as interrupted).
bool WriteHistory(const std::string& records) {
    std::string error;
    const auto store = station::RecordsStore::Open(records, error);
    const auto events = store ? station::PositionEventLog::Open(records, error) : nullptr;
    if (events) {
        const std::string now = station::IsoTime(station::WallClock::now() - std::chrono::minutes(40));
        station::PositionEvent lock;
        lock.time = now;
        lock.station = kStation;
        lock.position = "A5";
        lock.event = station::kPositionLocked;
        lock.rule = "3 failures in a row";
        station::UnitRecord begun;
        begun.id = station::NewRecordId();
        begun.station = kStation;
        begun.position = "A6";
        begun.unit = 12;
        begun.result = "incomplete";
        begun.code = station::kInterruptedCode;
        begun.reason = station::kInterruptedReason;
        begun.started = begun.ended = now;
        if (events->Append(lock, error)) static_cast<void>(store->Begin(begun, error));
    }
    if (!error.empty()) std::fprintf(stderr, "drovik-station-screenshots: %s\n", error.c_str());
    return error.empty();
}

// Draws nPositions positions at this size into directory/name; false when
// it could not.
bool Draw(const QString& directory, int nPositions, QSize size, const QString& name) {
    const drovik::test::TempFolder folder("drovik-station-screenshots");
    const std::string base = folder.Path();

    // In each row of eight: A1 is done, A2 waits, A3 refuses a frame, A4 to
    // A6 are being flashed, A7's adapter is missing and A8 is switched off;
    // but in the first row A5 is locked and A6 interrupted (their modules
    // wait for a reset).
    drovik::test::SimulatedModules modules;
    std::vector<std::string> devices;
    for (int n = 1; n <= nPositions; ++n) {
        const int nInRow = (n - 1) % 8 + 1;
        if (nInRow == 7) {
            devices.push_back(base + "/pci-0000:00:14.0-usb-0:1." + std::to_string(n) + ":1.0-port0");
            continue;
        }
        sim::SimOptions options = ModuleOptions(nInRow >= 4 && nInRow <= 6 ? 30 * (nInRow - 3) : 0);
        if (nInRow == 2 || nInRow == 8 || n == 5 || n == 6) options.reset_on_start = false;
        if (nInRow == 3) options.faults.refuse = {sim::FramePhase::kImage, 37, 4};
        std::string error;
        devices.push_back(drovik::test::AddModule(modules, options, &error).DevicePath());
        if (!error.empty()) {
            std::fprintf(stderr, "drovik-station-screenshots: %s\n", error.c_str());
            return false;
        }
    }
    std::string error;
    folder.Write("camera-v2.pmx", drovik::test::PatternBytes(600000, 3), &error);
    if (!error.empty()) {
        std::fprintf(stderr, "drovik-station-screenshots: %s\n", error.c_str());
        return false;
    }
    if (!WriteHistory(base + "/records.sqlite")) return false;
    const std::string stationFile = base + "/line2-station3.toml";
    {
        std::ofstream file(stationFile);
        file << "name = \"" << kStation << "\"\nimage = \"camera-v2.pmx\"\nrecords = \"records.sqlite\"\n"
             << "sound = true\n"
             << "unit_id = \"optional\"\nunit_id_pattern = \"CM[0-9]{8}\"\n"
             << (nPositions > 8 ? "columns = 8\n" : "");
        for (int n = 1; n <= nPositions; ++n)
            file << "\n[[position]]\nlabel = \"A" << n << "\"\ndevice = \"" << devices[n - 1] << "\"\n";
    }

    StationWindow window;
    if (!window.OpenStation(QString::fromStdString(stationFile))) return false;
    window.resize(size);
    window.show();
    for (int n = 8; n <= nPositions; n += 8) window.Controller().SetPositionOn(n - 1, false);
    window.StartStation();
    // A2's module's serial number, scanned: its label first, as two
    // positions wait for a scan.
    window.TakeScan(QStringLiteral("A2"));
    window.TakeScan(QString::fromLatin1(kScanned));
    const std::vector<TileModel>& tiles = window.Controller().Tiles();
    const bool bReady = QTest::qWaitFor(
        [&] {
            for (int nRow = 0; nRow < nPositions; nRow += 8) {
                const std::size_t i = static_cast<std::size_t>(nRow);
                if (!tiles[i].last || !tiles[i + 2].last || tiles[i + 3].copy.state.percent < 40 ||
                    tiles[i + 6].copy.state.phase != station::Phase::PortMissing)
                    return false;
            }
            return tiles[1].scannedId == kScanned && !tiles[4].lockedBecause.empty() &&
                   ShowsInterrupted(tiles[5]);
        },
        60000);
    QTest::qWait(600);  // the clocks move, the layout settles
    const QString path = directory + u'/' + name;
    const bool bSaved = bReady && window.grab().save(path, "PNG");
    if (bSaved) {
        std::printf("%s\n", QDir(path).absolutePath().toLocal8Bit().constData());
    } else {
        std::fprintf(stderr, "drovik-station-screenshots: could not draw %s\n", qPrintable(name));
    }
    const bool bEnded = EndStation(window, modules);
    return bSaved && bEnded;
}

}  // namespace

int main(int argc, char** argv) {
    const OffscreenSettings settings;
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Drovik Station"));
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(directory);
    win32::FastTestClock clock;
    win32::ScopedSleepClock clockScope(clock);
    bool bAll = Draw(directory, 8, {1366, 768}, QStringLiteral("station-window.png"));
    bAll = Draw(directory, 16, {1920, 1080}, QStringLiteral("station-window-16.png")) && bAll;
    bAll = Draw(directory, 32, {1366, 768}, QStringLiteral("station-window-32-1366x768.png")) && bAll;
    bAll = Draw(directory, 32, {1920, 1080}, QStringLiteral("station-window-32-1920x1080.png")) && bAll;
    return bAll ? 0 : 1;
}
