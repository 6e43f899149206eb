#include "process_usage.h"

#include <sys/resource.h>
#include <time.h>

namespace drovik::bench {
namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

rusage Usage(int who) {
    rusage u{};
    getrusage(who, &u);
    return u;
}

CpuTime CpuOf(const rusage& u) { return CpuTime{Seconds(u.ru_utime), Seconds(u.ru_stime)}; }

}  // namespace

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

CpuTime operator-(const CpuTime& a, const CpuTime& b) {
    return CpuTime{a.user - b.user, a.system - b.system};
}

CpuTime ProcessCpu() { return CpuOf(Usage(RUSAGE_SELF)); }

CpuTime CallingThreadCpu() { return CpuOf(Usage(RUSAGE_THREAD)); }

long PeakResidentKib() { return Usage(RUSAGE_SELF).ru_maxrss; }

long VoluntarySwitches() { return Usage(RUSAGE_SELF).ru_nvcsw; }

}  // namespace drovik::bench
