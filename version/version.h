// CVersion: the twelve standard strings of a file's version resource, "-" for each that cannot be
// read. Callers construct one locally, Load it, take the strings they need and let it go.
#pragma once

#include "platform/afx/core/afxstr.h"

class CVersion {
public:
    CVersion() = default;
    virtual ~CVersion() = default;

    // Reads the named file, or the running executable when the name is empty. Never fails towards
    // the caller: every member ends up with the file's value, the empty string, or "-".
    void Load(CString strFileName);
    void Clear();
    // Stores a copy of the value under that index (0 to 11); other indices store nothing.
    void SetValue(int nIndex, CString strValue);

    CString GetFileVersion() const { return m_strFileVersion; }
    CString GetLegalCopyright() const { return m_strLegalCopyright; }

protected:
    CString* Member(int nIndex);

    CString m_strCompanyName;
    CString m_strFileDescription;
    CString m_strFileVersion;
    CString m_strInternalName;
    CString m_strLegalCopyright;
    CString m_strOriginalFileName;
    CString m_strProductName;
    CString m_strProductVersion;
    CString m_strComments;
    CString m_strLegalTrademarks;
    CString m_strPrivateBuild;
    CString m_strSpecialBuild;
};
