// resource_registry.cpp - the process-wide tables of dialog templates,
// strings, icons and bitmaps.
#include "platform/mfc/afx_resource.h"

#include <map>
#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps resources registered at run time in four maps behind one mutex. Registering a key again
// replaces its entry. Templates, icons and bitmaps are handed out as shared pointers to const
// data, so a caller can go on using one after it has been replaced; strings are copied out
// instead.
struct Registry {
    std::mutex mutex;
    std::map<UINT, std::shared_ptr<const AfxDialogTemplate>> dialogs;
    std::map<UINT, std::string> strings;
    std::map<UINT, std::shared_ptr<const Bytes>> icons;
    std::map<std::string, std::shared_ptr<const Bytes>> bitmaps;
};

// Built on first use, so registrations from static initialisers of any
// translation unit find it ready.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::shared_ptr<const Bytes> CopyBytes(const void* data, size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    // Null data gives an empty vector whatever size says, since the range then has no length.
    return std::make_shared<const Bytes>(begin, begin + (data ? size : 0));
}

}  // namespace

void AfxRegisterDialogTemplate(UINT nID, AfxDialogTemplate dialog) {
    // The entry is built before the lock is taken, which keeps the critical section down to the
    // map update.
    auto entry = std::make_shared<const AfxDialogTemplate>(std::move(dialog));
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.dialogs[nID] = std::move(entry);
}

void AfxRegisterString(UINT nID, LPCSTR text) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A null text is stored as an empty string, so the id still counts as found.
    r.strings[nID] = text ? text : "";
}

void AfxRegisterIcon(UINT nID, const void* data, size_t size) {
    auto bytes = CopyBytes(data, size);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.icons[nID] = std::move(bytes);
}

void AfxRegisterBitmap(LPCSTR name, const void* data, size_t size) {
    auto bytes = CopyBytes(data, size);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A null name gets the same fallback key here as in AfxFindBitmapData, so the two agree.
    r.bitmaps[name ? name : ""] = std::move(bytes);
}

std::shared_ptr<const AfxDialogTemplate> AfxFindDialogTemplate(UINT nID) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.dialogs.find(nID);
    // The shared pointer is copied while the lock is still held, so a concurrent registration
    // can't drop the template in between.
    return it == r.dialogs.end() ? nullptr : it->second;
}

BOOL AfxFindString(UINT nID, std::string& text) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.strings.find(nID);
    // On failure the caller's text is left as it was.
    if (it == r.strings.end()) return FALSE;
    text = it->second;
    return TRUE;
}

std::shared_ptr<const std::vector<unsigned char>> AfxFindIconData(UINT nID) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.icons.find(nID);
    return it == r.icons.end() ? nullptr : it->second;
}

std::shared_ptr<const std::vector<unsigned char>> AfxFindBitmapData(LPCSTR name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.bitmaps.find(name ? name : "");
    return it == r.bitmaps.end() ? nullptr : it->second;
}
