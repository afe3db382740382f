#include "platform/afx/core/afxddx.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <locale.h>

namespace ferrotone {

namespace {

// White space as the C library classifies wide characters, under a fixed UTF-8 character
// classification so that the answer does not depend on the user's locale (U+3000, the
// ideographic space, counts; U+00A0 does not).
bool IsWideSpace(char16_t c) {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    const auto wc = static_cast<wint_t>(c);
    return utf8 != static_cast<locale_t>(nullptr) ? iswspace_l(wc, utf8) != 0 : iswspace(wc) != 0;
}

} // namespace

std::optional<int> ScanInt(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsWideSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long magnitude = 0;
    const std::size_t digitsStart = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = std::min<long long>(magnitude * 10 + (text[i] - u'0'), 1LL << 32);
    if (i == digitsStart)
        return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace ferrotone
