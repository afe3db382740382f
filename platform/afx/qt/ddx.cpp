// Dialog data exchange: binding members to controls, and integers to and from edit controls.
#include <QLineEdit>
#include <climits>
#include <cwctype>
#include <locale.h>
#include <optional>
#include <string>

#include "platform/afx/qt/afxqt.h"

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

// Reads text as "%d" does: white space, an optional sign, ASCII digits, whatever follows
// ignored. No digit, no number. The C library leaves an out-of-range number undefined; here it
// saturates, so a huge buffer size stays huge (and positive or negative as typed).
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

} // namespace

HWND CDataExchange::PrepareCtrl(int nIDC) {
    CWnd* item = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(nIDC) : nullptr;
    m_hWndLastControl = item ? item->m_hWnd : nullptr;
    m_bEditLastControl = FALSE;
    return m_hWndLastControl;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND h = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return h;
}

void CDataExchange::Fail() {
    if (CWnd* control = CWnd::FromHandle(m_hWndLastControl)) {
        if (auto* dialog = dynamic_cast<CDialog*>(m_pDlgWnd);
            dialog != nullptr && m_bEditLastControl)
            dialog->GotoDlgCtrl(control);
        else
            control->SetFocus();
    }
    throw CUserException();
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd != nullptr)
        return;
    if (HWND h = pDX->PrepareCtrl(nIDC))
        rControl.Attach(h);
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    CWnd* control = CWnd::FromHandle(h);
    // A template without the control is the program's mistake, not the user's: the exchange
    // fails without asking the user anything, and nothing is stored.
    if (control == nullptr)
        throw CUserException();
    if (!pDX->m_bSaveAndValidate) {
        const std::string digits = std::to_string(value); // "%d": sign and digits only
        control->SetWindowTextW(std::u16string(digits.begin(), digits.end()).c_str());
        return;
    }
    // The framework reads the text into a buffer of 64 characters, so a longer text is judged
    // by its first 63.
    WCHAR buffer[64];
    const int length = control->GetWindowTextW(buffer, 64);
    const std::optional<int> parsed =
        ScanInt(std::u16string_view(buffer, static_cast<std::size_t>(length)));
    if (!parsed) {
        AfxMessageBox(u"整数を入力してください。", MB_OK | MB_ICONEXCLAMATION, AFX_IDP_PARSE_INT);
        pDX->Fail();
    }
    value = *parsed;
}
