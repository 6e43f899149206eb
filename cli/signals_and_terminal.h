// signals_and_terminal.h - what the program asks of the operating system:
// its interrupts, and whether standard output is a terminal and how wide.
//
// Interrupts: SIGINT, SIGTERM and SIGHUP are taken
// by one thread with sigwait and handed to a StopSource; a second SIGINT ends
// the program at once (exit code 130); SIGPIPE is ignored, so a closed pipe
// is only a failed write.
//
// Call WatchSignals first thing in main, before any other thread exists: the
// signals are blocked in every thread that starts after it. Never fails in a
// way the program could act on.
#pragma once

#include "station/stop_source.h"

namespace drovik::cli {

using station::StopSource;

void WatchSignals(StopSource& stop);

// True when standard output is a terminal.
bool StdoutIsTerminal();
// The terminal's width in columns now (80 when it cannot be told).
int StdoutTerminalWidth();

}  // namespace drovik::cli
