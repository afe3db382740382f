// Dialogs built from the templates in the executable's resources, and their keyboard.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "platform/afx/qt/afximpl.h"

using namespace ferrotone::afx;
using ferrotone::res::ControlClass;
using ferrotone::res::DialogItem;

namespace {

constexpr DWORD kStandardIconSize = 32; // SM_CXICON, SM_CYICON
constexpr DWORD SS_SIMPLE = 0x000B;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
constexpr DWORD ES_PASSWORD = 0x0020;

std::vector<CDialog*>& ModalStack() {
    static std::vector<CDialog*> stack;
    return stack;
}

const char* const kStandardProperty = "afxStandardCommand";

bool IsPushButton(QWidget* w) {
    return qobject_cast<QPushButton*>(w) != nullptr;
}

QWidget* ControlById(const DialogState& state, int id) {
    for (QWidget* w : state.controls)
        if (w->property(kIdProperty).toInt() == id)
            return w;
    return nullptr;
}

// Sends WM_COMMAND for a control as the control itself would: id, notification code, handle.
void SendCommand(DialogState& state, int id, WORD code) {
    QWidget* control = ControlById(state, id);
    DialogAccess::Send(*state.dialog, WM_COMMAND, MAKEWPARAM(id, code),
                       reinterpret_cast<LPARAM>(control ? HandleOf(control) : nullptr));
}

QWidget* CreateStatic(const DialogItem& item, QWidget* parent) {
    auto* label = new QLabel(parent);
    const DWORD type = item.style & SS_TYPEMASK;
    if (type == SS_ICON) {
        // The control shows the icon at the standard icon size and takes that size.
        HICON icon = item.title.isOrdinal ? LoadIconW(nullptr, MAKEINTRESOURCEW(item.title.ordinal))
                                          : nullptr;
        label->setPixmap(IconOf(icon).pixmap(kStandardIconSize, kStandardIconSize));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    label->setTextFormat(Qt::PlainText);
    Qt::Alignment align = type == SS_RIGHT    ? Qt::AlignRight
                          : type == SS_CENTER ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
    const bool centreImage = (item.style & SS_CENTERIMAGE) != 0;
    align |= centreImage ? Qt::AlignVCenter : Qt::AlignTop;
    label->setAlignment(align);
    // Windows breaks the lines of the plain text kinds; a vertically centred label is one line.
    label->setWordWrap(!centreImage && type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP &&
                       (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT));
    return label;
}

QWidget* CreateControl(const DialogItem& item, QWidget* parent) {
    const auto cls = ferrotone::res::PredefinedClass(item);
    if (!cls)
        return new QWidget(parent);
    switch (*cls) {
    case ControlClass::Button: {
        auto* button = new QPushButton(parent);
        button->setAutoDefault(false);
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        return button;
    }
    case ControlClass::Edit: {
        auto* edit = new QLineEdit(parent);
        edit->setFrame((item.style & WS_BORDER) != 0);
        const DWORD align = item.style & (ES_CENTER | ES_RIGHT);
        edit->setAlignment((align == ES_RIGHT    ? Qt::AlignRight
                            : align == ES_CENTER ? Qt::AlignHCenter
                                                 : Qt::AlignLeft) |
                           Qt::AlignVCenter);
        edit->setReadOnly((item.style & ES_READONLY) != 0);
        if ((item.style & ES_PASSWORD) != 0)
            edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    case ControlClass::Static:
        return CreateStatic(item, parent);
    case ControlClass::ComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setEditable((item.style & 0x3) != CBS_DROPDOWNLIST);
        return combo;
    }
    default:
        return new QWidget(parent);
    }
}

void PlaceControl(QWidget* w, const DialogItem& item, const BaseUnits& units) {
    QRect r = MapDialogRect(units, item.x, item.y, item.cx, item.cy);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A combo box's template height includes its dropped-down list; the closed box is as
        // high as its font needs, and the list shows as many items as the rest of it holds.
        const int closed = combo->sizeHint().height();
        const int itemHeight = std::max(1, QFontMetrics(combo->font()).height() + 2);
        combo->setMaxVisibleItems(std::max(1, (r.height() - closed) / itemHeight));
        r.setHeight(closed);
    } else if (auto* label = qobject_cast<QLabel*>(w);
               label != nullptr && (item.style & SS_TYPEMASK) == SS_ICON) {
        r.setSize(QSize(kStandardIconSize, kStandardIconSize));
    }
    w->setGeometry(r);
}

Qt::WindowFlags WindowFlagsFor(DWORD style, bool owned) {
    Qt::WindowFlags flags = owned ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    else
        flags |= Qt::FramelessWindowHint;
    if ((style & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((style & WS_MINIMIZEBOX) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    if ((style & WS_MAXIMIZEBOX) != 0)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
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

} // namespace

namespace ferrotone::afx {

CDialog* RunningDialog() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

DialogWindow* DialogOf(QWidget* widget) {
    return widget ? dynamic_cast<DialogWindow*>(widget->window()) : nullptr;
}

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

// ---- CDialog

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
    if (s.running || m_hWnd != nullptr ||
        qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return -1;
    auto tpl = ferrotone::res::LoadDialogTemplate(static_cast<WORD>(m_nIDTemplate));
    if (!tpl)
        return -1;
    s.tpl = std::move(*tpl);
    s.font = DialogFont(s.tpl.typeface, s.tpl.hasFont ? s.tpl.pointSize : 9, s.tpl.weight,
                        s.tpl.italic != 0);
    s.units = DialogBaseUnits(s.font);
    s.ended = false;
    s.result = IDCANCEL;
    s.defaultId = IDOK;
    s.bigIcon = s.smallIcon = nullptr;

    QWidget* owner = OwnerWidget(this, m_pParentWnd);
    auto* window = new DialogWindow(&s);
    s.window = window;
    window->setParent(owner, WindowFlagsFor(s.tpl.style, owner != nullptr));
    if (owner != nullptr)
        window->setWindowModality(Qt::WindowModal);
    window->setFont(s.font);
    window->setProperty(kStyleProperty, static_cast<uint>(s.tpl.style));
    const QRect client = MapDialogRect(s.units, 0, 0, s.tpl.cx, s.tpl.cy);
    if ((s.tpl.style & WS_THICKFRAME) != 0)
        window->resize(client.size());
    else
        window->setFixedSize(client.size());
    RegisterLiveWidget(window);
    m_hWnd = HandleOf(window);
    SetPermanent(window, this);
    SetWindowTextW(s.tpl.title.c_str());

    auto* menu = new QMenu(window);
    s.sysMenu.m_hMenu = reinterpret_cast<HMENU>(menu);
    // The window gets the keyboard back when its menu closes, also on platforms where the popup
    // took the activation (offscreen).
    QObject::connect(menu, &QMenu::aboutToHide, window, [window] {
        if (window->isVisible())
            window->activateWindow();
    });
    BuildSystemMenu(s.sysMenu, s.tpl.style);

    // Creation order is Qt's tab order, so the controls are made in template order.
    s.controls.clear();
    for (const DialogItem& item : s.tpl.items) {
        QWidget* w = CreateControl(item, window);
        w->setObjectName(ControlObjectName(item.id));
        w->setProperty(kIdProperty, item.id);
        w->setProperty(kStyleProperty, static_cast<uint>(item.style));
        const bool takesFocus =
            qobject_cast<QLabel*>(w) == nullptr && ferrotone::res::PredefinedClass(item);
        w->setFocusPolicy(!takesFocus                      ? Qt::NoFocus
                          : (item.style & WS_TABSTOP) != 0 ? Qt::StrongFocus
                                                           : Qt::ClickFocus);
        if ((item.style & WS_DISABLED) != 0)
            w->setEnabled(false);
        if ((item.style & WS_VISIBLE) == 0)
            w->setVisible(false);
        PlaceControl(w, item, s.units);
        w->installEventFilter(window);
        RegisterLiveWidget(w);
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (button->isDefault())
                s.defaultId = item.id;
            const int id = item.id;
            QObject::connect(button, &QPushButton::clicked, window,
                             [&s, id] { SendCommand(s, id, BN_CLICKED); });
        }
        s.controls.push_back(w);
    }
    // A label's mnemonic moves to the next control that takes the focus, as in a Windows dialog.
    for (std::size_t i = 0; i < s.controls.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(s.controls[i]);
        if (label == nullptr || (label->property(kStyleProperty).toUInt() & SS_NOPREFIX) != 0)
            continue;
        for (std::size_t j = i + 1; j < s.controls.size(); ++j)
            if (s.controls[j]->focusPolicy() == Qt::StrongFocus) {
                label->setBuddy(s.controls[j]);
                break;
            }
    }
    for (std::size_t i = 0; i < s.controls.size(); ++i) {
        const auto& title = s.tpl.items[i].title;
        if (!title.isOrdinal) {
            CWnd* item = CWnd::FromHandle(HandleOf(s.controls[i]));
            item->SetWindowTextW(title.name.c_str());
        }
    }

    s.running = true;
    ModalStack().push_back(this);
    const BOOL focusFirst = OnInitDialog();
    if (!s.ended && s.window) {
        if (focusFirst)
            GotoDlgCtrl(CWnd::FromHandle(HandleOf(FirstTabStop(s))));
        if ((s.tpl.style & DS_CENTER) != 0 || (s.tpl.x == 0 && s.tpl.y == 0))
            Centre(window, (s.tpl.style & DS_CENTER) != 0 ? nullptr : owner);
        else
            window->move((owner ? owner->geometry().topLeft() : QPoint()) +
                         MapDialogRect(s.units, s.tpl.x, s.tpl.y, 0, 0).topLeft());
        window->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            window->raise(); // the offscreen platform has no stacking and says so
        window->activateWindow();
        QEventLoop loop;
        s.loop = &loop;
        if (!s.ended)
            loop.exec(QEventLoop::DialogExec);
        s.loop = nullptr;
    }
    ModalStack().erase(std::find(ModalStack().begin(), ModalStack().end(), this));
    s.running = false;

    if (s.window) {
        window->hide();
        if (owner != nullptr && owner->isVisible())
            owner->activateWindow();
        // WM_DESTROY while the controls still exist, so the handler can read them.
        DialogAccess::Send(*this, WM_DESTROY, 0, 0);
    }
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    for (QWidget* w : s.controls)
        if (CWnd* bound = Permanent(w)) {
            bound->m_hWnd = nullptr;
            ErasePermanent(w);
        }
    s.temporaries.clear();
    s.controls.clear();
    s.sysMenu.m_hMenu = nullptr;
    ErasePermanent(window);
    m_hWnd = nullptr;
    delete s.window.data();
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
