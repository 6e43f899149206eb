// ProgressUpdates.cpp - see ProgressUpdates.h.
#include "download/ProgressUpdates.h"

#include <utility>

bool CProgressUpdates::AddText(const CString& strText) { return Add({true, strText, 0}); }

bool CProgressUpdates::AddPos(UINT nPos) { return Add({false, CString(), nPos}); }

bool CProgressUpdates::Add(CUpdate update) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (update.bText) {
        // Compared with the last text kept, even if positions came between: A, A, B, A keeps
        // three.
        if (m_LastText && *m_LastText == update.strText) return false;
        m_LastText = update.strText;
    } else {
        if (m_LastPos && *m_LastPos == update.nPos) return false;
        m_LastPos = update.nPos;
    }
    m_Pending.push_back(std::move(update));
    // The change is queued all the same; the TakeAll already due picks it up.
    if (m_bWakeOnItsWay) return false;
    m_bWakeOnItsWay = true;
    return true;
}

std::vector<CProgressUpdates::CUpdate> CProgressUpdates::TakeAll() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Reset under the same lock that empties the list, so no later change is left without a
    // wake-up.
    m_bWakeOnItsWay = false;
    return std::exchange(m_Pending, {});
}

void CProgressUpdates::Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Pending.clear();
    m_bWakeOnItsWay = false;
    // Otherwise a new run's first text, if equal to the old run's last, would be dropped.
    m_LastText.reset();
    m_LastPos.reset();
}
