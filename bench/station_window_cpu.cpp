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
//
// drovik-bench-station-window --shift [UNITS] [POSITIONS]: the window's memory
// over a shift's units. POSITIONS (default 8) unpaced simulated modules, each
// reset by the bench whenever its position waits for a module, until UNITS
// (default 2000) units ended (one block each: its 5 s of programming, then
// the station's 2 s of quiet, so a position makes a unit every 7 s or so). The process's resident memory is
// sampled every 100 units; the growth per 1000 units is the slope of a
// least-squares line through the samples after the first 200 units (the
// first units fill caches and pools once). Exit status 0, or 1 when the
// units did not end.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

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

// A station of nPositions simulated modules of these options, its image of
// nImageBytes, in the folder; the station file's path, "" on failure (said).
std::string WriteBenchStation(const test::TempFolder& folder, test::SimulatedModules& modules, int nPositions,
                              const sim::SimOptions& options, const std::string& name, const std::string& extra,
                              std::size_t nImageBytes) {
    std::string text = "name = \"" + name + "\"\nimage = \"camera.pmx\"\nrecords = \"records.sqlite\"\n"
                       "sound = false\ncolumns = 8\n" + extra;
    std::string error;
    for (int n = 1; n <= nPositions && error.empty(); ++n) {
        const std::string device = test::AddModule(modules, options, &error).DevicePath();
        text += "\n[[position]]\nlabel = \"A" + std::to_string(n) + "\"\ndevice = \"" + device + "\"\n";
    }
    if (error.empty()) folder.Write("camera.pmx", test::PatternBytes(nImageBytes, 7), &error);
    const std::string stationFile =
        error.empty() ? folder.Write("bench.toml", std::vector<std::uint8_t>(text.begin(), text.end()), &error) : "";
    if (!error.empty()) {
        std::fprintf(stderr, "drovik-bench-station-window: %s\n", error.c_str());
        return "";
    }
    return stationFile;
}

bool Measure(int nPositions, int nSeconds) {
    const test::TempFolder folder("drovik-bench-station-window");
    test::SimulatedModules modules;
    sim::SimOptions options = test::OneUnitModule();
    options.pace = true;             // the real line rate
    options.reset_on_start = false;  // silent until reset
    options.protocol.announce_every_ms = 0;
    const std::string stationFile = WriteBenchStation(folder, modules, nPositions, options, "bench-station", "", 65536);
    if (stationFile.empty()) return false;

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

// The process's resident memory now, in KiB.
double ResidentKib() {
    std::ifstream statm("/proc/self/statm");
    long long nPages = 0, nResident = 0;
    statm >> nPages >> nResident;
    return static_cast<double>(nResident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

bool MeasureShift(int nPositions, int nUnits) {
    const test::TempFolder folder("drovik-bench-station-window");
    test::SimulatedModules modules;
    sim::SimOptions options = test::StationModule();
    options.pace = false;
    const std::string stationFile = WriteBenchStation(folder, modules, nPositions, options, "bench-shift",
                                                      "shifts = [\"06:00\", \"14:00\", \"22:00\"]\n", 9000);
    if (stationFile.empty()) return false;
    // The modules live in this process: their transcripts (a few events a
    // frame) would otherwise grow with the units and be counted as the
    // window's.
    for (const auto& module : modules) module->transcript().SetLimit(1000);

    StationWindow window;
    if (!window.OpenStation(QString::fromStdString(stationFile))) return false;
    window.resize(1920, 1080);
    window.show();
    int nEnded = 0;
    QObject::connect(&window.Controller(), &StationController::unitEnded, [&](int) { ++nEnded; });
    // A position that waits for a module gets one: its module is reset
    // (once; the next reset after its next unit).
    std::vector<bool> resetSince(static_cast<std::size_t>(nPositions), false);
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const std::vector<TileModel>& tiles = window.Controller().Tiles();
        for (std::size_t i = 0; i < tiles.size() && i < modules.size(); ++i) {
            const station::Phase phase = tiles[i].copy.state.phase;
            if (phase == station::Phase::Waiting && !resetSince[i]) {
                modules[i]->Reset();
                resetSince[i] = true;
            } else if (phase != station::Phase::Waiting) {
                resetSince[i] = false;
            }
        }
    });
    feeder.start(100);
    window.StartStation();
    std::vector<std::pair<int, double>> samples;  // (units ended, resident KiB)
    const double dStarted = ThreadSeconds();
    QElapsedTimer clock;
    clock.start();
    int nNextSample = 0;
    while (nEnded < nUnits && clock.elapsed() < static_cast<qint64>(nUnits) * 3000) {
        RunFor(200);
        if (nEnded >= nNextSample) {
            samples.emplace_back(nEnded, ResidentKib());
            std::printf("  %5d units: resident %.1f MiB\n", nEnded, samples.back().second / 1024);
            std::fflush(stdout);
            nNextSample = (nEnded / 100 + 1) * 100;
        }
    }
    samples.emplace_back(nEnded, ResidentKib());
    const double dWindow = ThreadSeconds() - dStarted;
    feeder.stop();
    const bool bEnded = EndStation(window, modules) && nEnded >= nUnits;
    // Least squares through the samples after the first 200 units.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [nAt, dKib] : samples) {
        if (nAt < 200) continue;
        n += 1;
        sx += nAt;
        sy += dKib;
        sxx += static_cast<double>(nAt) * nAt;
        sxy += nAt * dKib;
    }
    const double dSlope = n >= 2 && n * sxx - sx * sx > 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    std::printf("%d positions, %d units in %.0f s: resident %.1f MiB after 200 units, %.1f MiB at the end; "
                "growth %.1f KiB per 1000 units; window thread %.1f s of processor time\n",
                nPositions, nEnded, static_cast<double>(clock.elapsed()) / 1000,
                (n > 0 ? (sy - dSlope * sx) / n + dSlope * 200 : samples.front().second) / 1024,
                samples.back().second / 1024, dSlope * 1000, dWindow);
    return bEnded;
}

}  // namespace

int main(int argc, char** argv) {
    const OffscreenSettings settings;
    QApplication application(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--shift") {
        const int nUnits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
        const int nPositions = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 64) : 8;
        return MeasureShift(nPositions, nUnits) ? 0 : 1;
    }
    const int nSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bool bAll = true;
    for (int nPositions : {8, 16, 32}) bAll = Measure(nPositions, nSeconds) && bAll;
    return bAll ? 0 : 1;
}
