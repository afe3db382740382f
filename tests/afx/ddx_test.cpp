// The integer exchange with the buffer size field, typed by the user and confirmed with Enter.
#include <QClipboard>
#include <QInputMethodEvent>
#include <climits>

#include "tests/afx/recorddlg.h"

using namespace afxtest;

namespace {

// value is compared only for accepted cases; refused ones must leave m_nValue at its starting
// 2000.
struct TextCase {
    const char* name;
    std::u16string typed;
    bool accepted;
    int value; // when accepted
};

std::u16string Blanks(std::size_t n) {
    return std::u16string(n, u' ');
}

// Types as a user would: ASCII on the keyboard, anything else committed by the input method (as
// a Japanese IME delivers full-width digits), and a tab, which the keyboard cannot put into a
// field, pasted.
void Type(QLineEdit* edit, const QString& text) {
    for (const QChar ch : text) {
        if (ch == u'\t') {
            // The tab goes through the clipboard and Ctrl+V, which overwrites whatever the
            // clipboard held.
            QApplication::clipboard()->setText(QString(ch));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else if (ch.unicode() < 0x80) {
            QTest::keyClick(edit, ch.toLatin1());
        } else {
            // The character is delivered as a committed input-method string, as if it had been
            // composed.
            QInputMethodEvent commit;
            commit.setCommitString(QString(ch));
            QApplication::sendEvent(edit, &commit);
        }
    }
}

class DdxTextTest : public GuiTest, public testing::WithParamInterface<TextCase> {};

TEST_P(DdxTextTest, EnterInTheField) {
    const TextCase& c = GetParam();
    BoxRecorder boxes;
    CRecordingDlg dlg;
    dlg.m_bExchange = true;
    QString focusAfter, selectedAfter, textAfter;
    const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
        auto* edit = Control<QLineEdit>(w, IDC_BUFFER_SIZE);
        ASSERT_EQ(edit->text(), "2000");
        // Click, then wait for focus, then select all and delete, so that the field is empty
        // before typing.
        QTest::mouseClick(edit, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        Type(edit, QString::fromStdU16String(c.typed));
        ASSERT_EQ(edit->text(), QString::fromStdU16String(c.typed));
        Key(Qt::Key_Return);
        // The field is inspected only when the dialog is still running, which happens only after a
        // refused text.
        if (dlg.ContinueModal()) {
            focusAfter =
                QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "";
            selectedAfter = edit->selectedText();
            textAfter = edit->text();
        }
    });
    // An accepted text ends the dialog with IDOK, and the field keeps the text as typed: " 512abc"
    // stays in the field while m_nValue becomes 512.
    if (c.accepted) {
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dlg.m_nValue, c.value);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(dlg.m_strEditAtDestroy, CString(c.typed)); // the text stays as typed
        return;
    }
    // A refused text shows exactly one exclamation box, puts focus back in the field and selects
    // the whole text, and RunModal then ends the dialog as left open.
    EXPECT_EQ(result, kLeftOpen) << "a refused text must not end the dialog";
    EXPECT_EQ(dlg.m_nValue, 2000);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Q(u"整数を入力してください。"));
    EXPECT_EQ(boxes.boxes[0].caption, ferrotone::afx::ToQString(AfxGetAppName()));
    EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(focusAfter, ferrotone::afx::ControlObjectName(IDC_BUFFER_SIZE));
    EXPECT_EQ(textAfter, QString::fromStdU16String(c.typed));
    EXPECT_EQ(selectedAfter, textAfter) << "the whole text is selected";
}

// Leading blanks are skipped, including a tab and the ideographic space, then an optional single
// sign, then decimal digits up to the first non-digit. Too many digits saturate at INT_MAX or
// INT_MIN. A digit in position 63 is read, while one in position 64 is refused, as are full-width
// digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, DdxTextTest,
    testing::Values(
        TextCase{"Plain", u"512", true, 512}, TextCase{"BlankDigitsLetters", u" 512abc", true, 512},
        TextCase{"PlusSign", u"+8", true, 8}, TextCase{"MinusZero", u"-0", true, 0},
        TextCase{"Negative", u"-35", true, -35}, TextCase{"TabBeforeDigits", u"\t7", true, 7},
        TextCase{"IdeographicSpace", u"\u30007", true, 7},
        TextCase{"StopsAtBlank", u"12 34", true, 12},
        TextCase{"HexIsDecimalZero", u"0x1F", true, 0},
        TextCase{"LeadingZeros", u"000123", true, 123},
        TextCase{"DigitAt63", Blanks(62) + u"7", true, 7},
        TextCase{"IntMax", u"2147483647", true, INT_MAX},
        TextCase{"IntMin", u"-2147483648", true, INT_MIN},
        TextCase{"SaturatesHigh", u"99999999999999999999", true, INT_MAX},
        TextCase{"SaturatesLow", u"-99999999999999999999", true, INT_MIN},
        TextCase{"Empty", u"", false, 0}, TextCase{"BlanksOnly", u"   ", false, 0},
        TextCase{"Letters", u"abc", false, 0}, TextCase{"LonePlus", u"+", false, 0},
        TextCase{"LoneMinus", u"-", false, 0}, TextCase{"BlankAfterSign", u"- 5", false, 0},
        TextCase{"TwoSigns", u"+-5", false, 0}, TextCase{"DigitAt64", Blanks(63) + u"7", false, 0},
        TextCase{"FullWidthDigits", u"５１２", false, 0}),
    [](const testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

// Uses plain TEST, not GuiTest, so no leftover-window check runs. Escape cancels each dialog, so
// no value is read back, and std::to_string yields the same digits as "%d" for each value listed.
TEST(DdxTextOut, ValueGoesToTheFieldAsPercentD) {
    BoxRecorder boxes;
    for (const int value : {0, 2000, -1, INT_MIN, INT_MAX}) {
        CRecordingDlg dlg;
        dlg.m_bExchange = true;
        dlg.m_nValue = value;
        RunModal(dlg, [](QWidget*) { Key(Qt::Key_Escape); });
        const std::string digits = std::to_string(value);
        EXPECT_EQ(dlg.m_strEditAtDestroy, CString(std::u16string(digits.begin(), digits.end())));
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace
