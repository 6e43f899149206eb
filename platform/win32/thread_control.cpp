// thread_control.cpp - termination flag, wake descriptor, interruptible poll.
#include "platform/win32/thread_control.h"

#include "platform/win32/error_map.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>

namespace drovik::win32 {
namespace {

thread_local ThreadControl* t_control = nullptr;

// Up to here a thousandth of a timeout is less than a thread's timer slack.
constexpr Clock::duration kPreciseWaitBelow = std::chrono::milliseconds(50);

// Ends a terminated thread: throws, or reports the abort while unwinding.
PollOutcome Terminated() {
    if (std::uncaught_exceptions() > 0) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return PollOutcome::kAborted;
    }
    throw ThreadTerminated{};
}

timespec ToTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return timespec{static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

}  // namespace

ThreadControl::ThreadControl() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadControl::~ThreadControl() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void ThreadControl::RequestTermination(DWORD exitCode) {
    bool expected = false;
    if (terminate_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        exit_code_.store(exitCode, std::memory_order_relaxed);
    }
    // Stays readable from now on: every later poll of the thread returns at once.
    if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
}

ThreadControl* CurrentThreadControl() { return t_control; }

void SetCurrentThreadControl(ThreadControl* control) { t_control = control; }

bool EnterBlockingCall() {
    ThreadControl* control = t_control;
    if (control == nullptr || !control->TerminationRequested()) return true;
    Terminated();
    return false;
}

PollOutcome InterruptiblePoll(pollfd* fds, nfds_t n, Deadline deadline) {
    ThreadControl* control = t_control;
    // The caller's descriptors, plus the wake descriptor last. The layer never
    // waits on more than a few descriptors at once.
    std::array<pollfd, 8> all{};
    if (n + 1 > all.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return PollOutcome::kFailed;
    }
    std::copy(fds, fds + n, all.begin());
    nfds_t count = n;
    if (control != nullptr) all[count++] = pollfd{control->WakeFd(), POLLIN, 0};

    for (;;) {
        if (control != nullptr && control->TerminationRequested()) return Terminated();
        timespec timeout{};
        const timespec* timeoutPtr = nullptr;
        if (deadline) {
            // The kernel lets a poll's timer fire up to a thousandth of its
            // timeout late (5 ms on a 5 s pause): asked for that much less,
            // the wait ends at its deadline, or just before it and waits out
            // the rest below, where the slack is the thread's 50 us.
            const auto left = *deadline - Clock::now();
            timeout = ToTimespec(left > kPreciseWaitBelow ? left - left / 1001 : left);
            timeoutPtr = &timeout;
        }
        for (nfds_t i = 0; i < count; ++i) all[i].revents = 0;
        const int ready = ppoll(all.data(), count, timeoutPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno(errno);
            return PollOutcome::kFailed;
        }
        if (control != nullptr && control->TerminationRequested()) return Terminated();
        bool any = false;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = all[i].revents;
            any = any || fds[i].revents != 0;
        }
        if (any) return PollOutcome::kReady;
        if (deadline && Clock::now() >= *deadline) return PollOutcome::kTimedOut;
        // Woken early without cause (rounding of the timeout): wait out the rest.
    }
}

Deadline DeadlineAfter(std::optional<std::chrono::microseconds> limit) {
    if (!limit) return std::nullopt;
    // Saturate: "wait practically forever" must not overflow the clock.
    const auto maxLimit = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(24 * 365));
    return Clock::now() + std::min(*limit, maxLimit);
}

}  // namespace drovik::win32
