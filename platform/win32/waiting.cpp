// waiting.cpp - WaitForSingleObject on events and threads, and the wait
// behind it.
#include "platform/win32/handle_table.h"
#include "platform/win32/thread_control.h"

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    using namespace drovik::win32;
    auto object = LookupHandle(hHandle);
    if (!object) return WAIT_FAILED;
    if (object->WaitFd() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);  // ports and files are not waited for here
        return WAIT_FAILED;
    }
    if (!EnterBlockingCall()) return WAIT_FAILED;
    return WaitForObjectUntil(*object, dwMilliseconds == INFINITE
                                           ? std::nullopt
                                           : DeadlineAfter(std::chrono::milliseconds(dwMilliseconds)));
}

namespace drovik::win32 {

DWORD WaitForObjectUntil(KernelObject& object, Deadline deadline) {
    // The poll first: it returns at once for an object signalled already, and
    // a waiter that must wait asks the object nothing before it sleeps.
    for (;;) {
        pollfd signalled{object.WaitFd(), POLLIN, 0};
        switch (InterruptiblePoll(&signalled, 1, deadline)) {
            case PollOutcome::kReady:
                break;
            case PollOutcome::kTimedOut:
                return WAIT_TIMEOUT;  // not signalled at the deadline
            case PollOutcome::kAborted:
            case PollOutcome::kFailed:
                return WAIT_FAILED;
        }
        // Taken, unless another waiter of an auto-reset event was first.
        if (object.TryAcquire()) return WAIT_OBJECT_0;
    }
}

}  // namespace drovik::win32
