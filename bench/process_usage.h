// process_usage.h - the clocks and counters the figures are read from:
// the monotonic clock, processor time (user and system) of the process and
// of the calling thread, the peak resident memory of the process, and how
// often its threads went to sleep (getrusage).
//
// Any thread. Never fails (a failing getrusage reads as zero).
#pragma once

namespace drovik::bench {

double MonotonicSeconds();
double ProcessCpuSeconds();             // RUSAGE_SELF: every thread of this process
double ReapedChildrenCpuSeconds();      // RUSAGE_CHILDREN: the children that ended and were waited for
double CallingThreadCpuSeconds();       // RUSAGE_THREAD
long PeakResidentKib();                 // ru_maxrss of this process
long VoluntarySwitches();               // ru_nvcsw of this process
long CallingThreadVoluntarySwitches();  // ru_nvcsw of the calling thread

}  // namespace drovik::bench
