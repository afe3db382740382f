// Windows: the objects bound to them, their state, focus and icons, and the routing of their
// messages through the message maps.
#include <QApplication>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

// Walks up from w to the nearest widget that IsLiveWidget accepts, w itself included. Returns null
// if none does or w is null.
QWidget* LiveAncestor(QWidget* w) {
    while (w != nullptr && !IsLiveWidget(w))
        w = w->parentWidget();
    return w;
}

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Erases only a mapping that still points to this object, so a widget since attached to
    // another CWnd keeps that binding. The widget itself is not destroyed.
    if (QWidget* w = WidgetOf(m_hWnd); w != nullptr && Permanent(w) == this)
        ErasePermanent(w);
    m_hWnd = nullptr;
}

// Returns only an attached object; unlike FromHandle, it never creates a temporary.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    QWidget* w = WidgetOf(hWnd);
    return w ? Permanent(w) : nullptr;
}

// An attached object wins. Otherwise a temporary CWnd is made once per widget and kept in its
// dialog's state, so repeated calls with the same handle return the same pointer. A widget outside
// any dialog gives null.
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
    // Refused when this object is already bound, when the handle has no widget, or when another
    // object is attached to it. A temporary does not block it, and FromHandle returns the attached
    // object from then on.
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
    // The lookup may yield a temporary; this object then becomes the widget's attached one.
    CWnd* item = pParent->GetDlgItem(static_cast<int>(nID));
    return item != nullptr && Attach(item->m_hWnd);
}

// Searches only direct children, in the toolkit's child order, and returns the first live one
// whose id property equals nID. Children without the property never match.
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
    // Cleared first, so a missing item gives an empty string and 0.
    rString.Empty();
    if (CWnd* item = GetDlgItem(nID))
        item->GetWindowTextW(rString);
    return rString.GetLength();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    QWidget* w = WidgetOf(m_hWnd);
    if (w == nullptr)
        return FALSE;
    // WA_ForceDisabled is set only when this widget itself is disabled, not inherited from a
    // disabled parent. The result says whether the widget was disabled before the call.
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
    // Returns whether the window was visible before the call. SW_SHOWNORMAL and SW_RESTORE both
    // restore; any other command, SW_SHOW included, only shows.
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
    // The stored style supplies every bit except the four state bits, which are cleared and then
    // rebuilt from the widget.
    DWORD style = w->property(kStyleProperty).toUInt();
    style &= ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE);
    // Uses isHidden rather than isVisible, so a child that is not itself hidden keeps WS_VISIBLE
    // while its window is hidden.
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

CWnd* CWnd::SetFocus() {
    // The previous focus is read before the change, so that is what this returns.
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
    // Icons travel as messages so a message-map handler can store and return them; with no
    // handler, DefWindowProc answers 0 and the result is null.
    return reinterpret_cast<HICON>(SendMessageW(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(
        const_cast<CWnd*>(this)->SendMessageW(WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL));
}

LRESULT CWnd::SendMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
    // Dispatched at once on this object, with no queue, and its result is returned to the caller.
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The message map gets the first chance; DefWindowProc runs only when no entry handled the
    // message.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // WM_COMMAND counts as handled exactly when OnCmdMsg reports a handler; its result is then 0.
    if (message == WM_COMMAND) {
        *pResult = 0;
        return OnCommand(wParam, lParam);
    }
    // Looked up by message alone, with id and code 0.
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
    if (e == nullptr)
        return FALSE;
    *pResult = e->pfn(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // Example: wParam = MAKEWPARAM(1001, BN_CLICKED) gives id 1001 and notification code 0.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only system commands and the three text messages have default behaviour; every other
    // unhandled message yields 0.
    switch (message) {
    case WM_SYSCOMMAND:
        DefaultSysCommand(*this, static_cast<UINT>(wParam));
        return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        return DefTextMessage(WidgetOf(m_hWnd), message, wParam, lParam);
    default:
        return 0;
    }
}

void CWnd::OnPaint() {
    // The toolkit has already painted the window and its controls.
}

void CWnd::OnDestroy() {}

HCURSOR CWnd::OnQueryDragIcon() {
    return nullptr;
}
