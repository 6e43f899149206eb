/*
 * Elapsed time comes from clock_gettime and all other figures from getrusage, whose who argument
 * selects the process, its reaped children or the calling thread.
 */
#include "bench/process_usage.h"

#include <sys/resource.h>
#include <time.h>

namespace drovik::bench {
namespace {

// For example, 2 s and 500000 microseconds give 2.5.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

rusage Usage(int who) {
    rusage u{};
    getrusage(who, &u);
    return u;
}

double CpuSeconds(int who) {
    const rusage u = Usage(who);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

}  // namespace

// The clock's starting point is arbitrary, so only the difference between two readings has a
// meaning.
double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

double ReapedChildrenCpuSeconds() { return CpuSeconds(RUSAGE_CHILDREN); }

double CallingThreadCpuSeconds() { return CpuSeconds(RUSAGE_THREAD); }

long PeakResidentKib() { return Usage(RUSAGE_SELF).ru_maxrss; }

long VoluntarySwitches() { return Usage(RUSAGE_SELF).ru_nvcsw; }

long CallingThreadVoluntarySwitches() { return Usage(RUSAGE_THREAD).ru_nvcsw; }

}  // namespace drovik::bench
