// window_measurements.h - the single measurements through the program's
// download window (download_window_run.h), each run in a process of its own
// (a child of the suite) with the simulated module as a further process:
//
//   paced     a download at line rate with the real clock: its time from the
//             module's reset to the window closing, the processor time of the
//             process and of the user-interface thread, the longest stall of
//             the event loop, and whether the module got the image intact;
//   unpaced   a download without pacing, the fixed pauses shortened to a
//             thousandth: the times at which the window showed each
//             progress position, and the peak resident memory;
//   waiting   the window waits for a module that never speaks: processor time
//             over a stretch, then the time from Cancel to the window closing;
//   cancel    Cancel in the middle of an image block (real clock): the time
//             to the window closing.
//
// Each prints its result line (result_line.h) and returns the exit code.
// Thread rules: the process's main thread, after the QApplication exists.
#pragma once

#include "bench/measure_request.h"

namespace drovik::bench {

class ProbedApplication;

int RunWindowMeasurement(const MeasureRequest& request, ProbedApplication& app);

}  // namespace drovik::bench
