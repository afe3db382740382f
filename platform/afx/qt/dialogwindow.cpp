// The dialog's top-level window: the keyboard of a Windows dialog, the caption's close box, the
// context menu and painting, each turned into the dialog's messages.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

bool IsPushButton(QWidget* w) {
    return qobject_cast<QPushButton*>(w) != nullptr;
}

} // namespace

namespace ferrotone::afx {

QWidget* ControlById(const DialogState& state, int id) {
    for (QWidget* w : state.controls)
        if (w->property(kIdProperty).toInt() == id)
            return w;
    return nullptr;
}

void SendCommand(DialogState& state, int id, WORD code) {
    QWidget* control = ControlById(state, id);
    DialogAccess::Send(*state.dialog, WM_COMMAND, MAKEWPARAM(id, code),
                       reinterpret_cast<LPARAM>(control ? HandleOf(control) : nullptr));
}

DialogWindow* DialogOf(QWidget* widget) {
    return widget ? dynamic_cast<DialogWindow*>(widget->window()) : nullptr;
}

DialogWindow::DialogWindow(DialogState* state) : m_state(state) {}

bool DialogWindow::HandleKey(QKeyEvent* event) {
    const int key = event->key();
    const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus->window() == this && IsPushButton(focus)) {
            static_cast<QPushButton*>(focus)->click();
            return true;
        }
        // Otherwise the default button's command, or OK; a disabled default button takes none.
        QWidget* def = ControlById(*m_state, m_state->defaultId);
        if (def == nullptr || def->isEnabled())
            SendCommand(*m_state, m_state->defaultId, BN_CLICKED);
        return true;
    }
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        QWidget* cancel = ControlById(*m_state, IDCANCEL);
        if (cancel == nullptr || cancel->isEnabled())
            SendCommand(*m_state, IDCANCEL, BN_CLICKED);
        return true;
    }
    if (key == Qt::Key_Space && alt) {
        DialogAccess::Send(*m_state->dialog, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return true;
    }
    if (key == Qt::Key_F4 && alt) {
        DialogAccess::Send(*m_state->dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (key == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        DialogAccess::Send(*m_state->dialog, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        return true;
    }
    return false;
}

void DialogWindow::ShowSystemMenu(const QPoint& globalPos) {
    QMenu* menu = MenuOf(m_state->sysMenu);
    if (menu == nullptr)
        return;
    UpdateSystemMenu(menu, this, m_state->dialog->GetStyle());
    menu->popup(globalPos);
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event)))
        return true;
    // A right click on a label lands on the dialog's background, as on Windows; on a button or a
    // list it does nothing. An edit keeps its own menu.
    if (event->type() == QEvent::ContextMenu && (IsPushButton(static_cast<QWidget*>(watched)) ||
                                                 qobject_cast<QComboBox*>(watched) != nullptr))
        return true;
    return QWidget::eventFilter(watched, event);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event))
        QWidget::keyPressEvent(event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The caption's close box is a system command; whether the window closes is the dialog's
    // decision, taken through its message map.
    event->ignore();
    DialogAccess::Send(*m_state->dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(event->globalPos());
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    DialogAccess::Send(*m_state->dialog, WM_PAINT, 0, 0);
}

} // namespace ferrotone::afx
