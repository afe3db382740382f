// AfxMessageBox's presenter on Qt: a modal QMessageBox with the buttons and icon of the box's type.
#include <QApplication>
#include <QMessageBox>
#include <vector>

#include "platform/afx/qt/afxqt.h"

namespace {

struct Button {
    QMessageBox::StandardButton button;
    int id; // what the box returns for it
};

// The type's buttons, the default one first.
std::vector<Button> ButtonsFor(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

// The type's icon; a type without one gets the question mark when it asks yes or no, else the
// exclamation mark, as MFC's message box adds them.
QMessageBox::Icon IconFor(UINT type) {
    UINT icon = type & MB_ICONMASK;
    if (icon == 0)
        icon = (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL
                   ? MB_ICONQUESTION
                   : MB_ICONEXCLAMATION;
    return icon == MB_ICONHAND       ? QMessageBox::Critical
           : icon == MB_ICONQUESTION ? QMessageBox::Question
           : icon == MB_ICONASTERISK ? QMessageBox::Information
                                     : QMessageBox::Warning;
}

// The running dialog's window, else whichever window is active.
QWidget* BoxOwner() {
    QWidget* owner = nullptr;
    if (CDialog* running = ferrotone::afx::RunningDialog())
        owner = ferrotone::afx::WidgetOf(*running);
    return owner != nullptr ? owner : QApplication::activeWindow();
}

} // namespace

namespace ferrotone::afx {

int QtMessageBoxPresenter(LPCWSTR text, LPCWSTR caption, UINT type) {
    const std::vector<Button> buttons = ButtonsFor(type);
    QWidget* owner = BoxOwner();
    QMessageBox box(IconFor(type), ToQString(caption), ToQString(text), QMessageBox::NoButton,
                    owner);
    box.setTextFormat(Qt::PlainText);
    box.setFont(owner ? owner->font() : DialogFont(u"", 9, 400, false));
    for (const Button& b : buttons)
        box.addButton(b.button);
    box.setDefaultButton(buttons.front().button);
    box.exec();
    // As on Windows, the owner is active again once its message box has gone; the caller may
    // go on to put the focus on one of its controls.
    if (owner != nullptr && owner->isVisible())
        owner->activateWindow();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const Button& b : buttons)
        if (b.button == clicked)
            return b.id;
    // Closed without a button: Escape or the close box, which Windows answers with Cancel, or
    // with OK for a box that has only OK.
    return buttons.size() == 1 ? buttons.front().id : IDCANCEL;
}

} // namespace ferrotone::afx
