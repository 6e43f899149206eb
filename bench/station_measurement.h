// station_measurement.h - the single measurements of the station figure, each
// run in a process of its own (a child of the benchmark), with every
// simulated module as a further process of its own, so that the processor
// time and the peak memory read in the child are the tool's alone:
//
//   station       drovik-cli's code (RunCli from the drovik_cli library, in
//                 this process) flashes `ports` paced modules at once. The
//                 modules stay silent at first: the tool's processor time is
//                 read over `seconds` while every port waits for its module;
//                 then all modules are reset together and the batch is timed
//                 from the resets to the tool's end, with its processor time,
//                 and the peak resident memory of the process. Every module
//                 must have received the image intact.
//   station-bare  `ports` bare peers at once (wire_peer.h), each against a
//                 paced module of its own, `frames` frames each: the
//                 simulated line's own lag per frame when that many modules
//                 pace at once, one mean per peer.
//
// Each prints its result line (result_line.h) and returns the exit code.
// Thread rules: the process's main thread; no QApplication is needed.
#pragma once

#include "bench/measure_request.h"

namespace drovik::bench {

int RunStationMeasurement(const MeasureRequest& request);

}  // namespace drovik::bench
