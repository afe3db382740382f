/*
 * Exercises the event and wait functions. It covers manual-reset and auto-reset signalling, which
 * index WaitForMultipleObjects reports and whether waiting consumes the signal, blocking across
 * threads, and timeouts. It also covers argument errors reported through GetLastError, and handle
 * bookkeeping: descriptor release, closed handles not being handed out again, refusal of named
 * events and an injected creation failure. Events is a small helper that owns a set of unnamed
 * events, closes them on destruction and waits for any of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/kernel/module.h"
#include "tests/support/proc.h"

namespace {

struct Events {
    // Every event starts unsignalled. manual selects manual reset by default, or auto reset when
    // FALSE.
    explicit Events(int n, BOOL manual = TRUE) {
        for (int i = 0; i < n; ++i)
            handles.push_back(CreateEventW(nullptr, manual, FALSE, nullptr));
    }
    ~Events() {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    // waitAll is FALSE over all owned handles. The result is WAIT_OBJECT_0 plus the index of a
    // signalled event, or WAIT_TIMEOUT, or WAIT_FAILED.
    DWORD WaitAny(DWORD ms) const {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      ms);
    }
    std::vector<HANDLE> handles;
};

// A zero-timeout probe. On an auto-reset event a successful probe also takes the signal, which
// AutoResetEvent relies on.
bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

TEST(ManualResetEvent, StaysSignalledThroughWaitsUntilReset) {
    Events e(1);
    HANDLE h = e.handles[0];
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsSignalled(h));
    EXPECT_TRUE(SetEvent(h));
    EXPECT_TRUE(SetEvent(h)); // a second signal is not counted
    // Two probes in a row show that waiting on a manual-reset event leaves it signalled.
    EXPECT_TRUE(IsSignalled(h));
    EXPECT_TRUE(IsSignalled(h));
    EXPECT_TRUE(ResetEvent(h));
    EXPECT_FALSE(IsSignalled(h));
}

TEST(ManualResetEvent, CreatedSignalledWhenAsked) {
    HANDLE h = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_TRUE(IsSignalled(h));
    CloseHandle(h);
}

TEST(AutoResetEvent, OneWaitTakesTheSignal) {
    Events e(1, FALSE);
    SetEvent(e.handles[0]);
    EXPECT_TRUE(IsSignalled(e.handles[0]));
    // The first probe consumed the only signal, so this one finds the event unsignalled.
    EXPECT_FALSE(IsSignalled(e.handles[0]));
}

TEST(WaitForMultipleObjects, ReportsTheLowestSignalledIndexAndLeavesItSignalled) {
    // Indices are set in unsorted and reversed orders, so the reported index must be the lowest
    // one, whatever order SetEvent ran in.
    const std::vector<std::vector<int>> cases = {
        {9}, {0}, {4, 9}, {7, 3}, {8, 5, 6}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    };
    for (const auto& signalled : cases) {
        Events e(10);
        for (int i : signalled)
            SetEvent(e.handles[i]);
        std::vector<int> sorted = signalled;
        std::sort(sorted.begin(), sorted.end());
        // Expected indices go from lowest to highest. Resetting each reported event exposes the
        // next lowest, e.g. for {8, 5, 6} the waits report 5, then 6, then 8.
        for (int expected : sorted) {
            EXPECT_EQ(e.WaitAny(INFINITE), WAIT_OBJECT_0 + expected);
            EXPECT_EQ(e.WaitAny(INFINITE), WAIT_OBJECT_0 + expected); // the wait did not reset it
            ResetEvent(e.handles[expected]);
        }
        // With every signalled event reset, a zero-timeout wait must find none.
        EXPECT_EQ(e.WaitAny(0), WAIT_TIMEOUT);
    }
}

TEST(WaitForMultipleObjects, BlocksUntilAnotherThreadSignals) {
    Events e(10);
    std::thread signaller([&] {
        // The delay lets the main thread reach its blocking wait before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(e.handles[6]);
    });
    EXPECT_EQ(e.WaitAny(INFINITE), WAIT_OBJECT_0 + 6);
    signaller.join();
}

TEST(WaitForMultipleObjects, TimesOutWhenNothingIsSignalled) {
    Events e(3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitAny(30), WAIT_TIMEOUT);
    // The elapsed time must reach the timeout, showing the wait did not return early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(e.WaitAny(0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, RefusesWhatItCannotWaitFor) {
    // One event more than the limit gives the too-many case valid handles to refuse.
    Events e(MAXIMUM_WAIT_OBJECTS + 1);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    HANDLE mixed[2] = {e.handles[0], closed};
    // A value that CreateEventW never returned.
    HANDLE forged[1] = {reinterpret_cast<HANDLE>(0x7)};
    // With a zero timeout each case must return WAIT_FAILED at once and set the listed error.
    // Waiting for all is refused as an invalid parameter even over valid handles.
    const struct {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {"no handles", 0, e.handles.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, e.handles.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"wait for all", 2, e.handles.data(), TRUE, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, mixed, FALSE, ERROR_INVALID_HANDLE},
        {"never a handle", 1, forged, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Clearing the error first proves that each failing call sets it itself.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(EventHandles, ClosedHandlesAreInvalidAndReleaseTheirDescriptor) {
    // Each event holds one descriptor: both counts rise by exactly fifty and fall back to their
    // starting values once all are closed.
    const int fdsBefore = ferrotone::testing::OpenDescriptorCount();
    const std::size_t handlesBefore = ferrotone::OpenEventHandleCount();
    std::vector<HANDLE> handles;
    for (int i = 0; i < 50; ++i)
        handles.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(ferrotone::testing::OpenDescriptorCount(), fdsBefore + 50);
    EXPECT_EQ(ferrotone::OpenEventHandleCount(), handlesBefore + 50);
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ferrotone::testing::OpenDescriptorCount(), fdsBefore);
    EXPECT_EQ(ferrotone::OpenEventHandleCount(), handlesBefore);

    // A closed handle is never handed out again, so it cannot reach someone else's event.
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (HANDLE h : handles)
        EXPECT_NE(h, fresh);
    CloseHandle(fresh);
    SetLastError(ERROR_SUCCESS);
    // A second close of the same handle fails with ERROR_INVALID_HANDLE. The stale handle can no
    // longer set or reset anything.
    EXPECT_FALSE(CloseHandle(handles[0]));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(handles[0]));
    EXPECT_FALSE(ResetEvent(handles[0]));
}

TEST(EventHandles, NamedEventsAreRefused) {
    SetLastError(ERROR_SUCCESS);
    // Creation with a name returns null and reports an invalid parameter.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\shared"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(EventHandles, ArmedCreationFailureHitsExactlyTheChosenCreation) {
    // Armed with 2, the third creation after arming fails. a and b succeed, c returns null with
    // ERROR_NOT_ENOUGH_MEMORY, and d succeeds, so the failure fires once only.
    ferrotone::ArmEventCreationFailure(2);
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLastError(ERROR_SUCCESS);
    HANDLE c = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD error = GetLastError();
    HANDLE d = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(d, nullptr);
    for (HANDLE h : {a, b, d})
        CloseHandle(h);
}

} // namespace
