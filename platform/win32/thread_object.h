// thread_object.h - the kernel object behind a thread handle.
//
// Holds the thread's control block (see thread_control.h) and its end: a
// descriptor that polls readable once the thread has ended, so a thread handle
// is waitable like an event that is set once and never reset. Any thread may
// use it; the exit code is published with release/acquire ordering so that
// whatever the thread did before it ended is visible to whoever saw it end.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/thread_control.h"

#include <atomic>

namespace drovik::win32 {

class ThreadObject final : public KernelObject {
public:
    ThreadObject();
    ~ThreadObject() override;

    bool Valid() const { return control.Valid() && ended_fd_ >= 0; }

    int WaitFd() const override { return ended_fd_; }
    bool TryAcquire() override { return Ended(); }

    // Called by the trampoline once the routine has returned or been unwound.
    void Finish(DWORD exitCode);
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    DWORD ExitCode() const { return exit_code_.load(std::memory_order_acquire); }

    ThreadControl control;
    DWORD id = 0;

private:
    int ended_fd_;
    std::atomic<bool> ended_{false};
    std::atomic<DWORD> exit_code_{STILL_ACTIVE};
};

}  // namespace drovik::win32
