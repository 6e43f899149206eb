// run_results.h - what each single measurement finds, as typed fields. The
// child process that measured fills one and prints it as its result line
// (result_line.h); the suite reads it back into the same struct.
//
// Plain data; any thread. Fields() lists the fields in the order of the line.
// Times in seconds or ms as named; processor time is user plus system.
#pragma once

#include <tuple>
#include <vector>

namespace drovik::bench {

using Samples = std::vector<double>;

// A paced download through the window, from the module's reset to the window closed.
struct PacedRun {
    bool eotLost = false;  // every block programmed, but the EOT line never reached the module
    double wallSeconds = 0, cpuSeconds = 0, uiCpuSeconds = 0;  // the process, its user-interface thread
    double sleeps = 0, uiSleeps = 0;  // voluntary context switches: the process, its user-interface thread
    double stallMs = 0;               // the longest delivery of the event loop
    double closeMs = 0;               // the delivery that closed the window after EOT
    auto Fields() {
        return std::tie(eotLost, wallSeconds, cpuSeconds, uiCpuSeconds, sleeps, uiSleeps, stallMs, closeMs);
    }
};

// An unpaced download through the window, the fixed pauses shortened.
struct UnpacedRun {
    bool eotLost = false;
    double peakKib = 0, peakAtStartKib = 0;  // ru_maxrss at the end, and when the module was reset
    Samples frameMs;     // between the acceptances of consecutive frames of one block, on the worker
    Samples handOverMs;  // the worker's time to hand one frame's status line and bar position over
    auto Fields() { return std::tie(eotLost, peakKib, peakAtStartKib, frameMs, handOverMs); }
};

// The window waiting for a module that stays silent (its threads' sleeps
// counted as voluntary context switches), then Cancel.
struct WaitingRun {
    double seconds = 0, cpuSeconds = 0, sleeps = 0, cancelMs = 0;
    auto Fields() { return std::tie(seconds, cpuSeconds, sleeps, cancelMs); }
};

// Cancel in the middle of an image block: the click to the window closed.
struct CancelRun {
    double cancelMs = 0;
    auto Fields() { return std::tie(cancelMs); }
};

// A bare peer against the module: each frame from its write to the last byte
// of its reply; the peer's processor time and sleeps over all its frames.
struct BareRun {
    Samples frameMs;
    double cpuSeconds = 0, sleeps = 0;
    auto Fields() { return std::tie(frameMs, cpuSeconds, sleeps); }
};

// 100 sleeps of 10 ms a second, nothing else.
struct SleepLoopRun {
    double seconds = 0, cpuSeconds = 0;
    auto Fields() { return std::tie(seconds, cpuSeconds); }
};

// The win32 layer's latencies (layer_timing.h).
struct LayerRun {
    Samples writeEndMs, waitEndMs, waitLateMs, readMs;
    auto Fields() { return std::tie(writeEndMs, waitEndMs, waitLateMs, readMs); }
};

// drovik-cli flashing N modules: waiting for them, then the batch from their resets.
struct StationRun {
    double wallSeconds = 0, cpuSeconds = 0;
    double waitSeconds = 0, waitCpuSeconds = 0, waitSleeps = 0;
    double peakKib = 0;
    Samples commitMs;  // one unit's record committed to the run's records file, per unit
    // The simulated modules' own processor time and the time they ran, from
    // their start to their end, all of them together.
    double simCpuSeconds = 0, simSeconds = 0;
    // The sleeps (voluntary context switches) of the tool's process from
    // before its start to its end; with countCalls (under strace, so the
    // sleeps then mean nothing) the system calls, and the pause after the
    // block on the wire (call_trace.h).
    double calls = 0, wakeups = 0, pauseSeconds = 0, pauseCalls = 0, pauseWaitSeconds = 0;
    double setupMs = 0;  // from the tool's start to every port waiting for its module
    auto Fields() {
        return std::tie(wallSeconds, cpuSeconds, waitSeconds, waitCpuSeconds, waitSleeps, peakKib, commitMs,
                        simCpuSeconds, simSeconds, calls, wakeups, pauseSeconds, pauseCalls, pauseWaitSeconds,
                        setupMs);
    }
};

// N bare peers at once: each peer's mean frame time beyond the line time.
struct StationBareRun {
    Samples surplusMs;
    double calls = 0, wakeups = 0;  // as StationRun's
    auto Fields() { return std::tie(surplusMs, calls, wakeups); }
};

}  // namespace drovik::bench
