// window_registry.cpp - the live windows behind the HWNDs.
#include "platform/mfc/internal/window_registry.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace drovik::mfc {
namespace {

struct Registry {
    std::mutex mutex;  // guards the maps; records belong to the UI thread
    std::map<UINT_PTR, std::shared_ptr<WindowRecord>> windows;
    QHash<const QWidget*, HWND> byWidget;
    // Handles count up from a value that no control id or small integer
    // reaches, and are never reused.
    UINT_PTR next = 0x10000;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

UINT_PTR Key(HWND hwnd) { return reinterpret_cast<UINT_PTR>(hwnd); }

}  // namespace

HWND RegisterWindow(QWidget* widget, WindowKind kind, DWORD style, int controlId, HWND parent) {
    auto record = std::make_shared<WindowRecord>();
    record->widget = widget;
    record->kind = kind;
    record->style = style;
    record->controlId = controlId;
    record->parent = parent;
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.mutex);
        record->hwnd = reinterpret_cast<HWND>(r.next);
        r.next += 4;
        r.windows[Key(record->hwnd)] = record;
        r.byWidget.insert(widget, record->hwnd);
    }
    if (parent) {
        if (auto p = LookupWindow(parent)) p->children.push_back(record->hwnd);
    }
    // A widget deleted by Qt (with its dialog, say) leaves the registry too.
    const HWND hwnd = record->hwnd;
    QObject::connect(widget, &QObject::destroyed, [hwnd] { UnregisterWindow(hwnd); });
    return hwnd;
}

void UnregisterWindow(HWND hwnd) {
    std::shared_ptr<WindowRecord> record;
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(Key(hwnd));
        if (it == r.windows.end()) return;
        record = it->second;
        r.windows.erase(it);
        for (auto w = r.byWidget.begin(); w != r.byWidget.end();) {
            w = (w.value() == hwnd) ? r.byWidget.erase(w) : std::next(w);
        }
    }
    if (record->attached && record->attached->m_hWnd == hwnd) record->attached->m_hWnd = nullptr;
    record->attached = nullptr;
    if (record->wrapper) record->wrapper->m_hWnd = nullptr;
    if (record->systemMenu) record->systemMenu->m_hMenu = nullptr;  // its menu dies with the window
    if (record->parent) {
        if (auto p = LookupWindow(record->parent)) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
        }
    }
    // The record (with its wrapper and system menu) goes when the last
    // dispatch holding it is done.
}

std::shared_ptr<WindowRecord> LookupWindow(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(Key(hwnd));
    return it == r.windows.end() ? nullptr : it->second;
}

bool IsLiveWindow(HWND hwnd) { return LookupWindow(hwnd) != nullptr; }

QWidget* WidgetOf(HWND hwnd) {
    auto record = LookupWindow(hwnd);
    return record ? record->widget.data() : nullptr;
}

HWND HandleOf(const QWidget* widget) {
    if (widget == nullptr) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.byWidget.value(widget, nullptr);
}

HWND FindChild(HWND dialog, int controlId) {
    auto record = LookupWindow(dialog);
    if (!record) return nullptr;
    for (HWND child : record->children) {
        auto c = LookupWindow(child);
        if (c && c->controlId == controlId) return child;
    }
    return nullptr;
}

HWND DialogOf(HWND hwnd) {
    auto record = LookupWindow(hwnd);
    if (!record) return nullptr;
    return record->kind == WindowKind::Dialog ? hwnd : record->parent;
}

}  // namespace drovik::mfc

// Qt is not built with ThreadSanitizer, so the sanitizer cannot see the
// synchronisation inside it and reports its thread pools and event queues as
// races. Only reports with a frame inside Qt's libraries are dropped; races
// in our own code still show. Used by the sanitizer runtime, when present;
// it lives here because every program that makes a window links this file.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libQt6Test.so\n"
           "race:libglib-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libfreetype.so\n";
}
