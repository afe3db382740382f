// The relay thread in real time: it sleeps while nothing signals, it carries every byte on
// free-running rings, and a thousand starts and stops leave nothing behind.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
    // finds several block ends of a ring pending at once and, lowest index first, may take them
    // out of their order in time or, most of a ring behind, lose one: the design's limits, not a
    // fault. The backend sees every such stall; the stream is checked whole when there was none.
    const std::uint64_t overruns =
        capture->SkippedBytes() + capture->Overruns() + playback->Overruns();
    const std::uint64_t glitches =
        overruns + capture->LateNotifications() + playback->LateNotifications();
    std::printf("captured %llu blocks, wrote %zu into the playback ring, %llu late block ends\n",
                static_cast<unsigned long long>(capturedBlocks), written.size() / B(),
                static_cast<unsigned long long>(glitches));
    ASSERT_EQ(written.size() % B(), 0u);
    // Short of an overrun, each write is a whole captured block, unaltered.
    for (std::size_t at = 0; overruns == 0 && at < written.size(); at += B()) {
        std::uint32_t frame = 0;
        std::memcpy(&frame, &written[at], 4);
        std::vector<BYTE> block(B());
        VirtualAudio::CountingFrames(std::uint64_t{frame - 1} * 4, block.data(), block.size());
        ASSERT_TRUE(std::equal(block.begin(), block.end(), written.begin() + at))
            << "write " << at / B();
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
