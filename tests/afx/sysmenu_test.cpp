// The dialog's own system menu: its commands, additions, and the way commands reach the dialog.
#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>

#include "tests/afx/recorddlg.h"

using namespace afxtest;
using ferrotone::afx::MenuOf;

namespace {

// The command id the About entry is added with, and the id expected back in sysCommands when that
// entry is chosen.
constexpr UINT kAbout = 0x0010;

// Adds the About entry the way the program does, and opens nothing itself.
class CMenuDlg : public CRecordingDlg {
public:
    using CRecordingDlg::CRecordingDlg;
    // The base OnInitDialog runs first, so the separator and the About entry land after the
    // standard commands.
    BOOL OnInitDialog() override {
        CRecordingDlg::OnInitDialog();
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenuW(MF_SEPARATOR);
            menu->AppendMenuW(MF_STRING, kAbout, u"バージョン情報(&A)...");
        }
        return TRUE;
    }
};

struct Item {
    QString text;
    bool enabled;
};

// Flattens the menu into text and enabled state, writing separators as "-", so it can be compared
// with the expected table.
std::vector<Item> Items(QMenu* menu) {
    std::vector<Item> items;
    for (QAction* a : menu->actions())
        items.push_back({a->isSeparator() ? QString("-") : a->text(), a->isEnabled()});
    return items;
}

class SystemMenuTest : public GuiTest {};

TEST_F(SystemMenuTest, StandardCommandsFollowTheStyleAndTheAdditionComesLast) {
    for (const UINT tpl : {IDD_MAIN_DIALOG, IDD_ABOUTBOX}) {
        CMenuDlg dlg(tpl);
        RunModal(dlg, [&dlg, tpl](QWidget* w) {
            CMenu* menu = dlg.GetSystemMenu(FALSE);
            ASSERT_NE(menu, nullptr);
            QMenu* qmenu = MenuOf(*menu);
            // Opened from the keyboard, as Alt+Space does.
            Key(Qt::Key_Space, Qt::AltModifier);
            QTRY_VERIFY(qmenu->isVisible());
            // Only the main template has a minimise box, so Minimise is enabled there alone.
            // Restore, Size and Maximise stay disabled on both templates.
            const bool minimiseBox = tpl == IDD_MAIN_DIALOG;
            const std::vector<std::pair<QString, bool>> expected = {
                {Q(u"元のサイズに戻す(&R)"), false}, {Q(u"移動(&M)"), true},
                {Q(u"サイズ変更(&S)"), false},       {Q(u"最小化(&N)"), minimiseBox},
                {Q(u"最大化(&X)"), false},           {"-", true},
                {Q(u"閉じる(&C)\tAlt+F4"), true},    {"-", true},
                {Q(u"バージョン情報(&A)..."), true}};
            const auto items = Items(qmenu);
            ASSERT_EQ(items.size(), expected.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i].text, expected[i].first) << i;
                // A separator's enabled state is not compared, only its text.
                if (expected[i].first != "-") {
                    EXPECT_EQ(items[i].enabled, expected[i].second) << i;
                }
            }
            // The nine positions run 0 to 8: Close at 6, the second separator at 7 with id 0, and
            // About at 8. Position 9 is out of range and gives -1 as UINT.
            EXPECT_EQ(menu->GetMenuItemCount(), 9u);
            EXPECT_EQ(menu->GetMenuItemID(6), SC_CLOSE);
            EXPECT_EQ(menu->GetMenuItemID(7), 0u);
            EXPECT_EQ(menu->GetMenuItemID(8), kAbout);
            EXPECT_EQ(menu->GetMenuItemID(9), static_cast<UINT>(-1));
            CString about;
            // The length is counted in UTF-16 units without the terminator: seven kana and kanji,
            // four for "(&A)" and three dots make 14.
            EXPECT_EQ(menu->GetMenuStringW(kAbout, about, MF_BYCOMMAND), 14);
            EXPECT_EQ(about, CString(u"バージョン情報(&A)..."));
            Key(Qt::Key_Escape); // closes the menu only
            QTRY_VERIFY(!qmenu->isVisible());
            // Dismissing the menu must leave the dialog's modal loop running.
            EXPECT_TRUE(dlg.ContinueModal());
            (void)w;
        });
        // Only SC_KEYMENU arrived; closing the menu with Escape sent no further command.
        EXPECT_TRUE(dlg.sysCommands.size() == 1 && dlg.sysCommands[0] == SC_KEYMENU);
    }
}

TEST_F(SystemMenuTest, ChoosingAnEntryPassesItsIdThroughTheMessageMap) {
    CMenuDlg dlg;
    RunModal(dlg, [&dlg](QWidget* w) {
        QMenu* qmenu = MenuOf(*dlg.GetSystemMenu(FALSE));
        // A right click on a label is a click on the dialog's background.
        QLabel* label = w->findChildren<QLabel*>().front();
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                                label->mapToGlobal(QPoint(2, 2)));
        // Sent synchronously to the label, which is expected to open the dialog's system menu.
        QApplication::sendEvent(label, &click);
        QTRY_VERIFY(qmenu->isVisible());
        QTest::keyClick(qmenu, Qt::Key_A); // the About entry's mnemonic
        QTRY_COMPARE(dlg.sysCommands.size(), 1u);
        EXPECT_EQ(dlg.sysCommands[0], kAbout);
        // The system's low bits reach the handler as they are; masking them is the program's job.
        dlg.SendMessageW(WM_SYSCOMMAND, kAbout | 0x000F);
        EXPECT_EQ(dlg.sysCommands.back(), kAbout | 0x000F);
        EXPECT_TRUE(dlg.ContinueModal());
        // Close from the menu is Cancel.
        Key(Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(qmenu->isVisible());
        // C is Close's mnemonic. Its SC_CLOSE goes through default handling to OnCancel and ends
        // the modal loop.
        QTest::keyClick(qmenu, Qt::Key_C);
        QTRY_VERIFY(!dlg.ContinueModal());
    });
    EXPECT_EQ(dlg.sysCommands.back(), SC_CLOSE);
    // Cancel is recorded before destroy, so the window is torn down only after the handler ran.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"cancel", "destroy"}));
}

TEST_F(SystemMenuTest, RightClickOnAButtonShowsNoMenu) {
    CMenuDlg dlg;
    RunModal(dlg, [&dlg](QWidget* w) {
        QWidget* button = Control(w, IDC_START);
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                                button->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(button, &click);
        // Gives a queued popup a chance to appear before the check that none did.
        QApplication::processEvents();
        EXPECT_FALSE(MenuOf(*dlg.GetSystemMenu(FALSE))->isVisible());
    });
}

// One system command sent directly, with whether default handling should end the dialog as Cancel
// does, or minimise it.
struct DefaultCase {
    const char* name;
    UINT tpl;
    UINT id;
    bool ends = false;      // the dialog ends, as Cancel ends it
    bool minimised = false; // the window is minimised
};

class DefaultSysCommandTest : public GuiTest, public testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultSysCommandTest, DefaultHandlingMasksTheLowBitsAndHonoursTheStyle) {
    const DefaultCase& c = GetParam();
    CRecordingDlg dlg(c.tpl);
    bool minimised = false;
    const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
        // Sent directly, so the id reaches OnSysCommand with its low bits as given.
        dlg.SendMessageW(WM_SYSCOMMAND, c.id);
        QApplication::processEvents();
        minimised = w->isMinimized();
        // A minimised window is restored with a low-bit SC_RESTORE, so every case ends unminimised
        // and the restore also exercises the masking.
        if (minimised)
            dlg.SendMessageW(WM_SYSCOMMAND, SC_RESTORE | 0x2);
        EXPECT_FALSE(w->isMinimized());
    });
    // Only the SC_CLOSE cases, with or without low bits, end the dialog, with IDCANCEL.
    EXPECT_EQ(result, c.ends ? IDCANCEL : kLeftOpen);
    EXPECT_EQ(minimised, c.minimised);
}

// The last case uses the same value as kAbout. CRecordingDlg has no handler for it, so default
// handling leaves the dialog open.
INSTANTIATE_TEST_SUITE_P(
    Commands, DefaultSysCommandTest,
    testing::Values(
        DefaultCase{.name = "Close", .tpl = IDD_MAIN_DIALOG, .id = SC_CLOSE, .ends = true},
        DefaultCase{
            .name = "CloseLowBits", .tpl = IDD_MAIN_DIALOG, .id = SC_CLOSE | 0x3, .ends = true},
        DefaultCase{
            .name = "Minimise", .tpl = IDD_MAIN_DIALOG, .id = SC_MINIMIZE | 0x1, .minimised = true},
        DefaultCase{.name = "NoMinimiseBox", .tpl = IDD_ABOUTBOX, .id = SC_MINIMIZE},
        DefaultCase{.name = "NoMaximiseBox", .tpl = IDD_MAIN_DIALOG, .id = SC_MAXIMIZE},
        DefaultCase{.name = "Move", .tpl = IDD_MAIN_DIALOG, .id = SC_MOVE},
        DefaultCase{.name = "AppCommandUnhandled", .tpl = IDD_MAIN_DIALOG, .id = 0x0010}),
    [](const testing::TestParamInfo<DefaultCase>& p) { return std::string(p.param.name); });

} // namespace
