#include "ui/aboutdlg.h"

#include "version/version.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // Read anew at every opening.
    CVersion version;
    version.Load(CString());
    CString strVersion;
    strVersion.Format(u"%s Version %s", AfxGetAppName(), version.GetFileVersion().c_str());
    SetDlgItemTextW(IDC_VERSION_TEXT, strVersion);
    SetDlgItemTextW(IDC_COPYRIGHT_TEXT, version.GetLegalCopyright());

    return TRUE;
}
