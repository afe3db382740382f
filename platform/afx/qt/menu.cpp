// CMenu on a QMenu: the items of the dialogs' system menus, by command id or by position.
#include <QAction>
#include <QMenu>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

// With MF_BYPOSITION in flags, item is a zero-based index over all actions, separators included.
// Otherwise it is a command id matched against kIdProperty, and separators are skipped. A null
// menu, an index past the end or an unmatched id gives null.
QAction* MenuAction(QMenu* menu, UINT item, UINT flags) {
    if (menu == nullptr)
        return nullptr;
    const auto actions = menu->actions();
    if ((flags & MF_BYPOSITION) != 0)
        return item < static_cast<UINT>(actions.size()) ? actions[static_cast<qsizetype>(item)]
                                                        : nullptr;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->property(kIdProperty).toUInt() == item)
            return a;
    return nullptr;
}

} // namespace

// Only strings and separators are added; a popup, a null menu or a null string returns FALSE.
BOOL CMenu::AppendMenuW(UINT nFlags, UINT_PTR nIDNewItem, LPCWSTR lpszNewItem) {
    QMenu* menu = MenuOf(*this);
    if (menu == nullptr || (nFlags & MF_POPUP) != 0)
        return FALSE;
    if ((nFlags & MF_SEPARATOR) != 0) {
        menu->addSeparator();
        return TRUE;
    }
    if (lpszNewItem == nullptr)
        return FALSE;
    const UINT id = static_cast<UINT>(nIDNewItem);
    QAction* action = menu->addAction(ToQString(lpszNewItem));
    // The id is stored on the action so MenuAction and GetMenuItemID can find it later.
    action->setProperty(kIdProperty, id);
    action->setEnabled((nFlags & (MF_GRAYED | MF_DISABLED)) == 0);
    if ((nFlags & MF_CHECKED) != 0) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    // Windows posts a menu's command to its window once the menu has closed; so does this, and
    // the command arrives through the window's message map like any other system command.
    QObject::connect(
        action, &QAction::triggered, menu,
        [menu, id] {
            // The menu must be parented inside a DialogWindow; otherwise the triggered command is
            // dropped.
            if (DialogWindow* dialog = DialogOf(menu->parentWidget()))
                DialogAccess::Send(*dialog->state()->dialog, WM_SYSCOMMAND, id, 0);
        },
        Qt::QueuedConnection);
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
    QMenu* menu = MenuOf(*this);
    // A null menu reports -1 as UINT.
    return menu ? static_cast<UINT>(menu->actions().size()) : static_cast<UINT>(-1);
}

// A negative or out-of-range position gives -1 as UINT, and a separator gives 0.
UINT CMenu::GetMenuItemID(int nPos) const {
    QAction* a =
        nPos >= 0 ? MenuAction(MenuOf(*this), static_cast<UINT>(nPos), MF_BYPOSITION) : nullptr;
    if (a == nullptr)
        return static_cast<UINT>(-1);
    return a->isSeparator() ? 0 : a->property(kIdProperty).toUInt();
}

// A missing item or a separator leaves rString empty, so the result is 0.
int CMenu::GetMenuStringW(UINT nIDItem, CString& rString, UINT nFlags) const {
    QAction* a = MenuAction(MenuOf(*this), nIDItem, nFlags);
    rString = a && !a->isSeparator() ? FromQString(a->text()) : CString();
    return rString.GetLength();
}

// nEnable also selects the lookup, so MF_BYPOSITION in it addresses by position. The previous
// state comes back as MF_ENABLED or MF_GRAYED, or -1 when no item matches.
UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    QAction* a = MenuAction(MenuOf(*this), nIDEnableItem, nEnable);
    if (a == nullptr)
        return static_cast<UINT>(-1);
    const UINT previous = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled((nEnable & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}
