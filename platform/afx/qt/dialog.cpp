// CDialog: a modal run from template to teardown, data exchange, and the dialog's own handling of
// its messages and commands.
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;

namespace {

std::vector<CDialog*>& ModalStack() {
    static std::vector<CDialog*> stack;
    return stack;
}

bool HasWidgetApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The window a dialog without an explicit parent belongs to, as MFC finds it: the application's
// main window, else the dialog that is running now.
QWidget* OwnerWidget(CDialog* self, CWnd* parent) {
    CWnd* owner = parent;
    if (owner == nullptr || WidgetOf(*owner) == nullptr) {
        owner = AfxGetMainWnd();
        if (owner == self || owner == nullptr || WidgetOf(*owner) == nullptr)
            owner = RunningDialog();
    }
    if (owner == nullptr || owner == self)
        return nullptr;
    QWidget* w = WidgetOf(*owner);
    return w ? w->window() : nullptr;
}

void Centre(QWidget* window, QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QRect over =
        owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry() : area;
    // The whole window is centred, frame included, where the platform knows the frame before
    // the window is shown.
    window->winId();
    QRect r(QPoint(0, 0), window->frameGeometry().size());
    r.moveCenter(over.center());
    if (area.isValid()) {
        r.moveRight(std::min(r.right(), area.right()));
        r.moveBottom(std::min(r.bottom(), area.bottom()));
        r.moveLeft(std::max(r.left(), area.left()));
        r.moveTop(std::max(r.top(), area.top()));
    }
    window->move(r.topLeft());
}

QWidget* FirstTabStop(const DialogState& state) {
    for (QWidget* w : state.controls)
        if ((w->property(kStyleProperty).toUInt() & WS_TABSTOP) != 0 && w->isEnabled() &&
            !w->isHidden())
            return w;
    return nullptr;
}

// Where the template puts the window: centred on the screen (DS_CENTER), centred over its owner
// (no position given), or at its position from the owner's corner in dialog units.
void PlaceDialogWindow(const DialogState& s, QWidget* window, QWidget* owner) {
    if ((s.tpl.style & DS_CENTER) != 0 || (s.tpl.x == 0 && s.tpl.y == 0))
        Centre(window, (s.tpl.style & DS_CENTER) != 0 ? nullptr : owner);
    else
        window->move((owner ? owner->geometry().topLeft() : QPoint()) +
                     MapDialogRect(s.units, s.tpl.x, s.tpl.y, 0, 0).topLeft());
}

void ShowDialogWindow(const DialogState& s, QWidget* owner) {
    QWidget* window = s.window;
    PlaceDialogWindow(s, window, owner);
    window->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window->raise(); // the offscreen platform has no stacking and says so
    window->activateWindow();
}

// OnInitDialog, then the window on screen and the dialog's own event loop until EndDialog. An
// EndDialog from OnInitDialog ends the run before the window is shown.
void RunModalLoop(DialogState& s, QWidget* owner) {
    CDialog& dialog = *s.dialog;
    s.running = true;
    ModalStack().push_back(&dialog);
    const BOOL focusFirst = dialog.OnInitDialog();
    if (!s.ended && s.window) {
        if (focusFirst)
            dialog.GotoDlgCtrl(CWnd::FromHandle(HandleOf(FirstTabStop(s))));
        ShowDialogWindow(s, owner);
        QEventLoop loop;
        s.loop = &loop;
        if (!s.ended)
            loop.exec(QEventLoop::DialogExec);
        s.loop = nullptr;
    }
    ModalStack().erase(std::find(ModalStack().begin(), ModalStack().end(), &dialog));
    s.running = false;
}

// Hides the window and sends WM_DESTROY while the controls still exist, so the handler can read
// them; then releases every object bound to the window and deletes it.
void DestroyDialogWindow(DialogState& s, QWidget* owner) {
    CDialog& dialog = *s.dialog;
    if (s.window) {
        s.window->hide();
        if (owner != nullptr && owner->isVisible())
            owner->activateWindow();
        DialogAccess::Send(dialog, WM_DESTROY, 0, 0);
    }
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == &dialog)
        app->m_pMainWnd = nullptr;
    for (QWidget* w : s.controls)
        if (CWnd* bound = Permanent(w)) {
            bound->m_hWnd = nullptr;
            ErasePermanent(w);
        }
    s.temporaries.clear();
    s.controls.clear();
    s.sysMenu.m_hMenu = nullptr;
    if (s.window)
        ErasePermanent(s.window);
    dialog.m_hWnd = nullptr;
    delete s.window.data();
}

} // namespace

namespace ferrotone::afx {

CDialog* RunningDialog() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

} // namespace ferrotone::afx

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd),
      m_state(std::make_unique<DialogState>()) {
    m_state->dialog = this;
}

CDialog::~CDialog() {
    if (QWidget* w = WidgetOf(m_hWnd)) {
        ErasePermanent(w);
        delete w;
    }
    m_hWnd = nullptr;
}

INT_PTR CDialog::DoModal() {
    DialogState& s = *m_state;
    if (s.running || m_hWnd != nullptr || !HasWidgetApplication() ||
        !LoadTemplate(s, m_nIDTemplate))
        return -1;
    QWidget* owner = OwnerWidget(this, m_pParentWnd);
    CreateDialogWindow(s, owner);
    CreateControls(s);
    RunModalLoop(s, owner);
    DestroyDialogWindow(s, owner);
    return s.result;
}

void CDialog::EndDialog(int nResult) {
    m_state->result = nResult;
    m_state->ended = true;
    if (m_state->loop != nullptr)
        m_state->loop->exit(0);
}

BOOL CDialog::ContinueModal() const {
    return m_state->running && !m_state->ended;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (m_hWnd == nullptr)
        return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    QWidget* w = pWndCtrl ? WidgetOf(*pWndCtrl) : nullptr;
    if (w == nullptr)
        return;
    w->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->selectAll();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    DialogState& s = *m_state;
    switch (message) {
    case WM_CLOSE: {
        // Closing a dialog is its Cancel command, unless a Cancel button is there and disabled.
        QWidget* cancel = ControlById(s, IDCANCEL);
        if (cancel == nullptr || cancel->isEnabled())
            SendCommand(s, IDCANCEL, BN_CLICKED);
        return 0;
    }
    case WM_SETICON: {
        HICON& slot = wParam == ICON_BIG ? s.bigIcon : s.smallIcon;
        HICON previous = std::exchange(slot, reinterpret_cast<HICON>(lParam));
        if (QWidget* w = WidgetOf(m_hWnd)) {
            QIcon icon = IconOf(s.bigIcon ? s.bigIcon : s.smallIcon);
            if (s.bigIcon && s.smallIcon && s.smallIcon != s.bigIcon)
                for (const QSize& size : IconOf(s.smallIcon).availableSizes())
                    icon.addPixmap(IconOf(s.smallIcon).pixmap(size));
            w->setWindowIcon(icon);
        }
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? s.bigIcon : s.smallIcon);
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
    if (CWnd::OnCmdMsg(nID, nCode))
        return TRUE;
    // Commands nobody in the dialog takes go on to the application, as in MFC; system commands
    // and notifications other than plain commands do not.
    if (nCode != CN_COMMAND || nID >= 0xF000)
        return FALSE;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode);
}
