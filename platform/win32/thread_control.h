// thread_control.h - how TerminateThread reaches a thread: the control block
// and the interruptible wait every blocking call of the layer goes through.
//
// How it works
//   Each thread started by CreateThread has a ThreadControl: a termination
//   flag and a wake descriptor (an eventfd). TerminateThread sets the flag and
//   signals the descriptor. Every blocking call of the layer begins with
//   EnterBlockingCall and waits only in InterruptiblePoll, which adds the wake
//   descriptor to whatever it polls; so a call already waiting wakes at once,
//   and a later call does not start. Either then throws ThreadTerminated,
//   which unwinds the thread to its trampoline (threads.cpp), the only place
//   that catches it. The flag stays set: a terminated thread can never block
//   in the layer again.
//
//   While the thread is already unwinding (a destructor calling the layer),
//   throwing would end the process; the calls then fail at once with
//   ERROR_OPERATION_ABORTED instead.
//
// Threads not started by CreateThread (the user-interface thread) have no
// control block: nothing can terminate them, and their waits poll only what
// they wait for.
#pragma once

#include "platform/win32/win32.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace drovik::win32 {

// Unwinds a terminated thread. Deliberately not derived from std::exception,
// so that no catch (const std::exception&) of the system's code swallows it.
struct ThreadTerminated {};

class ThreadControl {
public:
    ThreadControl();
    ~ThreadControl();
    ThreadControl(const ThreadControl&) = delete;
    ThreadControl& operator=(const ThreadControl&) = delete;

    bool Valid() const { return wake_fd_ >= 0; }
    int WakeFd() const { return wake_fd_; }

    // Marks the thread and wakes any wait of it. The first exit code wins.
    void RequestTermination(DWORD exitCode);
    bool TerminationRequested() const { return terminate_.load(std::memory_order_acquire); }
    DWORD TerminationExitCode() const { return exit_code_.load(std::memory_order_relaxed); }

private:
    int wake_fd_;
    std::atomic<bool> terminate_{false};
    std::atomic<DWORD> exit_code_{0};
};

// The control block of the calling thread; nullptr outside CreateThread threads.
ThreadControl* CurrentThreadControl();
void SetCurrentThreadControl(ThreadControl* control);

// The start of every blocking call. Returns true when the call may go on;
// throws ThreadTerminated when the calling thread has been terminated; returns
// false (last error ERROR_OPERATION_ABORTED) when it has been terminated and
// is already unwinding.
bool EnterBlockingCall();

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no limit

enum class PollOutcome {
    kReady,     // some descriptor has revents set
    kTimedOut,  // the deadline has passed
    kAborted,   // terminated while unwinding; last error ERROR_OPERATION_ABORTED
    kFailed,    // poll itself failed; last error set
};

// poll() on fds (n may be 0: a pure pause) until one is ready or the deadline
// passes, woken at once by TerminateThread (then as EnterBlockingCall).
PollOutcome InterruptiblePoll(pollfd* fds, nfds_t n, Deadline deadline);

// A deadline `limit` from now; nullopt stays nullopt.
Deadline DeadlineAfter(std::optional<std::chrono::microseconds> limit);

}  // namespace drovik::win32
