// The relay thread on rings that the test moves block by block: which block goes where, in which
// order events are served, and what happens to queued blocks when something fails or stops.
#include <cstring>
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
    } cases[] = {{false, true}, {true, false}};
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

// A playback and a capture block end signalled together while the relay thread is busy: the
// playback one (lower index) is served first, even though the capture one came first.
TEST_F(RelayLoopTest, APlaybackBlockEndIsServedBeforeACaptureBlockEndSignalledWithIt) {
    CaptureBlock(); // queue: c0
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B())); // c1: the relay thread waits inside its lock
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    ASSERT_TRUE(CaptureRing()->Advance(B()));  // c2, event 7
    ASSERT_TRUE(PlaybackRing()->Advance(B())); // playback block 0 ends, event 0
    backend.ReleaseHeldCall();
    WaitHandled();

    std::vector<std::pair<VirtualCall, DWORD>> locks;
    for (const auto& r : backend.Calls())
        if (r.call == VirtualCall::LockCapture || r.call == VirtualCall::LockPlayback)
            locks.emplace_back(r.call, r.arg1);
    using C = VirtualCall;
    EXPECT_EQ(locks, (std::vector<std::pair<VirtualCall, DWORD>>{{C::LockCapture, 0},
                                                                 {C::LockCapture, B()},
                                                                 {C::LockPlayback, 2 * B()},
                                                                 {C::LockCapture, 2 * B()}}));
    EXPECT_EQ(PlaybackBlockContents(2), CapturedBlock(0));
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

} // namespace
} // namespace ferrotone::testing
