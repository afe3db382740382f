// The application object, the process's start-up and end, and the message box.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/afx/commctrl.h"
#include "platform/afx/qt/afximpl.h"

namespace {

CWinApp* g_app = nullptr;

constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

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

namespace ferrotone::afx {

int QtMessageBoxPresenter(LPCWSTR text, LPCWSTR caption, UINT type) {
    struct Button {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT},
                   {QMessageBox::Retry, IDRETRY},
                   {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        buttons = {{QMessageBox::Ok, IDOK}};
        break;
    }
    UINT icon = type & MB_ICONMASK;
    if (icon == 0)
        icon = (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL
                   ? MB_ICONQUESTION
                   : MB_ICONEXCLAMATION;
    const QMessageBox::Icon qicon = icon == MB_ICONHAND       ? QMessageBox::Critical
                                    : icon == MB_ICONQUESTION ? QMessageBox::Question
                                    : icon == MB_ICONASTERISK ? QMessageBox::Information
                                                              : QMessageBox::Warning;
    QWidget* owner = nullptr;
    if (CDialog* running = RunningDialog())
        owner = WidgetOf(*running);
    if (owner == nullptr)
        owner = QApplication::activeWindow();

    QMessageBox box(qicon, ToQString(caption), ToQString(text), QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    box.setFont(owner ? owner->font() : DialogFont(u"", 9, 400, false));
    for (const Button& b : buttons)
        box.addButton(b.button);
    box.setDefaultButton(buttons.front().button);
    box.exec();
    // As on Windows, the owner is active again once its message box has gone; the caller may
    // go on to put the focus on one of its controls.
    if (owner != nullptr && owner->isVisible())
        owner->activateWindow();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const Button& b : buttons)
        if (b.button == clicked)
            return b.id;
    // Closed without a button: Escape or the close box, which Windows answers with Cancel, or
    // with OK for a box that has only OK.
    return buttons.size() == 1 ? buttons.front().id : IDCANCEL;
}

} // namespace ferrotone::afx
