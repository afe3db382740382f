/*
 * Shows message boxes through an installable presenter, or writes them to standard error when none
 * is set, and derives the application name once from the executable's path. The presenter is
 * swapped and read under one mutex.
 */
#include "platform/afx/core/afxmsg.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/kernel/module.h"
#include "platform/kernel/wstr.h"

namespace {

std::mutex g_presenterMutex;
ferrotone::MessageBoxPresenter g_presenter;

int DefaultPresenter(LPCWSTR text, LPCWSTR caption, UINT) {
    std::fprintf(stderr, "%s: %s\n", ferrotone::WideToUtf8(caption).c_str(),
                 ferrotone::WideToUtf8(text).c_str());
    return IDOK;
}

CString ReadAppName() {
    CString path;
    // The buffer doubles (261, 522, …) until the returned length is below the size, since a length
    // equal to the size means the path was cut short.
    for (DWORD size = 261;; size *= 2) {
        const DWORD n = GetModuleFileNameW(nullptr, path.GetBuffer(static_cast<int>(size)), size);
        if (n < size) {
            path.ReleaseBuffer(static_cast<int>(n));
            break;
        }
    }
    return ferrotone::AppNameFromPath(path);
}

} // namespace

namespace ferrotone {

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(g_presenterMutex);
    return std::exchange(g_presenter, std::move(presenter));
}

CString AppNameFromPath(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    // The dot is searched only after the last slash, so "/a.b/run" keeps "run".
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
        name.resize(dot);
    return CString(name);
}

} // namespace ferrotone

LPCWSTR AfxGetAppName() {
    static const CString name = ReadAppName();
    return name.c_str();
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    ferrotone::MessageBoxPresenter presenter;
    {
        std::lock_guard lock(g_presenterMutex);
        // Copying the presenter and calling it after the lock is released lets it install another
        // presenter without deadlocking.
        presenter = g_presenter;
    }
    if (presenter)
        return presenter(lpszText, AfxGetAppName(), nType);
    return DefaultPresenter(lpszText, AfxGetAppName(), nType);
}
