// The system menu of a dialog, its standard commands, and the default handling of system
// commands.
#include <QAction>
#include <QMenu>
#include <QWindow>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

// Marks the menu's own commands, which follow the window's state; items the program appends
// stay as it set them.
const char* const kStandardProperty = "afxStandardCommand";

} // namespace

namespace ferrotone::afx {

// Creates the QMenu as a child of the window, so the toolkit deletes it with the window, and then
// fills it with the standard commands.
void CreateSystemMenu(DialogState& state) {
    DialogWindow* window = state.window;
    auto* menu = new QMenu(window);
    // The CMenu holds the QMenu pointer as its handle. It is set before BuildSystemMenu runs,
    // because that function reaches the QMenu through this CMenu.
    state.sysMenu.m_hMenu = reinterpret_cast<HMENU>(menu);
    // The window gets the keyboard back when its menu closes, also on platforms where the popup
    // took the activation (offscreen).
    QObject::connect(menu, &QMenu::aboutToHide, window, [window] {
        if (window->isVisible())
            window->activateWindow();
    });
    BuildSystemMenu(state.sysMenu, state.tpl.style);
}

// Appends the table's entries in order: Restore, Move, Size, Minimize, Maximize, a separator for
// the null entry, then Close. Every appended action is marked standard, the separator included.
// back() is the action that the append just added.
void BuildSystemMenu(CMenu& menu, DWORD) {
    struct Command {
        UINT id;
        const char16_t* text;
    };
    static constexpr Command commands[] = {
        {SC_RESTORE, u"元のサイズに戻す(&R)"}, {SC_MOVE, u"移動(&M)"},
        {SC_SIZE, u"サイズ変更(&S)"},          {SC_MINIMIZE, u"最小化(&N)"},
        {SC_MAXIMIZE, u"最大化(&X)"},          {0, nullptr},
        {SC_CLOSE, u"閉じる(&C)\tAlt+F4"},
    };
    QMenu* m = MenuOf(menu);
    for (const Command& c : commands) {
        if (c.text == nullptr)
            menu.AppendMenuW(MF_SEPARATOR);
        else
            menu.AppendMenuW(MF_STRING, c.id, c.text);
        m->actions().back()->setProperty(kStandardProperty, true);
    }
    // Windows draws the default command, Close, in bold.
    m->setDefaultAction(m->actions().back());
}

// Enables each standard command from the window's current state and its style. Separators and
// items the program appended are left as they are. Example: a maximised window with WS_THICKFRAME
// and WS_MINIMIZEBOX gets Restore and Minimize enabled, and Move, Size and Maximize disabled.
// Close has no case, so it stays as built.
void UpdateSystemMenu(QMenu* menu, QWidget* window, DWORD style) {
    const bool minimised = window->isMinimized();
    const bool maximised = window->isMaximized();
    for (QAction* a : menu->actions()) {
        if (!a->property(kStandardProperty).toBool() || a->isSeparator())
            continue;
        switch (a->property(kIdProperty).toUInt()) {
        case SC_RESTORE:
            a->setEnabled(minimised || maximised);
            break;
        case SC_MOVE:
            a->setEnabled(!maximised);
            break;
        case SC_SIZE:
            a->setEnabled((style & WS_THICKFRAME) != 0 && !minimised && !maximised);
            break;
        case SC_MINIMIZE:
            a->setEnabled((style & WS_MINIMIZEBOX) != 0 && !minimised);
            break;
        case SC_MAXIMIZE:
            a->setEnabled((style & WS_MAXIMIZEBOX) != 0 && !maximised);
            break;
        default:
            break;
        }
    }
}

// Acts only on a top-level window; child widgets and handles with no widget are ignored.
void DefaultSysCommand(CWnd& wnd, UINT nID) {
    QWidget* w = WidgetOf(wnd);
    if (w == nullptr || !w->isWindow())
        return;
    const DWORD style = wnd.GetStyle();
    // The low four bits are dropped before the comparison, so 0xF012 is handled as SC_MOVE
    // (0xF010).
    switch (nID & 0xFFF0) {
    case SC_CLOSE:
        wnd.SendMessageW(WM_CLOSE);
        break;
    case SC_MINIMIZE:
        if ((style & WS_MINIMIZEBOX) != 0)
            w->showMinimized();
        break;
    case SC_MAXIMIZE:
        if ((style & WS_MAXIMIZEBOX) != 0)
            w->showMaximized();
        break;
    case SC_RESTORE:
        w->showNormal();
        break;
    case SC_MOVE:
        // The window manager moves the window; a platform without one (offscreen) refuses.
        if (QWindow* handle = w->windowHandle())
            handle->startSystemMove();
        break;
    case SC_SIZE:
        // Sizing needs a sizing frame and starts from the bottom-right corner.
        if ((style & WS_THICKFRAME) != 0)
            if (QWindow* handle = w->windowHandle())
                handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        break;
    // Only the dialog's own window shows the menu, placed at the window's top-left corner in
    // screen coordinates.
    case SC_KEYMENU:
        if (auto* dialog = DialogOf(w); dialog == w)
            dialog->ShowSystemMenu(w->mapToGlobal(QPoint(0, 0)));
        break;
    default:
        break;
    }
}

} // namespace ferrotone::afx

// Only a dialog's top-level window with WS_SYSMENU has a system menu, and the returned CMenu lives
// in the dialog's state. With bRevert, every item is removed, including program-appended ones, the
// standard set is rebuilt, and null is returned.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    QWidget* w = WidgetOf(m_hWnd);
    DialogWindow* dialog = w ? DialogOf(w) : nullptr;
    if (dialog == nullptr || dialog != w || (GetStyle() & WS_SYSMENU) == 0)
        return nullptr;
    CMenu& menu = dialog->state()->sysMenu;
    if (bRevert) {
        if (QMenu* m = MenuOf(menu))
            m->clear();
        BuildSystemMenu(menu, GetStyle());
        return nullptr;
    }
    return &menu;
}

void CWnd::OnSysCommand(UINT nID, LPARAM) {
    DefaultSysCommand(*this, nID);
}
