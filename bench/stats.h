// stats.h - the median, spread and percentiles the table reports.
//
// Pure functions on copies of the samples; any thread. An empty sample set
// gives a Summary with count 0 and NaN figures.
#pragma once

#include <vector>

namespace drovik::bench {

struct Summary {
    int count = 0;
    double median = 0;
    double min = 0;
    double max = 0;
    double p99 = 0;  // nearest-rank 99th percentile
};

Summary Summarize(std::vector<double> samples);

// The nearest-rank percentile (0 < percent <= 100) of samples; NaN when empty.
double Percentile(std::vector<double> samples, double percent);

}  // namespace drovik::bench
