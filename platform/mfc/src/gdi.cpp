// gdi.cpp - CDC, CPaintDC and the icon metrics.
#include "platform/mfc/afx_gdi.h"

#include "platform/mfc/afx_wnd.h"
#include "platform/mfc/internal/dialog_window.h"
#include "platform/mfc/internal/gui_objects.h"
#include "platform/mfc/internal/window_registry.h"

#include <QPainter>
#include <QWidget>

using namespace drovik::mfc;

// A paint DC owns a heap-allocated QPainter for as long as the object lives, and icon drawing goes
// through that painter. The painter is made only while the window is the one being painted; at
// other times the constructor asks for a repaint and attaches no painter, and DrawIcon without one
// returns FALSE.
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (m_hDC == nullptr || m_hDC->painter == nullptr || hIcon == nullptr) return FALSE;
    const int size = GetSystemMetrics(SM_CXICON);
    const QImage image = IconImageForSize(hIcon, size);
    if (image.isNull()) return FALSE;
    m_hDC->painter->drawImage(QRect(x, y, size, size), image);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    QWidget* widget = WidgetOf(m_hWnd);
    if (widget == nullptr) return;
    if (CurrentlyPaintingWindow() != m_hWnd) {
        widget->update();  // painting only happens inside a paint event: ask for one
        return;
    }
    m_hDC = new HDC__{new QPainter(widget), m_hWnd};
}

CPaintDC::~CPaintDC() {
    if (m_hDC == nullptr) return;
    // The painter is deleted before its holder, and both go while the paint event is still
    // running, as Qt requires.
    delete m_hDC->painter;
    delete m_hDC;
    m_hDC = nullptr;
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        default:
            return 0;
    }
}
