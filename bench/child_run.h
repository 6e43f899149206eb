// child_run.h - runs one measurement in a fresh process of this program and
// reads back its result line (measurements.h), so that every figure starts
// from a clean process: its own peak memory, no threads or windows left over
// from an earlier run.
//
// The child's standard error (the tool's trace lines) goes to logPath, or to
// /dev/null. The child runs in a process group of its own with the module it
// starts; a child that runs longer than its limit is killed with its group.
//
// Thread rules: one thread. Failures: ok false with a reason.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace drovik::bench {

struct ChildResult {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> fields;

    double Number(const std::string& key) const;             // NaN when absent
    std::vector<double> List(const std::string& key) const;  // empty when absent
};

ChildResult RunChild(const std::vector<std::string>& args, double limitSeconds, const std::string& logPath);

// An interrupt or termination of this process ends the running measurement
// and its module with it. Call once, early.
void EndMeasurementsOnInterrupt();

// Parses "result key=value ..." or "error text".
ChildResult ParseResultLine(const std::string& output);

}  // namespace drovik::bench
