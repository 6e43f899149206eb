// wire_peer.h - a bare peer of the simulated module, to measure the module
// and the line alone: it answers the boot monitor and sends first-stage
// frames in single writes, taking each 13-byte reply as soon as its last byte
// is in (no quiet time, no windows, none of the tool's transfer code). With
// the module paced, a frame then costs the line time of 2062 + 13 bytes
// (LineMsOfBareFrame) plus whatever the module's pacing adds; unpaced, only
// the module's turnaround.
//
// Thread rules: one thread a peer. Failures: false with a message.
#pragma once

#include <string>

#include "run_results.h"

namespace drovik::bench {

class ModuleProcess;

// Times `frames` frames (at most 18) in ms each, from the write of the frame
// to the last byte of its reply. The module must be silent until the peer
// resets it.
bool TimeBareFrames(const ModuleProcess& module, int frames, Samples* frameMs, std::string* error);

// A frame and its reply on the module's paced line: 2075 bytes at 57600 baud,
// 11 bits a byte, booked as the module books them.
double LineMsOfBareFrame();

}  // namespace drovik::bench
