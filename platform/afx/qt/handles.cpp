// The registry of the framework's windows: which widgets are live, which object each is bound
// to, and the handles that stand for them.
#include <QObject>
#include <unordered_map>
#include <unordered_set>

#include "platform/afx/qt/afximpl.h"

namespace ferrotone::afx {

namespace {

// Holds every widget registered through RegisterLiveWidget and not yet destroyed; a function-local
// static, so it exists on first use.
std::unordered_set<QWidget*>& LiveWidgets() {
    static std::unordered_set<QWidget*> set;
    return set;
}

std::unordered_map<QWidget*, CWnd*>& PermanentMap() {
    static std::unordered_map<QWidget*, CWnd*> map;
    return map;
}

} // namespace

// The destroyed connection drops the widget from both the live set and the permanent map, so a
// handle to a deleted widget no longer resolves.
void RegisterLiveWidget(QWidget* widget) {
    LiveWidgets().insert(widget);
    QObject::connect(widget, &QObject::destroyed, [widget] {
        LiveWidgets().erase(widget);
        PermanentMap().erase(widget);
    });
}

bool IsLiveWidget(QWidget* widget) {
    return widget != nullptr && LiveWidgets().count(widget) != 0;
}

void SetPermanent(QWidget* widget, CWnd* wnd) {
    PermanentMap()[widget] = wnd;
}

CWnd* Permanent(QWidget* widget) {
    const auto it = PermanentMap().find(widget);
    return it == PermanentMap().end() ? nullptr : it->second;
}

void ErasePermanent(QWidget* widget) {
    PermanentMap().erase(widget);
}

// A handle is the widget pointer itself, and it resolves only while that widget is registered and
// alive; any other value gives null.
QWidget* WidgetOf(HWND hWnd) {
    QWidget* w = reinterpret_cast<QWidget*>(hWnd);
    return IsLiveWidget(w) ? w : nullptr;
}

HWND HandleOf(QWidget* widget) {
    return reinterpret_cast<HWND>(widget);
}

QMenu* MenuOf(const CMenu& menu) {
    return reinterpret_cast<QMenu*>(menu.m_hMenu);
}

// Id 1 gives "ctl1".
QString ControlObjectName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

} // namespace ferrotone::afx
