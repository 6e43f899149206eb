// station_figure.h - the station figure: drovik-cli flashing 1, 8 and 32
// paced simulated modules at once (station_measurement.h), `repeat` rounds
// over the counts, each timing of the tool right after a timing of that many
// modules alone (bare peers), and the rows it adds to the table:
//
//   - the batch's time from the modules' reset to the tool's end, net of the
//     simulated line's own lag at that count, against one module's;
//   - the tool's processor time per port while sending and while waiting
//     for silent modules;
//   - the tool's peak resident memory, and what each further port adds.
//
// Thread rules: the benchmark's main thread. Failures: a count without a run
// shows as "no result ... FAILED" with the reason of its failure.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/report.h"
#include "bench/series.h"

namespace drovik::bench {

// The image each module gets: one full block.
inline constexpr int64_t kStationImageBytes = 65536;

struct StationCount {
    int ports = 0;
    Series<StationBareRun> bare;  // that many modules alone
    Series<StationRun> tool;
};

struct StationSeries {
    StationCount counts[3];

    // The counts' requests (the series' runs to be filled in by the suite), with the image at imagePath.
    StationSeries(const MeasureRequest& common, const std::string& imagePath);
    // Rounds over the counts, so that every count sees the machine in each
    // of its states; the line alone right before the tool, for the same reason.
    void Schedule(int repeat, std::vector<SeriesBase*>& schedule);
};

void AddStationRows(std::vector<ReportRow>& rows, const StationSeries& s);

}  // namespace drovik::bench
