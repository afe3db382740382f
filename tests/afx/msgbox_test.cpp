// AfxMessageBox shown as a real modal QMessageBox over the running dialog.
#include <QMessageBox>
#include <QPushButton>

#include "tests/afx/recorddlg.h"

using namespace afxtest;

namespace {

// One parameterised case: the MB_ flags passed in, the icon and buttons the box must show, the
// button to press, and the value AfxMessageBox must return.
struct BoxCase {
    const char* name;
    UINT type;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton press; // NoButton: press Escape
    int result;
};

class MessageBoxTest : public GuiTest, public testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, ShownOverTheDialog) {
    const BoxCase& c = GetParam();
    // Installs the Qt presenter and keeps the previous one, which is restored after the dialog
    // finishes and before the answer is checked.
    auto previous = ferrotone::SetMessageBoxPresenter(&ferrotone::afx::QtMessageBoxPresenter);
    CDialog dlg(IDD_MAIN_DIALOG);
    int answer = 0;
    RunModal(dlg, [&](QWidget* w) {
        // AfxMessageBox blocks in its own modal loop, so the inspection is queued first and then
        // runs from inside that loop.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            // When the timer fires, the box may not yet be the active modal widget, so it is
            // polled until it is.
            QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())));
            QVERIFY(QTest::qWaitForWindowExposed(box));
            EXPECT_EQ(box->windowTitle(), ferrotone::afx::ToQString(AfxGetAppName()));
            EXPECT_EQ(box->text(), Q(u"整数を入力してください。"));
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), c.buttons);
            EXPECT_EQ(box->parentWidget(), w);
            EXPECT_TRUE(box->isModal());
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(c.press), Qt::LeftButton);
        });
        answer = AfxMessageBox(u"整数を入力してください。", c.type);
    });
    ferrotone::SetMessageBoxPresenter(std::move(previous));
    EXPECT_EQ(answer, c.result);
}

// Each case's name becomes its test name. Escape on an OK-only box still yields IDOK, while
// pressing No on a Yes/No box yields IDNO.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxTest,
    testing::Values(BoxCase{"Exclamation", MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning,
                            QMessageBox::Ok, QMessageBox::Ok, IDOK},
                    // MFC gives an OK box without an icon the exclamation mark.
                    BoxCase{"OkWithoutIcon", MB_OK, QMessageBox::Warning, QMessageBox::Ok,
                            QMessageBox::Ok, IDOK},
                    BoxCase{"EscapeOnOkOnlyIsOk", MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning,
                            QMessageBox::Ok, QMessageBox::NoButton, IDOK},
                    BoxCase{"YesNoAsksAQuestion", MB_YESNO, QMessageBox::Question,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No, IDNO}),
    [](const testing::TestParamInfo<BoxCase>& p) { return std::string(p.param.name); });

} // namespace
