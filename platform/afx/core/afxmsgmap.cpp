/*
 * Gives CCmdTarget, the root of every chain, an empty table with no base map, and searches tables
 * from the most derived class toward that root; the first match wins, so a class's entry hides a
 * base's for the same message or command.
 */
#include "platform/afx/core/afxmsgmap.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != nMessage)
                continue;
            // For WM_COMMAND the code must match and the id fall within nID..nLastID inclusive,
            // e.g. an entry 100..100 takes only id 100; any other message matches on its number
            // alone.
            if (nMessage != WM_COMMAND || (e->nCode == nCode && nID >= e->nID && nID <= e->nLastID))
                return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (e == nullptr)
        return FALSE;
    e->pfn(this, 0, 0);
    return TRUE;
}
