// drovik-bench: how close Drovik comes to the floor the protocol sets, in
// time on the wire, processor time, memory and responsiveness. See --help
// and bench/README.md.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/measure_request.h"
#include "bench/probed_application.h"
#include "bench/reference_measurements.h"
#include "bench/station_measurement.h"
#include "bench/suite.h"
#include "bench/window_measurements.h"
#include "sim/option_parser.h"
#include "tests/support/com_port.h"

namespace {

const char kUsage[] = R"(Usage: drovik-bench [OPTION]...
Measures Drovik's download against the simulated module (drovik-sim) and
prints one table: each figure beside its floor or goal, the median and spread
of several runs, and the machine. The default run takes about twelve minutes,
six and a half of them for figure 6.

  --blocks N        the paced download sends N full blocks of 64 KiB (default 2)
  --full            also a paced download of the largest image, 3,923,968
                    bytes (13 minutes or more)
  --repeat N        runs of each figure (default 3)
  --wait-seconds S  each waiting run measures S seconds (default 20)
  --only LIST       only these figures, e.g. --only 1,3 (1 time, 2 per frame,
                    3 processor, 4 memory, 5 responsiveness, 6 drovik-cli
                    flashing 1, 8, 32 and 128 modules at once)
  --station-ports N figure 6 also with N modules at once (129 to 1024)
  --sim PATH        the drovik-sim program (default: the one built with this)
  --log-dir DIR     keep the tool's trace and the module's transcript of
                    every run in DIR, a folder that exists
  --source TEXT     names what was measured in the header (scripts/bench
                    gives the commit and whether the tree had changes)
  --help            this text

Exit status: 0 when every measurement ran (goals missed or not), 1 when a
measurement failed, 2 for a bad command line.
)";

// "1,3": figures 1 to 6.
bool ParseFigures(const std::string& list, std::set<int>* figures) {
    for (char c : list) {
        if (c >= '1' && c <= '6')
            figures->insert(c - '0');
        else if (c != ',')
            return false;
    }
    return !figures->empty();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace drovik::bench;
    SuiteOptions suite;
    MeasureRequest request;  // --measure: one measurement, run by the suite in a child
    request.simProgram = DROVIK_BENCH_SIM_PROGRAM;
    bool help = false;

    drovik::sim::OptionParser parser;
    parser.Flag("--help", [&] { help = true; });
    parser.Flag("--full", [&] { suite.full = true; });
    parser.Number("--blocks", 1, 66, &suite.blocks);
    parser.Number("--repeat", 1, 100, &suite.repeat);
    parser.Number("--wait-seconds", 1, 3600, &suite.waitSeconds);
    parser.Value("--only", [&](const std::string& v) { return ParseFigures(v, &suite.only); });
    parser.Text("--source", &suite.source);
    parser.Number("--station-ports", 129, 1024, &suite.stationPorts);
    AddMeasureOptions(parser, &request);  // with --sim and --log-dir
    std::string error;
    if (!parser.Parse(std::vector<std::string>(argv + 1, argv + argc), &error)) {
        std::fprintf(stderr, "drovik-bench: %s\nTry 'drovik-bench --help'.\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // No benchmark ever opens a real serial device of the machine (/dev/ttyS0
    // is its console): every port name points nowhere, before any port is
    // opened, for the whole run and the measurements it starts; a measurement
    // points COM1 at its module for its own time.
    const drovik::test::ScopedComPorts portsNowhere;

    if (request.kind == MeasureKind::kNone) {
        // Every run writes into the folder: one that is not there would fail
        // them all, each with its own message.
        if (!request.logDir.empty() && access(request.logDir.c_str(), W_OK | X_OK) != 0) {
            std::fprintf(stderr,
                         "drovik-bench: --log-dir %s: %s; give a folder that exists and that you may write in\n",
                         request.logDir.c_str(), std::strerror(errno));
            return 2;
        }
        suite.simProgram = request.simProgram;
        suite.logDir = request.logDir;
        // The tool traces only when asked to: into the kept logs (its standard
        // error), and never because the caller's environment happens to say so.
        if (suite.logDir.empty())
            unsetenv("DROVIK_TRACE");
        else
            setenv("DROVIK_TRACE", "1", 1);
        return RunSuite(suite);
    }
    // The tool of the station figure is drovik-cli, which has no window.
    if (request.kind == MeasureKind::kStation || request.kind == MeasureKind::kStationBare)
        return RunStationMeasurement(request);

    // A measurement: the download window runs offscreen, as in the tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ProbedApplication app(argc, argv);
    ProbedApplication::setQuitOnLastWindowClosed(false);
    drovik::test::NameComPorts();  // as the main window names them
    if (request.kind == MeasureKind::kBare || request.kind == MeasureKind::kSleeps ||
        request.kind == MeasureKind::kLayer)
        return RunReferenceMeasurement(request);
    return RunWindowMeasurement(request, app);
}
