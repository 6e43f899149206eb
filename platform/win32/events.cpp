// events.cpp - CreateEventA, OpenEventA, SetEvent, ResetEvent.
//
// An event is an eventfd whose counter is its state: non-zero = signalled.
// SetEvent adds 1; an auto-reset wait takes the signal by reading the counter
// back to 0 (only one of several waiters can succeed: the others read nothing
// and wait again); a manual-reset wait only looks; ResetEvent reads it to 0.
// Because waits are polls, a wait on an event includes the thread's wake
// descriptor like every other blocking call, and TerminateThread can end it.
#include "platform/win32/handle_table.h"

#include "platform/win32/error_map.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>

namespace drovik::win32 {
namespace {

class EventObject;

// Named events of this process; guarded by the handle table's mutex. A name
// is forgotten when the last handle to its event is closed.
std::unordered_map<std::string, std::shared_ptr<EventObject>>& Registry() {
    static auto* registry = new std::unordered_map<std::string, std::shared_ptr<EventObject>>;
    return *registry;
}

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState, std::string name)
        : fd_(eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)),
          manual_reset_(manualReset),
          name_(std::move(name)) {}
    ~EventObject() override {
        if (fd_ >= 0) close(fd_);
    }

    bool Valid() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }

    int WaitFd() const override { return fd_; }

    bool TryAcquire() override {
        bool signalled;
        if (manual_reset_) {
            pollfd p{fd_, POLLIN, 0};
            signalled = poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
        } else {
            eventfd_t value;
            signalled = eventfd_read(fd_, &value) == 0;
        }
        // Pairs with Set's release: what the setter did before SetEvent is
        // visible to the waiter (also tells thread checkers about the edge,
        // which they cannot see through the eventfd).
        if (signalled) generation_.load(std::memory_order_acquire);
        return signalled;
    }

    bool Set() {
        generation_.fetch_add(1, std::memory_order_release);
        return eventfd_write(fd_, 1) == 0;
    }

    void Reset() {
        eventfd_t value;
        eventfd_read(fd_, &value);  // EAGAIN: it was not signalled
    }

    void OnLastHandleClosed() override {
        if (name_.empty()) return;
        auto it = Registry().find(name_);
        if (it != Registry().end() && it->second.get() == this) Registry().erase(it);
    }

private:
    int fd_;
    const bool manual_reset_;
    const std::string name_;
    std::atomic<unsigned> generation_{0};
};

}  // namespace
}  // namespace drovik::win32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    using namespace drovik::win32;
    const std::string name = lpName != nullptr ? lpName : "";
    auto lock = LockHandleTable();
    if (!name.empty()) {
        auto it = Registry().find(name);
        if (it != Registry().end()) {
            // As on Windows: a new handle to the existing event; its reset
            // mode and state stay as they are.
            HANDLE handle = InsertHandleLocked(it->second);
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    auto event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE, name);
    if (!event->Valid()) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    if (!name.empty()) Registry().emplace(name, event);
    HANDLE handle = InsertHandleLocked(event);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
    using namespace drovik::win32;
    if (lpName == nullptr || *lpName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto lock = LockHandleTable();
    auto it = Registry().find(lpName);
    if (it == Registry().end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return InsertHandleLocked(it->second);
}

BOOL SetEvent(HANDLE hEvent) {
    using namespace drovik::win32;
    auto event = LookupHandleAs<EventObject>(hEvent);
    if (!event) return FALSE;
    if (!event->Set()) return SetLastErrorFromErrno(errno);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    using namespace drovik::win32;
    auto event = LookupHandleAs<EventObject>(hEvent);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}
