// The process's start and end: the application object runs the main window as its main window,
// modally, and the start-up ends with it.
#include "tests/ui/uitest.h"
#include "ui/ferrotoneapp.h"

using namespace uitest;

namespace {

TEST_F(WindowTest, StartUpRunsTheMainWindowAndEndsWithIt) {
    EXPECT_EQ(AfxGetApp(), &theApp);
    bool sawMainWindow = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CDialog* running = ferrotone::afx::RunningDialog();
        if (running == nullptr)
            return;
        poll.stop();
        QWidget* w = ferrotone::afx::WidgetOf(*running);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        sawMainWindow = AfxGetMainWnd() == running && dynamic_cast<CFerrotoneDlg*>(running);
        EXPECT_EQ(w->windowTitle(), ferrotone::afx::ToQString(AfxGetAppName()) + " Ver.1.00");
        Click(StartButton(w));
        EXPECT_FALSE(StartButton(w)->isEnabled());
        // Closing the window while the relay runs ends the program, the relay stopped.
        afxtest::Key(Qt::Key_Escape);
    });
    poll.start(5);
    char arg0[] = "Ferrotone";
    char* argv[] = {arg0, nullptr};
    AfxWinMain(1, argv);
    EXPECT_TRUE(sawMainWindow);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_EQ(backend.LiveObjects(), 0u);
}

} // namespace
