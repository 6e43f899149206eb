// drovik-bench: how close Drovik comes to the floor the protocol sets, in
// time on the wire, processor time, memory and responsiveness. See --help
// and bench/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mfc/afx_app.h"
#include "measurements.h"
#include "probed_application.h"
#include "station_measurement.h"
#include "suite.h"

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
                    flashing 1, 8 and 32 modules at once)
  --sim PATH        the drovik-sim program (default: the one built with this)
  --log-dir DIR     keep the tool's trace and the module's transcript of
                    every run in DIR
  --source TEXT     names what was measured in the header (scripts/bench
                    gives the commit and whether the tree had changes)
  --help            this text

Exit status: 0 when every measurement ran (goals missed or not), 1 when a
measurement failed, 2 for a bad command line.
)";

bool ParseCount(const char* text, int min, int max, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max) return false;
    *value = static_cast<int>(v);
    return true;
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "drovik-bench: %s\nTry 'drovik-bench --help'.\n", problem.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace drovik::bench;
    SuiteOptions suite;
    suite.simProgram = DROVIK_BENCH_SIM_PROGRAM;
    MeasureRequest request;
    request.simProgram = suite.simProgram;
    int ports = 0;  // the station figure's measurements: modules at once

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char** out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i].c_str();
            return true;
        };
        const char* v = nullptr;
        int n = 0;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--full") {
            suite.full = true;
        } else if (a == "--pace") {
            request.pace = true;
        } else if (a == "--blocks" && value(&v) && ParseCount(v, 1, 66, &n)) {
            suite.blocks = n;
        } else if (a == "--repeat" && value(&v) && ParseCount(v, 1, 100, &n)) {
            suite.repeat = n;
        } else if (a == "--wait-seconds" && value(&v) && ParseCount(v, 1, 3600, &n)) {
            suite.waitSeconds = n;
        } else if (a == "--only" && value(&v)) {
            std::string list = v;
            for (char c : list) {
                if (c >= '1' && c <= '6')
                    suite.only.insert(c - '0');
                else if (c != ',')
                    return Usage("--only takes figures 1 to 6, e.g. 1,3");
            }
        } else if (a == "--sim" && value(&v)) {
            suite.simProgram = request.simProgram = v;
        } else if (a == "--source" && value(&v)) {
            suite.source = v;
        } else if (a == "--log-dir" && value(&v)) {
            suite.logDir = request.logDir = v;
        } else if (a == "--measure" && value(&v)) {  // one measurement, run by the suite in a child
            request.kind = v;
        } else if (a == "--bytes" && value(&v)) {
            request.imageBytes = std::strtoll(v, nullptr, 10);
        } else if (a == "--seconds" && value(&v) && ParseCount(v, 1, 3600, &n)) {
            request.seconds = n;
        } else if (a == "--frames" && value(&v) && ParseCount(v, 1, 18, &n)) {
            request.frames = n;
        } else if (a == "--ports" && value(&v) && ParseCount(v, 1, 256, &n)) {
            ports = n;
        } else {
            return Usage("bad option or value: " + a);
        }
    }

    if (request.kind.empty()) {
        // The tool traces only when asked to: into the kept logs (its standard
        // error), and never because the caller's environment happens to say so.
        if (suite.logDir.empty())
            unsetenv("DROVIK_TRACE");
        else
            setenv("DROVIK_TRACE", "1", 1);
        return RunSuite(suite);
    }
    // The tool of the station figure is drovik-cli, which has no window.
    if (IsStationMeasurement(request)) return RunStationMeasurement(request, ports);

    // A measurement: the download window runs offscreen, as in the tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ProbedApplication app(argc, argv);
    ProbedApplication::setQuitOnLastWindowClosed(false);
    return RunMeasurement(request, app);
}
