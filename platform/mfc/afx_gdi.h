// afx_gdi.h - painting: CDC, CPaintDC and the icon metrics.
//
// A CPaintDC made inside a window's WM_PAINT handler paints on that window
// until it is destroyed. Made anywhere else (say, for a WM_PAINT sent by
// hand) it has nothing to paint on: it asks the window to repaint later and
// its drawing calls return FALSE.
//
// Thread rules: user-interface thread only; GetSystemMetrics from any thread.
#pragma once

#include "platform/mfc/afx_object.h"
#include "platform/mfc/afx_types.h"

class CWnd;

class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
public:
    CDC() = default;
    ~CDC() override = default;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }

    // Draws the icon's SM_CXICON x SM_CYICON image with its top-left corner
    // at x, y. FALSE without a device or an icon.
    BOOL DrawIcon(int x, int y, HICON hIcon);
};

class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

protected:
    HWND m_hWnd;
};

// SM_CXICON and SM_CYICON: 32. Every other index: 0.
int GetSystemMetrics(int nIndex);
