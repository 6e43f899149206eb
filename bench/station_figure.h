// station_figure.h - the station figure: drovik-cli flashing 1, 8 and 32
// paced simulated modules at once. Runs its measurements (station_measurement.h),
// each in a fresh child process, `repeat` rounds of every count, each timing
// of the tool right after a timing of that many modules alone (bare peers),
// and adds its rows to the table:
//
//   - the batch's time from the modules' reset to the tool's end, net of the
//     simulated line's own lag at that count, against one module's;
//   - the tool's processor time per port while sending and while waiting
//     for silent modules;
//   - the tool's peak resident memory, and what each further port adds.
//
// Thread rules: the benchmark's main thread. Failures: a run that fails is
// run once more; one that fails twice is listed in `failures` and shows as
// "no result" in the table; RunStationFigure returns false then.
#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace drovik::bench {

struct StationFigureOptions {
    int repeat = 3;
    std::string simProgram;
    std::string logDir;  // keeps the tool's module transcripts when not empty
};

bool RunStationFigure(const StationFigureOptions& options, std::vector<ReportRow>& rows,
                      std::vector<std::string>& failures);

}  // namespace drovik::bench
