// comm_timeouts.h - the time-out arithmetic of ReadFile and WriteFile on a port.
//
// Pure functions of the COMMTIMEOUTS, the byte count and the times so far;
// the port code asks them how long its next poll may wait. The Win32 rules:
//   - total limit = ReadTotalTimeoutConstant + ReadTotalTimeoutMultiplier x
//     count, measured from the start of the call; both 0: no total limit;
//   - ReadIntervalTimeout (non-zero) caps the gap between two bytes once the
//     first byte has come;
//   - interval MAXDWORD with both totals 0: return at once with what is there;
//   - interval MAXDWORD, multiplier MAXDWORD, 0 < constant < MAXDWORD: wait
//     up to constant for the first byte, then return with what is there.
// So interval 10 with no totals (Drovik's setting) waits without limit for the
// first byte, then returns once the line has been quiet 10 ms or the count is
// reached. Write limit: constant + multiplier x count; both 0: none.
//
// Any thread; nothing fails.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <optional>

namespace drovik::win32 {

struct ReadWait {
    bool done = false;                               // return now with what was read
    std::optional<std::chrono::microseconds> limit;  // when not done: longest wait; nullopt = no limit
};

// received: bytes so far in this call; sinceStart: time since the call began;
// sinceLastByte: time since the last bytes came (meaningful when received > 0).
ReadWait NextReadWait(const COMMTIMEOUTS& timeouts, DWORD count, DWORD received,
                      std::chrono::microseconds sinceStart, std::chrono::microseconds sinceLastByte);

// The total limit of a write of count bytes; nullopt = none.
std::optional<std::chrono::microseconds> WriteTotalLimit(const COMMTIMEOUTS& timeouts, DWORD count);

}  // namespace drovik::win32
