// CComboBox bound with DDX_Control to the input list of the main template.
#include <QComboBox>

#include "tests/afx/recorddlg.h"

using namespace afxtest;

namespace {

class ComboBoxTest : public GuiTest {};

// A list with no window behind it answers every call with CB_ERR, and GetItemData returns CB_ERR
// converted to DWORD_PTR.
TEST_F(ComboBoxTest, UnboundListReportsErrors) {
    CComboBox list;
    EXPECT_EQ(list.AddString(u"x"), CB_ERR);
    EXPECT_EQ(list.GetCount(), CB_ERR);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    EXPECT_EQ(list.SetCurSel(0), CB_ERR);
    EXPECT_EQ(list.SetItemData(0, 5), CB_ERR);
    EXPECT_EQ(list.GetItemData(0), static_cast<DWORD_PTR>(CB_ERR));
}

// With m_bExchange set, the test expects DDX_Control to have bound m_cmbInput to the template's
// combo widget, and GetDlgItem to hand back that same member.
TEST_F(ComboBoxTest, ListSemantics) {
    CRecordingDlg dlg;
    dlg.m_bExchange = true;
    RunModal(dlg, [&dlg](QWidget* w) {
        CComboBox& list = dlg.m_cmbInput;
        auto* combo = Control<QComboBox>(w, IDC_INPUT_DEVICE);
        ASSERT_EQ(ferrotone::afx::WidgetOf(list), combo) << "DDX_Control binds the member";
        EXPECT_EQ(dlg.GetDlgItem(IDC_INPUT_DEVICE), &list);
        // A second exchange leaves the binding alone.
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        EXPECT_EQ(ferrotone::afx::WidgetOf(list), combo);

        // An empty list has no selection, and selecting index 0 in it fails without creating one.
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetCurSel(), -1);
        EXPECT_EQ(list.SetCurSel(0), CB_ERR);
        EXPECT_EQ(list.GetCurSel(), -1);

        // Appended in call order, no sorting, and no selection until one is made.
        EXPECT_EQ(list.AddString(u"既定のデバイス"), 0);
        EXPECT_EQ(list.AddString(u"b"), 1);
        EXPECT_EQ(list.AddString(u"a"), 2);
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_EQ(list.GetCurSel(), -1);
        EXPECT_EQ(combo->currentText(), "");
        CString text;
        // Returns 1, the length of the one-character "a".
        EXPECT_EQ(list.GetLBText(2, text), 1);
        EXPECT_EQ(text, CString(u"a"));

        EXPECT_EQ(list.GetItemData(1), 0u) << "data never set reads 0";
        const auto pointer = reinterpret_cast<DWORD_PTR>(&dlg);
        EXPECT_EQ(list.SetItemData(1, pointer), 0);
        EXPECT_EQ(list.GetItemData(1), pointer);
        // With three items, index 3 is out of range, so setting its data fails and reading it
        // gives CB_ERR.
        EXPECT_EQ(list.SetItemData(3, 1), CB_ERR);
        EXPECT_EQ(list.GetItemData(3), static_cast<DWORD_PTR>(CB_ERR));
        EXPECT_EQ(list.GetItemData(-1), static_cast<DWORD_PTR>(CB_ERR));

        struct Select {
            int index, returned, selected;
        };
        // Each row runs in order from the previous row's state. A valid index is selected and
        // returned, while -1, 3 and -7 all return CB_ERR and also clear the selection, so after
        // row {1,1,1} the row {3,...} leaves -1 on both sides.
        for (const Select s : {Select{0, 0, 0}, Select{2, 2, 2}, Select{-1, CB_ERR, -1},
                               Select{1, 1, 1}, Select{3, CB_ERR, -1}, Select{-7, CB_ERR, -1}}) {
            EXPECT_EQ(list.SetCurSel(s.index), s.returned) << s.index;
            EXPECT_EQ(list.GetCurSel(), s.selected) << s.index;
            EXPECT_EQ(combo->currentIndex(), s.selected) << s.index;
        }

        // The user's choice is what GetCurSel reads.
        list.SetCurSel(0);
        // Key sends to the focus widget, so focus must have arrived before Down moves the choice
        // from 0 to 1.
        combo->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), combo);
        Key(Qt::Key_Down);
        EXPECT_EQ(list.GetCurSel(), 1);

        // Clearing drops both the items and the selection, and the next item added starts again at
        // index 0 with nothing selected.
        list.ResetContent();
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetCurSel(), -1);
        EXPECT_EQ(list.AddString(u"again"), 0);
        EXPECT_EQ(list.GetCurSel(), -1);
    });
}

TEST_F(ComboBoxTest, EnablingGoesToTheControl) {
    CRecordingDlg dlg;
    RunModal(dlg, [&dlg](QWidget* w) {
        CWnd* start = dlg.GetDlgItem(IDC_START);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(dlg.GetDlgItem(12345), nullptr);
        EXPECT_TRUE(start->IsWindowEnabled());
        // EnableWindow returns whether the window was disabled before the call, so the first call
        // returns FALSE and the second returns TRUE.
        EXPECT_FALSE(start->EnableWindow(FALSE)) << "it was enabled";
        EXPECT_FALSE(Control(w, IDC_START)->isEnabled());
        EXPECT_FALSE(start->IsWindowEnabled());
        EXPECT_TRUE(start->EnableWindow(FALSE)) << "it was disabled";
        // A disabled button takes no click.
        QTest::mouseClick(Control(w, IDC_START), Qt::LeftButton);
        EXPECT_TRUE(dlg.events.empty());
        start->EnableWindow(TRUE);
        EXPECT_TRUE(Control(w, IDC_START)->isEnabled());
    });
}

} // namespace
