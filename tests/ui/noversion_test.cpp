// A program whose resources hold no version information still shows its window and its About box,
// with "-" for what cannot be read.
#include <QLabel>

#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

TEST_F(WindowTest, WithoutVersionInformationTheTitleAndAboutShowDashes) {
    ProbeDlg dlg;
    const QString name = ferrotone::afx::ToQString(AfxGetAppName());
    afxtest::RunModal(dlg, [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), name + " Ver.-");
        bool opened = false;
        QTimer::singleShot(0, [&] {
            CDialog* about = ferrotone::afx::RunningDialog();
            ASSERT_TRUE(about != nullptr && about != &dlg);
            QWidget* a = ferrotone::afx::WidgetOf(*about);
            opened = true;
            EXPECT_EQ(afxtest::Control<QLabel>(a, IDC_VERSION_TEXT)->text(), name + " Version -");
            EXPECT_EQ(afxtest::Control<QLabel>(a, IDC_COPYRIGHT_TEXT)->text(), "-");
            about->EndDialog(IDOK);
        });
        dlg.SendMessageW(WM_SYSCOMMAND, IDM_ABOUTBOX);
        EXPECT_TRUE(opened);
    });
}

} // namespace
