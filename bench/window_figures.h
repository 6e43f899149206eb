// window_figures.h - the series of figures 1 to 5 (the download window
// against the simulated module, and the reference runs beside them) and the
// rows they give the table: each figure's raw measurement with its verdict
// against its goal, and below it the lines that split it up.
//
// Thread rules: the benchmark's main thread. Failures: a series without a
// run shows as "no result ... FAILED" with the reason of its failure.
#pragma once

#include <vector>

#include "bench/report.h"
#include "bench/series.h"

namespace drovik::bench {

struct WindowSeries {
    Series<BareRun> barePaced;    // the module alone, paced: figure 1's line lag, figure 3's floor
    Series<BareRun> bareUnpaced;  // the module alone, unpaced: figure 2's turnaround
    Series<PacedRun> paced;
    Series<PacedRun> pacedLargest;  // with --full
    Series<UnpacedRun> unpacedOneByte;
    Series<UnpacedRun> unpacedMebibyte;
    Series<UnpacedRun> unpacedLargest;
    Series<WaitingRun> waiting;
    Series<SleepLoopRun> sleeps;  // figure 3's 100 sleeps a second alone
    Series<LayerRun> layer;
    Series<CancelRun> cancel;
};

void AddTimeRows(std::vector<ReportRow>& rows, const WindowSeries& s, bool full);
void AddFrameRows(std::vector<ReportRow>& rows, const WindowSeries& s);
void AddCpuRows(std::vector<ReportRow>& rows, const WindowSeries& s, int waitSeconds);
void AddMemoryRows(std::vector<ReportRow>& rows, const WindowSeries& s);
void AddResponsivenessRows(std::vector<ReportRow>& rows, const WindowSeries& s);

}  // namespace drovik::bench
