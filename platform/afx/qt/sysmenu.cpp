// The system menu a window hands out, and the default handling of system commands.
#include <QMenu>
#include <QWindow>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace ferrotone::afx {

void DefaultSysCommand(CWnd& wnd, UINT nID) {
    QWidget* w = WidgetOf(wnd);
    if (w == nullptr || !w->isWindow())
        return;
    const DWORD style = wnd.GetStyle();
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
        if ((style & WS_THICKFRAME) != 0)
            if (QWindow* handle = w->windowHandle())
                handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        break;
    case SC_KEYMENU:
        if (auto* dialog = DialogOf(w); dialog == w)
            dialog->ShowSystemMenu(w->mapToGlobal(QPoint(0, 0)));
        break;
    default:
        break;
    }
}

} // namespace ferrotone::afx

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
