// Dialogs built from the program's two templates: controls, texts, geometry, fonts, tab order,
// focus and placement.
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "tests/afx/afxtest.h"

using namespace afxtest;

namespace {

// Which widget class a template control is expected to become, and so which of the checks in
// CheckControls runs on it.
enum class Kind { List, Label, Edit, Button, Icon };

// One row of a dialog template. align is the text alignment for labels; for buttons, it marks the
// default button when it equals Qt::AlignCenter.
struct Expected {
    int id;
    Kind kind;
    const char16_t* text;
    // x and cx are in quarters of the horizontal base unit, and y and cy in eighths of the
    // vertical one. That is why px divides by 4 and by 8.
    int x, y, cx, cy; // dialog units, as the template has them
    Qt::Alignment align;
};

void CheckControls(QWidget* window, const std::vector<Expected>& expected) {
    // The dialog's base units, measured here the way Windows measures them.
    const QFontMetrics fm(window->font());
    // The average advance of the 52 Latin letters, rounded to a whole pixel. For example, a total
    // advance of 364 px gives 364 / 52 = 7.
    const double unitX = std::round(fm.horizontalAdvance(QStringLiteral(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                                    52.0);
    // The vertical base unit is the full font height, used without further rounding.
    const double unitY = fm.height();
    // Converts dialog units to pixels, rounding to nearest. With unitX 7, x = 58 gives 58 * 7 / 4
    // = 101.5, which lround turns into 102.
    const auto px = [](int v, double unit, int div) {
        return static_cast<int>(std::lround(v * unit / div));
    };

    std::vector<QWidget*> controls;
    // Only children whose object name starts with ctl are counted. They are kept in Qt's child
    // order, and the index-by-index pairing below relies on that order matching the rows.
    for (QObject* child : window->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->objectName().startsWith("ctl"))
            controls.push_back(w);
    // A count mismatch stops the check here, so the loop never indexes past the end of either
    // vector.
    ASSERT_EQ(controls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        QWidget* w = controls[i];
        SCOPED_TRACE("control " + std::to_string(i));
        // Every control that shares IDC_STATIC gets the same expected name. For those, only
        // position, size and text tell them apart.
        EXPECT_EQ(w->objectName(), ferrotone::afx::ControlObjectName(e.id));
        EXPECT_EQ(w->x(), px(e.x, unitX, 4));
        EXPECT_EQ(w->y(), px(e.y, unitY, 8));
        switch (e.kind) {
        case Kind::List: {
            auto* combo = qobject_cast<QComboBox*>(w);
            ASSERT_NE(combo, nullptr);
            EXPECT_FALSE(combo->isEditable());
            EXPECT_EQ(w->width(), px(e.cx, unitX, 4));
            // The template height includes the dropped-down list.
            EXPECT_LT(w->height(), px(e.cy, unitY, 8));
            EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
            break;
        }
        case Kind::Label: {
            auto* label = qobject_cast<QLabel*>(w);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), Q(e.text));
            EXPECT_EQ(label->alignment(), e.align);
            // Measured with the dialog font's metrics, so a label whose text is wider than its box
            // fails even when its geometry matches.
            EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
                << "the text must fit its box";
            EXPECT_EQ(w->size(), QSize(px(e.cx, unitX, 4), px(e.cy, unitY, 8)));
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
            break;
        }
        case Kind::Edit: {
            auto* edit = qobject_cast<QLineEdit*>(w);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->hasFrame());
            EXPECT_EQ(edit->text(), Q(e.text));
            EXPECT_EQ(w->size(), QSize(px(e.cx, unitX, 4), px(e.cy, unitY, 8)));
            break;
        }
        case Kind::Button: {
            auto* button = qobject_cast<QPushButton*>(w);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), Q(e.text));
            // A button is expected to be the default exactly when its row carries kDefault; with
            // any other alignment it must not be the default.
            EXPECT_EQ(button->isDefault(), e.align == Qt::AlignCenter) << "default button";
            EXPECT_EQ(w->size(), QSize(px(e.cx, unitX, 4), px(e.cy, unitY, 8)));
            break;
        }
        case Kind::Icon: {
            auto* label = qobject_cast<QLabel*>(w);
            ASSERT_NE(label, nullptr);
            EXPECT_FALSE(label->pixmap().isNull());
            EXPECT_EQ(w->size(), QSize(32, 32)); // the control takes the icon's size
            break;
        }
        }
    }
    // The dialog's own size comes from the dlgCx and dlgCy properties that each test sets
    // beforehand. A property that was never set converts to 0.
    EXPECT_EQ(window->size(), QSize(px(window->property("dlgCx").toInt(), unitX, 4),
                                    px(window->property("dlgCy").toInt(), unitY, 8)));
}

// The right-aligned, vertically centred alignment of the main template's field captions. kLeftTop
// is the alignment of the About box's texts.
const Qt::Alignment kRightMiddle = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment kLeftTop = Qt::AlignLeft | Qt::AlignTop;
const Qt::Alignment kDefault = Qt::AlignCenter; // marks the default push button

class LayoutTest : public GuiTest {};

TEST_F(LayoutTest, MainTemplateControlsTextsGeometryAndFont) {
    CDialog dlg(IDD_MAIN_DIALOG);
    RunModal(dlg, [](QWidget* w) {
        // QFontInfo reports the family actually resolved, so this fails if another font is
        // substituted for the requested one.
        EXPECT_EQ(QFontInfo(w->font()).family(), "IPAPGothic");
        EXPECT_EQ(w->font().pointSize(), 9);
        EXPECT_EQ(w->windowTitle(), "Ferrotone");
        // These properties are read back by CheckControls for the whole-dialog size check.
        w->setProperty("dlgCx", 213);
        w->setProperty("dlgCy", 90);
        // The rows follow control creation order, so each list comes before its caption. The
        // lists' cy of 131 covers the dropped-down part too.
        CheckControls(
            w, {
                   {IDC_INPUT_DEVICE, Kind::List, nullptr, 58, 7, 148, 131, {}},
                   {IDC_STATIC, Kind::Label, u"入力デバイス : ", 7, 7, 51, 12, kRightMiddle},
                   {IDC_OUTPUT_DEVICE, Kind::List, nullptr, 58, 26, 148, 131, {}},
                   {IDC_STATIC, Kind::Label, u"出力デバイス : ", 7, 26, 51, 12, kRightMiddle},
                   {IDC_BUFFER_SIZE, Kind::Edit, u"", 58, 44, 40, 14, {}},
                   {IDC_STATIC, Kind::Label, u"バッファサイズ : ", 7, 44, 51, 14, kRightMiddle},
                   {IDC_START, Kind::Button, u"開始", 51, 67, 50, 16, {}},
                   {IDC_STOP, Kind::Button, u"停止", 111, 67, 50, 16, {}},
               });
        // Fixed size, a minimise box and no maximise box, as the template's style says.
        EXPECT_EQ(w->minimumSize(), w->maximumSize());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        // An ownerless dialog is centred on the screen.
        const QPoint screenCentre = w->screen()->availableGeometry().center();
        // A Manhattan tolerance of 1 absorbs rounding when the free space is odd in either
        // direction.
        EXPECT_LE((w->frameGeometry().center() - screenCentre).manhattanLength(), 1);
    });
}

TEST_F(LayoutTest, AboutTemplateControlsAndDefaultButton) {
    CDialog dlg(IDD_ABOUTBOX);
    RunModal(dlg, [](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), Q(u"バージョン情報"));
        w->setProperty("dlgCx", 227);
        w->setProperty("dlgCy", 62);
        // The icon row's 18 by 21 dialog units are not converted; the Icon check ignores cx and cy
        // and expects 32 by 32 instead.
        CheckControls(w, {
                             {IDC_STATIC, Kind::Icon, nullptr, 14, 14, 18, 21, {}},
                             {IDC_VERSION_TEXT, Kind::Label, u"Ferrotone, Version 1.0", 42, 14, 114,
                              8, kLeftTop},
                             {IDC_COPYRIGHT_TEXT, Kind::Label,
                              u"Copyright (C) 2026 Ferrotone developers", 42, 37, 178, 8, kLeftTop},
                             {IDOK, Kind::Button, u"OK", 170, 7, 50, 14, kDefault},
                         });
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        // The labels and the icon take no focus, so OK is where the initial focus is expected.
        EXPECT_EQ(QApplication::focusWidget(), Control(w, IDOK));
    });
}

TEST_F(LayoutTest, TabOrderIsTemplateOrderAndStartsAtTheFirstTabStop) {
    CDialog dlg(IDD_MAIN_DIALOG);
    RunModal(dlg, [](QWidget* w) {
        // The labels have NoFocus, so focus starts on the first list rather than on the caption
        // created after it.
        ASSERT_EQ(QApplication::focusWidget(), Control(w, IDC_INPUT_DEVICE));
        std::vector<QString> forward;
        // Five Tab presses visit the four other focusable controls and then wrap back to the
        // control where focus started.
        for (int i = 0; i < 5; ++i) {
            Key(Qt::Key_Tab);
            forward.push_back(QApplication::focusWidget()->objectName());
        }
        EXPECT_EQ(forward,
                  (std::vector<QString>{"ctl1001", "ctl1002", "ctl1003", "ctl1004", "ctl1000"}));
        // Backtab from the first control wraps backwards to the last tab stop, the Stop button.
        Key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Control(w, IDC_STOP));
    });
}

TEST_F(LayoutTest, OwnedDialogIsCentredOverItsOwnerAndModalToIt) {
    CDialog main(IDD_MAIN_DIALOG);
    RunModal(main, [](QWidget* mainWindow) {
        // Moving the owner off centre makes the check below meaningful. Otherwise a screen-centred
        // dialog would coincide with a screen-centred owner.
        mainWindow->move(mainWindow->pos() + QPoint(-120, -90));
        // The move may take effect only after events are processed, so the condition is polled.
        QTRY_VERIFY(mainWindow->geometry().center().x() <
                    mainWindow->screen()->availableGeometry().center().x() - 50);
        CDialog about(IDD_ABOUTBOX);
        // The nested RunModal runs while the main dialog is still open, and the About dialog is
        // expected to take it as its owner and be modal to it alone.
        RunModal(about, [mainWindow](QWidget* w) {
            EXPECT_EQ(w->parentWidget(), mainWindow);
            EXPECT_EQ(w->windowModality(), Qt::WindowModal);
            EXPECT_LE((w->frameGeometry().center() - mainWindow->frameGeometry().center())
                          .manhattanLength(),
                      1);
        });
    });
}

TEST_F(LayoutTest, WindowTextRoundTripsAndShowsAsWritten) {
    CDialog dlg(IDD_MAIN_DIALOG);
    RunModal(dlg, [&dlg](QWidget* w) {
        // "[*]" is Qt's placeholder for a modified document; a title must show it as written.
        for (const char16_t* title : {u"Ferrotone Ver.1.00", u"a[*]b", u"R&D", u""}) {
            dlg.SetWindowTextW(title);
            CString back;
            dlg.GetWindowTextW(back);
            EXPECT_EQ(back, CString(title));
            if (*title != 0) { // Qt shows the application name for an empty title
                EXPECT_EQ(w->windowHandle()->title(), Q(title));
            }
        }
        dlg.SetDlgItemTextW(IDC_START, u"開&始");
        CString start;
        // The count is in UTF-16 units without the terminator, and the ampersand is an ordinary
        // character here: 開, & and 始 make 3.
        EXPECT_EQ(dlg.GetDlgItemTextW(IDC_START, start), 3);
        EXPECT_EQ(start, CString(u"開&始"));
        // A buffer of 3 holds two characters plus the terminator, so the copy is cut to 開& and the
        // call returns 2.
        WCHAR small[3];
        EXPECT_EQ(dlg.GetDlgItem(IDC_START)->GetWindowTextW(small, 3), 2);
        EXPECT_EQ(std::u16string(small), u"開&");
    });
}

TEST_F(LayoutTest, MissingTemplateFailsAtOnce) {
    // 4711 names no template, so DoModal returns -1 at once and never creates a window.
    CDialog dlg(4711);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

} // namespace
