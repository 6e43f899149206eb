// measurements.h - the single measurements, each run in a process of its own
// (a child of the benchmark) with the simulated module as a further process:
//
//   paced     a download at line rate with the real clock: its time from the
//             module's reset to the window closing, the processor time of the
//             process and of the user-interface thread, the longest stall of
//             the event loop, and whether the module got the image intact;
//   unpaced   a download without pacing, the fixed pauses shortened: the time
//             of every image frame and the peak resident memory;
//   waiting   the window waits for a module that never speaks: processor time
//             over a stretch, then the time from Cancel to the window closing;
//   cancel    Cancel in the middle of an image block (real clock): the time
//             to the window closing;
//   bare      the module and line alone, without the tool (wire_peer.h);
//   sleeps    100 sleeps of 10 ms a second alone: what the waiting tool's
//             polling rate costs on this machine by itself;
//   layer     the win32 layer's own latencies (layer_timing.h): the forced
//             end of a blocked thread, a timed wait's lateness, a read whose
//             count is waiting.
//
// Each prints one line "result key=value ..." (lists comma-separated) or
// "error <text>" on standard output and returns the exit code (0 or 1).
// Thread rules: the process's main thread, after the QApplication exists.
#pragma once

#include <cstdint>
#include <string>

namespace drovik::bench {

class ProbedApplication;

struct MeasureRequest {
    std::string kind;
    int64_t imageBytes = 0;
    int seconds = 0;
    int frames = 0;
    bool pace = false;
    std::string simProgram;
    std::string logDir;  // keeps the module's transcript when not empty
};

int RunMeasurement(const MeasureRequest& request, ProbedApplication& app);

}  // namespace drovik::bench
