// wnd.cpp - CWnd: attaching objects to windows, the message path, and the
// window operations (carried over to the user-interface thread when called
// from another thread).
#include "platform/mfc/afx_wnd.h"

#include "platform/mfc/afx_app.h"
#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/message_box.h"
#include "platform/mfc/internal/message_dispatch.h"
#include "platform/mfc/internal/ui_thread.h"
#include "platform/mfc/internal/window_registry.h"

#include <QMenu>
#include <QWidget>

using namespace drovik::mfc;

// Ties CWnd objects to the windows in the registry and routes messages to their handlers. A
// message enters WindowProc, OnWndMsg looks for a handler in the message maps, and DefWindowProc
// takes what was not handled. Window operations copy the handle and arguments first, then run a
// lambda on the user-interface thread, where the window records and widgets belong. The record's
// attached pointer and the object's m_hWnd must stay in step, so attaching and detaching set both.
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // UnregisterWindow clears m_hWnd in the attached object and in the wrapper, so an object whose
    // window went first has nothing to undo.
    if (m_hWnd == nullptr) return;
    // The window outlives its object: it goes back to its class's handling.
    if (auto record = LookupWindow(m_hWnd); record && record->attached == this) record->attached = nullptr;
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    return OnUiThread<CWnd*>(
        [hWnd]() -> CWnd* {
            auto record = LookupWindow(hWnd);
            if (!record) return nullptr;
            if (record->attached) return record->attached;
            if (!record->wrapper) {
                // The wrapper is made once and owned by the record, so repeated calls give the
                // same pointer. Callers must not delete it, and it goes when the record does.
                record->wrapper = std::make_unique<CWnd>();
                record->wrapper->m_hWnd = hWnd;
            }
            return record->wrapper.get();
        },
        nullptr);
}

CWnd* CWnd::GetDlgItem(int nID) const {
    // The handle is read on the calling thread and captured by value, so the lambda does not touch
    // this object.
    const HWND self = m_hWnd;
    HWND child = OnUiThread<HWND>([self, nID] { return FindChild(self, nID); }, nullptr);
    return child ? FromHandle(child) : nullptr;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    const HWND self = m_hWnd;
    return OnUiThread<BOOL>(
        [self, bEnable]() -> BOOL {
            QWidget* w = WidgetOf(self);
            if (w == nullptr) return FALSE;
            // The return value describes the state before the change: TRUE if the window was
            // disabled. Qt also reports a widget as disabled when its parent is.
            const BOOL wasDisabled = w->isEnabled() ? FALSE : TRUE;
            w->setEnabled(bEnable != FALSE);
            return wasDisabled;
        },
        FALSE);
}

void CWnd::SetWindowText(LPCSTR lpszString) {
    // A null text is sent as an empty one, so a WM_SETTEXT handler gets a valid pointer.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString ? lpszString : ""));
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    // The texts are copied before the thread changes, and a null caption becomes the application
    // name.
    const std::string text = lpszText ? lpszText : "";
    const std::string caption = lpszCaption ? lpszCaption : AfxGetAppName();
    const std::string detail = TakeNextMessageBoxDetail();  // the calling thread's
    const HWND owner = m_hWnd;
    return OnUiThread<int>(
        [=]() -> int {
            QWidget* ownerWidget = nullptr;
            // An object without a window shows a box with no owner, while a handle whose window
            // has gone gives 0.
            if (owner != nullptr) {
                ownerWidget = WidgetOf(owner);
                if (ownerWidget == nullptr) return 0;  // its window is gone: no box
                // The box is owned by the top-level window, even when this object is a control
                // inside it.
                ownerWidget = ownerWidget->window();
            }
            return ShowMessageBox(ownerWidget, text, caption, nType, detail);
        },
        0);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    const HWND self = m_hWnd;
    return OnUiThread<CMenu*>(
        [self, bRevert]() -> CMenu* {
            auto record = LookupWindow(self);
            if (!record || record->kind != WindowKind::Dialog || !record->systemMenu) return nullptr;
            // Reverting resets the menu and returns null, so a caller that wants the menu
            // afterwards must call again with FALSE.
            if (bRevert) {
                ResetSystemMenu(static_cast<DialogWindow*>(record->widget.data()));
                return nullptr;
            }
            return record->systemMenu.get();
        },
        nullptr);
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr) return FALSE;
    const HWND parent = pParent->m_hWnd;
    HWND child =
        OnUiThread<HWND>([parent, nID] { return FindChild(parent, static_cast<int>(nID)); }, nullptr);
    // Only the search needs the thread hop here; SubclassWindow makes its own.
    return child ? SubclassWindow(child) : FALSE;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (m_hWnd != nullptr) return FALSE;  // one window per object
    CWnd* self = this;
    const BOOL attached = OnUiThread<BOOL>(
        [self, hWnd]() -> BOOL {
            auto record = LookupWindow(hWnd);
            // A window takes one object at a time. A wrapper from FromHandle does not count as
            // attached, so such a window can still be subclassed, and FromHandle then returns the
            // new object.
            if (!record || (record->attached && record->attached != self)) return FALSE;
            record->attached = self;
            self->m_hWnd = hWnd;
            return TRUE;
        },
        FALSE);
    // The hook runs after both links are set, so an override can already use m_hWnd. It runs on
    // the calling thread, not inside the lambda.
    if (attached) PreSubclassWindow();
    return attached;
}

void CWnd::PreSubclassWindow() {}

BOOL CWnd::IsIconic() const {
    const HWND self = m_hWnd;
    return OnUiThread<BOOL>(
        [self]() -> BOOL {
            QWidget* w = WidgetOf(self);
            return w != nullptr && w->isMinimized() ? TRUE : FALSE;
        },
        FALSE);
}

void CWnd::SetToolTipText(LPCSTR lpszText) {
    const HWND self = m_hWnd;
    // The text is taken as UTF-8 and converted before the hop, so the lambda owns its own copy.
    const QString text = QString::fromUtf8(lpszText ? lpszText : "");
    OnUiThread<BOOL>(
        [self, text]() -> BOOL {
            QWidget* w = WidgetOf(self);
            if (w != nullptr) w->setToolTip(text);
            return TRUE;
        },
        FALSE);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (lpRect == nullptr) return;
    const HWND self = m_hWnd;
    *lpRect = OnUiThread<RECT>(
        [self] {
            QWidget* w = WidgetOf(self);
            // Client coordinates start at the window's own corner, so a widget 320 wide and 200
            // high gives {0, 0, 320, 200}. A missing window gives an empty rectangle.
            return w ? RECT{0, 0, w->width(), w->height()} : RECT{0, 0, 0, 0};
        },
        RECT{0, 0, 0, 0});
}

BOOL CWnd::DestroyWindow() {
    const HWND self = m_hWnd;
    if (self == nullptr) return FALSE;
    return OnUiThread<BOOL>(
        [self]() -> BOOL {
            auto record = LookupWindow(self);
            if (!record) return FALSE;
            QWidget* w = record->widget;
            // UnregisterWindow removes each child from the parent's list, so looping over the list
            // itself would use invalidated iterators.
            std::vector<HWND> children = record->children;
            for (HWND child : children) UnregisterWindow(child);
            // The handle goes dead at once, although the widget is deleted later. When its
            // destroyed signal then calls UnregisterWindow again, the handle is not found and
            // nothing happens.
            UnregisterWindow(self);
            if (w != nullptr) {
                w->hide();
                w->deleteLater();  // it may be handling one of its own events right now
            }
            return TRUE;
        },
        FALSE);
}

LRESULT CWnd::Default() {
    // Passes on the message being dispatched with its original parameters, whatever the handler
    // did with its own copies. Outside a dispatch there is no such message and the result is 0.
    const CurrentMessage* current = TopMessage();
    return current ? DefWindowProc(current->message, current->wParam, current->lParam) : 0;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        // Commands take their own path because FindMessageEntry refuses WM_COMMAND. A handled
        // command leaves the result at 0.
        if (!OnCommand(wParam, lParam)) return FALSE;
    } else {
        const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
        if (entry == nullptr) return FALSE;
        // The signature tells which member of the handler union is in use; calling through another
        // would be undefined behaviour.
        switch (entry->nSig) {
            case AfxSig_wnd_vv:
                (this->*(entry->handler.pfnWnd_vv))();
                break;
            case AfxSig_vwl:
                (this->*(entry->handler.pfnWnd_vwl))(static_cast<UINT>(wParam), lParam);
                break;
            case AfxSig_hv:
                result = reinterpret_cast<LRESULT>((this->*(entry->handler.pfnWnd_hv))());
                break;
            case AfxSig_lwl:
                result = (this->*(entry->handler.pfnWnd_lwl))(wParam, lParam);
                break;
            // An entry with a signature that can't be called from here counts as unhandled, so
            // WindowProc falls back to the default handling.
            default:
                return FALSE;
        }
    }
    // The result is written only when the message was handled.
    if (pResult) *pResult = result;
    return TRUE;
}

// The low word is the command id and the high word the notification code: 0x000103E9 means id 1001
// with code 1.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ClassWindowProc(m_hWnd, message, wParam, lParam);
}

// The arguments are ignored because Default takes them from the current message. An override that
// calls this with changed values still gets the default handling of the original ones.
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }

void CWnd::OnPaint() { Default(); }

HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

// ---- CMenu ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMenu, CObject)

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
    // UnregisterWindow clears the system menu's m_hMenu, so a CMenu kept beyond its window fails
    // here.
    if (m_hMenu == nullptr || m_hMenu->menu == nullptr) return FALSE;
    QMenu* menu = m_hMenu->menu;
    // A separator ignores both the id and the text.
    if (nFlags & MF_SEPARATOR) {
        menu->addSeparator();
        return TRUE;
    }
    QAction* action = menu->addAction(QString::fromUtf8(lpszNewItem ? lpszNewItem : ""));
    // The id is stored as an unsigned 64-bit value, wide enough for a UINT_PTR.
    action->setData(QVariant::fromValue<qulonglong>(nIDNewItem));
    return TRUE;
}
