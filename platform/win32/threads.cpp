// threads.cpp - CreateThread, TerminateThread, GetExitCodeThread.
#include "platform/win32/thread_object.h"

#include "platform/win32/error_map.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace drovik::win32 {
namespace {

std::atomic<DWORD> g_nextThreadId{1};

// Runs the routine; the one place where ThreadTerminated is caught.
void Trampoline(const std::shared_ptr<ThreadObject>& thread, LPTHREAD_START_ROUTINE routine,
                LPVOID parameter) {
    SetCurrentThreadControl(&thread->control);
    DWORD exitCode;
    try {
        exitCode = routine(parameter);
    } catch (const ThreadTerminated&) {
        exitCode = thread->control.TerminationExitCode();
    }
    SetCurrentThreadControl(nullptr);
    thread->Finish(exitCode);
}

}  // namespace

ThreadObject::ThreadObject() : ended_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadObject::~ThreadObject() {
    if (ended_fd_ >= 0) close(ended_fd_);
}

void ThreadObject::Finish(DWORD exitCode) {
    exit_code_.store(exitCode, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    eventfd_write(ended_fd_, 1);
}

}  // namespace drovik::win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    using namespace drovik::win32;
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        // There is no ResumeThread in this layer, so a suspended thread could never run.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    if (!thread->Valid()) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    thread->id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    HANDLE handle = InsertHandle(thread);
    try {
        // Detached: the handle, not a join, tells when the thread has ended.
        std::thread([thread, lpStartAddress, lpParameter] {
            Trampoline(thread, lpStartAddress, lpParameter);
        }).detach();
    } catch (const std::system_error&) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId != nullptr) *lpThreadId = thread->id;
    return handle;
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    using namespace drovik::win32;
    auto thread = LookupHandleAs<ThreadObject>(hThread);
    if (!thread) return FALSE;
    if (thread->Ended()) return TRUE;
    thread->control.RequestTermination(dwExitCode);
    if (CurrentThreadControl() == &thread->control) {
        // A thread terminating itself ends here and now.
        EnterBlockingCall();
        return TRUE;  // only reached while already unwinding
    }
    // Return only once the thread has stopped: from then on it runs none of
    // its own code. The thread stops at its next blocking call of the layer,
    // or at once if it is blocked in one now.
    pollfd ended{thread->WaitFd(), POLLIN, 0};
    while (!thread->Ended()) {
        const PollOutcome outcome = InterruptiblePoll(&ended, 1, std::nullopt);
        if (outcome == PollOutcome::kAborted || outcome == PollOutcome::kFailed) return FALSE;
    }
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    using namespace drovik::win32;
    auto thread = LookupHandleAs<ThreadObject>(hThread);
    if (!thread) return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = thread->Ended() ? thread->ExitCode() : STILL_ACTIVE;
    return TRUE;
}
