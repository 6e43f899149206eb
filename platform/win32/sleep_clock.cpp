// sleep_clock.cpp - Sleep, SleepOrEvent, GetTickCount, and the replaceable
// clock behind Sleep.
#include "platform/win32/handle_table.h"
#include "platform/win32/thread_control.h"
#include "platform/win32/win32_testing.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace drovik::win32 {
namespace {

// Null means real waits. The pointer is not owned: nothing here deletes the clock, so it must
// outlive every Sleep or SleepOrEvent call that may already have loaded it.
std::atomic<SleepClock*> g_clock{nullptr};

}  // namespace

void SetSleepClock(SleepClock* clock) { g_clock.store(clock, std::memory_order_release); }

void PauseInterruptibly(std::chrono::microseconds duration) {
    if (!EnterBlockingCall()) return;
    if (duration <= std::chrono::microseconds::zero()) {
        sched_yield();  // Sleep(0): give up the rest of the time slice
        return;
    }
    // The largest duration stands for "no limit" and must become nullopt, since DeadlineAfter
    // would cap it at 365 days.
    const Deadline deadline =
        duration == std::chrono::microseconds::max() ? std::nullopt : DeadlineAfter(duration);
    // Nothing to poll but the wake descriptor: returns at the deadline, or
    // unwinds the thread when it is terminated.
    while (InterruptiblePoll(nullptr, 0, deadline) == PollOutcome::kReady) {
    }
}

// Sleeps the whole pause first and tests the object once afterwards, so a signal that arrives
// early does not shorten the wait.
DWORD SleepClock::SleepOrSignalled(DWORD ms, KernelObject& object) {
    Sleep(ms);
    return object.TryAcquire() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

FastTestClock::FastTestClock(double scale, std::chrono::microseconds floor) : scale_(scale), floor_(floor) {}

void FastTestClock::Sleep(DWORD ms) {
    const std::optional<std::chrono::microseconds> length = Record(ms);
    PauseInterruptibly(length ? *length : std::chrono::microseconds::max());
}

DWORD FastTestClock::SleepOrSignalled(DWORD ms, KernelObject& object) {
    // Checked before Record, so a call by a terminated thread leaves no entry in pauses_.
    if (!EnterBlockingCall()) return WAIT_FAILED;
    return WaitForObjectUntil(object, DeadlineAfter(Record(ms)));
}

std::optional<std::chrono::microseconds> FastTestClock::Record(DWORD ms) {
    {
        // Held only for the push: the pause itself runs unlocked, so other threads can record
        // meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        pauses_.push_back(ms);
    }
    if (ms == INFINITE) return std::nullopt;
    const std::chrono::microseconds requested = std::chrono::milliseconds(ms);
    const auto scaled = std::chrono::microseconds(static_cast<long long>(requested.count() * scale_));
    // The floor lifts short results, but the request stays the upper limit. With scale 0.01 and
    // floor 2000 us, 5000 ms becomes 50 ms, 100 ms is raised from 1 ms to 2 ms, 1 ms stays 1 ms
    // and 0 stays 0.
    return std::min(requested, std::max(scaled, floor_));
}

// Returns the lengths as requested, not as scaled, in the order recorded. An INFINITE pause passes
// any minimum.
std::vector<DWORD> FastTestClock::Pauses(DWORD minimum) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DWORD> result;
    for (DWORD ms : pauses_) {
        if (ms >= minimum) result.push_back(ms);
    }
    return result;
}

void FastTestClock::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.clear();
}

}  // namespace drovik::win32

void Sleep(DWORD dwMilliseconds) {
    using namespace drovik::win32;
    if (!EnterBlockingCall()) return;
    if (SleepClock* clock = g_clock.load(std::memory_order_acquire)) {
        clock->Sleep(dwMilliseconds);
    } else if (dwMilliseconds == INFINITE) {
        PauseInterruptibly(std::chrono::microseconds::max());
    } else {
        PauseInterruptibly(std::chrono::milliseconds(dwMilliseconds));
    }
}

DWORD SleepOrEvent(DWORD dwMilliseconds, HANDLE hEvent) {
    using namespace drovik::win32;
    auto object = LookupHandle(hEvent);
    if (!object) return WAIT_FAILED;
    if (object->WaitFd() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);  // ports and files are not waited for
        return WAIT_FAILED;
    }
    if (!EnterBlockingCall()) return WAIT_FAILED;
    if (SleepClock* clock = g_clock.load(std::memory_order_acquire))
        return clock->SleepOrSignalled(dwMilliseconds, *object);
    // INFINITE is the largest DWORD, so converted as a number it would end after about 49.7 days.
    return WaitForObjectUntil(*object, dwMilliseconds == INFINITE
                                           ? std::nullopt
                                           : DeadlineAfter(std::chrono::milliseconds(dwMilliseconds)));
}

DWORD GetTickCount() {
    // Milliseconds of the monotonic clock, wrapping at 2^32 as on Windows.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                                  static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
    // The cast keeps the low 32 bits. Unsigned subtraction still gives the elapsed time across one
    // wrap: 5 - 4294967290 is 11.
    return static_cast<DWORD>(ms);
}
