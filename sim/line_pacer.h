// Timing of a serial line: how long bytes take at a baud rate with 11 bits a
// byte (start bit, 8 data bits, 2 stop bits), and when each piece of a stream
// has been carried if pieces are booked on the line one after another. The
// module books what it sends and what it reads, one direction per pacer, so the
// tool sees 57600 baud in both directions.
//
// Pure arithmetic on time points handed in; one thread per object. Never fails.
#pragma once

#include <chrono>
#include <cstddef>

namespace drovik::sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinePacer(int baud, int bits_per_byte = 11);

    std::chrono::nanoseconds DurationOf(size_t bytes) const;
    double bytes_per_second() const;
    // Books `bytes` on the line and returns when the last of them has been
    // carried. They follow the previous booking directly when `now` is before
    // its end or less than this booking's duration after it (a caller woken a
    // little late); after a longer idle line they start at `now`.
    Clock::time_point Carry(Clock::time_point now, size_t bytes);
    Clock::time_point free_at() const { return free_at_; }

private:
    int baud_;
    int bits_per_byte_;
    Clock::time_point free_at_{};
};

}  // namespace drovik::sim
