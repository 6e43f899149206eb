// comm_timeouts.cpp - see comm_timeouts.h for the rules.
#include "platform/win32/comm_timeouts.h"

#include <algorithm>
#include <cstdint>

namespace drovik::win32 {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Computed in 64 bits: multiplier x count overflows 32 bits easily.
std::optional<microseconds> TotalLimit(DWORD multiplier, DWORD constant, DWORD count) {
    // A single zero still leaves a limit: multiplier 0 with constant 500 gives 500 ms for any
    // count, and multiplier 2 with constant 0 gives 20 ms for 10 bytes.
    if (multiplier == 0 && constant == 0) return std::nullopt;
    const std::uint64_t ms = std::uint64_t{multiplier} * count + constant;
    return std::chrono::duration_cast<microseconds>(milliseconds(static_cast<std::int64_t>(ms)));
}

// A budget already spent becomes done, so whenever done is false and a limit is present, that
// limit is above zero.
ReadWait WaitUpTo(microseconds remaining) {
    if (remaining <= microseconds::zero()) return ReadWait{true, std::nullopt};
    return ReadWait{false, remaining};
}

}  // namespace

ReadWait NextReadWait(const COMMTIMEOUTS& t, DWORD count, DWORD received, microseconds sinceStart,
                      microseconds sinceLastByte) {
    // Tested before any mode, so a count of 0 finishes at once even where the settings would wait
    // without limit.
    if (received >= count) return ReadWait{true, std::nullopt};

    const DWORD interval = t.ReadIntervalTimeout;
    // Return at once with whatever the driver holds.
    if (interval == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        return ReadWait{true, std::nullopt};
    }
    // Wait up to the constant for the first byte; once anything has come, return it.
    if (interval == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant > 0 &&
        t.ReadTotalTimeoutConstant < MAXDWORD) {
        if (received > 0) return ReadWait{true, std::nullopt};
        return WaitUpTo(milliseconds(t.ReadTotalTimeoutConstant) - sinceStart);
    }

    std::optional<microseconds> limit;
    if (auto total = TotalLimit(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count)) {
        // May be negative when the call has overrun its total; WaitUpTo turns that into done.
        limit = *total - sinceStart;
    }
    if (interval != 0 && received > 0) {
        // The nearer deadline wins: with 5 ms of the total left, interval 10 and 3 ms of quiet,
        // the gap has 7 ms left and the wait is 5 ms.
        const microseconds gapLeft = milliseconds(interval) - sinceLastByte;
        limit = limit ? std::min(*limit, gapLeft) : gapLeft;
    }
    if (!limit) return ReadWait{false, std::nullopt};
    return WaitUpTo(*limit);
}

std::optional<microseconds> WriteTotalLimit(const COMMTIMEOUTS& t, DWORD count) {
    return TotalLimit(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count);
}

}  // namespace drovik::win32
