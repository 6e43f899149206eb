// layer_timing.h - the win32 layer's own latencies, without a window or a
// module: how long TerminateThread takes to end a thread blocked in a call
// (the last step of a Cancel during a transfer), how late a timed wait ends,
// and how soon a read returns whose count is already waiting. The tests only
// check that these end; the precise figures are measured here.
//
// The port is a pseudo-terminal of its own that nobody reads; COM1 points at
// it while the figures are taken and nowhere afterwards.
//
// Thread rules: one thread; starts and ends threads of its own. Failures:
// false with a message.
#pragma once

#include <string>
#include <vector>

namespace drovik::bench {

struct LayerTimes {
    std::vector<double> writeEndMs;  // TerminateThread on a thread blocked in WriteFile, port full
    std::vector<double> waitEndMs;   // TerminateThread on a thread blocked in WaitForSingleObject, no limit
    std::vector<double> waitLateMs;  // WaitForSingleObject with a 20 ms limit: the time beyond the limit
    std::vector<double> readMs;      // ReadFile of a 13-byte reply already waiting, 10 ms interval
};

// Takes each figure `rounds` times.
bool TimeLayer(int rounds, LayerTimes* times, std::string* error);

}  // namespace drovik::bench
