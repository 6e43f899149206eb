// report.h - the benchmark's table: rows of (figure, what was measured, the
// measured value, its floor or goal, the verdict), printed in aligned columns
// with a header that names the machine.
//
// Thread rules: one thread. Never fails.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bench/stats.h"

namespace drovik::bench {

struct ReportRow {
    std::string figure;  // "1", or "" for a detail row of the figure above
    std::string what;
    std::string measured;
    std::string goal;
    std::string verdict;  // "met", "MISSED", or ""
};

// "43.95 s [43.90-44.02]": median and spread of the runs, with a unit; when
// there is one run, the value alone.
std::string MedianAndSpread(const Summary& s, const char* format, const char* unit);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Verdict(bool met);

// CPU model, cores, memory, kernel, Qt version, build type.
std::string DescribeMachine();
// The 1-minute load average, e.g. "0.12".
std::string LoadAverage();

void PrintReport(std::FILE* out, const std::string& title, const std::vector<std::string>& notes,
                 const std::vector<ReportRow>& rows);

}  // namespace drovik::bench
