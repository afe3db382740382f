// The dialog framework the application is written against: command targets with message maps,
// windows, the system menu, dialogs built from the templates in the executable's resources,
// combo boxes, dialog data exchange and the application object. Shaped like MFC's afxwin.h so that
// the application reads as it would on Windows. The header names no toolkit: the implementation
// the build links draws the windows (platform/afx/qt, on Qt 6 Widgets), and its own state stays
// behind the opaque types declared here.
#pragma once

#include <memory>

#include "platform/afx/core/afxmsg.h"
#include "platform/afx/core/afxmsgmap.h"
#include "platform/afx/core/afxstr.h"
#include "platform/afx/winuser.h"
#include "platform/resources/winres.h"
#include "platform/wintypes.h"

// The Help command, which F1 sends to the dialog.
constexpr UINT ID_HELP = 0xE146;

// The framework's prompt for a text that is not an integer.
constexpr UINT AFX_IDP_PARSE_INT = 0xF110;

class CWnd;
class CMenu;
class CDialog;
class CDataExchange;

// Each implementation of the framework defines these for itself: the state a dialog keeps while
// its window exists, and the door through which its sources reach that state and a window's
// message handling.
namespace ferrotone::afx {
struct DialogState;
struct DialogAccess;
} // namespace ferrotone::afx

// A menu. The only menus here are the dialogs' system menus, which the dialog owns.
class CMenu {
public:
    CMenu() = default;
    ~CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    HMENU GetSafeHmenu() const { return m_hMenu; }

    // MF_SEPARATOR, or MF_STRING with a command id and a text ('&' marks the mnemonic, a tab
    // separates the shortcut text); MF_GRAYED or MF_DISABLED add it disabled, MF_CHECKED checked.
    // Submenus (MF_POPUP) are not supported and give FALSE.
    BOOL AppendMenuW(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr);
    // -1 (as UINT) without a menu.
    UINT GetMenuItemCount() const;
    // The command id at that position; 0 for a separator, -1 (as UINT) for no item.
    UINT GetMenuItemID(int nPos) const;
    // The text of the item given by command id (MF_BYCOMMAND) or position (MF_BYPOSITION), with
    // its '&' and shortcut text as they were given; the length, 0 for no such item.
    int GetMenuStringW(UINT nIDItem, CString& rString, UINT nFlags) const;
    // Returns the previous state (MF_GRAYED or MF_ENABLED), or -1 (as UINT) for no such item.
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
};

// A window: the dialog or one of its controls. m_hWnd is an opaque handle; null while the object
// is not attached to a window.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to the window; for a control that no member is bound to, a temporary
    // that the dialog owns until its window is destroyed.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Binds this object to an existing window (FALSE when it is already bound, the window is
    // null or another object holds it); Detach releases it without destroying it.
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    void SetDlgItemTextW(int nID, LPCWSTR lpszString);
    int GetDlgItemTextW(int nID, CString& rString) const;

    // Returns nonzero when the window was disabled before, as Windows does.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL ShowWindow(int nCmdShow);
    DWORD GetStyle() const;

    void SetWindowTextW(LPCWSTR lpszString);
    // Copies at most nMaxCount - 1 characters and a NUL; returns the number copied.
    int GetWindowTextW(LPWSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowTextW(CString& rString) const;
    int GetWindowTextLengthW() const;

    // Keyboard focus. SetFocus returns the window that had it; either may return null.
    CWnd* SetFocus();
    static CWnd* GetFocus();

    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;

    // The system menu of a window with WS_SYSMENU, for changing; with bRevert TRUE the menu goes
    // back to the standard commands and null is returned.
    CMenu* GetSystemMenu(BOOL bRevert) const;

    // Handles the message at once: through the class's message map, else the default handling.
    LRESULT SendMessageW(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The system command's default handling: close, minimise, restore and move as the window's
    // style allows.
    virtual afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg void OnDestroy();
    afx_msg HCURSOR OnQueryDragIcon();

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    friend struct ferrotone::afx::DialogAccess;
};

// A drop-down list bound to a combo box control of a dialog (DDX_Control). Every operation on an
// unbound object does nothing and reports CB_ERR (GetItemData: CB_ERR as DWORD_PTR).
class CComboBox : public CWnd {
public:
    // Appends (the templates' lists are unsorted) and returns the new item's index.
    int AddString(LPCWSTR lpszString);
    int GetCount() const;
    void ResetContent();
    // Selects nSelect; -1 or an index outside the list clears the selection and returns CB_ERR.
    int SetCurSel(int nSelect);
    // -1 (CB_ERR) when nothing is selected.
    int GetCurSel() const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    // 0 for an item whose data was never set.
    DWORD_PTR GetItemData(int nIndex) const;
    int GetLBText(int nIndex, CString& rString) const;
};

// What CDataExchange::Fail throws to abandon an exchange; UpdateData catches it.
class CUserException {};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The control's window, remembered as the one a failure puts the focus on; null when the
    // dialog has no such control.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Puts the focus on the last prepared control (selecting an edit control's whole text) and
    // throws CUserException.
    [[noreturn]] void Fail();

private:
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

// Binds rControl to the dialog's control nIDC at the first exchange; later exchanges do nothing.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// To the control: value in "%d". From the control: the first 63 characters read as the C
// library's "%d" reads them (leading white space, an optional sign, ASCII digits, the rest
// ignored). A text without a digit shows the framework's integer prompt and fails the exchange
// with value unchanged. A number beyond int saturates at INT_MIN or INT_MAX.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);

// A modal dialog built from a dialog template (DLGTEMPLATEEX) in the executable's resources.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog, shows the dialog centred over its owner (or on the
    // screen without one) and runs its own event loop until EndDialog; then hides the window and
    // destroys it (WM_DESTROY reaches the message map while the controls still exist). Returns
    // the EndDialog result, or -1 when the template cannot be loaded or the dialog is already
    // running.
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult as DoModal's result; may be called from OnInitDialog.
    void EndDialog(int nResult);
    // TRUE while DoModal runs and EndDialog has not been called.
    BOOL ContinueModal() const;

    // Runs DoDataExchange in the given direction; FALSE when a validation failed.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // Moves the focus to a control the way the dialog's keyboard does: an edit control's whole
    // text is selected.
    void GotoDlgCtrl(CWnd* pWndCtrl);

    // The base initialisation: UpdateData(FALSE). Returning TRUE lets the dialog put the focus on
    // its first tab stop.
    virtual BOOL OnInitDialog();

    UINT m_nIDHelp;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCmdMsg(UINT nID, int nCode) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    friend struct ferrotone::afx::DialogAccess;
    std::unique_ptr<ferrotone::afx::DialogState> m_state;
};

// The application object: exactly one exists, constructed before AfxWinMain runs.
class CWinApp : public CCmdTarget {
public:
    // With no name the start-up takes the executable's base name (AfxGetAppName).
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // Runs the event loop while the main window exists; only called when InitInstance returned
    // TRUE. Returns ExitInstance's result.
    virtual int Run();
    virtual int ExitInstance();

    HICON LoadIcon(UINT nIDResource) const;
    // The program has no help file: the Help command is taken and nothing is shown.
    afx_msg void OnHelp();

    LPCWSTR m_pszAppName = nullptr;
    CWnd* m_pMainWnd = nullptr;

protected:
    DECLARE_MESSAGE_MAP()

private:
    friend int AfxWinMain(int argc, char** argv);
    CString m_strAppName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// The framework's start-up and end: creates the toolkit's application object, derives the
// application name, calls the one CWinApp's InitInstance, then Run or ExitInstance, and returns
// their exit code. The program's main() calls it and returns its result. Only argv[0] reaches the
// toolkit: the program reads no command line. -1 when no CWinApp exists.
int AfxWinMain(int argc, char** argv);
