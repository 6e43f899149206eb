// measurement_child.h - runs one measurement in a fresh process of this
// program (drovik-bench --measure ...) and reads back its result
// (result_line.h), so that every figure starts from a clean process: its own
// peak memory, no threads or windows left over from an earlier run. A run
// that fails is run once more; one that fails twice counts as failed.
//
// The child runs in a process group of its own with the modules it starts; a
// child that runs longer than its limit is killed with its group, and so is
// the running one when the benchmark is interrupted. Its standard error (the
// tool's trace) goes to the trace file, or nowhere. Progress goes to standard
// error: "[ 3/11] label ... 4.5 s", or "FAILED: why".
//
// Thread rules: the benchmark's main thread. Failures: false and the last
// reason in *error; every failed attempt is added to `failures` as "label: why".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/measure_request.h"

namespace drovik::bench {

struct Attempt {
    std::string progress;   // e.g. "[ 3/11]"
    std::string label;      // what runs, for the progress line and the failures
    std::string tracePath;  // without ".trace", e.g. "DIR/paced-1"; "" keeps no trace
    double limitSeconds = 60;
};

// Reads a child's output into a result (result_line.h); false with the reason.
using ResultReader = std::function<bool(const std::string& output, std::string* error)>;
bool RunMeasurementChild(const MeasureRequest& request, const Attempt& attempt, const ResultReader& read,
                         std::vector<std::string>& failures, std::string* error);

// An interrupt or termination of this process ends the running measurement
// and its modules with it. Call once, early.
void EndMeasurementsOnInterrupt();

}  // namespace drovik::bench
