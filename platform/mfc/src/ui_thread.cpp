// ui_thread.cpp - carrying calls over to the user-interface thread and
// waiting for them through the win32 layer's events.
#include "platform/mfc/internal/ui_thread.h"

#include "platform/win32/win32.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace drovik::mfc {
namespace {

// Shared by the waiting caller and the queued call; whoever lets go last
// closes the event.
struct PendingCall {
    std::function<void()> fn;
    HANDLE done = nullptr;
    std::atomic<bool> abandoned{false};
    ~PendingCall() {
        if (done) CloseHandle(done);
    }
};

// Marks the call abandoned when the caller leaves its wait by being
// terminated (the win32 layer unwinds the thread from inside the wait).
class AbandonOnUnwind {
public:
    explicit AbandonOnUnwind(PendingCall& call) : call_(call) {}
    ~AbandonOnUnwind() {
        if (!finished_) call_.abandoned.store(true);
    }
    void Finished() { finished_ = true; }
    AbandonOnUnwind(const AbandonOnUnwind&) = delete;
    AbandonOnUnwind& operator=(const AbandonOnUnwind&) = delete;

private:
    PendingCall& call_;
    bool finished_ = false;
};

}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool PostToUiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool CallOnUiThread(std::function<void()> fn) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    call->fn = std::move(fn);
    call->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (call->done == nullptr) return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const bool queued = PostToUiThread([call, ran] {
        if (!call->abandoned.load()) {
            call->fn();
            ran->store(true);
        }
        call->fn = nullptr;  // what it captured goes now, on this thread
        SetEvent(call->done);
    });
    if (!queued) return false;
    AbandonOnUnwind guard(*call);
    const DWORD result = WaitForSingleObject(call->done, INFINITE);
    guard.Finished();
    if (result != WAIT_OBJECT_0) {
        call->abandoned.store(true);  // a failed wait: never run it behind the caller's back
        return false;
    }
    return ran->load();
}

}  // namespace drovik::mfc
