// cli.h - drovik-cli as a library: the command line read with CLI11, then the
// check or flash command. main() adds only the signal thread, so the tests
// run the whole program in-process.
//
// Main thread. Returns the exit code (unit_outcome.h); a usage error is 2
// with a message on err. stop carries interrupts into a flash run.
#pragma once

#include <ostream>

#include "stop_source.h"

namespace drovik::cli {

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, StopSource& stop);

}  // namespace drovik::cli
