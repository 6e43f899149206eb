// drovik-bench-station-window [SECONDS]: the processor time of drovik-station's
// own thread (the window's: its events, its layout, its drawing) while a
// station of 8, 16 and 32 positions waits for its modules, and while every
// position flashes a paced module at the real line rate (57600 baud 8N2).
//
// The window runs in this process, offscreen, on simulated modules of this
// process (tests/support); the modules and the station's run have threads of
// their own, so the window thread's own clock (CLOCK_THREAD_CPUTIME_ID) holds
// the window's work alone. Each phase lasts SECONDS (default 10) of real time:
// waiting from 2 s after Start, flashing from 2 s after every module's reset
// (each unit is one block of 65,536 bytes, about 13 s on the wire). The peak
// resident memory of the process is read at the end of each station.
//
// Prints one line per station and phase; exit status 0, or 1 when a station
// did not reach the phase.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "station-window/station_window.h"
#include "tests/station_window/offscreen_program.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"

using namespace drovik;
using namespace drovik::stationwindow;

namespace {

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The window thread's share of a core over nSeconds of its event loop.
// The window's own event loop, for this long (QTest::qWait would poll).
void RunFor(int nMs) {
    QEventLoop loop;
    QTimer::singleShot(nMs, &loop, &QEventLoop::quit);
    loop.exec();
}

double WindowShare(int nSeconds) {
    const double dStart = ThreadSeconds();
    RunFor(nSeconds * 1000);
    return (ThreadSeconds() - dStart) / nSeconds;
}

bool Measure(int nPositions, int nSeconds) {
    const test::TempFolder folder("drovik-bench-station-window");
    test::SimulatedModules modules;
    std::string text = "name = \"bench-station\"\nimage = \"camera.pmx\"\nrecords = \"records.sqlite\"\n"
                       "sound = false\ncolumns = 8\n";
    for (int n = 1; n <= nPositions; ++n) {
        sim::SimOptions options = test::OneUnitModule();
        options.pace = true;               // the real line rate
        options.reset_on_start = false;    // silent until reset
        options.protocol.announce_every_ms = 0;
        std::string error;
        const std::string device = test::AddModule(modules, options, &error).DevicePath();
        if (!error.empty()) {
            std::fprintf(stderr, "drovik-bench-station-window: %s\n", error.c_str());
            return false;
        }
        text += "\n[[position]]\nlabel = \"A" + std::to_string(n) + "\"\ndevice = \"" + device + "\"\n";
    }
    std::string error;
    folder.Write("camera.pmx", test::PatternBytes(65536, 7), &error);
    const std::string stationFile = folder.Write("bench.toml", std::vector<std::uint8_t>(text.begin(), text.end()), &error);
    if (!error.empty()) return false;

    StationWindow window;
    if (!window.OpenStation(QString::fromStdString(stationFile))) return false;
    window.resize(1920, 1080);
    window.show();
    window.StartStation();
    RunFor(2000);
    const double dWaiting = WindowShare(nSeconds);
    for (auto& module : modules) module->Reset();
    RunFor(2000);
    const std::vector<std::string> busy = window.Controller().Transferring();
    const double dFlashing = WindowShare(nSeconds);
    const bool bAll = static_cast<int>(busy.size()) == nPositions;
    const bool bEnded = EndStation(window, modules);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%2d positions: window thread %.2f %% of a core waiting, %.2f %% flashing (%zu of %d flashing), "
                "%.2f %% per 8 positions flashing; peak resident %.0f MiB\n",
                nPositions, 100 * dWaiting, 100 * dFlashing, busy.size(), nPositions, 100 * dFlashing * 8 / nPositions,
                static_cast<double>(usage.ru_maxrss) / 1024);
    return bAll && bEnded;
}

}  // namespace

int main(int argc, char** argv) {
    const OffscreenSettings settings;
    QApplication application(argc, argv);
    const int nSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bool bAll = true;
    for (int nPositions : {8, 16, 32}) bAll = Measure(nPositions, nSeconds) && bAll;
    return bAll ? 0 : 1;
}
