// The framework's Qt side, for the framework's own sources and for GUI tests that drive the real
// widgets. The application never includes this header.
#pragma once

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

#include "platform/afx/afxwin.h"

class QMenu;
class QWidget;

namespace ferrotone::afx {

// The widget behind a window handle; null for a handle that names no live window.
QWidget* WidgetOf(HWND hWnd);
inline QWidget* WidgetOf(const CWnd& wnd) {
    return WidgetOf(wnd.m_hWnd);
}
HWND HandleOf(QWidget* widget);
// The menu behind a CMenu; null when it has none. A test triggers its actions (QAction::trigger)
// or opens it with the keyboard: either way the command goes through the window's message map.
QMenu* MenuOf(const CMenu& menu);
// Every control carries its id as the object name "ctl<id>", e.g. "ctl1002".
QString ControlObjectName(int id);

QString ToQString(LPCWSTR text);
CString FromQString(const QString& text);

// The icon behind an icon handle, with every image of its group; a null icon for a null handle.
QIcon IconOf(HICON hIcon);

// The font that a template's typeface and point size stand for: the typeface itself when it is
// installed, otherwise IPAPGothic (the proportional Japanese stand-in for "MS UI Gothic"), or
// IPAGothic where only that is installed.
QFont DialogFont(const std::u16string& typeface, int pointSize, int weight, bool italic);

// A font's dialog base units as Windows measures them: the average width of the 52 ASCII
// letters, rounded, and the character height (ascent + descent).
struct BaseUnits {
    int cx = 0;
    int cy = 0;
};
BaseUnits DialogBaseUnits(const QFont& font);
// A rectangle in dialog units to pixels: x and width times cx / 4, y and height times cy / 8,
// each rounded as MulDiv rounds.
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy);
// Windows' MulDiv: a * b / c in 64 bits, rounded half away from zero.
int MulDiv(int a, int b, int c);

// The presenter that AfxWinMain installs for AfxMessageBox: a modal QMessageBox over the running
// dialog, captioned with the caption given, with the icon and buttons of the type. A type without
// an icon gets the exclamation (for OK and OK/Cancel) or the question mark, as MFC's message box
// adds them.
int QtMessageBoxPresenter(LPCWSTR text, LPCWSTR caption, UINT type);

// The innermost dialog whose DoModal is running, or null.
CDialog* RunningDialog();

} // namespace ferrotone::afx
