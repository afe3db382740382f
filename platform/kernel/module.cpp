/*
 * Keeps a per-thread last-error value and answers GetModuleFileNameW for the running executable
 * alone. It reads the executable's path from /proc/self/exe and converts it to UTF-16 with
 * Utf8ToWide.
 */
#include "platform/kernel/module.h"

#include <unistd.h>

#include <vector>

#include "platform/kernel/wstr.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

// /proc/self/exe gives the path however long it is; readlink says nothing about truncation, so
// the buffer grows until the answer is shorter than it.
std::u16string ExecutablePath() {
    std::vector<char> buf(512);
    for (;;) {
        // readlink writes no NUL, and a result that fills the buffer may be cut short, so the
        // buffer doubles. Example: a 600-byte path first returns 512 in 512 bytes, then 600 in
        // 1024, which is accepted.
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size())
            return ferrotone::Utf8ToWide(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}
} // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::u16string path = ExecutablePath();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    // A path as long as nSize leaves no room for the NUL. Example: a 10-character path with nSize
    // 10 copies 9 characters, puts the NUL at index 9 and returns 10.
    if (path.size() >= nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
