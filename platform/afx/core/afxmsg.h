// AfxMessageBox and AfxGetAppName without a toolkit: the box is shown by whichever presenter is
// installed. The window layer installs one that shows a real modal box; tests install one that
// records what would have been shown.
#pragma once

#include <functional>

#include "platform/afx/core/afxstr.h"
#include "platform/resources/winres.h"
#include "platform/wintypes.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;

// The buttons' results beside IDOK and IDCANCEL.
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows lpszText in a modal box captioned with the application name; returns the button pressed.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The executable's file name without its directory and without its extension, as it is stored.
LPCWSTR AfxGetAppName();

namespace ferrotone {

using MessageBoxPresenter = std::function<int(LPCWSTR text, LPCWSTR caption, UINT type)>;

// Installs the presenter and returns the one it replaces. An empty presenter restores the default,
// which writes the message to standard error and answers IDOK.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The application name for an executable path: the part after the last '/', without the part
// from its last dot on.
CString AppNameFromPath(const std::u16string& path);

} // namespace ferrotone
