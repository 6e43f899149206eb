// message_dispatch.cpp - delivering messages, the window classes' own
// handling, the dialog manager's routing, and SendMessageA/PostMessageA.
#include "platform/mfc/internal/message_dispatch.h"

#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/ui_thread.h"
#include "platform/mfc/internal/window_registry.h"
#include "platform/mfc/mfc_qt.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <vector>

namespace drovik::mfc {
namespace {

// Delivers window messages on the user-interface thread and gives each kind of window its default
// behaviour. DispatchNow finds the window's record, notes the message on a per-thread stack and
// passes it to the attached CWnd, or to ClassWindowProc when there is none, which chooses a
// handler by window kind. Control notifications, close requests and the Enter key become
// WM_COMMAND messages that go through DispatchNow again. SendMessageA has the dispatch run on the
// interface thread and returns its result, while PostMessageA queues it.
thread_local std::vector<CurrentMessage> t_messages;
// Set by window tests only; called on the user-interface thread.
AfxMessageObserver g_messageObserver;

// A static's text as shown: "&&" is one "&", a single "&" marks a mnemonic
// (not underlined here) and is dropped, unless the static has SS_NOPREFIX.
QString StaticDisplayText(const std::string& text, DWORD style) {
    const QString raw = QString::fromStdString(text);
    if (style & SS_NOPREFIX) return raw;
    QString out;
    // "&Save && exit&" comes out as "Save & exit": the character after a "&" is copied without
    // being examined, so the second of a pair does not start a new mark, and a "&" at the very end
    // is dropped.
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'&' && i + 1 < raw.size())
            ++i;  // keep the char after it
        else if (raw[i] == u'&')
            continue;
        out += raw[i];
    }
    return out;
}

// The record holds the text as it was set and the widget merely displays it, so kinds that show no
// text can still answer WM_GETTEXT.
void ShowText(WindowRecord& record) {
    QWidget* w = record.widget;
    if (w == nullptr) return;
    const QString text = QString::fromStdString(record.text);
    switch (record.kind) {
        case WindowKind::Dialog:
            w->setWindowTitle(text);
            break;
        case WindowKind::PushButton:
            static_cast<QPushButton*>(w)->setText(text);
            break;
        case WindowKind::Static:
            static_cast<QLabel*>(w)->setText(StaticDisplayText(record.text, record.style));
            break;
        default:
            break;  // owner-drawn buttons, icons, lists and bars show no text
    }
}

void ShowIcon(WindowRecord& record) {
    QWidget* w = record.widget;
    if (w == nullptr) return;
    if (record.kind == WindowKind::Dialog) {
        // The big icon is preferred and the small one stands in for it; with neither, the window
        // icon is cleared.
        HICON icon = record.bigIcon ? record.bigIcon : record.smallIcon;
        w->setWindowIcon(icon ? IconToQIcon(icon) : QIcon());
    } else if (record.kind == WindowKind::IconStatic) {
        const int size = 32;
        auto* label = static_cast<QLabel*>(w);
        label->setPixmap(record.bigIcon ? QPixmap::fromImage(IconImageForSize(record.bigIcon, size))
                                        : QPixmap());
        label->resize(size, size);  // an icon static takes the icon's size
    }
}

LRESULT TextMessage(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            record.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            ShowText(record);
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            // wParam is the buffer size including the terminator: "Hello" with a size of 4 writes
            // "Hel" and a zero, and returns 3.
            const size_t n = std::min<size_t>(record.text.size(), wParam - 1);
            std::memcpy(buffer, record.text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(record.text.size());
        default:
            return 0;
    }
}

LRESULT DialogMessage(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // Closing destroys nothing here. It becomes a cancel command, and the dialog's command
            // handling decides what follows.
            RouteCloseRequest(record.hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits are masked off because Windows uses them internally. Going through
            // DispatchNow lets an attached CWnd see WM_CLOSE first.
            if ((wParam & 0xFFF0u) == SC_CLOSE) DispatchNow(record.hwnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_SETICON: {
            // A wParam other than ICON_BIG selects the small slot. The former handle goes back to
            // the sender and is not freed here.
            HICON& slot = (wParam == ICON_BIG) ? record.bigIcon : record.smallIcon;
            HICON old = slot;
            slot = reinterpret_cast<HICON>(lParam);
            ShowIcon(record);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? record.bigIcon : record.smallIcon);
        default:
            return 0;
    }
}

// Case-insensitive order of a sorted list, as the list box sorts.
int SortedInsertIndex(const QComboBox& combo, const QString& text) {
    int index = combo.count();
    for (int i = 0; i < combo.count(); ++i) {
        // The strict comparison places a text after its equals: "b" added to "a", "B", "c" gets
        // index 2.
        if (QString::compare(text, combo.itemText(i), Qt::CaseInsensitive) < 0) {
            index = i;
            break;
        }
    }
    return index;
}

LRESULT ComboMessage(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* combo = static_cast<QComboBox*>(record.widget.data());
    // wParam is unsigned; going through the signed type turns a sent -1 back into -1, which the
    // range checks below then catch.
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
        case CB_ADDSTRING: {
            const QString text = QString::fromUtf8(lParam ? reinterpret_cast<const char*>(lParam) : "");
            const int at = (record.style & CBS_SORT) ? SortedInsertIndex(*combo, text) : combo->count();
            // QComboBox makes an item current when it is added to an empty list, so the earlier
            // state is noted here in order to undo that.
            const bool hadSelection = combo->currentIndex() >= 0;
            combo->insertItem(at, text);
            if (!hadSelection) combo->setCurrentIndex(-1);  // the list selects nothing by itself
            return at;
        }
        case CB_SETCURSEL:
            if (index < 0 || index >= combo->count()) {
                // Sending -1 is the usual way to clear the selection, and it returns CB_ERR like
                // any other index outside the list.
                combo->setCurrentIndex(-1);
                return CB_ERR;
            }
            combo->setCurrentIndex(index);
            return index;
        case CB_GETCURSEL:
            return combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
        case CB_GETCOUNT:
            return combo->count();
        case CB_GETLBTEXTLEN:
            if (index < 0 || index >= combo->count()) return CB_ERR;
            // Counts UTF-8 bytes, not characters, and leaves out the terminator: "é" gives 2.
            return combo->itemText(index).toUtf8().size();
        case CB_GETLBTEXT: {
            if (index < 0 || index >= combo->count() || lParam == 0) return CB_ERR;
            const QByteArray text = combo->itemText(index).toUtf8();
            // The message carries no buffer size, so the sender must provide CB_GETLBTEXTLEN + 1
            // bytes. The extra byte copied is the terminator that QByteArray keeps after its data.
            std::memcpy(reinterpret_cast<char*>(lParam), text.constData(),
                        static_cast<size_t>(text.size()) + 1);
            return text.size();
        }
        default:
            return TextMessage(record, message, wParam, lParam);
    }
}

LRESULT ProgressMessage(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* bar = static_cast<QProgressBar*>(record.widget.data());
    // Read before any change, because PBM_SETRANGE answers with the former limits, the minimum in
    // the low word and the maximum in the high word.
    const LRESULT oldRange = MAKELPARAM(bar->minimum(), bar->maximum());
    switch (message) {
        case PBM_SETRANGE: {
            const int low = LOWORD(lParam);
            const int high = HIWORD(lParam);
            const int pos = bar->value();
            bar->setRange(low, high);
            // Qt resets a value that falls outside the new range, so the saved position is put
            // back at the nearest limit: 80 becomes 50 when the range changes to 0..50. The min
            // and max calls keep the bounds in the order std::clamp requires.
            bar->setValue(std::clamp(pos, std::min(low, high), std::max(low, high)));
            return oldRange;
        }
        case PBM_SETPOS: {
            const int old = bar->value();
            // A position outside the range is clamped into it, not ignored.
            bar->setValue(std::clamp(static_cast<int>(wParam), bar->minimum(), bar->maximum()));
            return old;
        }
        case PBM_GETPOS:
            return bar->value();
        default:
            return TextMessage(record, message, wParam, lParam);
    }
}

}  // namespace

// The top of the stack is the message being handled. A nested dispatch pushes its own entry, and
// the destructor uncovers the outer one again, also when a handler throws. Scopes must therefore
// end in reverse order of their creation.
MessageScope::MessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    t_messages.push_back({hwnd, message, wParam, lParam});
}

MessageScope::~MessageScope() { t_messages.pop_back(); }

// Points into the vector, so the result is good only until the next push or pop on this thread.
const CurrentMessage* TopMessage() { return t_messages.empty() ? nullptr : &t_messages.back(); }

LRESULT DispatchNow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = LookupWindow(hwnd);
    // A window that is no longer registered or has lost its widget answers 0, and neither the
    // observer nor the stack sees the message.
    if (!record || !record->widget) return 0;
    if (g_messageObserver) g_messageObserver(hwnd, message, wParam, lParam);
    MessageScope scope(hwnd, message, wParam, lParam);
    if (CWnd* target = record->attached) return target->WindowProc(message, wParam, lParam);
    return ClassWindowProc(hwnd, message, wParam, lParam);
}

// Applies the window kind's own behaviour and bypasses the attached CWnd, the observer and the
// message stack, which are DispatchNow's part. Kinds other than dialogs leave what they do not
// handle to TextMessage, which answers 0 to messages it does not know.
LRESULT ClassWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = LookupWindow(hwnd);
    if (!record || !record->widget) return 0;
    switch (record->kind) {
        case WindowKind::Dialog:
            if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH)
                return TextMessage(*record, message, wParam, lParam);
            return DialogMessage(*record, message, wParam, lParam);
        case WindowKind::PushButton:
        case WindowKind::OwnerDrawButton:
            if (message == BM_CLICK) {
                // Qt's click() does nothing on a disabled button, so the message cannot trigger
                // one.
                static_cast<QAbstractButton*>(record->widget.data())->click();
                return 0;
            }
            return TextMessage(*record, message, wParam, lParam);
        case WindowKind::IconStatic:
            if (message == STM_SETICON) {
                HICON old = record->bigIcon;
                record->bigIcon = reinterpret_cast<HICON>(wParam);
                ShowIcon(*record);
                return reinterpret_cast<LRESULT>(old);
            }
            if (message == STM_GETICON) return reinterpret_cast<LRESULT>(record->bigIcon);
            return TextMessage(*record, message, wParam, lParam);
        case WindowKind::ComboBox:
            return ComboMessage(*record, message, wParam, lParam);
        case WindowKind::ProgressBar:
            return ProgressMessage(*record, message, wParam, lParam);
        case WindowKind::Static:
        case WindowKind::Other:
            return TextMessage(*record, message, wParam, lParam);
    }
    return 0;
}

// The command carries the control's id in the low word of wParam, the notification code in the
// high word and the control's handle in lParam. A control without a parent notifies no one.
void NotifyParent(HWND control, UINT code) {
    auto record = LookupWindow(control);
    if (!record || record->parent == nullptr) return;
    DispatchNow(record->parent, WM_COMMAND, MAKEWPARAM(record->controlId, code),
                reinterpret_cast<LPARAM>(control));
}

// Sends IDCANCEL to the dialog. When a child has that id, the command looks like a click on it; a
// dialog without such a child still gets the command, with a null control handle, so it can be
// closed either way.
void RouteCloseRequest(HWND dialog) {
    HWND cancel = FindChild(dialog, IDCANCEL);
    if (cancel == nullptr) {
        DispatchNow(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return;
    }
    QWidget* button = WidgetOf(cancel);
    if (button == nullptr || !button->isEnabled()) return;  // a disabled Cancel takes no close request
    DispatchNow(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
}

// The choice goes to a focused button that is a direct child, then to the first push button with
// the default style, then to IDOK. Only that one choice is tried: if it is disabled, Enter does
// nothing and does not move on to the next candidate.
void RouteEnterKey(HWND dialog) {
    auto record = LookupWindow(dialog);
    if (!record || !record->widget) return;
    QWidget* focus = record->widget->focusWidget();
    if (auto focused = LookupWindow(HandleOf(focus));
        focused && focused->parent == dialog &&
        (focused->kind == WindowKind::PushButton || focused->kind == WindowKind::OwnerDrawButton)) {
        if (focus->isEnabled()) {
            DispatchNow(dialog, WM_COMMAND, MAKEWPARAM(focused->controlId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(focused->hwnd));
        }
        return;
    }
    int defaultId = IDOK;
    for (HWND child : record->children) {
        auto c = LookupWindow(child);
        // The type bits hold a single value, so an owner-drawn button cannot carry the default
        // style as well and is not considered.
        if (c && c->kind == WindowKind::PushButton && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            defaultId = c->controlId;
            break;
        }
    }
    HWND target = FindChild(dialog, defaultId);
    // With no default button and no IDOK control, the dialog still receives IDOK, with a null
    // control handle.
    if (target == nullptr) {
        DispatchNow(dialog, WM_COMMAND, MAKEWPARAM(defaultId, 0), 0);
        return;
    }
    QWidget* w = WidgetOf(target);
    if (w == nullptr || !w->isEnabled()) return;
    DispatchNow(dialog, WM_COMMAND, MAKEWPARAM(defaultId, BN_CLICKED), reinterpret_cast<LPARAM>(target));
}

}  // namespace drovik::mfc

// ---- SendMessageA / PostMessageA (declared in win32.h) ----------------------------
namespace {

using namespace drovik::mfc;

// A message sent from another thread: it owns copies of the texts it carries,
// so it never points into the sender's stack.
struct CrossThreadMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    // For messages that return text this is the sender's own buffer. It is not passed to the
    // window; out takes its place, and the sender's thread copies the text back.
    LPARAM lParam = 0;
    bool carriesText = false;  // lParam is an input string
    std::string text;
    std::vector<char> out;  // output text for WM_GETTEXT / CB_GETLBTEXT
    LRESULT result = 0;
};

bool CarriesInputText(UINT message) { return message == WM_SETTEXT || message == CB_ADDSTRING; }
bool ReturnsText(UINT message) { return message == WM_GETTEXT || message == CB_GETLBTEXT; }

}  // namespace

void AfxSetMessageObserver(AfxMessageObserver observer) { drovik::mfc::g_messageObserver = std::move(observer); }

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (IsUiThread()) return DispatchNow(hWnd, Msg, wParam, lParam);
    if (!IsLiveWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The function handed to the interface thread holds its own reference, so the block lives as
    // long as either side needs it.
    auto call = std::make_shared<CrossThreadMessage>();
    call->hwnd = hWnd;
    call->message = Msg;
    call->wParam = wParam;
    call->lParam = lParam;
    if (CarriesInputText(Msg) && lParam != 0) {
        call->carriesText = true;
        call->text = reinterpret_cast<const char*>(lParam);
    }
    // The result is read straight after this call. If the function does not run, result is still 0
    // and out is empty, so nothing is copied back.
    CallOnUiThread([call] {
        LPARAM l = call->carriesText ? reinterpret_cast<LPARAM>(call->text.c_str()) : call->lParam;
        if (call->message == WM_GETTEXT) {
            // One byte is the minimum, so data() points at a terminated string even for a size of
            // zero.
            call->out.assign(call->wParam > 0 ? call->wParam : 1, '\0');
            l = reinterpret_cast<LPARAM>(call->out.data());
        } else if (call->message == CB_GETLBTEXT) {
            // The length is asked within the same function on the interface thread, so that the
            // buffer still fits when the text is fetched. An error leaves one zero byte, and the
            // message itself then returns CB_ERR.
            const LRESULT length = DispatchNow(call->hwnd, CB_GETLBTEXTLEN, call->wParam, 0);
            call->out.assign(length >= 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
            l = reinterpret_cast<LPARAM>(call->out.data());
        }
        call->result = DispatchNow(call->hwnd, call->message, call->wParam, l);
    });
    if (ReturnsText(Msg) && lParam != 0 && !call->out.empty()) {
        // WM_GETTEXT is limited by the sender's size, and a size of 0 writes nothing. CB_GETLBTEXT
        // names no size, so the whole text is copied and the sender must have room for it; after a
        // failed one the sender's buffer holds an empty string.
        const size_t room = Msg == WM_GETTEXT ? static_cast<size_t>(wParam) : call->out.size();
        if (room > 0) {
            const size_t n = std::min(room - 1, std::strlen(call->out.data()));
            std::memcpy(reinterpret_cast<char*>(lParam), call->out.data(), n);
            reinterpret_cast<char*>(lParam)[n] = '\0';
        }
    }
    return call->result;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Catches a handle that is already dead when posting. TRUE means that the message was queued,
    // not that it was handled, and the handler's result is lost.
    if (!IsLiveWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (CarriesInputText(Msg) || ReturnsText(Msg)) {
        // Pointers cannot wait in a queue for their owner.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Looked up again when it arrives: a window gone by then drops it.
    return PostToUiThread([hWnd, Msg, wParam, lParam] { DispatchNow(hWnd, Msg, wParam, lParam); }) ? TRUE
                                                                                                   : FALSE;
}
