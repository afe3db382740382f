/*
 * Runs a CWinThread's procedure on a detached POSIX thread and then deletes the object when
 * m_bAutoDelete is set. AfxBeginThread rejects unsupported options before allocating anything.
 * Every later failure deletes the object again, so a null result means no thread was started and
 * no object remains.
 */
#include "platform/afx/core/afxthread.h"

#include <pthread.h>

#include <new>

namespace {

void* ThreadStart(void* pArg) {
    CWinThread* pThread = static_cast<CWinThread*>(pArg);
    // Read everything before the procedure runs: it may end the object's usefulness, and the
    // object deletes itself only after the procedure has returned.
    const AFX_THREADPROC pfn = pThread->m_pfnThreadProc;
    const LPVOID pParam = pThread->m_pThreadParams;
    pfn(pParam);
    if (pThread->m_bAutoDelete)
        delete pThread;
    return nullptr;
}

} // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES) {
    if (pfnThreadProc == nullptr || nPriority != THREAD_PRIORITY_NORMAL || dwCreateFlags != 0)
        return nullptr;
    CWinThread* pThread = new (std::nothrow) CWinThread(pfnThreadProc, pParam);
    if (pThread == nullptr)
        return nullptr;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete pThread;
        return nullptr;
    }
    // Detached because nothing joins the thread; its resources are released when ThreadStart
    // returns.
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && nStackSize != 0)
        ok = pthread_attr_setstacksize(&attr, nStackSize) == 0;
    pthread_t id;
    ok = ok && pthread_create(&id, &attr, ThreadStart, pThread) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        delete pThread;
        return nullptr;
    }
    return pThread;
}
