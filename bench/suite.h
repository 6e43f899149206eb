// suite.h - the whole benchmark: runs every measurement several times, each
// in a fresh child process (measurement_child.h), and prints one table with
// each figure beside its floor or goal, the median and spread of the runs,
// and the machine it ran on.
//
// Thread rules: the main thread of the benchmark program. Failures: a
// measurement that fails is reported in the table and makes RunSuite return 1.
#pragma once

#include <set>
#include <string>

namespace drovik::bench {

struct SuiteOptions {
    int blocks = 2;          // the paced download: this many full 64 KiB blocks
    bool full = false;       // also a paced download of the largest image (about 13 minutes)
    int repeat = 3;          // runs of each figure
    int waitSeconds = 20;    // per waiting run: 3 runs make the minute
    std::set<int> only;      // figures to run (1 to 6); empty: all
    std::string simProgram;  // drovik-sim
    std::string logDir;      // keep traces and transcripts here when not empty
    std::string source;      // what was measured (commit, local changes), for the header
    int stationPorts = 0;    // figure 6 also at this many ports (beyond 128, up to 1024)
};

int RunSuite(const SuiteOptions& options);

}  // namespace drovik::bench
