/*
 * Runs the main window, which is also the relay engine. Start and Stop call into the engine, and
 * the engine asks back through the Relay overrides for the buffer size, the window and the
 * selected devices. OnInitDialog adds About to the system menu, puts the file version in the title
 * and fills both device lists through enumeration callbacks. OnDestroy stops the relay before the
 * lists release their device identifiers.
 */
#include "ui/ferrotonedlg.h"

#include "devices/devicelist.h"
#include "platform/resources/resources.h"
#include "ui/aboutdlg.h"
#include "version/version.h"

CFerrotoneDlg::CFerrotoneDlg(CWnd* pParent)
    : CDialog(IDD_MAIN_DIALOG, pParent), m_nBufferSize(2000) {
    // Without an application object, the icon is loaded with no instance handle.
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME)
                          : LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CFerrotoneDlg::~CFerrotoneDlg() = default;

void CFerrotoneDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INPUT_DEVICE, m_cmbInput);
    DDX_Control(pDX, IDC_OUTPUT_DEVICE, m_cmbOutput);
    DDX_Text(pDX, IDC_BUFFER_SIZE, m_nBufferSize);
}

BEGIN_MESSAGE_MAP(CFerrotoneDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_START, &CFerrotoneDlg::OnBnClickedStart)
ON_BN_CLICKED(IDC_STOP, &CFerrotoneDlg::OnBnClickedStop)
END_MESSAGE_MAP()

BOOL CFerrotoneDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        WCHAR szAboutMenu[256] = {};
        LoadStringW(AfxGetResourceHandle(), IDS_ABOUTBOX, szAboutMenu, 256);
        // The array starts zeroed, so a failed string load leaves it empty and no menu entry, nor
        // its separator, is added.
        if (szAboutMenu[0] != 0) {
            pSysMenu->AppendMenuW(MF_SEPARATOR);
            pSysMenu->AppendMenuW(MF_STRING, IDM_ABOUTBOX, szAboutMenu);
        }
    }

    SendMessageW(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    {
        CVersion version;
        version.Load(CString());
        CString strTitle;
        // The title is the application name, then "Ver.", then the file version, which Load sets
        // to "-" when it cannot be read.
        strTitle.Format(u"%s Ver.%s", AfxGetAppName(), version.GetFileVersion().c_str());
        SetWindowTextW(strTitle);
    }

    // Each callback receives the combo box to fill through its context pointer. Selecting index 0
    // then picks the first enumerated device.
    DirectSoundCaptureEnumerateW(DeviceEnumCallback, &m_cmbInput);
    DirectSoundEnumerateW(DeviceEnumCallback, &m_cmbOutput);
    m_cmbInput.SetCurSel(0);
    m_cmbOutput.SetCurSel(0);

    return TRUE;
}

void CFerrotoneDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The low four bits of a system command are the system's own.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// Qt draws a minimised window's icon itself and never asks the window to, so the dialog only
// needs its ordinary painting.
void CFerrotoneDlg::OnPaint() {
    CDialog::OnPaint();
}

HCURSOR CFerrotoneDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CFerrotoneDlg::OnDestroy() {
    CDialog::OnDestroy();
    // No identifier may be freed while the engine could still hand it to a device.
    StopRelay();
    ClearDeviceList(m_cmbInput);
    ClearDeviceList(m_cmbOutput);
}

void CFerrotoneDlg::OnBnClickedStart() {
    // A failed start is followed by a stop, so that whatever part had begun is released before the
    // controls are updated.
    if (!StartRelay())
        StopRelay();
    UpdateControls();
}

void CFerrotoneDlg::OnBnClickedStop() {
    StopRelay();
    UpdateControls();
}

void CFerrotoneDlg::UpdateControls() {
    // The relay counts as running exactly when m_pCapture is set, so every control's state follows
    // that one pointer.
    const BOOL bActive = m_pCapture != nullptr;
    m_cmbInput.EnableWindow(!bActive);
    m_cmbOutput.EnableWindow(!bActive);
    GetDlgItem(IDC_BUFFER_SIZE)->EnableWindow(!bActive);
    GetDlgItem(IDC_START)->EnableWindow(!bActive);
    GetDlgItem(IDC_STOP)->EnableWindow(bActive);
}

BOOL CFerrotoneDlg::RelayDataExchange() {
    // UpdateData(TRUE) copies the controls into the members, so m_nBufferSize is current before
    // the engine reads it. It returns FALSE when validation of the edit box fails.
    return UpdateData(TRUE);
}

bool CFerrotoneDlg::RelaySelectedDevice(RelayDirection direction, LPCGUID* ppGuid) {
    return GetSelectedDevice(direction == RelayDirection::Capture ? m_cmbInput : m_cmbOutput,
                             ppGuid);
}
