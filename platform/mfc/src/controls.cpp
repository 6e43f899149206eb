// controls.cpp - the control classes: thin wrappers over their window
// messages, and the bitmap button.
#include "platform/mfc/afx_controls.h"

#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/ui_thread.h"
#include "platform/mfc/internal/window_registry.h"

#include <array>

using namespace drovik::mfc;

// Combo box calls travel as window messages to the control's handle, while the bitmap button keeps
// four image handles of its own and hands the pictures to the widget behind its window. Loading
// and attaching can come in either order, because LoadBitmaps stores the handles and ShowBitmaps
// runs again when a window is attached. Widget work goes through OnUiThread.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CBitmapButton, CButton)

int CComboBox::AddString(LPCSTR lpszString) {
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(
        SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString ? lpszString : "")));
}

int CComboBox::SetCurSel(int nSelect) {
    // Without a window there is no list to select in, so the caller gets CB_ERR and no message is
    // sent.
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect), 0));
}

int CComboBox::GetCurSel() const {
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}

// ---- CBitmapButton ---------------------------------------------------------------------

BOOL CBitmapButton::LoadBitmaps(LPCSTR lpszBitmapResource, LPCSTR lpszBitmapResourceSel,
                                LPCSTR lpszBitmapResourceFocus, LPCSTR lpszBitmapResourceDisabled) {
    auto load = [](LPCSTR name) -> HBITMAP { return name ? LoadBitmapResource(name) : nullptr; };
    const auto images = OnUiThread<std::array<HBITMAP, 4>>(
        [=] {
            return std::array<HBITMAP, 4>{load(lpszBitmapResource), load(lpszBitmapResourceSel),
                                          load(lpszBitmapResourceFocus), load(lpszBitmapResourceDisabled)};
        },
        {});
    m_bitmap = images[0];
    m_bitmapSel = images[1];
    m_bitmapFocus = images[2];
    m_bitmapDisabled = images[3];
    if (m_hWnd != nullptr) ShowBitmaps();
    // Only the normal image decides success. The other three may be missing, since OwnerDrawButton
    // paints the normal one in their place.
    return m_bitmap != nullptr ? TRUE : FALSE;
}

void CBitmapButton::PreSubclassWindow() { ShowBitmaps(); }

void CBitmapButton::ShowBitmaps() {
    const HWND self = m_hWnd;
    const std::array<HBITMAP, 4> bitmaps{m_bitmap, m_bitmapSel, m_bitmapFocus, m_bitmapDisabled};
    OnUiThread<bool>(
        [self, bitmaps] {
            // The cast fails for a control whose template style is not BS_OWNERDRAW; such a
            // control keeps its own look.
            auto* button = dynamic_cast<OwnerDrawButton*>(WidgetOf(self));
            if (button == nullptr) return false;
            // A null handle becomes a null QImage, which the button's paintEvent takes as "use the
            // normal image".
            auto image = [](HBITMAP b) { return b ? b->image : QImage(); };
            button->SetImages(image(bitmaps[0]), image(bitmaps[1]), image(bitmaps[2]), image(bitmaps[3]));
            return true;
        },
        false);
}

void CBitmapButton::SizeToContent() {
    if (m_bitmap == nullptr) return;
    const HWND self = m_hWnd;
    // The size is in pixels, not dialog units: a 24 by 16 bitmap gives a 24 by 16 button.
    const QSize size = m_bitmap->image.size();
    OnUiThread<bool>(
        [self, size] {
            QWidget* w = WidgetOf(self);
            if (w == nullptr) return false;
            w->resize(size);  // resize keeps the top-left corner
            return true;
        },
        false);
}
