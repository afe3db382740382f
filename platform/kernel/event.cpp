/*
 * Emulates Windows event objects on Linux. Each event is an EventObject holding a nonblocking
 * eventfd and an atomic counter, and these objects are kept in a global table keyed by handle
 * numbers and guarded by one mutex. CreateEventW adds entries and CloseHandle removes them.
 * SetEvent, ResetEvent, the waits and IsEventSignalled look an entry up and hold a shared_ptr to
 * it for the whole call, so closing a handle during a wait keeps the descriptor open until that
 * waiter lets go. A global countdown lets tests make a chosen creation fail.
 */
#include "platform/kernel/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/kernel/module.h"

namespace {

struct EventObject {
    EventObject(int descriptor, bool manual) : fd(descriptor), manualReset(manual) {}
    // The descriptor closes when the last shared_ptr lets go, which can be a waiter after
    // CloseHandle has already removed the handle; copying is deleted so it is closed only once.
    ~EventObject() { ::close(fd); }
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;

    const int fd;
    const bool manualReset;
    // The descriptor carries the state; this counter carries the ordering. The sanitizers and the
    // language's memory model know nothing of eventfd, so SetEvent publishes through it and a wait
    // that reports the event acquires it.
    std::atomic<std::uint64_t> signals{0};
};

std::mutex g_tableMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<EventObject>> g_table;
// Starts at 4 and grows by 4, so 0, the null handle, never names an event.
std::uintptr_t g_nextHandle = 4;

// -1: no failure armed; otherwise the number of creations still to succeed first.
std::atomic<long long> g_failCreationAfter{-1};

std::shared_ptr<EventObject> Lookup(HANDLE h) {
    std::lock_guard lock(g_tableMutex);
    const auto it = g_table.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_table.end() ? nullptr : it->second;
}

// While armed, each creation counts down by one, and the creation that finds 0 fails and leaves
// -1, which disarms it. Example: armed with 2, the first two creations step 2 to 1 and 1 to 0 and
// succeed, the third steps 0 to -1 and fails, and later ones see -1. compare_exchange_weak reloads
// n when it fails, so concurrent creations each take a distinct step.
bool ConsumeCreationFailure() {
    long long n = g_failCreationAfter.load();
    while (n >= 0) {
        if (g_failCreationAfter.compare_exchange_weak(n, n - 1))
            return n == 0;
    }
    return false;
}

// One read of a nonblocking eventfd zeroes its counter, or fails with EAGAIN if it is already
// zero; only EINTR is retried.
void Drain(int fd) {
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // A name is refused before the creation countdown is touched, so it does not use up an armed
    // failure.
    if (lpName != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ConsumeCreationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The initial state becomes the counter's starting value. The descriptor is nonblocking so
    // that a read of an unsignalled event returns at once.
    const int fd = ::eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        auto object = std::make_shared<EventObject>(fd, bManualReset != FALSE);
        std::lock_guard lock(g_tableMutex);
        // Handles step by 4 as on Windows, and are never handed out twice.
        const std::uintptr_t handle = g_nextHandle;
        g_nextHandle += 4;
        g_table.emplace(handle, std::move(object));
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(handle);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE hEvent) {
    const auto object = Lookup(hEvent);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The release increment comes before the write, so a waiter that finds the descriptor readable
    // and then makes its acquire load also sees what was written before SetEvent. Repeated sets
    // only raise the counter, and one read by an auto-reset wait takes them all as a single
    // signal.
    object->signals.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter cannot realistically reach its limit; EAGAIN would mean "already signalled".
    while (::write(object->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    const auto object = Lookup(hEvent);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Returns TRUE whether or not the event was signalled.
    Drain(object->fd);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<EventObject> object;
    {
        std::lock_guard lock(g_tableMutex);
        const auto it = g_table.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it == g_table.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Moving the reference out lets the object be released after the mutex is dropped; its
        // descriptor closes only if no wait still holds it.
        object = std::move(it->second);
        g_table.erase(it);
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr || bWaitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Fixed arrays: a wait allocates nothing, so it cannot fail for want of memory.
    std::array<std::shared_ptr<EventObject>, MAXIMUM_WAIT_OBJECTS> objects;
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS> fds{};
    {
        std::lock_guard lock(g_tableMutex);
        // All handles are resolved and their objects pinned under one lock, and a single unknown
        // handle fails the whole wait.
        for (DWORD i = 0; i < nCount; ++i) {
            const auto it = g_table.find(reinterpret_cast<std::uintptr_t>(lpHandles[i]));
            if (it == g_table.end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            objects[i] = it->second;
            fds[i].fd = it->second->fd;
            fds[i].events = POLLIN;
        }
    }

    using Clock = std::chrono::steady_clock;
    const bool forever = dwMilliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliseconds);
    for (;;) {
        int timeoutMs = -1;
        if (!forever) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(fds.data(), nCount, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
        // A time-out from poll ends the wait only once the clock confirms the deadline; otherwise
        // the loop polls again with what is left.
        if (ready == 0) {
            if (!forever && Clock::now() >= deadline)
                return WAIT_TIMEOUT;
            continue;
        }
        // Indices are tried in ascending order, so the lowest readable event that can be taken
        // wins.
        for (DWORD i = 0; i < nCount; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            EventObject& event = *objects[i];
            if (!event.manualReset) {
                // Only one waiter may take an auto-reset signal; whoever reads the counter first
                // has it, the others go back to waiting.
                std::uint64_t value;
                // A failed read here means another waiter read the counter first. The loop moves
                // on and, if it takes nothing, polls again.
                if (::read(event.fd, &value, sizeof value) < 0)
                    continue;
            }
            // This acquire load pairs with SetEvent's release increment.
            event.signals.load(std::memory_order_acquire);
            return WAIT_OBJECT_0 + i;
        }
    }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void Sleep(DWORD dwMilliseconds) {
    // INFINITE never returns: pause sleeps until a signal arrives, and the loop goes back to it.
    if (dwMilliseconds == INFINITE) {
        for (;;)
            ::pause();
    }
    // sleep_for resumes after interruptions until the whole time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace ferrotone {

std::size_t OpenEventHandleCount() {
    std::lock_guard lock(g_tableMutex);
    return g_table.size();
}

bool IsEventSignalled(HANDLE hEvent) {
    const auto object = Lookup(hEvent);
    if (!object)
        return false;
    // A zero time-out poll only reports readability and never reads, so an auto-reset event keeps
    // its signal.
    pollfd fd{object->fd, POLLIN, 0};
    while (::poll(&fd, 1, 0) < 0 && errno == EINTR) {
    }
    return (fd.revents & POLLIN) != 0;
}

void ArmEventCreationFailure(unsigned nSucceedFirst) {
    g_failCreationAfter.store(static_cast<long long>(nSucceedFirst));
}

void DisarmEventCreationFailure() {
    g_failCreationAfter.store(-1);
}

} // namespace ferrotone
