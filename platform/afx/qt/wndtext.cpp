// The window text: what WM_SETTEXT and WM_GETTEXT do to the dialog's caption and to each kind
// of control.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

// A label whose type is SS_ICON ignores text. Without SS_NOPREFIX and a buddy, "&Name" shows as
// "Name" and "A && B" as "A & B".
void SetLabelText(QLabel* label, const QString& text) {
    const DWORD style = label->property(kStyleProperty).toUInt();
    if ((style & SS_TYPEMASK) == SS_ICON)
        return;
    // A label with a buddy lets Qt draw and take the mnemonic, which Qt marks as Windows does.
    // Without one nothing could take it, so the markup is only removed.
    if ((style & SS_NOPREFIX) != 0 || label->buddy() != nullptr)
        label->setText(text);
    else
        label->setText(StripMnemonics(text));
}

void SetText(QWidget* w, const QString& text) {
    // The text as given, markup included, is stored first. GetText returns this stored form for
    // labels, the dialog and every kind not handled below, not the stripped or escaped form.
    w->setProperty(kTextProperty, text);
    if (DialogOf(w) == w) {
        w->setWindowTitle(EscapeWindowTitle(text));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        SetLabelText(label, text);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A non-editable combo selects the exactly matching item; text with no match leaves the
        // selection unchanged.
        if (combo->isEditable())
            combo->setEditText(text);
        else if (const int index = combo->findText(text, Qt::MatchExactly); index >= 0)
            combo->setCurrentIndex(index);
    }
}

QString GetText(QWidget* w) {
    // Edits, combos and buttons answer from the widget itself, which may differ from the stored
    // text; every other kind answers from the stored text.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    return w->property(kTextProperty).toString();
}

} // namespace

namespace ferrotone::afx {

LRESULT DefTextMessage(QWidget* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT:
        if (w == nullptr)
            return FALSE;
        // A null lParam sets empty text.
        SetText(w, ToQString(reinterpret_cast<LPCWSTR>(lParam)));
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        // wParam is the buffer's capacity in characters, terminator included; 0 writes nothing.
        if (buffer == nullptr || wParam == 0)
            return 0;
        const CString text = w ? FromQString(GetText(w)) : CString();
        // Example: text "Hello" and wParam 4 copy "Hel", write the terminator at buffer[3] and
        // return 3.
        const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        // Counts UTF-16 code units, the same units that WM_GETTEXT copies.
        return w ? static_cast<LRESULT>(GetText(w).size()) : 0;
    default:
        return 0;
    }
}

} // namespace ferrotone::afx

void CWnd::SetWindowTextW(LPCWSTR lpszString) {
    // Sent as a message so a message-map handler can take it before DefTextMessage does.
    SendMessageW(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString));
}

int CWnd::GetWindowTextW(LPWSTR lpszStringBuf, int nMaxCount) const {
    // A negative count becomes 0, which writes nothing and returns 0.
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessageW(
        WM_GETTEXT, static_cast<WPARAM>(std::max(nMaxCount, 0)),
        reinterpret_cast<LPARAM>(lpszStringBuf)));
}

void CWnd::GetWindowTextW(CString& rString) const {
    const int length = GetWindowTextLengthW();
    // Passes length + 1 as the capacity so all length characters fit before the terminator.
    GetWindowTextW(rString.GetBuffer(length), length + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLengthW() const {
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessageW(WM_GETTEXTLENGTH));
}
