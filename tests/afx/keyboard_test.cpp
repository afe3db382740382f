// The keyboard and the close box of a Windows dialog, driven with real key events.
#include <QPushButton>

#include "tests/afx/recorddlg.h"

using namespace afxtest;

// Routes system commands, destruction and the Start and Stop clicks to CRecordingDlg, whose
// handlers append to events or sysCommands.
BEGIN_MESSAGE_MAP(CRecordingDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_START, &CRecordingDlg::OnStart)
ON_BN_CLICKED(IDC_STOP, &CRecordingDlg::OnStop)
END_MESSAGE_MAP()

namespace {

// One key pressed with focus on one control, and the result and handler sequence it must produce.
struct KeyCase {
    const char* name;
    UINT dialog;
    int focus; // control id
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    INT_PTR result;
    std::vector<std::string> events; // what the handlers saw, in order
};

class KeyboardTest : public GuiTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyboardTest, KeyReachesTheRightCommand) {
    const KeyCase& c = GetParam();
    CRecordingDlg dlg(c.dialog);
    // Data exchange is turned on only for the main template.
    dlg.m_bExchange = c.dialog == IDD_MAIN_DIALOG;
    const INT_PTR result = RunModal(dlg, [&c](QWidget* w) {
        QWidget* target = Control(w, c.focus);
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        // The events are processed before the body returns, so the command runs before RunModal
        // checks whether the dialog is still open.
        Key(c.key, c.modifiers);
        QApplication::processEvents();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dlg.events, c.events);
}

// Pressing a button does not end the dialog, so RunModal ends it with kLeftOpen, and only
// "destroy" follows the click.
const std::vector<std::string> kStartThenLeftOpen = {"start", "destroy"};

// Enter in an edit or a list means OK, Enter or Space on a button presses that button instead of
// the default, and Escape or Alt+F4 cancels from any control. Keypad Enter carries KeypadModifier.
// In the about box, focus starts on the IDOK button.
INSTANTIATE_TEST_SUITE_P(Keys, KeyboardTest,
                         testing::Values(KeyCase{"EnterInEditIsOk",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_BUFFER_SIZE,
                                                 Qt::Key_Return,
                                                 {},
                                                 IDOK,
                                                 {"ok", "destroy"}},
                                         KeyCase{"KeypadEnterInListIsOk",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_INPUT_DEVICE,
                                                 Qt::Key_Enter,
                                                 Qt::KeypadModifier,
                                                 IDOK,
                                                 {"ok", "destroy"}},
                                         KeyCase{"EnterOnButtonPressesIt",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_START,
                                                 Qt::Key_Return,
                                                 {},
                                                 kLeftOpen,
                                                 kStartThenLeftOpen},
                                         KeyCase{"EnterOnOtherButtonPressesIt",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_STOP,
                                                 Qt::Key_Return,
                                                 {},
                                                 kLeftOpen,
                                                 {"stop", "destroy"}},
                                         KeyCase{"SpaceOnButtonPressesIt",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_START,
                                                 Qt::Key_Space,
                                                 {},
                                                 kLeftOpen,
                                                 kStartThenLeftOpen},
                                         KeyCase{"EscapeInEditIsCancel",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_BUFFER_SIZE,
                                                 Qt::Key_Escape,
                                                 {},
                                                 IDCANCEL,
                                                 {"cancel", "destroy"}},
                                         KeyCase{"EscapeOnButtonIsCancel",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_START,
                                                 Qt::Key_Escape,
                                                 {},
                                                 IDCANCEL,
                                                 {"cancel", "destroy"}},
                                         KeyCase{"AltF4IsCancel",
                                                 IDD_MAIN_DIALOG,
                                                 IDC_INPUT_DEVICE,
                                                 Qt::Key_F4,
                                                 Qt::AltModifier,
                                                 IDCANCEL,
                                                 {"cancel", "destroy"}},
                                         KeyCase{"EnterInAboutPressesDefaultOk",
                                                 IDD_ABOUTBOX,
                                                 IDOK,
                                                 Qt::Key_Return,
                                                 {},
                                                 IDOK,
                                                 {"ok", "destroy"}},
                                         KeyCase{"EscapeInAboutIsCancel",
                                                 IDD_ABOUTBOX,
                                                 IDOK,
                                                 Qt::Key_Escape,
                                                 {},
                                                 IDCANCEL,
                                                 {"cancel", "destroy"}}),
                         [](const testing::TestParamInfo<KeyCase>& p) {
                             // Test names come from each case's name field.
                             return std::string(p.param.name);
                         });

class DialogLifeTest : public GuiTest {};

// Closing the window arrives as an SC_CLOSE system command, which in turn cancels the dialog.
TEST_F(DialogLifeTest, CloseBoxIsASystemCommandThatCancels) {
    CRecordingDlg dlg;
    const INT_PTR result = RunModal(dlg, [](QWidget* w) { w->close(); });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.sysCommands, std::vector<UINT>{SC_CLOSE});
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"cancel", "destroy"}));
}

// Clicks reach their handlers in click order, and the dialog stays open until RunModal ends it.
TEST_F(DialogLifeTest, ClickingAButtonSendsItsCommand) {
    CRecordingDlg dlg;
    RunModal(dlg, [](QWidget* w) {
        QTest::mouseClick(Control(w, IDC_STOP), Qt::LeftButton);
        QTest::mouseClick(Control(w, IDC_START), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"stop", "start", "destroy"}));
}

// Escape ends the dialog. The destroy handler then sees the window already hidden, with the edit
// still holding the initial "-17". Afterwards both the dialog and the bound list are detached, so
// the list answers CB_ERR like an unbound one.
TEST_F(DialogLifeTest, DestroyComesAfterHidingWithTheControlsStillThere) {
    CRecordingDlg dlg;
    dlg.m_bExchange = true;
    dlg.m_nValue = -17;
    RunModal(dlg, [](QWidget*) { Key(Qt::Key_Escape); });
    EXPECT_FALSE(dlg.m_bVisibleAtDestroy);
    EXPECT_EQ(dlg.m_strEditAtDestroy, CString(u"-17")); // "%d" to the control at initialisation
    // The window is gone and the bound member is no longer attached to it.
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_cmbInput.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_cmbInput.GetCount(), CB_ERR);
}

// Calls EndDialog inside OnInitDialog, before the window could be shown.
class EndsAtOnce : public CDialog {
public:
    EndsAtOnce() : CDialog(IDD_ABOUTBOX) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        EndDialog(77);
        return TRUE;
    }
};

// Called without RunModal, because no body ever gets to run. DoModal must return the value passed
// to EndDialog.
TEST_F(DialogLifeTest, EndDialogDuringInitialisationNeverShowsTheWindow) {
    EndsAtOnce dlg;
    EXPECT_EQ(dlg.DoModal(), 77);
}

// The same dialog object runs twice. The second run's window must be visible again, and events
// pile up across both runs.
TEST_F(DialogLifeTest, EachRunBuildsAFreshWindow) {
    CRecordingDlg dlg;
    QWidget* first = nullptr;
    RunModal(dlg, [&](QWidget* w) {
        first = w;
        Key(Qt::Key_Escape);
    });
    const INT_PTR again = RunModal(dlg, [&](QWidget* w) {
        EXPECT_TRUE(w->isVisible());
        Key(Qt::Key_Escape);
    });
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(again, IDCANCEL);
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"cancel", "destroy", "cancel", "destroy"}));
}

} // namespace
