// The About box: the application name with the file version, and the copyright line.
#pragma once

#include "platform/afx/afxwin.h"
#include "res/resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

protected:
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};
