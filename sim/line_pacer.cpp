#include "line_pacer.h"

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
    const Clock::time_point start = std::max(now, free_at_);
    free_at_ = start + std::chrono::duration_cast<Clock::duration>(DurationOf(bytes));
    return free_at_;
}

}  // namespace drovik::sim
