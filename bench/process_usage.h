// process_usage.h - the clocks and counters the figures are read from:
// the monotonic clock, processor time of the process and of the calling
// thread (getrusage), and the peak resident memory of the process.
//
// Any thread. Never fails (a failing getrusage reads as zero).
#pragma once

namespace drovik::bench {

double MonotonicSeconds();

struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};
CpuTime operator-(const CpuTime& a, const CpuTime& b);

CpuTime ProcessCpu();        // RUSAGE_SELF: every thread of this process
CpuTime CallingThreadCpu();  // RUSAGE_THREAD
long PeakResidentKib();      // ru_maxrss of this process
long VoluntarySwitches();    // ru_nvcsw of this process: how often its threads went to sleep

}  // namespace drovik::bench
