// waiting.cpp - WaitForSingleObject on events and threads.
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
    const Deadline deadline =
        dwMilliseconds == INFINITE ? std::nullopt : DeadlineAfter(std::chrono::milliseconds(dwMilliseconds));
    for (;;) {
        if (object->TryAcquire()) return WAIT_OBJECT_0;
        pollfd signalled{object->WaitFd(), POLLIN, 0};
        switch (InterruptiblePoll(&signalled, 1, deadline)) {
            case PollOutcome::kReady:
                break;  // take it, unless another waiter of an auto-reset event was first
            case PollOutcome::kTimedOut:
                return WAIT_TIMEOUT;
            case PollOutcome::kAborted:
            case PollOutcome::kFailed:
                return WAIT_FAILED;
        }
    }
}
