// Framework internals shared by its sources: the window registry, window text and system commands,
// the dialog's window and state, and the steps that build a dialog from its template.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/afx/qt/afxqt.h"
#include "platform/resources/dlgtemplate.h"

class QEventLoop;
class QMenu;

namespace ferrotone::afx {

// Widgets the framework created and that still exist; a handle outside this set is stale.
void RegisterLiveWidget(QWidget* widget);
bool IsLiveWidget(QWidget* widget);

// The objects attached to windows (the dialog and bound members such as combo boxes).
void SetPermanent(QWidget* widget, CWnd* wnd);
CWnd* Permanent(QWidget* widget);
void ErasePermanent(QWidget* widget);

// Widget properties the framework keeps on every window it creates.
inline constexpr const char* kIdProperty = "afxId";
inline constexpr const char* kStyleProperty = "afxStyle";
inline constexpr const char* kTextProperty = "afxText"; // the window text as it was set

QString EscapeWindowTitle(const QString& title);
// Windows' mnemonic markup without the mnemonics: "&&" is an ampersand, a lone '&' disappears.
QString StripMnemonics(const QString& text);

// WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH as the window behind widget (null for none) answers
// them by default.
LRESULT DefTextMessage(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam);
// A system command's default handling: close, minimise, maximise, restore, move and size as the
// window's style allows, and the system menu opened from the keyboard.
void DefaultSysCommand(CWnd& wnd, UINT nID);

class DialogWindow;

struct DialogState {
    CDialog* dialog = nullptr;
    ferrotone::res::DialogTemplate tpl;
    QFont font;
    BaseUnits units;
    QPointer<DialogWindow> window;
    std::vector<QWidget*> controls; // template order
    CMenu sysMenu;
    std::map<QWidget*, std::unique_ptr<CWnd>> temporaries;
    QEventLoop* loop = nullptr;
    bool running = false;
    bool ended = false;
    int result = 0;
    int defaultId = IDOK; // the default push button's id, or IDOK without one
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
};

// The dialog's top-level widget: turns the toolkit's input into the dialog's messages.
class DialogWindow : public QWidget {
public:
    explicit DialogWindow(DialogState* state);

    DialogState* state() const { return m_state; }

    // The dialog keyboard of Windows: Enter, Escape, Alt+Space, Alt+F4, F1. True when taken.
    bool HandleKey(QKeyEvent* event);
    void ShowSystemMenu(const QPoint& globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DialogState* m_state;
};

// The dialog window that holds this widget, or null.
DialogWindow* DialogOf(QWidget* widget);

// The control with that id among the dialog's controls, or null.
QWidget* ControlById(const DialogState& state, int id);
// Sends WM_COMMAND for a control as the control itself would: id, notification code, handle.
void SendCommand(DialogState& state, int id, WORD code);

// The steps that build a dialog from its template, in this order. LoadTemplate reads the template
// and starts the state afresh from it (font, base units, no result, no default button, no icons);
// false when there is no such template. CreateDialogWindow makes the top-level window with its
// caption and system menu, owned by owner when there is one; CreateControls one widget per item.
bool LoadTemplate(DialogState& state, UINT nIDTemplate);
void CreateDialogWindow(DialogState& state, QWidget* owner);
void CreateControls(DialogState& state);

// The dialog's system menu with the standard commands for the template's style.
void CreateSystemMenu(DialogState& state);
// The standard system-menu commands for a window of that style, appended to menu.
void BuildSystemMenu(CMenu& menu, DWORD style);
// Enables each standard command as the window's state and style allow it now.
void UpdateSystemMenu(QMenu* menu, QWidget* window, DWORD style);

struct DialogAccess {
    static DialogState& State(CDialog& dialog) { return *dialog.m_state; }
    static LRESULT Send(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam) {
        return wnd.WindowProc(message, wParam, lParam);
    }
};

} // namespace ferrotone::afx
