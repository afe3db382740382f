// The application object and start-up, icons, help routing and the About template's labels.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "platform/afx/commctrl.h"
#include "tests/afx/recorddlg.h"

using namespace afxtest;

namespace {

class CTestApp : public CWinApp {
public:
    std::vector<std::string> calls;
    BOOL initResult = FALSE;
    CString nameDuringInit;
    bool mainClearedAfterRun = false;
    bool presenterIsQt = false;

    BOOL InitInstance() override {
        calls.push_back("init");
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        EXPECT_TRUE(InitCommonControlsEx(&icc));
        CWinApp::InitInstance();
        nameDuringInit = m_pszAppName ? m_pszAppName : u"";
        CRecordingDlg dlg;
        m_pMainWnd = &dlg;
        RunModal(dlg, [this](QWidget* w) {
            Key(Qt::Key_F1); // the Help command travels to the application
            // The message box is the real one while the framework runs.
            QTimer::singleShot(0, [this] {
                QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
                presenterIsQt = true;
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
            });
            AfxMessageBox(u"x", MB_ICONEXCLAMATION);
            QTRY_COMPARE(QApplication::activeWindow(), w); // the owner is active again
            Key(Qt::Key_Escape);
        });
        mainClearedAfterRun = m_pMainWnd == nullptr;
        return initResult;
    }
    int ExitInstance() override {
        calls.push_back("exit");
        return 7;
    }
    afx_msg void OnHelpCommand() { calls.push_back("help"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, &CTestApp::OnHelpCommand)
END_MESSAGE_MAP()

class WinAppTest : public GuiTest {};

TEST_F(WinAppTest, StartUpRunsInitInstanceThenExitInstance) {
    for (const BOOL initResult : {FALSE, TRUE}) {
        CTestApp app;
        app.initResult = initResult;
        ASSERT_EQ(AfxGetApp(), &app);
        char name[] = "ferrotone-under-test";
        char option[] = "-platform"; // not the program's business, nor Qt's on its behalf
        char* argv[] = {name, option, nullptr};
        // With TRUE the loop would run while a main window exists; there is none left.
        EXPECT_EQ(AfxWinMain(2, argv), 7);
        EXPECT_EQ(app.calls, (std::vector<std::string>{"init", "help", "exit"}));
        EXPECT_EQ(app.nameDuringInit, CString(AfxGetAppName()));
        EXPECT_TRUE(app.mainClearedAfterRun) << "the main window leaves its role when destroyed";
        EXPECT_TRUE(app.presenterIsQt);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    char name[] = "x";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(AfxWinMain(1, argv), -1) << "no application object";
}

TEST_F(WinAppTest, AnAppNameGivenToTheConstructorIsKept) {
    CWinApp app(u"Named");
    EXPECT_EQ(CString(app.m_pszAppName), CString(u"Named"));
}

TEST_F(WinAppTest, InitCommonControlsChecksTheSize) {
    INITCOMMONCONTROLSEX good{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    INITCOMMONCONTROLSEX bad{3, ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&good));
    EXPECT_FALSE(InitCommonControlsEx(&bad));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

TEST_F(WinAppTest, IconFromTheResourcesWithAllSizesAndOnTheWindow) {
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME)), icon) << "one shared handle";
    EXPECT_EQ(LoadIconW(nullptr, u"#128"), icon);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
    QList<QSize> sizes = ferrotone::afx::IconOf(icon).availableSizes();
    for (const int s : {16, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;

    CDialog dlg(IDD_MAIN_DIALOG);
    RunModal(dlg, [&](QWidget* w) {
        EXPECT_EQ(dlg.SendMessageW(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
        EXPECT_EQ(dlg.SendMessageW(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
        EXPECT_EQ(dlg.GetIcon(TRUE), icon);
        EXPECT_EQ(dlg.SetIcon(nullptr, FALSE), icon) << "the previous icon comes back";
        EXPECT_TRUE(w->windowIcon().availableSizes().contains(QSize(48, 48)));
    });
}

// The About template's version line shows '&' as itself; the copyright line treats it as the
// mnemonic of the next control, the OK button.
class CLabelsDlg : public CDialog {
public:
    CLabelsDlg() : CDialog(IDD_ABOUTBOX) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemTextW(IDC_VERSION_TEXT, u"R&&D &Boo");
        SetDlgItemTextW(IDC_COPYRIGHT_TEXT, u"R&&D &Boo");
        return TRUE;
    }
};

// The rightmost column where anything is drawn.
int InkRight(const QImage& image) {
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                right = std::max(right, x);
    return right;
}

TEST_F(WinAppTest, AboutLabelsNoPrefixAgainstMnemonic) {
    CLabelsDlg dlg;
    const INT_PTR r = RunModal(dlg, [&dlg](QWidget* w) {
        CString text;
        dlg.GetDlgItemTextW(IDC_COPYRIGHT_TEXT, text);
        EXPECT_EQ(text, CString(u"R&&D &Boo")) << "the window text is kept as set";
        // Same text: the version line draws all three ampersands, the copyright line one (of
        // "&&") and underlines the B, so it ends two ampersands earlier.
        const int version = InkRight(Control(w, IDC_VERSION_TEXT)->grab().toImage());
        const int copyright = InkRight(Control(w, IDC_COPYRIGHT_TEXT)->grab().toImage());
        const int ampersand = QFontMetrics(w->font()).horizontalAdvance(u'&');
        EXPECT_GE(version - copyright, 2 * ampersand - 2) << version << " vs " << copyright;
        // Alt+B is the copyright line's mnemonic, which presses the next control, OK.
        Key(Qt::Key_B, Qt::AltModifier);
        QTRY_VERIFY(!dlg.ContinueModal());
    });
    EXPECT_EQ(r, IDOK);
}

} // namespace
