// handle_table.cpp - the handle table and CloseHandle.
#include "platform/win32/handle_table.h"

#include <unordered_map>
#include <utility>

namespace drovik::win32 {

// HANDLEs are resolved through one map of shared objects under one mutex. Inserting raises the
// object's handle count and stores a reference, a lookup copies that reference out, and
// CloseHandle removes the entry and lowers the count. The count covers handles only, not
// references held by running calls.
class HandleTableAccess {
public:
    static std::size_t& Count(KernelObject& object) { return object.handle_count_; }
};

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Multiples of 4 from 4 up, as on Windows: never 0 (null) nor -1
    // (INVALID_HANDLE_VALUE), and never reused.
    std::uintptr_t next = 4;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive main
    return *table;
}

std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

BOOL KernelObject::Read(void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL KernelObject::Write(const void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL KernelObject::Flush() {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

std::unique_lock<std::mutex> LockHandleTable() { return std::unique_lock<std::mutex>(Table().mutex); }

// The count belongs to the object, not the key: one object inserted twice gets, say, keys 4 and 8
// and a count of 2, so only the second close reaches OnLastHandleClosed. object must not be null.
HANDLE InsertHandleLocked(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    const std::uintptr_t key = table.next;
    table.next += 4;
    ++HandleTableAccess::Count(*object);
    table.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    auto lock = LockHandleTable();
    return InsertHandleLocked(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    {
        auto lock = LockHandleTable();
        auto it = Table().objects.find(Key(h));
        // Copied while the mutex is held, so a concurrent CloseHandle cannot free the object
        // first.
        if (it != Table().objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace drovik::win32

BOOL CloseHandle(HANDLE hObject) {
    using namespace drovik::win32;
    std::shared_ptr<KernelObject> released;
    {
        auto lock = LockHandleTable();
        auto& objects = Table().objects;
        auto it = objects.find(Key(hObject));
        if (it == objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        released = std::move(it->second);
        objects.erase(it);
        // Under the same lock, so no new handle can appear between zero and the callback. The
        // callback must not lock the table again: std::mutex is not recursive.
        if (--HandleTableAccess::Count(*released) == 0) released->OnLastHandleClosed();
    }
    // The object's own clean-up (closing descriptors) runs here, outside the
    // table mutex, if this was its last user.
    released.reset();
    return TRUE;
}
