// wire_peer.h - a bare peer of the simulated module, to measure the module
// and the line alone: it answers the boot monitor and sends first-stage
// frames in single writes, taking each 13-byte reply as soon as its last byte
// is in (no quiet time, no windows, no protocol code of the tool). With the
// module paced, a frame then costs the line time of 2062 + 13 bytes plus
// whatever the module's pacing adds; unpaced, only the module's turnaround.
//
// Thread rules: one thread. Failures: false with a message.
#pragma once

#include <string>
#include <vector>

namespace drovik::bench {

class SimProcess;

// Times `frames` frames (at most 18) in ms each, from the write of the
// frame to the last byte of its reply. The module must be silent until the
// peer resets it (started with --no-start-reset).
bool TimeBareFrames(SimProcess& module, int frames, std::vector<double>* frameMs, std::string* error);

}  // namespace drovik::bench
