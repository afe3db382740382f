// Dialog data exchange: binding members to controls, and integers to and from edit controls.
#include <optional>
#include <string>

#include "platform/afx/afxwin.h"
#include "platform/afx/core/afxddx.h"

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
        ferrotone::ScanInt(std::u16string_view(buffer, static_cast<std::size_t>(length)));
    if (!parsed) {
        AfxMessageBox(u"整数を入力してください。", MB_OK | MB_ICONEXCLAMATION, AFX_IDP_PARSE_INT);
        pDX->Fail();
    }
    value = *parsed;
}
