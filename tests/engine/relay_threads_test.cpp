// The relay thread in real time: it sleeps while nothing signals, it carries every byte on
// free-running rings, and a thousand starts and stops leave nothing behind.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "tests/engine/relay_fixture.h"
#include "tests/support/allocation_hook.h"
#include "tests/support/proc.h"

namespace ferrotone::testing {
namespace {

// Runs the calling thread, and the threads it starts, on one processor while it lives.
class OneProcessor {
public:
    OneProcessor() {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t m_saved;
};

TEST_F(RelayTest, TheRelayThreadUsesNoProcessorTimeWhileNoRingSignals) {
    relay.bufferSize = 37;
    const std::set<pid_t> before = ThreadIds();
    ASSERT_TRUE(relay.StartRelay());
    // Some real work first, so the thread is past its start and in its steady wait.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(CaptureRing()->Advance(B()));
        WaitHandled();
        ASSERT_TRUE(PlaybackRing()->Advance(B()));
        WaitHandled();
    }
    std::vector<pid_t> started;
    for (pid_t tid : ThreadIds())
        if (!before.count(tid))
            started.push_back(tid);
    ASSERT_EQ(started.size(), 1u) << "exactly the relay thread is new";
    const pid_t relayThread = started[0];

    const std::int64_t cpuBefore = ThreadCpuNanoseconds(relayThread);
    const long switchesBefore = ThreadVoluntarySwitches(relayThread);
    ASSERT_GT(cpuBefore, 0) << "the thread has handled eight events, so its clock has moved";
    ASSERT_GE(switchesBefore, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t cpuUsed = ThreadCpuNanoseconds(relayThread) - cpuBefore;
    const long wakeUps = ThreadVoluntarySwitches(relayThread) - switchesBefore;
    std::printf("relay thread over 300 ms idle: %lld ns of processor time, %ld wake-ups\n",
                static_cast<long long>(cpuUsed), wakeUps);
    EXPECT_EQ(wakeUps, 0) << "a thread that never polls does not wake up";
    EXPECT_LT(cpuUsed, 1000000);
}

// On one processor a new thread rarely runs before its creator has gone on, so StopRelay meets
// the relay thread before its first action again and again. A stop that did not wait for it
// would release the events and empty the list under it: the sanitizer builds report that as a
// race or a use after free, and here the thread would outlive its stop.
TEST_F(RelayTest, AStopStraightAfterTheStartWaitsForTheRelayThread) {
    OneProcessor pinned;
    const std::size_t threadsBefore = ThreadIds().size();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(relay.StartRelay());
        relay.StopRelay();
        ASSERT_TRUE(relay.IsIdle());
        std::this_thread::yield();
        ASSERT_FALSE(relay.m_bRelayRunning) << "a relay thread ran after its stop";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadIds().size() > threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ThreadIds().size(), threadsBefore);
}

// Both devices on the same rate, the clock moving the rings in real time: what the relay writes
// into the playback ring is the captured stream, from its first byte, without a gap or a repeat.
TEST_F(RelayTest, AFreeRunningRelayCarriesEveryCapturedByteInOrder) {
    relay.bufferSize = 441; // 10 ms blocks
    backend.RecordPlayback(true);
    backend.StartClock(std::chrono::microseconds(500));
    ASSERT_TRUE(relay.StartRelay());
    constexpr std::uint64_t kBlocks = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CaptureRing()->TotalAdvanced() < kBlocks * B()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto capture = CaptureRing();
    const auto playback = PlaybackRing();
    relay.StopRelay();
    backend.StopClock();

    const std::vector<BYTE> written = playback->Written();
    const std::uint64_t capturedBlocks = capture->TotalAdvanced() / B();
    // A loaded machine (a sanitizer run, say) can stall the relay thread for blocks on end. It then
    // finds several block ends of a ring pending at once and, most of a ring behind, may lose one
    // or write a block after its turn: the design's limits, not a fault. The backend sees every
    // such stall, and what still holds is checked in every run.
    const std::uint64_t overruns =
        capture->SkippedBytes() + capture->Overruns() + playback->Overruns();
    const std::uint64_t glitches =
        overruns + capture->LateNotifications() + playback->LateNotifications();
    std::printf("captured %llu blocks, wrote %zu into the playback ring; capture: %llu bytes "
                "skipped, %llu overruns, %llu late block ends; playback: %llu overruns, %llu late "
                "block ends\n",
                static_cast<unsigned long long>(capturedBlocks), written.size() / B(),
                static_cast<unsigned long long>(capture->SkippedBytes()),
                static_cast<unsigned long long>(capture->Overruns()),
                static_cast<unsigned long long>(capture->LateNotifications()),
                static_cast<unsigned long long>(playback->Overruns()),
                static_cast<unsigned long long>(playback->LateNotifications()));
    ASSERT_EQ(written.size() % B(), 0u);
    ASSERT_FALSE(written.empty()) << "nothing reached the playback ring";
    // The ring runs past the bytes of a block the relay thread holds without recording them, so
    // a block taken after that may mix two passes of the ring, or be one taken before: no write
    // can then be told for a captured block or not.
    if (capture->SkippedBytes() != 0)
        GTEST_SKIP() << "the capture ring ran through a block the relay thread held ("
                     << capture->SkippedBytes() << " bytes skipped): too disturbed to judge";
    // The same when the ring came round to a block before the relay thread took it: the thread
    // then copies a block the ring is writing anew, part one pass and part the next.
    if (capture->Overruns() != 0)
        GTEST_SKIP() << "the capture ring came round to " << capture->Overruns()
                     << " blocks before the relay thread took them: too disturbed to judge";

    // Each write is a whole captured block, unaltered; its first frame says which.
    std::vector<std::uint64_t> blocks;
    for (std::size_t at = 0; at < written.size(); at += B()) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, &written[at], 4);
        const std::uint64_t streamOffset = (std::uint64_t{frame} - 1) * 4;
        ASSERT_TRUE(frame != 0 && streamOffset % B() == 0)
            << "write " << at / B() << " does not begin a captured block (frame " << frame << ")";
        const std::uint64_t block = streamOffset / B();
        ASSERT_LT(block, capturedBlocks) << "write " << at / B();
        std::vector<BYTE> captured(B());
        VirtualAudio::CountingFrames(streamOffset, captured.data(), captured.size());
        ASSERT_TRUE(std::equal(captured.begin(), captured.end(), written.begin() + at))
            << "write " << at / B() << " is not captured block " << block << " whole";
        blocks.push_back(block);
    }
    // The relay resets a block's event only after taking the block, and the ring signals it again
    // only when it has written the whole block anew, so no block is taken twice. Late on the
    // playback side the relay only drops the oldest queued block, so the writes keep the order in
    // which capture block ends were served: their order in time, unless several were pending at
    // once. Even then a block taken is the one its ring slot holds, at most three blocks (the rest
    // of the ring) older than the newest taken before it.
    const bool captureServedInTurn = capture->LateNotifications() == 0;
    std::set<std::uint64_t> seen;
    std::uint64_t newest = blocks.front();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(seen.insert(blocks[i]).second)
            << "block " << blocks[i] << " written again at write " << i;
        if (captureServedInTurn && i > 0) {
            ASSERT_GT(blocks[i], blocks[i - 1]) << "out of order at write " << i;
        }
        ASSERT_LE(newest, blocks[i] + 3)
            << "write " << i << " is block " << blocks[i] << ", after block " << newest;
        newest = std::max(newest, blocks[i]);
    }
    if (glitches == 0) {
        // Nothing lost, repeated or reordered: the writes are the captured stream itself, up to
        // the last few blocks still queued or unhandled at the stop.
        std::vector<BYTE> stream(written.size());
        VirtualAudio::CountingFrames(0, stream.data(), stream.size());
        EXPECT_TRUE(written == stream) << "a block was lost or repeated";
        EXPECT_GE(written.size() / B() + 3, capturedBlocks);
    }
}

// A thousand relays on free-running rings, every other one stopped the moment it started: no
// relay may outlive its stop or leave an object, an event, a descriptor or a heap block behind.
TEST_F(RelayTest, AThousandStartsAndStopsLeaveNothingBehind) {
    relay.bufferSize = 64; // 256-byte blocks, about 1.5 ms each
    WatchArrayAllocations(256);
    const int fdsBefore = OpenDescriptorCount();
    const std::size_t threadsBefore = ThreadIds().size();
    backend.StartClock(std::chrono::microseconds(250));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(relay.StartRelay()) << "cycle " << i;
        if (i % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 500));
        relay.StopRelay();
        ASSERT_TRUE(relay.IsIdle()) << "cycle " << i;
        if (i % 100 == 99)
            backend.ClearCalls();
    }
    backend.StopClock();
    EXPECT_EQ(backend.LiveObjects(), 0u);
    EXPECT_EQ(OpenEventHandleCount(), eventsBefore);
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
    EXPECT_EQ(WatchedArrayAllocationsLive(), 0);
    EXPECT_GT(backend.CallCount(VirtualCall::LockCapture) + WatchedArrayAllocationsPeak(), 0u)
        << "the relays relayed something";
    // Relay threads end on their own right after their flag falls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadIds().size() > threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ThreadIds().size(), threadsBefore);
}

} // namespace
} // namespace ferrotone::testing
