// The drovik-sim program's command line: parsing into options and the --help
// text. Pure; any thread. ParseSimCommandLine returns false with a message in
// *error on a bad command line and leaves *options partly filled.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace drovik::sim {

struct SimProgramOptions {
    SimOptions sim;
    std::string transcript_path;
    bool once = false;
    bool quiet = false;
    bool help = false;
};

// `args` without the program name.
bool ParseSimCommandLine(const std::vector<std::string>& args, SimProgramOptions* options,
                         std::string* error);

std::string SimUsage(const std::string& program);

// Exit codes of drovik-sim.
inline constexpr int kExitOk = 0;        // stopped by a signal, or --once: image received cleanly
inline constexpr int kExitNotClean = 1;  // --once: EOT came, but some check failed on the way
inline constexpr int kExitUsage = 2;     // bad command line
inline constexpr int kExitSetup = 3;     // no pseudo-terminal, link, transcript or output file
inline constexpr int kExitNoImage = 4;   // --once without an EOT, or the port hung up

}  // namespace drovik::sim
