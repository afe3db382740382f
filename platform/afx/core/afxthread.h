// The framework's worker-thread start.
#pragma once

#include "platform/kernel/event.h"
#include "platform/wintypes.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// A worker thread. With m_bAutoDelete TRUE (the default) the object deletes itself when the
// thread ends, so the pointer that AfxBeginThread returns is valid only while the thread runs.
// There is no waitable thread handle in this layer: a caller that needs to know when its thread
// is done arranges that with the thread itself.
class CWinThread {
public:
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
        : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

// Starts pfnThreadProc(pParam) on a new thread at once and returns its thread object, or null
// when no thread could be created. Only normal priority and no creation flags are offered: any
// other priority or CREATE_SUSPENDED fails (null) rather than be silently ignored. nStackSize 0
// means the default stack; security attributes are ignored.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
