// wire_peer.h - a bare peer of the simulated module, to measure the module
// and the line alone: it answers the boot monitor and sends first-stage
// frames, each in the ten writes the protocol sends it in (the address line,
// 8 pieces of 256 bytes, the checksum line), taking each 13-byte reply as
// soon as its last byte is in (no windows, none of the tool's transfer code,
// no progress told to anyone). With the module
// paced, a frame then costs the line time of 2062 + 13 bytes
// (LineMsOfBareFrame) plus whatever the module's pacing adds; unpaced, only
// the module's turnaround.
//
// Before its next frame the peer waits, as the tool does, until the line has
// been quiet for 10 ms, watching it all the while. So it wakes as often as
// any peer keeping the tool's timing on the wire must: at each piece in which
// the line delivers a reply, and at the end of the quiet. Its own processor
// time and wake-ups over the frames are what such a peer costs on this
// machine, the least the tool can cost.
//
// Thread rules: one thread a peer. Failures: false with a message.
#pragma once

#include <string>

#include "bench/run_results.h"

namespace drovik::bench {

class ModuleProcess;

// Times `frames` frames (at most 18) in ms each, from the write of the frame
// to the last byte of its reply, and counts the calling thread's processor
// time and sleeps over them. The module must be silent until the peer resets
// it.
bool TimeBareFrames(const ModuleProcess& module, int frames, BareRun* run, std::string* error);

// A frame and its reply on the module's paced line: 2075 bytes at 57600 baud,
// 11 bits a byte, booked as the module books them.
double LineMsOfBareFrame();

}  // namespace drovik::bench
