// series.h - one kind of measurement of the suite and its runs, typed by
// what the measurement finds (run_results.h): the request its child process
// gets (measurement_child.h), the result of every attempt in order (none for
// a run that failed twice), and why the first failed run failed. Each(),
// SummaryOf() and Pooled() read a field over the runs that succeeded.
//
// Thread rules: the benchmark's main thread. Failures: RunOnce returns false
// for a run that failed twice; its reasons are in `failures`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/measurement_child.h"
#include "bench/result_line.h"
#include "bench/stats.h"

namespace drovik::bench {

struct SeriesBase {
    std::string name;        // the stem of its trace files in the log directory
    std::string label;       // what runs, for the progress line
    int64_t imageBytes = 0;  // the size of its image (the suite writes it), if it downloads one
    MeasureRequest request;
    double limitSeconds = 60;
    std::string error;

    virtual ~SeriesBase() = default;
    virtual bool RunOnce(const std::string& progress, std::vector<std::string>& failures) = 0;
};

template <class Run>
struct Series : SeriesBase {
    std::vector<std::optional<Run>> results;  // one an attempt
    std::vector<Run> runs;                    // the ones that succeeded

    bool RunOnce(const std::string& progress, std::vector<std::string>& failures) override {
        const std::string logDir = request.logDir;
        const std::string trace =
            logDir.empty() ? "" : logDir + "/" + name + "-" + std::to_string(results.size() + 1);
        Run run;
        const auto read = [&run](const std::string& output, std::string* why) {
            run = Run{};
            return ReadResult(output, &run, why);
        };
        std::string why;
        const bool ok =
            RunMeasurementChild(request, Attempt{progress, label, trace, limitSeconds}, read, failures, &why);
        results.push_back(ok ? std::optional<Run>(run) : std::nullopt);
        if (ok) runs.push_back(run);
        if (!ok && error.empty()) error = why;
        return ok;
    }
};

// One value a run: a field (&PacedRun::wallSeconds) or a figure computed from the run.
template <class Run, class Value>
Samples Each(const std::vector<Run>& runs, Value value) {
    Samples values;
    for (const Run& run : runs) values.push_back(std::invoke(value, run));
    return values;
}

template <class Run, class Value>
Summary SummaryOf(const std::vector<Run>& runs, Value value) {
    return Summarize(Each(runs, value));
}

// A list field of every run, one after the other.
template <class Run>
Samples Pooled(const std::vector<Run>& runs, Samples Run::*list) {
    Samples values;
    for (const Run& run : runs) values.insert(values.end(), (run.*list).begin(), (run.*list).end());
    return values;
}

}  // namespace drovik::bench
