// The relay thread on rings that the test moves block by block: which block goes where, in which
// order events are served, and what happens to queued blocks when something fails or stops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "tests/engine/relay_fixture.h"
#include "tests/support/allocation_hook.h"

namespace ferrotone::testing {
namespace {

class RelayLoopTest : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        relay.bufferSize = 37; // 148-byte blocks: a size nothing else here allocates with new[]
        WatchArrayAllocations(148);
        ASSERT_TRUE(relay.StartRelay());
    }
    std::vector<BYTE> Silence() const { return std::vector<BYTE>(B(), 0); }
    std::vector<DWORD> PlaybackLocks() const { return PlaybackRing()->LockOffsets(); }
    std::vector<DWORD> CaptureLocks() const { return CaptureRing()->LockOffsets(); }
    // The locks of both rings in the order they were taken, with their offsets.
    std::vector<std::pair<VirtualCall, DWORD>> RingLocks() const {
        std::vector<std::pair<VirtualCall, DWORD>> locks;
        for (const auto& r : backend.Calls())
            if (r.call == VirtualCall::LockCapture || r.call == VirtualCall::LockPlayback)
                locks.emplace_back(r.call, r.arg1);
        return locks;
    }
};

TEST_F(RelayLoopTest, CaptureBlockEndsReadTheBlockJustFilled) {
    for (int i = 0; i < 4; ++i)
        CaptureBlock();
    EXPECT_EQ(CaptureLocks(), Offsets({0, 1, 2, 3}));
}

TEST_F(RelayLoopTest, PlaybackBlockEndsWriteTheOldestBlockTwoAhead) {
    for (int i = 0; i < 4; ++i)
        CaptureBlock();
    const DWORD written[] = {2, 3, 0, 1}; // after playback blocks 0, 1, 2, 3
    for (int j = 0; j < 4; ++j) {
        PlayBlock();
        EXPECT_EQ(PlaybackBlockContents(written[j]), CapturedBlock(j)) << "block end " << j;
    }
    EXPECT_EQ(PlaybackLocks(), Offsets({2, 3, 0, 1}));
}

TEST_F(RelayLoopTest, TheFirstCyclePlaysTheRingsInitialSilence) {
    const struct {
        bool captureFirst;
        bool block2Silent;
    } cases[] = {{.captureFirst = false, .block2Silent = true},
                 {.captureFirst = true, .block2Silent = false}};
    for (const auto& c : cases) {
        relay.StopRelay();
        ASSERT_TRUE(relay.StartRelay());
        if (c.captureFirst)
            CaptureBlock();
        std::vector<std::vector<BYTE>> played;
        for (int j = 0; j < 4; ++j)
            played.push_back(PlayBlock());
        EXPECT_EQ(played[0], Silence());
        EXPECT_EQ(played[1], Silence());
        EXPECT_EQ(played[2], c.block2Silent ? Silence() : CapturedBlock(0));
        EXPECT_EQ(played[3], Silence());
    }
}

TEST_F(RelayLoopTest, AnEmptyQueuePlaysTheBlocksPreviousContentsAgain) {
    CaptureBlock();
    PlayBlock(); // writes captured block 0 into playback block 2
    for (int j = 1; j < 4; ++j)
        PlayBlock();
    EXPECT_EQ(PlaybackLocks().size(), 1u);
    // Second cycle, nothing queued: block 2 sounds as it did a cycle ago.
    PlayBlock();
    PlayBlock();
    EXPECT_EQ(PlayBlock(), CapturedBlock(0));
    EXPECT_EQ(PlaybackLocks().size(), 1u);
}

// A playback and a capture block end pending together while the relay thread is busy, each ring
// just at its block end: the playback one (lower index) is served first, though the capture one
// was signalled a moment before it.
TEST_F(RelayLoopTest, APlaybackBlockEndIsServedBeforeACaptureBlockEndSignalledWithIt) {
    CaptureBlock(); // queue: c0
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B())); // c1: the relay thread waits inside its lock
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(B()));  // c2, event 7
    ASSERT_TRUE(PlaybackRing()->Advance(B())); // playback block 0 ends, event 0
    backend.ReleaseHeldCall();
    WaitHandled();

    using C = VirtualCall;
    EXPECT_EQ(RingLocks(), (std::vector<std::pair<VirtualCall, DWORD>>{{C::LockCapture, 0},
                                                                       {C::LockCapture, B()},
                                                                       {C::LockPlayback, 2 * B()},
                                                                       {C::LockCapture, 2 * B()}}));
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
}

// The relay thread away for more than a block (held in capture block 0's lock) while capture blocks
// 1 and 2 and playback blocks 0 and 1 end: the captured blocks waiting are queued first, so both
// playback block ends write audio, in order, and neither plays the ring's past again.
TEST_F(RelayLoopTest, AfterAPauseOfMoreThanABlockTheCapturedBlocksGoFirst) {
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B())); // c0: the relay thread waits inside its lock
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(2 * B()));  // c1, c2
    ASSERT_TRUE(PlaybackRing()->Advance(2 * B())); // playback blocks 0 and 1 end
    backend.ReleaseHeldCall();
    WaitHandled();

    using C = VirtualCall;
    EXPECT_EQ(RingLocks(),
              (std::vector<std::pair<VirtualCall, DWORD>>{{C::LockCapture, 0},
                                                          {C::LockCapture, B()},
                                                          {C::LockCapture, 2 * B()},
                                                          {C::LockPlayback, 2 * B()},
                                                          {C::LockPlayback, 3 * B()}}));
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
    EXPECT_EQ(PlaybackBlockContents(3), CapturedBlock(1));
}

// A late relay thread finds a capture block end that came half a block before a playback one: the
// captured block is queued first and written at that playback block end, which would otherwise
// have found nothing queued.
TEST_F(RelayLoopTest, ACaptureBlockEndThatCameFirstIsServedFirst) {
    CaptureBlock();
    backend.HoldCall(VirtualCall::UnlockPlayback);
    ASSERT_TRUE(PlaybackRing()->Advance(B())); // block 0 ends: c0 into block 2, held in its unlock
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(B() + B() / 2)); // c1 ends, and half a block more
    ASSERT_TRUE(PlaybackRing()->Advance(B()));          // then playback block 1
    backend.ReleaseHeldCall();
    WaitHandled();

    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
    EXPECT_EQ(PlaybackBlockContents(3), CapturedBlock(1));
}

TEST_F(RelayLoopTest, AnEventSignalledTwiceBeforeItsResetIsHandledOnce) {
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B())); // block 0 ends; the thread waits in its lock
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(4 * B())); // blocks 1, 2, 3 and block 0 again
    backend.ReleaseHeldCall();
    WaitHandled();
    EXPECT_EQ(CaptureLocks(), Offsets({0, 1, 2, 3}));
}

// Block 2's end is being handled when blocks 3 and 0 end as well (a late relay thread, or a
// server that moves the ring more than a block at once): 3 goes before 0, though 0's event comes
// first among the events, on either ring.
TEST_F(RelayLoopTest, BlockEndsPendingAcrossTheRingsEndAreServedInTheRingsOrder) {
    {
        SCOPED_TRACE("capture");
        CaptureBlock();
        CaptureBlock();
        backend.HoldCall(VirtualCall::LockCapture);
        ASSERT_TRUE(CaptureRing()->Advance(B())); // block 2 ends; the thread waits in its lock
        ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
        ASSERT_TRUE(CaptureRing()->Advance(2 * B())); // blocks 3 and 0 end
        backend.ReleaseHeldCall();
        WaitHandled();
        EXPECT_EQ(CaptureLocks(), Offsets({0, 1, 2, 3, 0}));
    }
    {
        SCOPED_TRACE("playback");
        relay.StopRelay();
        ASSERT_TRUE(relay.StartRelay());
        for (int i = 0; i < 4; ++i)
            CaptureBlock();
        PlayBlock(); // captured block 0 into playback block 2
        PlayBlock(); // 1 into 3
        CaptureBlock();
        CaptureBlock(); // queued: captured blocks 2 to 5
        backend.HoldCall(VirtualCall::LockPlayback);
        ASSERT_TRUE(PlaybackRing()->Advance(B())); // block 2 ends: 2 into 0, held in the lock
        ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
        ASSERT_TRUE(PlaybackRing()->Advance(2 * B())); // blocks 3 and 0 end
        backend.ReleaseHeldCall();
        WaitHandled();
        EXPECT_EQ(PlaybackLocks(), Offsets({2, 3, 0, 1, 2}));
        EXPECT_EQ(PlaybackBlockContents(1), CapturedBlock(3));
        EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(4));
    }
}

TEST_F(RelayLoopTest, AFailedCaptureLockDropsExactlyThatBlock) {
    backend.FailCall(VirtualCall::LockCapture, 1);
    for (int i = 0; i < 3; ++i)
        CaptureBlock(); // block 1 is lost
    PlayBlock();
    PlayBlock();
    PlayBlock();
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
    EXPECT_EQ(PlaybackBlockContents(3), CapturedBlock(2));
    EXPECT_EQ(PlaybackLocks(), Offsets({2, 3})) << "the third block end found the queue empty";
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0);
}

TEST_F(RelayLoopTest, AFailedPlaybackLockUsesUpTheOldestBlock) {
    CaptureBlock();
    CaptureBlock();
    backend.FailCall(VirtualCall::LockPlayback);
    PlayBlock(); // c0 is consumed unwritten
    PlayBlock(); // c1 goes into block 3
    EXPECT_EQ(PlaybackBlockContents(2), Silence());
    EXPECT_EQ(PlaybackBlockContents(3), CapturedBlock(1));
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0);
}

// The capture ring stops by itself while a capture block end is still pending.
TEST_F(RelayLoopTest, ACaptureBlockPendingWithTheStopIsQueuedAndThenFreedUnplayed) {
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B()));
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(B())); // event 6
    relay.m_pCaptureBuffer->Stop();           // event 9
    backend.ReleaseHeldCall();
    WaitRelayEnded();
    EXPECT_EQ(CaptureLocks(), Offsets({0, 1}));
    EXPECT_TRUE(PlaybackLocks().empty());
    EXPECT_EQ(WatchedArrayAllocationsPeak(), 2);
    // The flag falls only after the queue is gone.
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0);
}

TEST_F(RelayLoopTest, APlaybackBlockEndPendingWithAStopIsStillServed) {
    CaptureBlock(); // queue: c0
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B()));
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(PlaybackRing()->Advance(B())); // event 0
    relay.m_pCaptureBuffer->Stop();            // event 9
    backend.ReleaseHeldCall();
    WaitRelayEnded();
    EXPECT_EQ(PlaybackLocks(), Offsets({2}));
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0) << "c1 freed unplayed";
}

TEST_F(RelayLoopTest, StopFreesTheQueuedBlocksWithoutPlayingThem) {
    for (int i = 0; i < 3; ++i)
        CaptureBlock();
    EXPECT_EQ(WatchedArrayAllocationsLive(), 3);
    relay.StopRelay();
    EXPECT_TRUE(PlaybackLocks().empty());
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0);
}

TEST_F(RelayLoopTest, ALostCaptureDeviceEndsTheRelayAndPlaybackRepeatsItsRing) {
    CaptureBlock();
    PlayBlock();
    CaptureRing()->Lose();
    WaitRelayEnded();
    EXPECT_TRUE(relay.m_pCapture.Get() != nullptr) << "nothing is released until StopRelay";
    EXPECT_TRUE(PlaybackRing()->IsRunning());
    std::vector<BYTE> cycle;
    for (int j = 0; j < 8; ++j) {
        std::vector<BYTE> played;
        ASSERT_TRUE(PlaybackRing()->Advance(B(), nullptr, &played));
        cycle.insert(cycle.end(), played.begin(), played.end());
    }
    EXPECT_EQ(std::vector<BYTE>(cycle.begin(), cycle.begin() + 4 * B()),
              std::vector<BYTE>(cycle.begin() + 4 * B(), cycle.end()));
    EXPECT_EQ(PlaybackLocks().size(), 1u);
}

// A failed wait (here: an event closed under the relay's feet) ends the relay instead of spinning
// on the failure or using it as an index.
TEST_F(RelayLoopTest, AFailedWaitEndsTheRelay) {
    CaptureBlock();
    CloseHandle(relay.m_arrEvents[3]);
    // Wakes the thread if it is still in the wait that began before the close; its next fails.
    ASSERT_TRUE(CaptureRing()->Advance(B()));
    WaitRelayEnded();
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0) << "the queue went with the loop";
    EXPECT_TRUE(PlaybackLocks().empty());
}

TEST_F(RelayLoopTest, AHeapBlockThatCannotBeAllocatedIsDroppedAndTheRelayGoesOn) {
    const std::size_t fired = FiredAllocationFailures();
    FailNextAllocationOfSize(B());
    CaptureBlock();
    EXPECT_EQ(FiredAllocationFailures(), fired + 1);
    CaptureBlock();
    PlayBlock();
    PlayBlock();
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(1));
    EXPECT_EQ(PlaybackLocks(), Offsets({2}));
}

TEST_F(RelayLoopTest, ANodeBatchThatCannotBeAllocatedDropsTheBlockAndTheRelayGoesOn) {
    std::size_t batchBytes = 0;
    {
        CList<BYTE*, BYTE*> probe;
        BeginRecordingSizes();
        probe.AddTail(nullptr);
        const auto sizes = EndRecordingSizes();
        ASSERT_EQ(sizes.size(), 1u);
        batchBytes = sizes[0];
    }
    const std::size_t fired = FiredAllocationFailures();
    FailNextAllocationOfSize(batchBytes);
    CaptureBlock(); // the queue is empty, so this append needs a batch
    EXPECT_EQ(FiredAllocationFailures(), fired + 1);
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0) << "the dropped block was freed";
    CaptureBlock();
    PlayBlock();
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(1));
}

// Capture runs 1 % fast for a long simulated stretch. Unbounded, the queue and the delay would
// grow by a block every hundred; bounded, both stay put and blocks keep their order.
TEST_F(RelayLoopTest, TheQueueBoundHoldsWhenCaptureRunsFaster) {
    backend.RecordPlayback(true);
    constexpr int kPlaybackBlocks = 2000;
    std::uint64_t captured = 0;
    int played = 0;
    // Block ends in units of 1/101 of a playback block: capture every 100, playback every 101.
    std::uint64_t nextCapture = 100, nextPlayback = 101;
    while (played < kPlaybackBlocks) {
        if (nextCapture <= nextPlayback) {
            ASSERT_TRUE(CaptureRing()->Advance(B()));
            ++captured;
            nextCapture += 100;
        }
        if (nextPlayback < nextCapture) {
            ASSERT_TRUE(PlaybackRing()->Advance(B()));
            ++played;
            nextPlayback += 101;
        }
        WaitHandled();
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(captured, static_cast<std::uint64_t>(kPlaybackBlocks) + 15);
    EXPECT_LE(WatchedArrayAllocationsPeak(), CRelayEngine::kMaxQueuedBlocks);

    // Which captured block each write carried: increasing, and at the end close behind capture.
    const std::vector<BYTE> written = PlaybackRing()->Written();
    ASSERT_EQ(written.size() % B(), 0u);
    std::int64_t previous = -1;
    for (std::size_t at = 0; at < written.size(); at += B()) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, &written[at], 4);
        const std::int64_t block = (std::int64_t{frame} - 1) * 4 / B();
        EXPECT_GT(block, previous);
        previous = block;
    }
    EXPECT_GE(previous, static_cast<std::int64_t>(captured) - 1 - CRelayEngine::kMaxQueuedBlocks);
}

// Block ends of 10 ms blocks on a simulated timeline: the relay thread's clock is moved to each
// block end as it is signalled. Capture block k ends at k * captureMs, playback block j at
// firstPlaybackMs + j * playbackMs; a late capture block end is signalled only just after the
// playback block end that should have taken its block, a late playback block end only after the
// capture block end that follows it.
struct SurplusCase {
    const char* name;
    double captureMs, playbackMs, firstPlaybackMs;
    std::set<int> lateCaptures, latePlaybacks;
    // Every capture block end is signalled up to this much late, scattered.
    double captureJitterMs;
    int playbackBlocks;
    // Expected: captured blocks never played, playback block ends that found nothing queued, and
    // the longest a block waited between its capture and playback block ends in the last second.
    int dropped, repeated;
    double settledMaxWaitMs;
};

void PrintTo(const SurplusCase& c, std::ostream* os) {
    *os << c.name;
}

class SurplusTest : public RelayLoopTest, public ::testing::WithParamInterface<SurplusCase> {};

TEST_P(SurplusTest, ALastingSurplusIsDroppedAndPassingOnesAreKept) {
    const SurplusCase& c = GetParam();
    relay.StopRelay();
    relay.bufferSize = 441; // 10 ms blocks
    ASSERT_TRUE(relay.StartRelay());
    backend.RecordPlayback(true);

    struct Event {
        double atMs;
        bool capture;
        double blockEndMs;
    };
    std::vector<Event> events;
    for (int j = 0; j < c.playbackBlocks; ++j) {
        const double at = c.firstPlaybackMs + j * c.playbackMs;
        events.push_back({c.latePlaybacks.count(j) ? at + 0.9 * c.playbackMs : at, false, at});
    }
    const double lastMs = events.back().atMs;
    for (int k = 1; k * c.captureMs < lastMs; ++k) {
        const double at = k * c.captureMs;
        double deliver = at + c.captureJitterMs * ((std::uint32_t(k) * 2654435761u) % 1000) / 1000;
        if (c.lateCaptures.count(k)) {
            const double sinceFirst = std::max(0.0, at - c.firstPlaybackMs);
            const double nextPlayback =
                c.firstPlaybackMs + std::ceil(sinceFirst / c.playbackMs) * c.playbackMs;
            deliver = nextPlayback + 0.05 * c.playbackMs;
        }
        events.push_back({deliver, true, at});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.atMs < b.atMs; });

    std::vector<double> captureHandledMs; // by captured block
    std::vector<double> writeMs;          // by write
    int repeated = 0;
    for (const Event& e : events) {
        relay.clockUs = static_cast<std::int64_t>(e.atMs * 1000);
        const std::size_t writesBefore = PlaybackLocks().size();
        ASSERT_TRUE((e.capture ? CaptureRing() : PlaybackRing())->Advance(B()));
        WaitHandled();
        if (HasFatalFailure())
            return;
        if (e.capture) {
            captureHandledMs.push_back(e.atMs);
        } else if (PlaybackLocks().size() > writesBefore) {
            writeMs.push_back(e.atMs);
        } else if (!writeMs.empty()) {
            ++repeated;
        }
    }

    const std::vector<BYTE> written = PlaybackRing()->Written();
    ASSERT_EQ(written.size(), writeMs.size() * B());
    int dropped = 0;
    double maxWaitMs = 0;
    std::int64_t previous = -1;
    for (std::size_t w = 0; w < writeMs.size(); ++w) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, &written[w * B()], 4);
        const std::int64_t block = (std::int64_t{frame} - 1) * 4 / B();
        ASSERT_GT(block, previous) << "write " << w;
        ASSERT_LT(block, static_cast<std::int64_t>(captureHandledMs.size()));
        dropped += static_cast<int>(block - previous - 1);
        previous = block;
        if (writeMs[w] >= lastMs - 1000)
            maxWaitMs = std::max(maxWaitMs, writeMs[w] - captureHandledMs[block]);
    }
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(repeated, c.repeated);
    EXPECT_LE(maxWaitMs, c.settledMaxWaitMs);
    EXPECT_GT(maxWaitMs, 0.0);
}

const SurplusCase kSurplusCases[] = {
    // One capture block end comes late: its playback block end plays a block again, and from
    // then on every block waits a block longer, until a second has shown it lasts.
    {"OneLateCaptureWithEqualClocks", 10, 10, 15, {50}, {}, 0, 400, 1, 1, 5.0},
    // Playback block ends so late that the next block is queued too: a surplus at that one block
    // end only, and nothing is dropped, not even when it is the block end that closes a window
    // (the first window runs from the first playback block end, 15 ms, to the 101st).
    {"LatePlaybacksWithEqualClocks", 10, 10, 15, {}, {50, 100}, 0, 400, 0, 0, 5.0},
    // Playback runs 0.5 % faster: the wait shrinks to nothing, a block is played again and the
    // wait starts from a block; never a surplus.
    {"PlaybackFaster", 10, 9.95, 15, {}, {}, 0, 800, 0, 4, 10.0},
    // Capture runs 0.5 % faster, its block ends scattered over 2 ms: the wait grows, and a block
    // goes once it has been beyond a block and the margin for a whole window (up to two windows
    // of drift, 10 ms, past 12 ms). What is left in hand keeps the scatter from ever emptying the
    // queue: nothing repeats.
    {"CaptureFaster", 9.95, 10, 15, {}, {}, 2, 1200, 5, 0, 22.0},
};

INSTANTIATE_TEST_SUITE_P(Timelines, SurplusTest, ::testing::ValuesIn(kSurplusCases),
                         [](const ::testing::TestParamInfo<SurplusCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace ferrotone::testing
