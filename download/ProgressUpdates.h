// ProgressUpdates.h - the status texts and bar positions the worker has given
// the download window and the window has not shown yet, in their order.
//
// The worker never waits for the window: it leaves each change here and wakes
// the window once, and the window takes every change left so far on its own
// thread and shows them in order. A window that falls behind shows them late,
// never out of order, and a worker never stops for a window. A change that
// would show again what the window shows (or is about to) is not kept: a full
// image's 1900 frames move the percentage 100 times, so the window makes 100
// updates of each kind, not 1900.
//
// Thread rules: AddText and AddPos on the worker, TakeAll on the window's
// thread, Clear while no worker runs. No call blocks beyond a short lock.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/mfc/afx_core.h"

class CProgressUpdates {
public:
    struct CUpdate {
        bool bText;        // true: strText for the status line; false: nPos for the bar
        CString strText;
        UINT nPos;
    };

    // Each returns true when the caller must wake the window: the change was
    // kept and no wake-up is on its way yet.
    bool AddText(const CString& strText);
    bool AddPos(UINT nPos);

    // Every change kept since the last call; the next Add wakes the window again.
    std::vector<CUpdate> TakeAll();

    // Forgets everything, for a new run in a new window.
    void Clear();

private:
    bool Add(CUpdate update);

    std::mutex m_Lock;
    std::vector<CUpdate> m_Pending;
    bool m_bWakeOnItsWay = false;
    std::optional<CString> m_LastText;  // the last kept of each kind
    std::optional<UINT> m_LastPos;
};
