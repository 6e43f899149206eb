// layer_timing.h - the win32 layer's own latencies, without a window or a
// module: how long TerminateThread takes to end a thread blocked in a call
// (the last step of a Cancel during a transfer), how late a timed wait ends,
// and how soon a read returns whose count is already waiting. The tests only
// check that these end; the precise figures are measured here.
//
// The port is a pseudo-terminal of the test support (support/pty_port.h)
// that nobody reads; COM1 points at it while the measurement runs.
//
// Thread rules: one thread; starts and ends threads of its own. Failures:
// false with a message.
#pragma once

#include <string>

#include "bench/run_results.h"

namespace drovik::bench {

// Takes each figure `rounds` times: TerminateThread on a thread blocked in
// WriteFile with the port full, and on one blocked in WaitForSingleObject
// without a limit; the time a 20 ms WaitForSingleObject runs beyond its limit;
// ReadFile of a 13-byte reply already waiting, with a 10 ms interval.
bool TimeLayer(int rounds, LayerRun* times, std::string* error);

}  // namespace drovik::bench
