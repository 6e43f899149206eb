#include "sim/line_pacer.h"

#include <algorithm>

namespace drovik::sim {

LinePacer::LinePacer(int baud, int bits_per_byte)
    : baud_(std::max(baud, 1)), bits_per_byte_(std::max(bits_per_byte, 1)) {}

std::chrono::nanoseconds LinePacer::DurationOf(size_t bytes) const {
    const long double ns = static_cast<long double>(bytes) * bits_per_byte_ * 1e9L / baud_;
    return std::chrono::nanoseconds(static_cast<int64_t>(ns + 0.5L));
}

double LinePacer::bytes_per_second() const { return static_cast<double>(baud_) / bits_per_byte_; }

LinePacer::Clock::time_point LinePacer::Carry(Clock::time_point now, size_t bytes) {
    // A caller that wakes a little after the previous booking ended found the
    // line still busy: the next bytes follow on at once, so its lateness must
    // not add up. Only a line idle for longer than this booking starts anew.
    const auto duration = std::chrono::duration_cast<Clock::duration>(DurationOf(bytes));
    const Clock::time_point start = now - free_at_ < duration ? free_at_ : now;
    free_at_ = start + duration;
    return free_at_;
}

}  // namespace drovik::sim
