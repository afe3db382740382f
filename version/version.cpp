#include "version/version.h"

#include <memory>

#include "platform/kernel/module.h"
#include "platform/version/winver.h"

namespace {

constexpr int kValueCount = 12;

// In index order. "OriginalFileName" is spelled with a capital N; the lookup ignores letter case,
// so it still finds the standard "OriginalFilename" entry.
const WCHAR* const kKeys[kValueCount] = {
    u"\\CompanyName",    u"\\FileDescription",  u"\\FileVersion",  u"\\InternalName",
    u"\\LegalCopyright", u"\\OriginalFileName", u"\\ProductName",  u"\\ProductVersion",
    u"\\Comments",       u"\\LegalTrademarks",  u"\\PrivateBuild", u"\\SpecialBuild",
};
const WCHAR kStringFileInfo[] = u"\\StringFileInfo\\";
const WCHAR kTranslation[] = u"\\VarFileInfo\\Translation";
const WCHAR kMissing[] = u"-";

// The whole path of the running executable. A path cut at the buffer's end would name another
// file, so the buffer grows until the path fits.
CString ExecutablePath() {
    CString path;
    for (DWORD size = 261;; size *= 2) {
        const DWORD n = GetModuleFileNameW(nullptr, path.GetBuffer(static_cast<int>(size)), size);
        if (n < size) {
            path.ReleaseBuffer();
            return path;
        }
        if (size > 0x100000) // longer than any path the system can hand out
            return CString();
    }
}

} // namespace

CString* CVersion::Member(int nIndex) {
    CString* const members[kValueCount] = {
        &m_strCompanyName,    &m_strFileDescription,  &m_strFileVersion,  &m_strInternalName,
        &m_strLegalCopyright, &m_strOriginalFileName, &m_strProductName,  &m_strProductVersion,
        &m_strComments,       &m_strLegalTrademarks,  &m_strPrivateBuild, &m_strSpecialBuild,
    };
    return (nIndex >= 0 && nIndex < kValueCount) ? members[nIndex] : nullptr;
}

void CVersion::Clear() {
    for (int i = 0; i < kValueCount; ++i)
        Member(i)->Empty();
}

void CVersion::SetValue(int nIndex, CString strValue) {
    if (CString* m = Member(nIndex))
        *m = std::move(strValue);
}

void CVersion::Load(CString strFileName) {
    if (strFileName.IsEmpty())
        strFileName = ExecutablePath();
    Clear();

    DWORD dwHandle = 0;
    const DWORD dwSize = GetFileVersionInfoSizeW(strFileName, &dwHandle);
    std::unique_ptr<BYTE[]> buffer(dwSize ? new BYTE[dwSize] : nullptr);
    if (dwSize == 0 || !GetFileVersionInfoW(strFileName, dwHandle, dwSize, buffer.get())) {
        for (int i = 0; i < kValueCount; ++i)
            SetValue(i, kMissing);
        return;
    }

    LPVOID pTranslation = nullptr;
    UINT uLen = 0;
    // A translation value shorter than one entry is treated like a missing table.
    if (!VerQueryValueW(buffer.get(), kTranslation, &pTranslation, &uLen) ||
        pTranslation == nullptr || uLen < 4) {
        for (int i = 0; i < kValueCount; ++i)
            SetValue(i, kMissing);
        return;
    }
    const auto* pEntry = static_cast<const BYTE*>(pTranslation);
    const unsigned wLanguage = pEntry[0] | (pEntry[1] << 8);
    const unsigned wCodePage = pEntry[2] | (pEntry[3] << 8);

    const BYTE* const pEnd = buffer.get() + dwSize;
    for (int i = 0; i < kValueCount; ++i) {
        CString strKey;
        strKey.Format(u"%s%04x%04x%s", kStringFileInfo, wLanguage, wCodePage, kKeys[i]);
        LPVOID pValue = nullptr;
        UINT uValueLen = 0;
        CString strValue;
        if (!VerQueryValueW(buffer.get(), strKey, &pValue, &uValueLen)) {
            strValue = kMissing;
        } else if (pValue != nullptr) {
            // Up to the first NUL; the buffer ends in zeros, and the scan never passes its end.
            const auto* p = static_cast<const BYTE*>(pValue);
            for (; p + 1 < pEnd; p += 2) {
                const WCHAR c = static_cast<WCHAR>(p[0] | (p[1] << 8));
                if (c == 0)
                    break;
                strValue.push_back(c);
            }
        }
        SetValue(i, strValue);
    }
}
