// afx_controls.h - the control classes: CStatic, CButton, CProgressCtrl,
// CComboBox, CBitmapButton.
//
// Each is a CWnd attached to a control of a dialog (DDX_Control or
// SubclassDlgItem). Their operations are window messages to that control
// (CB_ADDSTRING, PBM_SETPOS, ...), so they behave the same whether called
// through the object or through SendMessage on its m_hWnd, and from any
// thread (carried over to the user-interface thread, see afx_wnd.h).
//
//   CStatic       text (SS_LEFT, SS_CENTER, SS_RIGHT; "&" marks nothing with
//                 SS_NOPREFIX) or an icon (SS_ICON, shown at 32 x 32).
//   CButton       push button; the default push button (BS_DEFPUSHBUTTON)
//                 takes Enter. A click notifies BN_CLICKED.
//   CProgressCtrl a bar, range 0-100 until PBM_SETRANGE; PBM_SETPOS clamps
//                 the position into the range; no text on the bar.
//   CComboBox     drop-down list (CBS_DROPDOWNLIST); CBS_SORT keeps the
//                 entries sorted (case-insensitive) as they are added.
//                 CBN_SELCHANGE is notified when the user picks an entry,
//                 never for SetCurSel.
//   CBitmapButton an owner-drawn button that shows bitmaps from the bitmap
//                 resources: the normal one, or the selected/focused/disabled
//                 one in those states when given. No pressed or focus look
//                 is added, so with one bitmap for every state the picture
//                 never changes.
//
// Failures: CB_ERR (-1) from the combo box operations for a bad index or
// no selection; 0 / FALSE from every operation on an object with no window.
#pragma once

#include "platform/mfc/afx_wnd.h"

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
};

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
};

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
};

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    // Returns the index the string got, CB_ERR on failure.
    int AddString(LPCSTR lpszString);
    // nSelect -1 clears the selection. Returns the index, CB_ERR when out of
    // range (the selection is then cleared).
    int SetCurSel(int nSelect);
    int GetCurSel() const;
};

class CBitmapButton : public CButton {
    DECLARE_DYNAMIC(CBitmapButton)
public:
    CBitmapButton() = default;

    // Loads the bitmaps by resource name (nullptr: none for that state).
    // TRUE when the normal bitmap was found.
    BOOL LoadBitmaps(LPCSTR lpszBitmapResource, LPCSTR lpszBitmapResourceSel = nullptr,
                     LPCSTR lpszBitmapResourceFocus = nullptr, LPCSTR lpszBitmapResourceDisabled = nullptr);
    // Resizes the button to its normal bitmap, keeping the top-left corner.
    void SizeToContent();

protected:
    void PreSubclassWindow() override;

private:
    void ShowBitmaps();
    HBITMAP m_bitmap = nullptr;
    HBITMAP m_bitmapSel = nullptr;
    HBITMAP m_bitmapFocus = nullptr;
    HBITMAP m_bitmapDisabled = nullptr;
};
