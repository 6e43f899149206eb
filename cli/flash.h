// flash.h - the flash command: one engine per port, all at once, each on its
// own thread; a line per port per event, a table at the end, a result code.
//
// A unit that fails never stops the others. With bLoop (station mode) each
// port goes on with the next module after every unit, until interrupted. An
// interrupt asks every port to stop at once: a wait for the module ends within one poll; a transfer is
// ended as the download window's Cancel ends it (after the window's wait
// limit, by force), so no EOT ever follows part of an image; the run waits
// at most kWorkerEndLimitMs in all before it ends the rest by force, and
// every port is released.
//
// Before any port is touched: the plan (station_plan.h), --wait, and the
// outputs (output_files.h); a refusal is exit 2, with one JSON error line on
// out under --json. A summary, a log or standard output that could not be
// written ends the run with 7, after the units, and says why on err.
//
// The exit code: as unit_outcome.h says. In station mode the ports that were
// only waiting for their next module when interrupted are no units, so an
// interrupt while every port waits ends with the code of the units flashed
// (0 when all were done).
//
// Thread rules: RunFlash runs on the calling (main) thread; stop.Request may
// come from any thread. Failures: the exit code (unit_outcome.h) and the
// human lines say what went wrong and what to do.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "station/station_plan.h"
#include "station/stop_source.h"

namespace drovik::cli {

using station::StopSource;

struct FlashOptions {
    // The image, the positions, the station's name and its records: from the
    // command line, the rest from the station file.
    station::StationChoices choices;
    std::optional<double> waitSeconds;  // --wait: limit of each wait for the module
    bool bJson = false;
    int nVerbosity = 0;  // -1 quiet, 0 normal, 1 verbose
    std::string logDir;
    bool bTrace = false;  // --trace: the logs also hold the engine's raw trace lines
    std::string summaryPath;
    bool bLoop = false;  // --loop: each port takes module after module until interrupted
    // Set when the human stream is a terminal: its width and height now. Live
    // rows then take the place of the event lines, if the terminal has room.
    std::function<int()> terminalWidth;
    std::function<int()> terminalHeight;
    // The line forwarder (with a line database): the warning comes when the
    // server has been unreachable this long; at the end the forwarder may
    // drain for up to forwarderDrain while the server answers.
    std::chrono::steady_clock::duration forwarderWarnAfter = std::chrono::minutes(1);
    std::chrono::milliseconds forwarderDrain{5000};
};

int RunFlash(const FlashOptions& options, std::ostream& out, std::ostream& err, StopSource& stop);

// The flash command's words as the command line gives them: the options and
// whether each was given at all (an option not given leaves the station file
// its say).
struct FlashArguments {
    FlashOptions options;
    std::string image, stationFile, sha256, stationName, records, lineDb, metrics;
    std::string scanner, scannerLine, operatorName;
    CLI::Option* pOperator = nullptr;
    CLI::Option* pScanner = nullptr;
    CLI::Option* pScannerLine = nullptr;
    double waitSeconds = 0;
    int nQuiet = 0;
    int nVerbose = 0;
    CLI::Option* pImage = nullptr;
    CLI::Option* pStationFile = nullptr;
    CLI::Option* pSha256 = nullptr;
    CLI::Option* pStationName = nullptr;
    CLI::Option* pRecords = nullptr;
    CLI::Option* pLineDb = nullptr;
    CLI::Option* pMetrics = nullptr;
    CLI::Option* pWait = nullptr;
    int nLockAfter = 0;
    std::string lockOnYieldFlag;
    CLI::Option* pLockAfter = nullptr;
    CLI::Option* pLockOnYieldFlag = nullptr;
};

// Adds the flash command and its options to app; they fill arguments.
CLI::App* AddFlashCommand(CLI::App& app, FlashArguments& arguments);
// The options the parsed arguments give; nullopt and why when they
// contradict each other (a usage error).
std::optional<FlashOptions> FlashOptionsOf(const FlashArguments& arguments, std::string& error);
// Flash's exit codes, as its help (and the program's) lists them.
const char* FlashExitCodes();

}  // namespace drovik::cli
