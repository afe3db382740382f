// The main window: two device lists, the buffer size, Start and Stop. It carries the relay
// engine's state and operations.
#pragma once

#include "engine/relayengine.h"
#include "platform/afx/afxwin.h"
#include "res/resource.h"

// The dialog and the engine are one object. The engine's state lives here, and the Relay overrides
// below are the only way the engine reads the dialog's controls and window.
class CFerrotoneDlg : public CDialog, public CRelayEngine {
public:
    explicit CFerrotoneDlg(CWnd* pParent = nullptr);
    ~CFerrotoneDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) override;
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnDestroy();
    afx_msg void OnBnClickedStart();
    afx_msg void OnBnClickedStop();
    void UpdateControls();

    BOOL RelayDataExchange() override;
    // Picks m_cmbInput for RelayDirection::Capture and m_cmbOutput for any other direction, then
    // reads that list's current selection.
    bool RelaySelectedDevice(RelayDirection direction, LPCGUID* ppGuid) override;
    // Returns the value from the last data exchange, not the edit box's live text.
    int RelayBufferSize() const override { return m_nBufferSize; }
    HWND RelayWindow() const override { return m_hWnd; }

    HICON m_hIcon;
    CComboBox m_cmbInput;
    CComboBox m_cmbOutput;
    int m_nBufferSize;

    DECLARE_MESSAGE_MAP()
};
