// station_figure.h - the station figure: drovik-cli flashing 1, 8, 32 and 128
// (and, when asked, up to 1024) paced simulated modules at once (station_measurement.h), `repeat` rounds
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

// The work per frame: one port, two images of one block each, so that their
// difference is frames alone (start-up and the one pause cancel); each image
// once under strace (the calls) and once without (the sleeps, which a tracer
// would multiply). The bare peer likewise, at two frame counts.
inline constexpr int kCallFrames[2] = {16, 32};
inline constexpr int kBareCallFrames[2] = {8, 16};

struct CallSeries {
    Series<StationRun> tool[2][2];  // [image][under strace]
    Series<StationBareRun> bare[2][2];
};

struct StationSeries {
    std::vector<StationCount> counts;  // 1, 8, 32 and 128 ports, and morePorts when more
    CallSeries calls;

    // The counts' requests (the series' runs to be filled in by the suite), with the image at imagePath.
    StationSeries(const MeasureRequest& common, const std::string& imagePath, int morePorts);
    // Rounds over the counts, so that every count sees the machine in each
    // of its states; the line alone right before the tool, for the same reason.
    void Schedule(int repeat, std::vector<SeriesBase*>& schedule);
};

// Where the image of kCallFrames[i] frames goes, beside imagePath.
std::string CallImagePath(const std::string& imagePath, int frames);

void AddStationRows(std::vector<ReportRow>& rows, const StationSeries& s);

}  // namespace drovik::bench
