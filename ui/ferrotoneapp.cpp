/*
 * Defines the one application object, theApp. Its InitInstance registers the common control
 * classes, then runs the main dialog modally. It returns FALSE, so the process ends when that
 * dialog closes.
 */
#include "ui/ferrotoneapp.h"

#include "platform/afx/commctrl.h"
#include "ui/ferrotonedlg.h"

BEGIN_MESSAGE_MAP(CFerrotoneApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CFerrotoneApp::CFerrotoneApp() = default;

CFerrotoneApp theApp;

BOOL CFerrotoneApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    CFerrotoneDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has ended: no message loop follows, the process ends.
    return FALSE;
}
