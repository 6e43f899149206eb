/*
 * Reads the figures off one sorted copy of the samples, so min, median, p99 and max are plain
 * lookups.
 */
#include "bench/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace drovik::bench {
namespace {

double NearestRank(const std::vector<double>& sorted, double percent) {
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
    // The rank counts from 1: 3 samples at 99 percent give ceil(2.97) = 3 and so index 2, the
    // largest. sorted may not be empty, or the clamp's bounds would cross.
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(sorted.size()))) - 1;
    return sorted[index];
}

}  // namespace

Summary Summarize(std::vector<double> samples) {
    Summary s;
    s.count = static_cast<int>(samples.size());
    if (samples.empty()) {
        s.median = s.min = s.max = s.p99 = std::numeric_limits<double>::quiet_NaN();
        return s;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    s.min = samples.front();
    s.max = samples.back();
    s.p99 = NearestRank(samples, 99.0);
    return s;
}

}  // namespace drovik::bench
