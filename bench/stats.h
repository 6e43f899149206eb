// stats.h - the median, spread and 99th percentile the table reports.
//
// A pure function on a copy of the samples; any thread. An empty sample set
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

}  // namespace drovik::bench
