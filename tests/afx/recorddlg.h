// A dialog on the main template that records what reaches its handlers.
#pragma once

#include <string>
#include <vector>

#include "tests/afx/afxtest.h"

// Appends each handler call to events and each WM_SYSCOMMAND id to sysCommands, then forwards to
// CDialog so the default behaviour still runs.
class CRecordingDlg : public CDialog {
public:
    explicit CRecordingDlg(UINT nIDTemplate = IDD_MAIN_DIALOG) : CDialog(nIDTemplate) {}

    std::vector<std::string> events;
    std::vector<UINT> sysCommands;
    // The value exchanged with IDC_BUFFER_SIZE, but only while m_bExchange is true. While it is
    // false, DoDataExchange does only the base exchange.
    int m_nValue = 2000;
    bool m_bExchange = false;
    // These two are filled in OnDestroy before the base class runs, recording the visibility and
    // the edit's text at that moment.
    bool m_bVisibleAtDestroy = true;
    CString m_strEditAtDestroy;
    CComboBox m_cmbInput;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) override {
        sysCommands.push_back(nID);
        CDialog::OnSysCommand(nID, lParam);
    }
    afx_msg void OnDestroy() {
        events.push_back("destroy");
        m_bVisibleAtDestroy = IsWindowVisible() != FALSE;
        // The text is read only if the edit control is still found.
        if (CWnd* edit = GetDlgItem(IDC_BUFFER_SIZE))
            edit->GetWindowTextW(m_strEditAtDestroy);
        CDialog::OnDestroy();
    }
    afx_msg void OnStart() { events.push_back("start"); }
    afx_msg void OnStop() { events.push_back("stop"); }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        if (!m_bExchange)
            return;
        DDX_Control(pDX, IDC_INPUT_DEVICE, m_cmbInput);
        DDX_Text(pDX, IDC_BUFFER_SIZE, m_nValue);
    }
    void OnOK() override {
        events.push_back("ok");
        CDialog::OnOK();
    }
    void OnCancel() override {
        events.push_back("cancel");
        CDialog::OnCancel();
    }

    DECLARE_MESSAGE_MAP()
};
