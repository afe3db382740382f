/*
 * Implements CString's buffer access and a small printf-style formatter. GetBuffer grows the
 * string so a caller can write through data(), and ReleaseBuffer then trims it to the first NUL or
 * to a given length. Format collects its arguments and hands them to FormatV. FormatV walks the
 * format string and reads each directive's flags, width and length with ReadModifiers. It turns
 * the argument into a text field, using Digits for integers, and appends the field through Pad
 * before the result replaces the string.
 */
#include "platform/afx/core/afxstr.h"

LPWSTR CString::GetBuffer(int nMinBufLength) {
    // GetBuffer never shrinks: asking for 5 on a 10-character string returns the existing 10, and
    // growth fills the new characters with NUL, which ReleaseBuffer(-1) later finds.
    if (nMinBufLength > GetLength())
        resize(static_cast<std::size_t>(nMinBufLength));
    return data();
}

void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) {
        const std::size_t nul = find(u'\0');
        if (nul != npos)
            resize(nul);
    } else if (static_cast<std::size_t>(nNewLength) < size()) {
        resize(static_cast<std::size_t>(nNewLength));
    }
}

void CString::Format(LPCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

namespace {

void Pad(std::u16string& out, const std::u16string& field, int width, bool left, bool zero) {
    // Example: field "-42" with width 6 gives pad 3, so zero gives "-00042", left gives "-42   "
    // and neither gives "   -42"; a width not above the field's length adds nothing.
    const int pad = width - static_cast<int>(field.size());
    if (pad <= 0) {
        out += field;
        return;
    }
    if (left) {
        out += field;
        out.append(static_cast<std::size_t>(pad), u' ');
    } else if (zero) {
        // Zeros go after the sign.
        std::size_t signLen = (!field.empty() && (field[0] == u'-' || field[0] == u'+')) ? 1 : 0;
        out.append(field, 0, signLen);
        out.append(static_cast<std::size_t>(pad), u'0');
        out.append(field, signLen);
    } else {
        out.append(static_cast<std::size_t>(pad), u' ');
        out += field;
    }
}

std::u16string Digits(unsigned long long v, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    // The do-while emits one digit even for 0; 255 in base 16 upper gives "FF", with digits
    // prepended from least significant.
    do {
        s.insert(s.begin(), static_cast<char16_t>(digits[v % base]));
        v /= base;
    } while (v != 0);
    return s;
}

// What stands between a '%' and its conversion character.
struct Modifiers {
    bool left = false;
    bool zero = false;
    int width = 0;
    int longs = 0; // how many 'l' length modifiers; 'h' is read and ignored
};

// Reads the flags, the field width and the length modifiers from f[i] on; i ends on the
// conversion character.
Modifiers ReadModifiers(LPCWSTR f, std::size_t& i) {
    Modifiers mods;
    // The flags may repeat and mix, and the first other character starts the width: "%-8d" is left
    // with width 8, "%010d" is zero with width 10.
    for (;; ++i) {
        if (f[i] == u'-')
            mods.left = true;
        else if (f[i] == u'0')
            mods.zero = true;
        else
            break;
    }
    while (f[i] >= u'0' && f[i] <= u'9')
        mods.width = mods.width * 10 + (f[i++] - u'0');
    while (f[i] == u'l' || f[i] == u'h') {
        if (f[i] == u'l')
            ++mods.longs;
        ++i;
    }
    return mods;
}

} // namespace

void CString::FormatV(LPCWSTR f, va_list args) {
    std::u16string out;
    for (std::size_t i = 0; f[i] != 0; ++i) {
        if (f[i] != u'%') {
            out.push_back(f[i]);
            continue;
        }
        ++i;
        Modifiers mods = ReadModifiers(f, i);
        std::u16string field;
        switch (f[i]) {
        case u's': {
            const WCHAR* s = va_arg(args, const WCHAR*);
            field = s ? s : u"(null)";
            // Zero padding is kept only for the numeric fields; a '0' flag on %s or %c pads with
            // spaces.
            mods.zero = false;
            break;
        }
        case u'c':
            field.push_back(static_cast<char16_t>(va_arg(args, int)));
            mods.zero = false;
            break;
        case u'd':
        case u'i': {
            long long v = mods.longs >= 2   ? va_arg(args, long long)
                          : mods.longs == 1 ? va_arg(args, long)
                                            : va_arg(args, int);
            // Negating through unsigned arithmetic keeps the most negative long long's magnitude
            // representable, which negating the signed value would not.
            const unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            field = (v < 0 ? u"-" : u"") + Digits(mag, 10, false);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            unsigned long long v = mods.longs >= 2   ? va_arg(args, unsigned long long)
                                   : mods.longs == 1 ? va_arg(args, unsigned long)
                                                     : va_arg(args, unsigned int);
            field = Digits(v, f[i] == u'u' ? 10 : 16, f[i] == u'X');
            break;
        }
        case u'%':
            field = u"%";
            break;
        case 0:
            // Stepping back makes the loop's ++i land on the terminating NUL, so the outer loop
            // ends.
            --i; // a lone '%' at the end prints nothing
            continue;
        default:
            // An unknown conversion character is printed as itself and padded like any field, so
            // "%q" yields "q".
            field.push_back(f[i]);
            break;
        }
        Pad(out, field, mods.width, mods.left, mods.zero);
    }
    assign(out);
}
