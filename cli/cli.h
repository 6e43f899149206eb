// cli.h - drovik-cli as a library: the command line read with CLI11, then the
// check, flash or ports command. main() adds only the signal thread, so the tests
// run the whole program in-process.
//
// Main thread. Returns the exit code (unit_outcome.h); a usage error is 2
// with a message on err. stop carries interrupts into a flash run.
// outTerminalWidth and outTerminalHeight are set when out is a terminal (its
// size now): flash then shows live rows instead of event lines, when the
// terminal has a line for each.
#pragma once

#include <functional>
#include <ostream>

#include "station/stop_source.h"

namespace drovik::cli {

using station::StopSource;

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, StopSource& stop,
           std::function<int()> outTerminalWidth = {}, std::function<int()> outTerminalHeight = {});

}  // namespace drovik::cli
