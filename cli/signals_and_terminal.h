// signals_and_terminal.h - what the program asks of the operating system:
// its interrupts, and whether standard output is a terminal and how large.
//
// Interrupts: SIGINT, SIGTERM and SIGHUP are taken by one thread with
// sigwait and handed to a StopSource; SIGPIPE is ignored, so a closed pipe
// is only a failed write. Interrupts that arrive together count as one:
// `timeout -s INT` signals the child and then its whole group, and a user
// may press Ctrl-C twice by accident. A second SIGINT counts only once the
// run has printed "interrupt again to quit at once" and a further
// kSecondInterruptAfterMs have passed (where no run is there to print it,
// as in check, that long after the first signal). Then the run ends every port by force
// at once and writes the table and summary; should it not have ended
// kQuitLimitMs later, the program clears the exclusive mark of every port it
// holds and ends at once (exit code 130).
//
// Call WatchSignals first thing in main, before any other thread exists: the
// signals are blocked in every thread that starts after it. Never fails in a
// way the program could act on.
#pragma once

#include "station/stop_source.h"

namespace drovik::cli {

using station::StopSource;

constexpr int kSecondInterruptAfterMs = 1000;
constexpr int kQuitLimitMs = 1000;

void WatchSignals(StopSource& stop);

// True when standard output is a terminal.
bool StdoutIsTerminal();
// The terminal's width in columns and height in lines now (80 and 24 when
// they cannot be told).
int StdoutTerminalWidth();
int StdoutTerminalHeight();

}  // namespace drovik::cli
