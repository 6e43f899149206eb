// handle_table.h - the process-wide table of kernel objects behind HANDLEs.
//
// A HANDLE is a key into one table of reference-counted objects (serial port,
// plain file, event, thread). A lookup hands out a shared_ptr, so an object
// lives on while a call that looked it up still runs, even if another thread
// closes the handle meanwhile; its resources go when the last user lets go.
// Handle values are never reused within a run, so a stale handle fails with
// ERROR_INVALID_HANDLE instead of reaching a newer object.
//
// Thread rules: every function may be called from any thread. The table's
// mutex also guards the event name registry (see events.cpp), so that "look
// the name up, add a handle" and "last handle closed, forget the name" are
// each one step.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace drovik::win32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;

    // I/O through ReadFile, WriteFile, FlushFileBuffers. The defaults fail with
    // ERROR_INVALID_HANDLE: not every object reads or writes.
    virtual BOOL Read(void* buffer, DWORD count, DWORD* received);
    virtual BOOL Write(const void* buffer, DWORD count, DWORD* written);
    virtual BOOL Flush();

    // Waiting through WaitForSingleObject: a descriptor that polls readable
    // while the object may be signalled (-1: not waitable), and the check that
    // takes the signal (an auto-reset event consumes it; false when not signalled).
    virtual int WaitFd() const { return -1; }
    virtual bool TryAcquire() { return false; }

    // Called with the table mutex held when the last handle is closed (the
    // object itself may live on while a call still uses it).
    virtual void OnLastHandleClosed() {}

private:
    friend class HandleTableAccess;
    std::size_t handle_count_ = 0;  // guarded by the table mutex
};

// Waits until object is signalled (taking the signal) or the deadline passes:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Waits
// as every blocking call does (TerminateThread ends it); the caller has
// entered the blocking call.
DWORD WaitForObjectUntil(KernelObject& object, std::optional<std::chrono::steady_clock::time_point> deadline);

// The table mutex (see above).
std::unique_lock<std::mutex> LockHandleTable();

// Adds a handle for object. The Locked variant needs LockHandleTable() held.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
HANDLE InsertHandleLocked(std::shared_ptr<KernelObject> object);

// The object behind h, or nullptr with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(LookupHandle(h));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace drovik::win32
