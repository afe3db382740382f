// CString: the framework's wide string, a std::u16string with the few MFC members the program uses.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/wintypes.h"

class CString : public std::u16string {
public:
    CString() = default;
    CString(const WCHAR* s) : std::u16string(s ? s : u"") {}
    CString(std::u16string s) : std::u16string(std::move(s)) {}
    CString(const WCHAR* s, int n) : std::u16string(s, static_cast<std::size_t>(n)) {}

    operator LPCWSTR() const { return c_str(); }

    int GetLength() const { return static_cast<int>(size()); }
    BOOL IsEmpty() const { return empty(); }
    void Empty() { clear(); }

    // Room for at least nMinBufLength characters and a NUL; ReleaseBuffer(-1) then takes the
    // characters up to the first NUL, ReleaseBuffer(n) the first n.
    LPWSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);

    // printf-style formatting with %s taking a const WCHAR*. Supports the flags '-' and '0', a
    // field width, the conversions s, c, d, i, u, x, X and %%, and ignores the length modifiers
    // h, l and ll of the integer conversions.
    void Format(LPCWSTR pszFormat, ...);
    void FormatV(LPCWSTR pszFormat, va_list args);
};
