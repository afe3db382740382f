// Command targets, message maps, windows and menus.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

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
        if (combo->isEditable())
            combo->setEditText(text);
        else if (const int index = combo->findText(text, Qt::MatchExactly); index >= 0)
            combo->setCurrentIndex(index);
    }
}

QString GetText(QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    return w->property(kTextProperty).toString();
}

QWidget* LiveAncestor(QWidget* w) {
    while (w != nullptr && !IsLiveWidget(w))
        w = w->parentWidget();
    return w;
}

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

// ---- CWnd

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    if (QWidget* w = WidgetOf(m_hWnd); w != nullptr && Permanent(w) == this)
        ErasePermanent(w);
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    QWidget* w = WidgetOf(hWnd);
    return w ? Permanent(w) : nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    QWidget* w = WidgetOf(hWnd);
    if (w == nullptr)
        return nullptr;
    if (CWnd* p = Permanent(w))
        return p;
    DialogWindow* dialog = DialogOf(w);
    if (dialog == nullptr)
        return nullptr;
    auto& temporary = dialog->state()->temporaries[w];
    if (!temporary) {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd = hWnd;
    }
    return temporary.get();
}

BOOL CWnd::Attach(HWND hWndNew) {
    QWidget* w = WidgetOf(hWndNew);
    if (m_hWnd != nullptr || w == nullptr || Permanent(w) != nullptr)
        return FALSE;
    SetPermanent(w, this);
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (QWidget* w = WidgetOf(h); w != nullptr && Permanent(w) == this)
        ErasePermanent(w);
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr)
        return FALSE;
    CWnd* item = pParent->GetDlgItem(static_cast<int>(nID));
    return item != nullptr && Attach(item->m_hWnd);
}

CWnd* CWnd::GetDlgItem(int nID) const {
    QWidget* w = WidgetOf(m_hWnd);
    if (w == nullptr)
        return nullptr;
    for (QObject* child : w->children()) {
        auto* cw = qobject_cast<QWidget*>(child);
        if (cw == nullptr || !IsLiveWidget(cw))
            continue;
        const QVariant id = cw->property(kIdProperty);
        if (id.isValid() && id.toInt() == nID)
            return FromHandle(HandleOf(cw));
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    QWidget* w = WidgetOf(m_hWnd);
    return w ? w->property(kIdProperty).toInt() : 0;
}

void CWnd::SetDlgItemTextW(int nID, LPCWSTR lpszString) {
    if (CWnd* item = GetDlgItem(nID))
        item->SetWindowTextW(lpszString);
}

int CWnd::GetDlgItemTextW(int nID, CString& rString) const {
    rString.Empty();
    if (CWnd* item = GetDlgItem(nID))
        item->GetWindowTextW(rString);
    return rString.GetLength();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    QWidget* w = WidgetOf(m_hWnd);
    if (w == nullptr)
        return FALSE;
    const bool wasDisabled = w->testAttribute(Qt::WA_ForceDisabled);
    w->setEnabled(bEnable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    QWidget* w = WidgetOf(m_hWnd);
    return w != nullptr && !w->testAttribute(Qt::WA_ForceDisabled);
}

BOOL CWnd::IsWindowVisible() const {
    QWidget* w = WidgetOf(m_hWnd);
    return w != nullptr && w->isVisible();
}

BOOL CWnd::IsIconic() const {
    QWidget* w = WidgetOf(m_hWnd);
    return w != nullptr && w->isWindow() && w->isMinimized();
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    QWidget* w = WidgetOf(m_hWnd);
    if (w == nullptr)
        return FALSE;
    const bool wasVisible = w->isVisible();
    switch (nCmdShow) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_MINIMIZE:
        w->showMinimized();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        w->showNormal();
        break;
    default:
        w->show();
        break;
    }
    return wasVisible ? TRUE : FALSE;
}

DWORD CWnd::GetStyle() const {
    QWidget* w = WidgetOf(m_hWnd);
    if (w == nullptr)
        return 0;
    DWORD style = w->property(kStyleProperty).toUInt();
    style &= ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE);
    if (!w->isHidden())
        style |= WS_VISIBLE;
    if (w->testAttribute(Qt::WA_ForceDisabled))
        style |= WS_DISABLED;
    if (w->isWindow() && w->isMinimized())
        style |= WS_MINIMIZE;
    if (w->isWindow() && w->isMaximized())
        style |= WS_MAXIMIZE;
    return style;
}

void CWnd::SetWindowTextW(LPCWSTR lpszString) {
    SendMessageW(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString));
}

int CWnd::GetWindowTextW(LPWSTR lpszStringBuf, int nMaxCount) const {
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessageW(
        WM_GETTEXT, static_cast<WPARAM>(std::max(nMaxCount, 0)),
        reinterpret_cast<LPARAM>(lpszStringBuf)));
}

void CWnd::GetWindowTextW(CString& rString) const {
    const int length = GetWindowTextLengthW();
    GetWindowTextW(rString.GetBuffer(length), length + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLengthW() const {
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessageW(WM_GETTEXTLENGTH));
}

CWnd* CWnd::SetFocus() {
    CWnd* previous = GetFocus();
    if (QWidget* w = WidgetOf(m_hWnd))
        w->setFocus(Qt::OtherFocusReason);
    return previous;
}

CWnd* CWnd::GetFocus() {
    QWidget* focus = QApplication::focusWidget();
    // While a window is being activated the toolkit may not report its focus yet; the running
    // dialog's own focus child is the answer then.
    if (focus == nullptr)
        if (CDialog* running = RunningDialog())
            if (QWidget* w = WidgetOf(*running))
                focus = w->focusWidget();
    focus = LiveAncestor(focus);
    return focus ? FromHandle(HandleOf(focus)) : nullptr;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(SendMessageW(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(
        const_cast<CWnd*>(this)->SendMessageW(WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL));
}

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

LRESULT CWnd::SendMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        *pResult = 0;
        return OnCommand(wParam, lParam);
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
    if (e == nullptr)
        return FALSE;
    *pResult = e->pfn(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* w = WidgetOf(m_hWnd);
    switch (message) {
    case WM_SYSCOMMAND:
        DefaultSysCommand(*this, static_cast<UINT>(wParam));
        return 0;
    case WM_SETTEXT:
        if (w == nullptr)
            return FALSE;
        SetText(w, ToQString(reinterpret_cast<LPCWSTR>(lParam)));
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (buffer == nullptr || wParam == 0)
            return 0;
        const CString text = w ? FromQString(GetText(w)) : CString();
        const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return w ? static_cast<LRESULT>(GetText(w).size()) : 0;
    default:
        return 0;
    }
}

void CWnd::OnSysCommand(UINT nID, LPARAM) {
    DefaultSysCommand(*this, nID);
}

void CWnd::OnPaint() {
    // The toolkit has already painted the window and its controls.
}

void CWnd::OnDestroy() {}

HCURSOR CWnd::OnQueryDragIcon() {
    return nullptr;
}

// ---- CMenu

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
            if (DialogWindow* dialog = DialogOf(menu->parentWidget()))
                DialogAccess::Send(*dialog->state()->dialog, WM_SYSCOMMAND, id, 0);
        },
        Qt::QueuedConnection);
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
    QMenu* menu = MenuOf(*this);
    return menu ? static_cast<UINT>(menu->actions().size()) : static_cast<UINT>(-1);
}

UINT CMenu::GetMenuItemID(int nPos) const {
    QAction* a =
        nPos >= 0 ? MenuAction(MenuOf(*this), static_cast<UINT>(nPos), MF_BYPOSITION) : nullptr;
    if (a == nullptr)
        return static_cast<UINT>(-1);
    return a->isSeparator() ? 0 : a->property(kIdProperty).toUInt();
}

int CMenu::GetMenuStringW(UINT nIDItem, CString& rString, UINT nFlags) const {
    QAction* a = MenuAction(MenuOf(*this), nIDItem, nFlags);
    rString = a && !a->isSeparator() ? FromQString(a->text()) : CString();
    return rString.GetLength();
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    QAction* a = MenuAction(MenuOf(*this), nIDEnableItem, nEnable);
    if (a == nullptr)
        return static_cast<UINT>(-1);
    const UINT previous = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled((nEnable & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}
