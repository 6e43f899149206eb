/*
 * Runs this program again as a child for one measurement and decides from its output and exit
 * status whether the run counts. RunMeasurementChild makes up to two attempts through RunOnce,
 * which starts the child, reads its output up to the limit, reaps it and only then judges it. The
 * child's group id is shared with the signal handler through g_runningGroup, which is above zero
 * only while a child is being run.
 */
#include "bench/measurement_child.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/process_usage.h"
#include "tests/support/child_process.h"

namespace drovik::bench {
namespace {

// The process group of the running measurement (its modules are in it too).
volatile sig_atomic_t g_runningGroup = 0;

// Runs as a signal handler, so it keeps to calls allowed there, such as kill and _exit. The
// negative id addresses the whole group. The status follows the shell's convention: SIGINT, 2,
// gives 130.
void EndRunningGroup(int signal) {
    if (g_runningGroup > 0) kill(-g_runningGroup, SIGTERM);
    _exit(128 + signal);
}

// One run: false with the reason when it did not end cleanly with a result.
bool RunOnce(const MeasureRequest& request, const Attempt& attempt, const std::string& tracePath,
             const ResultReader& read, std::string* error) {
    std::vector<std::string> argv{"/proc/self/exe"};
    const std::vector<std::string> args = MeasureArguments(request);
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess child;
    if (!child.Start(argv, tracePath, true, error)) {
        *error = "cannot start a measurement: " + *error;
        return false;
    }
    g_runningGroup = child.Pid();
    std::string output;
    const bool inTime = child.ReadToEnd(
        std::chrono::milliseconds(static_cast<long long>(attempt.limitSeconds * 1000)), &output);
    if (!inTime) child.Signal(SIGKILL);
    const int status = child.WaitForExit(std::chrono::hours(1));
    // Cleared once the child is reaped, because the system may give its id to another process,
    // which a late interrupt would then hit.
    g_runningGroup = 0;
    if (!inTime) {
        *error =
            "the measurement took longer than its limit and was ended (a message box of the tool may have "
            "been waiting; --log-dir keeps its trace)";
        return false;
    }
    // Read before the status is looked at, so a child that reports its own error keeps that
    // reason; only a crash replaces it. A status of 139 means signal 11, a segmentation fault.
    const bool gotResult = read(output, error);
    if (status > 128) {
        *error = std::string("the measurement crashed: ") + strsignal(status - 128);
        return false;
    }
    if (gotResult && status != 0) *error = "the measurement ended with status " + std::to_string(status);
    return gotResult && status == 0;
}

}  // namespace

bool RunMeasurementChild(const MeasureRequest& request, const Attempt& attempt, const ResultReader& read,
                         std::vector<std::string>& failures, std::string* error) {
    for (int tries = 1;; ++tries) {
        std::fprintf(stderr, "%s %s ... ", attempt.progress.c_str(), attempt.label.c_str());
        std::fflush(stderr);
        std::string trace;
        // The second attempt gets its own file: "DIR/paced-1.trace", then
        // "DIR/paced-1-again.trace".
        if (!attempt.tracePath.empty()) trace = attempt.tracePath + (tries > 1 ? "-again" : "") + ".trace";
        const double start = MonotonicSeconds();
        if (RunOnce(request, attempt, trace, read, error)) {
            std::fprintf(stderr, "%.1f s\n", MonotonicSeconds() - start);
            return true;
        }
        std::fprintf(stderr, "FAILED: %s\n", error->c_str());
        // The entry stays even if the second attempt succeeds, so a true return can still leave
        // one failure in the list.
        failures.push_back(attempt.label + ": " + *error);
        if (tries == 2) return false;
    }
}

void EndMeasurementsOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = EndRunningGroup;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace drovik::bench
