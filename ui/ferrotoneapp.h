// The application object: runs the main window as a modal dialog, and the process ends with it.
#pragma once

#include "platform/afx/afxwin.h"

class CFerrotoneApp : public CWinApp {
public:
    CFerrotoneApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CFerrotoneApp theApp;
