// A ring's notification list as every backend keeps it: the checks of a new list, the events set
// as the position passes each offset, the stop events, and the block ends still unanswered.
#include "platform/audio/ring/ringnotifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/kernel/event.h"

namespace ferrotone::audio {
namespace {

struct Events {
    explicit Events(int n) {
        for (int i = 0; i < n; ++i)
            handles.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    ~Events() {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    bool Set(int i) const { return WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0; }
    std::vector<HANDLE> handles;
};

TEST(RingNotifications, NotificationsFireForTheOffsetsPassedAndStopEventsOnStop) {
    RingNotifications ring;
    Events ev(5);
    DSBPOSITIONNOTIFY pos[5] = {{11, ev.handles[2]},
                                {3, ev.handles[0]},
                                {DSBPN_OFFSETSTOP, ev.handles[4]},
                                {7, ev.handles[1]},
                                {15, ev.handles[3]}};
    ASSERT_EQ(ring.Set(16, 5, pos), DS_OK);
    ring.SignalPassed(0, 3); // bytes 0..2: no block ends yet
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(ev.Set(i)) << i;
    ring.SignalPassed(3, 8); // byte 3 and byte 7
    EXPECT_TRUE(ev.Set(0));
    EXPECT_TRUE(ev.Set(1));
    EXPECT_FALSE(ev.Set(2));
    EXPECT_FALSE(ev.Set(3));
    EXPECT_FALSE(ev.Set(4));
    ring.SignalStop();
    EXPECT_TRUE(ev.Set(4));
    EXPECT_FALSE(ev.Set(2));
}

// The block ends the caller has yet to answer, counted back from the latest one passed: only
// events still set, set within the time given, and none before one already answered.
TEST(RingNotifications, CountsTheLatestBlockEndsStillAwaitingAnAnswer) {
    RingNotifications ring;
    Events ev(4);
    DSBPOSITIONNOTIFY pos[4] = {
        {3, ev.handles[0]}, {7, ev.handles[1]}, {11, ev.handles[2]}, {15, ev.handles[3]}};
    ASSERT_EQ(ring.Set(16, 4, pos), DS_OK);
    constexpr std::chrono::steady_clock::duration kLong = std::chrono::seconds(60);
    EXPECT_EQ(ring.Unanswered(5, kLong), 0) << "nothing passed yet";

    ring.SignalPassed(0, 8); // block ends at 3 and 7
    EXPECT_EQ(ring.Unanswered(8, kLong), 2);
    EXPECT_EQ(ring.Unanswered(5, kLong), 1) << "only the end at 3 lies before 5";
    EXPECT_EQ(ring.Unanswered(8, std::chrono::steady_clock::duration::zero()), 0)
        << "set longer ago than allowed";
    ResetEvent(ev.handles[1]);
    EXPECT_EQ(ring.Unanswered(8, kLong), 0) << "the latest is answered";
    ResetEvent(ev.handles[0]);

    // Round the ring's end: at position 1 the latest passed is the end at 15, then the one at 11.
    ring.SignalPassed(8, 16);
    EXPECT_EQ(ring.Unanswered(0, kLong), 2);
    EXPECT_EQ(ring.Unanswered(1, kLong), 2);
    ResetEvent(ev.handles[2]);
    EXPECT_EQ(ring.Unanswered(1, kLong), 1);
    ResetEvent(ev.handles[3]);
    EXPECT_EQ(ring.Unanswered(1, kLong), 0);
}

// A caller once seen to answer a block end answers the next one too, however late, and is waited
// for; one never seen to answer may never do so, and is waited for only as long as allowed. New
// positions may belong to a new caller, and what was seen of the old one goes with them.
TEST(RingNotifications, ACallerSeenToAnswerIsWaitedForHoweverLate) {
    struct Case {
        const char* caller;
        bool answersTheFirstEnd = false;
        bool positionsSetAgain = false;
        int unansweredInTime, unansweredLate;
    };
    const Case cases[] = {
        {.caller = "never answers", .unansweredInTime = 2, .unansweredLate = 0},
        {.caller = "answered the first end",
         .answersTheFirstEnd = true,
         .unansweredInTime = 1,
         .unansweredLate = 1},
        {.caller = "answered, then new positions",
         .answersTheFirstEnd = true,
         .positionsSetAgain = true,
         .unansweredInTime = 1,
         .unansweredLate = 0},
    };
    constexpr std::chrono::steady_clock::duration kLong = std::chrono::seconds(60);
    constexpr std::chrono::steady_clock::duration kNone =
        std::chrono::steady_clock::duration::zero();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        RingNotifications ring;
        Events ev(4);
        const DSBPOSITIONNOTIFY pos[4] = {
            {3, ev.handles[0]}, {7, ev.handles[1]}, {11, ev.handles[2]}, {15, ev.handles[3]}};
        ASSERT_EQ(ring.Set(16, 4, pos), DS_OK);
        ring.SignalPassed(0, 4); // the block end at 3
        if (c.answersTheFirstEnd)
            ResetEvent(ev.handles[0]);
        if (c.positionsSetAgain) {
            ASSERT_EQ(ring.Set(16, 4, pos), DS_OK);
        }
        ring.SignalPassed(4, 8); // the block end at 7
        EXPECT_EQ(ring.Unanswered(8, kLong), c.unansweredInTime);
        EXPECT_EQ(ring.Unanswered(8, kNone), c.unansweredLate);
    }
}

// One event for every block end: the caller's answer to the latest resets it for all of them, so
// only the latest block end can be unanswered.
TEST(RingNotifications, AnEventSharedByTheBlockEndsCountsOnce) {
    RingNotifications ring;
    Events ev(1);
    const HANDLE h = ev.handles[0];
    const DSBPOSITIONNOTIFY pos[4] = {{3, h}, {7, h}, {11, h}, {15, h}};
    ASSERT_EQ(ring.Set(16, 4, pos), DS_OK);
    constexpr std::chrono::steady_clock::duration kLong = std::chrono::seconds(60);
    ring.SignalPassed(0, 4);
    EXPECT_EQ(ring.Unanswered(4, kLong), 1);
    ResetEvent(h);
    EXPECT_EQ(ring.Unanswered(4, kLong), 0);
    ring.SignalPassed(4, 12); // the block ends at 7 and 11
    EXPECT_EQ(ring.Unanswered(12, kLong), 1);
    EXPECT_EQ(ring.Unanswered(12, std::chrono::steady_clock::duration::zero()), 1)
        << "a caller seen to answer is waited for however late";
}

TEST(RingNotifications, RefusesPositionsOutsideTheRingAndNullEvents) {
    RingNotifications ring;
    Events ev(1);
    const DSBPOSITIONNOTIFY outside[1] = {{16, ev.handles[0]}};
    const DSBPOSITIONNOTIFY noEvent[1] = {{3, nullptr}};
    EXPECT_EQ(ring.Set(16, 1, outside), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Set(16, 1, noEvent), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Set(16, 1, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Set(16, 0, nullptr), DS_OK);
}

} // namespace
} // namespace ferrotone::audio
