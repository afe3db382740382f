// The application object and the process's start-up and end.
#include <QApplication>

#include "platform/afx/commctrl.h"
#include "platform/afx/qt/afxqt.h"

namespace {

CWinApp* g_app = nullptr;

} // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) {
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName.c_str();
    }
    if (g_app == nullptr)
        g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    // The loop ends when the main window's window is destroyed; a program whose main window is
    // already gone has nothing to run.
    if (m_pMainWnd != nullptr && ferrotone::afx::WidgetOf(*m_pMainWnd) != nullptr)
        QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return 0;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    // The running executable is the only module, and the resource functions name it null.
    return nullptr;
}

HINSTANCE AfxGetResourceHandle() {
    return nullptr;
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return -1;
    // The program reads no command line, and neither does the toolkit on its behalf: only the
    // program's own name is passed on.
    char fallbackName[] = "Ferrotone";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : fallbackName,
                      nullptr};
    std::unique_ptr<QApplication> owned;
    if (QCoreApplication::instance() == nullptr)
        owned = std::make_unique<QApplication>(qtArgc, qtArgv);
    else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return -1;
    // Windows end only by the program's own decision.
    QApplication::setQuitOnLastWindowClosed(false);

    if (app->m_pszAppName == nullptr) {
        app->m_strAppName = AfxGetAppName();
        app->m_pszAppName = app->m_strAppName.c_str();
    }
    auto previous = ferrotone::SetMessageBoxPresenter(&ferrotone::afx::QtMessageBoxPresenter);
    const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
    ferrotone::SetMessageBoxPresenter(std::move(previous));
    return code;
}

// Qt's widgets need no registration: only the structure is checked, as Windows checks it.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    return picce != nullptr && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
