// Event objects, waiting on them, and Sleep: the kernel services the relay is written against.
//
// An event is an eventfd whose counter is non-zero while the event is signalled, so a wait is a
// poll() that blocks in the kernel and costs no processor time however long it lasts. Handles are
// small numbers looked up in a table, never the descriptor itself: a stale or foreign handle
// fails with ERROR_INVALID_HANDLE instead of reaching a descriptor that someone else now owns.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Manual-reset and auto-reset events. Security attributes are accepted and ignored (there is
// nothing to inherit across exec here). Named events would be shared between processes, which
// this layer does not offer: a name fails with ERROR_INVALID_PARAMETER. When the system is out of
// descriptors or memory the result is null with ERROR_NOT_ENOUGH_MEMORY.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Closes an event handle. A wait already in progress on it keeps the object until it returns.
BOOL CloseHandle(HANDLE hObject);

// Waits until one of the events is signalled (bWaitAll FALSE) and returns WAIT_OBJECT_0 plus the
// lowest index among those found signalled; a manual-reset event stays signalled, an auto-reset
// event is reset for this waiter alone. dwMilliseconds may be INFINITE; a finite time-out returns
// WAIT_TIMEOUT. Waiting for all (bWaitAll TRUE) is not offered. WAIT_FAILED with the last error
// set for a count of 0 or above MAXIMUM_WAIT_OBJECTS, a null array, an invalid handle, or
// bWaitAll TRUE. A signal that happens before the wait returns it is visible to the waiter's
// memory, as on Windows.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Sleeps at least dwMilliseconds (INFINITE: forever), resuming after signal interruptions.
void Sleep(DWORD dwMilliseconds);

namespace ferrotone {

// Event handles currently open in this process, for leak checks.
std::size_t OpenEventHandleCount();

// Whether the event is signalled, without waiting on it: unlike a wait with no time-out this
// never takes an auto-reset event's signal. For diagnostics such as a backend counting the
// notifications that found their event still set.
bool IsEventSignalled(HANDLE hEvent);

// Makes one later event creation fail as if the system had run out of descriptors: the next
// nSucceedFirst creations succeed and the one after fails with ERROR_NOT_ENOUGH_MEMORY. Tests use
// it to reach the failure paths of their callers; disarm with DisarmEventCreationFailure.
void ArmEventCreationFailure(unsigned nSucceedFirst);
void DisarmEventCreationFailure();

} // namespace ferrotone
