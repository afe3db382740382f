// Dialogs built from their templates: the top-level window and one widget per control, placed in
// dialog units and set up from the template's styles.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

// What the template says of a control beyond its class: its id, style, focus, state and place.
void SetUpControl(DialogState& s, QWidget* w, const DialogItem& item) {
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
    w->installEventFilter(s.window);
    RegisterLiveWidget(w);
}

// A button's click reaches the dialog as its WM_COMMAND; the default button is the one Enter
// presses.
void ConnectButton(DialogState& s, QPushButton* button, int id) {
    if (button->isDefault())
        s.defaultId = id;
    QObject::connect(button, &QPushButton::clicked, s.window,
                     [&s, id] { SendCommand(s, id, BN_CLICKED); });
}

// A label's mnemonic moves to the next control that takes the focus, as in a Windows dialog.
void SetLabelBuddies(const std::vector<QWidget*>& controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(controls[i]);
        if (label == nullptr || (label->property(kStyleProperty).toUInt() & SS_NOPREFIX) != 0)
            continue;
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (controls[j]->focusPolicy() == Qt::StrongFocus) {
                label->setBuddy(controls[j]);
                break;
            }
    }
}

// The texts go in once every label has its buddy, since a label shows its mnemonic only when
// there is a control to take it.
void SetControlTexts(const DialogState& s) {
    for (std::size_t i = 0; i < s.controls.size(); ++i) {
        const auto& title = s.tpl.items[i].title;
        if (!title.isOrdinal) {
            CWnd* item = CWnd::FromHandle(HandleOf(s.controls[i]));
            item->SetWindowTextW(title.name.c_str());
        }
    }
}

} // namespace

namespace ferrotone::afx {

bool LoadTemplate(DialogState& s, UINT nIDTemplate) {
    auto tpl = ferrotone::res::LoadDialogTemplate(static_cast<WORD>(nIDTemplate));
    if (!tpl)
        return false;
    s.tpl = std::move(*tpl);
    s.font = DialogFont(s.tpl.typeface, s.tpl.hasFont ? s.tpl.pointSize : 9, s.tpl.weight,
                        s.tpl.italic != 0);
    s.units = DialogBaseUnits(s.font);
    s.ended = false;
    s.result = IDCANCEL;
    s.defaultId = IDOK;
    s.bigIcon = s.smallIcon = nullptr;
    return true;
}

void CreateDialogWindow(DialogState& s, QWidget* owner) {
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
    s.dialog->m_hWnd = HandleOf(window);
    SetPermanent(window, s.dialog);
    s.dialog->SetWindowTextW(s.tpl.title.c_str());
    CreateSystemMenu(s);
}

void CreateControls(DialogState& s) {
    // Creation order is Qt's tab order, so the controls are made in template order.
    s.controls.clear();
    for (const DialogItem& item : s.tpl.items) {
        QWidget* w = CreateControl(item, s.window);
        SetUpControl(s, w, item);
        if (auto* button = qobject_cast<QPushButton*>(w))
            ConnectButton(s, button, item.id);
        s.controls.push_back(w);
    }
    SetLabelBuddies(s.controls);
    SetControlTexts(s);
}

} // namespace ferrotone::afx
