#include "devices/devicelist.h"

#include <new>

BOOL DeviceEnumCallback(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR, LPVOID lpContext) {
    auto* pList = static_cast<CComboBox*>(lpContext);
    if (pList == nullptr || lpcstrDescription == nullptr)
        return TRUE;
    // The copy is made before the entry, so that a failed allocation leaves no entry that would
    // silently stand for the default device instead of the one the user sees named.
    GUID* pCopy = nullptr;
    if (lpGuid != nullptr) {
        pCopy = new (std::nothrow) GUID(*lpGuid);
        if (pCopy == nullptr)
            return TRUE;
    }
    const int nIndex = pList->AddString(lpcstrDescription);
    if (nIndex < 0) {
        // The list refused the entry: nobody would own the copy.
        delete pCopy;
        return TRUE;
    }
    if (pCopy != nullptr && pList->SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pCopy)) < 0) {
        delete pCopy;
    }
    return TRUE;
}

void ClearDeviceList(CComboBox& cmbDevices) {
    const int nCount = cmbDevices.GetCount();
    for (int i = 0; i < nCount; ++i)
        delete reinterpret_cast<GUID*>(cmbDevices.GetItemData(i));
    cmbDevices.ResetContent();
}

bool GetSelectedDevice(const CComboBox& cmbDevices, LPCGUID* ppGuid) {
    const int nSel = cmbDevices.GetCurSel();
    if (nSel < 0)
        return false;
    *ppGuid = reinterpret_cast<LPCGUID>(cmbDevices.GetItemData(nSel));
    return true;
}
