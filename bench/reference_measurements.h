// reference_measurements.h - the single measurements that leave the tool
// out, so that the table can tell the tool's share from the simulated
// module's and the machine's; each runs in a process of its own (a child of
// the suite):
//
//   bare      the module and line alone: a bare peer (wire_peer.h) against
//             a module process, paced or not;
//   sleeps    100 sleeps of 10 ms a second alone: what a tool polling at
//             that rate would spend on the wake-ups alone on this machine;
//   layer     the win32 layer's own latencies (layer_timing.h).
//
// Each prints its result line (result_line.h) and returns the exit code.
// Thread rules: the process's main thread.
#pragma once

#include "bench/measure_request.h"

namespace drovik::bench {

int RunReferenceMeasurement(const MeasureRequest& request);

}  // namespace drovik::bench
