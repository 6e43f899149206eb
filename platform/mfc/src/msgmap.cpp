// msgmap.cpp - CCmdTarget: looking commands and messages up in the chain of
// message maps.
#include "platform/mfc/afx_msgmap.h"

// Both lookups walk a chain of message maps, from the object's own map through each pfnGetBaseMap,
// so the first match hides later ones in base classes. Commands go through OnCmdMsg, which matches
// id and code and calls the handler itself. Other messages go through FindMessageEntry, which only
// hands back the entry and leaves the call to its caller.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root map holds just the terminator that stops the inner loops, and its null base
    // function stops the outer ones.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {nullptr}}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            // The id range is inclusive: an entry from 100 to 105 takes 100, 103 and 105. The
            // notification code must match exactly.
            if (e->nMessage == WM_COMMAND && e->nSig == AfxSig_vv && e->nCode == static_cast<UINT>(nCode) &&
                nID >= e->nID && nID <= e->nLastID) {
                (this->*(e->handler.pfn))();
                return TRUE;
            }
        }
    }
    return FALSE;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            // A command can't be told apart by message number alone, so WM_COMMAND never matches
            // here.
            if (e->nMessage == nMessage && nMessage != WM_COMMAND) return e;
        }
    }
    return nullptr;
}
