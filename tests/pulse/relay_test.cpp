// Rings running on the private server: a counting pattern played into one null sink through a
// playback ring comes back from its monitor through a capture ring, and the rings' events and
// stop behave as the relay relies on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/event.h"
#include "tests/pulse/pulsetestutil.h"

namespace ferrotone::audio::testing {
namespace {

using Clock = std::chrono::steady_clock;

class PulseRings : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (PrivateServer(&why).empty())
            GTEST_FAIL() << why;
        const auto playback = EnumeratePlayback(backend);
        const auto capture = EnumerateCapture(backend);
        sinkIn = GuidOf(playback, u"Ferrotone 入力").value_or(GUID{});
        monitorIn = GuidOf(capture, u"Monitor of Ferrotone 入力").value_or(GUID{});
    }
    PulseBackend backend;
    GUID sinkIn{}, monitorIn{};
};

struct BlockEvent {
    int ring; // 0 playback, 1 capture
    DWORD block;
    Clock::time_point at;
};

// How a counting pattern came back from a monitor. Silence lies before the pattern reached the
// monitor and after playback stopped; between them the frames must follow one another exactly,
// and the only thing allowed in between is a run of silence where the server itself ran dry, after
// which the server goes on with the next frame. A lost, repeated or altered frame is the ring's
// fault.
struct PatternArrival {
    bool reached = false;
    std::uint32_t firstFrame = 0; // the first frame of the pattern that arrived
    std::size_t faults = 0, silentRuns = 0, resumedElsewhere = 0, arrived = 0;
    std::string firstFault;
};

PatternArrival Analyse(const std::vector<std::uint32_t>& captured) {
    PatternArrival a;
    size_t first = 0, last = captured.size();
    while (first < last && captured[first] == 0)
        ++first;
    while (last > first && captured[last - 1] == 0)
        --last;
    if (first == last)
        return a;
    a.reached = true;
    // A stream that joins a running sink is mixed in from the point the sink has rendered to, and
    // what its monitor has sent already cannot be taken back: the server drops the first few
    // milliseconds of a new stream.
    a.firstFrame = captured[first];
    std::uint32_t previous = captured[first];
    for (size_t i = first + 1; i < last; ++i) {
        if (captured[i] == 0) {
            if (captured[i - 1] != 0)
                ++a.silentRuns;
            continue;
        }
        ++a.arrived;
        if (captured[i] != previous + 1) {
            // Where the server ran dry it resumes by rewinding the sink, and its monitor has sent
            // part of what is rewound already: a few milliseconds lost or repeated, right after
            // the silence and nowhere else.
            if (captured[i - 1] == 0)
                ++a.resumedElsewhere;
            else if (a.faults++ == 0)
                a.firstFault = "first discontinuity at frame " + std::to_string(i - first) + ": " +
                               std::to_string(captured[i - 1]) + " then " +
                               std::to_string(captured[i]);
        }
        previous = captured[i];
    }
    return a;
}

// A playback ring on a sink and a capture ring on its monitor, each with its events: the way
// through the server that a counting pattern takes. Blocks 0 and 1 of the pattern are written at
// once; from then on the caller writes block (j + 2) mod 4 when block j ends.
class Loopback {
public:
    Loopback(PulseBackend& backend, const GUID& sink, const GUID& monitor, DWORD frames)
        : B(frames * 4) {
        MakeRing(backend, &sink, 4 * B, p);
        MakeRing(backend, &monitor, 4 * B, c);
        m_ok = p.hr == DS_OK && c.hr == DS_OK && pe.Attach(p.ring, B) == DS_OK &&
               ce.Attach(c.ring, B) == DS_OK && WriteBlock(0) && WriteBlock(1);
        captured.reserve(44100 * 4);
    }
    bool Ok() const { return m_ok; }
    // The pattern's next frames into block k of the playback ring.
    bool WriteBlock(DWORD k) {
        LPVOID p1, p2;
        DWORD c1, c2;
        if (p.ring->Lock(k * B, B, &p1, &c1, &p2, &c2, 0) != DS_OK)
            return false;
        FillPattern(static_cast<BYTE*>(p1), c1, m_next);
        p.ring->Unlock(p1, c1, p2, c2);
        return true;
    }
    // Once block end k - 2 has passed: the server has had bytes of block k, as the write cursor
    // (the ring's next byte for the server) lies past the block's first byte. The write cursor
    // runs the lead ahead of the play position or, where the ring's position runs ahead of the
    // bytes handed, less than two blocks behind it.
    bool HandedInto(DWORD k) const {
        DWORD play = 0, write = 0;
        p.ring->GetCurrentPosition(&play, &write);
        const std::int64_t ring = 4 * B;
        std::int64_t lead = (write + ring - play) % ring;
        if (lead >= 2 * B)
            lead -= ring;
        // How far the play position has come into block k - 1 and beyond.
        const std::int64_t beyond = (play + ring - (k + 3) % 4 * B) % ring;
        return beyond - B + lead > 0;
    }
    // How many block ends of a ring, other than k, have come and wait for their answer.
    static int PendingBeside(const RingEvents& events, DWORD k) {
        int n = 0;
        for (DWORD i = 0; i < 4; ++i)
            n += i != k && WaitForSingleObject(events.Handles()[i], 0) == WAIT_OBJECT_0;
        return n;
    }
    // Called once block (j + 2) mod 4, the answer to playback block end j, is written: counts
    // what the ring had handed the server of it by then. The first answer goes out here at once,
    // and the block ends that the ring has passed by then were passed before it could see one.
    void CheckHandOut(DWORD j) {
        const bool handed = HandedInto((j + 2) % 4);
        if (m_answers++ == 0) {
            ResetEvent(pe.Handles()[j]);
            m_passedBeforeTheFirstAnswer = PendingBeside(pe, j);
            firstAnswerLate += handed || m_passedBeforeTheFirstAnswer > 0;
        } else if (m_passedBeforeTheFirstAnswer > 0) {
            --m_passedBeforeTheFirstAnswer;
            firstAnswerLate += handed;
        } else {
            handedEarly += handed;
        }
    }
    // Block k of the capture ring onto what was recorded. *pLate: by the time it was copied the
    // ring had come round to the block (it wrote newer frames over its start, or, kept off by
    // the lock, dropped what it recorded there), or had passed every other block end (it may
    // have gone round the whole ring).
    bool RecordBlock(DWORD k, bool* pLate) {
        LPVOID p1, p2;
        DWORD c1, c2;
        if (c.ring->Lock(k * B, B, &p1, &c1, &p2, &c2, 0) != DS_OK)
            return false;
        const size_t at = captured.size();
        captured.resize(at + c1 / 4);
        std::memcpy(&captured[at], p1, c1);
        DWORD pos = 0;
        c.ring->GetCurrentPosition(&pos, nullptr);
        *pLate = pos / B == k || PendingBeside(ce, k) == 3;
        c.ring->Unlock(p1, c1, p2, c2);
        return true;
    }
    // The two rings are two connections, so the server may act on Play before Start: playback
    // begins once capture is seen to move.
    HRESULT Start() {
        const HRESULT hr = c.ring->Start(DSCBSTART_LOOPING);
        if (hr != DS_OK)
            return hr;
        const auto startBy = Clock::now() + std::chrono::seconds(2);
        while (InfoOf(c.ring).bytesMoved == 0 && Clock::now() < startBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return p.ring->Play(0, 0, DSBPLAY_LOOPING);
    }

    const DWORD B;
    PlaybackRing p;
    CaptureRing c;
    RingEvents pe, ce;
    std::vector<std::uint32_t> captured; // by the thread serving ce alone, until it ends
    // By the thread serving pe alone, until it ends. Before the caller's first answer the ring
    // cannot tell it from one that never answers, and goes on without it after a block: blocks
    // handed then are the machine's doing (it kept the caller late). Once the caller has
    // answered, the ring waits for every answer however late: bytes handed before they were
    // written are the ring's fault.
    int firstAnswerLate = 0;
    int handedEarly = 0;

    // Why a run whose own threads were late cannot judge the ring: empty when they were in time.
    std::string LateThreads(int overwritten, std::uint64_t underflows) const {
        if (firstAnswerLate == 0 && overwritten == 0)
            return {};
        std::ostringstream why;
        why << "the test's own threads were late (machine load): the first answer "
            << (firstAnswerLate > 0 ? "came after the ring had gone on without it" : "came in time")
            << ", " << overwritten << " recorded blocks were overwritten first; the server ran dry "
            << underflows << " times, so the run cannot judge the ring";
        return why.str();
    }

private:
    std::uint32_t m_next = 1;
    int m_answers = 0; // so far, by the thread serving pe alone
    int m_passedBeforeTheFirstAnswer = 0;
    bool m_ok = false;
};

class PulseRelay : public PulseRings, public ::testing::WithParamInterface<DWORD> {};

// The whole way through the server: every frame played arrives once, in order, with no gap,
// and each ring's block events come in block order at the device's rate.
TEST_P(PulseRelay, CountingPatternArrivesInOrderWithNoGapOrRepeat) {
    const DWORD frames = GetParam();
    Loopback w(backend, sinkIn, monitorIn, frames);
    ASSERT_TRUE(w.Ok());
    std::mutex logMutex;
    std::vector<BlockEvent> log;
    std::atomic<int> lockFailures{0};
    std::atomic<int> recordedLate{0};
    std::thread feeder = ServeRing(w.pe, [&](DWORD j) {
        {
            std::lock_guard lock(logMutex);
            log.push_back({0, j, Clock::now()});
        }
        if (!w.WriteBlock((j + 2) % 4))
            lockFailures.fetch_add(1);
        w.CheckHandOut(j);
    });
    std::thread consumer = ServeRing(w.ce, [&](DWORD k) {
        {
            std::lock_guard lock(logMutex);
            log.push_back({1, k, Clock::now()});
        }
        bool overwriting = false;
        if (!w.RecordBlock(k, &overwriting))
            lockFailures.fetch_add(1);
        if (overwriting)
            recordedLate.fetch_add(1);
    });

    constexpr int kRunMs = 1500;
    const auto starting = Clock::now();
    ASSERT_EQ(w.Start(), DS_OK);
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
    EXPECT_EQ(w.p.ring->Stop(), DS_OK);
    EXPECT_EQ(w.c.ring->Stop(), DS_OK);
    feeder.join();
    consumer.join();
    // Once both have stopped: an underflow reported while the capture ring still recorded
    // belongs with the silence recorded.
    const PulseRingInfo pInfo = InfoOf(w.p.ring);
    const PulseRingInfo cInfo = InfoOf(w.c.ring);

    EXPECT_EQ(lockFailures.load(), 0);
    // Checked before any skip: a late answer must never let the ring's past through.
    EXPECT_EQ(w.handedEarly, 0) << "bytes of a block not yet written went to the server";
    if (const std::string why = w.LateThreads(recordedLate.load(), pInfo.underflows); !why.empty())
        GTEST_SKIP() << why;

    // Block order: each ring's events follow 0, 1, 2, 3, 0, ... with none left out.
    double perBlockS[2] = {0, 0};
    for (int ring = 0; ring < 2; ++ring) {
        SCOPED_TRACE(ring == 0 ? "playback events" : "capture events");
        std::vector<BlockEvent> mine;
        for (const BlockEvent& e : log)
            if (e.ring == ring)
                mine.push_back(e);
        ASSERT_GT(mine.size(), 8u);
        EXPECT_EQ(mine[0].block, 0u);
        size_t outOfOrder = 0;
        for (size_t i = 1; i < mine.size(); ++i)
            outOfOrder += mine[i].block != (mine[i - 1].block + 1) % 4;
        EXPECT_EQ(outOfOrder, 0u);
        const double seconds =
            std::chrono::duration<double>(mine.back().at - mine.front().at).count();
        perBlockS[ring] = seconds / static_cast<double>(mine.size() - 1);
    }

    const PatternArrival a = Analyse(w.captured);
    EXPECT_EQ(a.faults, 0u) << a.firstFault;
    // PipeWire's pulse server does not report every time it ran dry (the environment says so):
    // there a pause that goes on with the very next frame is the server's, and only a silence
    // after which frames are missing or repeated must have been reported.
    const bool unreportedPauses = std::getenv("FERROTONE_TEST_SERVER_UNREPORTED_PAUSES") != nullptr;
    EXPECT_LE(unreportedPauses ? a.resumedElsewhere : a.silentRuns, pInfo.underflows)
        << "silence inside the pattern that the server did not report as an underflow";
    EXPECT_LE(a.resumedElsewhere, a.silentRuns);
    if (pInfo.underflows > 0)
        std::printf("note: the server ran dry %llu times in %d ms (machine load)\n",
                    static_cast<unsigned long long>(pInfo.underflows), kRunMs);
    EXPECT_EQ(cInfo.overflows, 0u);

    // Whether the pattern arrived, from how early on and how much of it, and the rings' rates
    // say something about the rings only where the machine kept the server going. A server that
    // stood still longer than it holds of the ring's output (what it holds just before it asks
    // for more) runs dry whatever the ring does, and catches up in a burst. The monitor shows
    // such a stall whatever the playback ring does, as its sink renders silence on its own clock
    // when it has nothing else: capture block ends more than a block apart, or a capture ring
    // slow to begin.
    const double blockMs = frames * 1000.0 / 44100;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    double stallMs = ms(started - starting) - blockMs;
    Clock::time_point previous = started;
    for (const BlockEvent& e : log) {
        if (e.ring != 1)
            continue;
        stallMs = std::max(stallMs, ms(e.at - previous) - blockMs);
        previous = std::max(previous, e.at);
    }
    const double holdMs =
        (pInfo.tlength - std::min(pInfo.minreq, pInfo.tlength)) / 4 * 1000.0 / 44100;
    const double expectedFrames = 44100.0 * kRunMs / 1000.0;
    const bool startLost = a.firstFrame > 441;
    const bool tooLittle = static_cast<double>(a.arrived) <= 0.7 * expectedFrames;
    // Where the server ran dry, playback paused meanwhile and its rate says nothing.
    const bool rateOff[2] = {pInfo.underflows == 0 &&
                                 std::abs(perBlockS[0] - blockMs / 1000) > 0.05 * blockMs / 1000,
                             std::abs(perBlockS[1] - blockMs / 1000) > 0.05 * blockMs / 1000};
    if ((!a.reached || startLost || tooLittle || rateOff[0] || rateOff[1]) && stallMs > holdMs)
        GTEST_SKIP() << "the server stood still for " << stallMs << " ms (machine load), longer "
                     << "than the " << holdMs << " ms it holds; it ran dry " << pInfo.underflows
                     << " times, " << a.arrived << " of " << expectedFrames
                     << " frames arrived, the first of them frame " << a.firstFrame
                     << ", a block took " << perBlockS[0] * 1000 << " ms on the playback ring and "
                     << perBlockS[1] * 1000 << " ms on the capture ring";
    ASSERT_TRUE(a.reached) << "the pattern never arrived";
    EXPECT_FALSE(startLost) << "more than 10 ms lost at the start: the first frame was "
                            << a.firstFrame;
    EXPECT_FALSE(tooLittle) << a.arrived << " of " << expectedFrames << " frames arrived";
    EXPECT_FALSE(rateOff[0]) << "a block took " << perBlockS[0] * 1000
                             << " ms on the playback ring";
    EXPECT_FALSE(rateOff[1]) << "a block took " << perBlockS[1] * 1000 << " ms on the capture ring";
}

INSTANTIATE_TEST_SUITE_P(BlockFrames, PulseRelay, ::testing::Values(128u, 256u, 441u, 2000u));

// A caller that answers a block end late, after the server has asked for more: the block it is
// about to write is not handed to the server meanwhile (the server hears silence at worst, never
// the block a ring earlier), and once written it plays in full.
struct LateAnswer {
    const char* name;
    DWORD frames;
    double blocksLate;        // how late every ring's last block end is answered
    std::int64_t leadUs = -1; // the playback ring's lead; -1: the one the backend chooses
};

// The case by its name, so that the test's name stays the same from one run to the next.
void PrintTo(const LateAnswer& c, std::ostream* os) {
    *os << c.name;
}

class PulseLateAnswer : public PulseRings, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(PulseLateAnswer, ABlockAnsweredLateIsNotHandedBeforeItIsWritten) {
    const LateAnswer& c = GetParam();
    PulseBackendOptions options;
    options.tuning.playbackLeadUs = c.leadUs;
    // The cases' lateness is reckoned against the fewest-blocks figures' lead and requests.
    options.tuning.budgetExtraUs = 0;
    PulseBackend leading(options);
    Loopback w(leading, sinkIn, monitorIn, c.frames);
    ASSERT_TRUE(w.Ok());
    const auto answerLate =
        std::chrono::microseconds(static_cast<long long>(c.blocksLate * c.frames * 1e6 / 44100));
    // Longer than the lead leaves the caller before the bytes handed reach the block after next,
    // with a request on top.
    const PulseRingInfo figures = InfoOf(w.p.ring);
    if (c.leadUs == 0) {
        ASSERT_EQ(figures.lead, 0u);
    }
    ASSERT_GT(answerLate, std::chrono::microseconds((w.B - figures.lead) / 4 * 1'000'000 / 44100) +
                              std::chrono::microseconds(figures.minreq / 4 * 1'000'000 / 44100));
    int answeredLate = 0; // the feeder's alone
    std::atomic<int> consumerLate{0};
    std::thread feeder = ServeRing(w.pe, [&](DWORD j) {
        // Every ring's last block end is answered late.
        if (j == 3) {
            std::this_thread::sleep_for(answerLate);
            ++answeredLate;
        }
        w.WriteBlock((j + 2) % 4);
        w.CheckHandOut(j);
    });
    std::thread consumer = ServeRing(w.ce, [&](DWORD k) {
        bool overwriting = false;
        w.RecordBlock(k, &overwriting);
        if (overwriting)
            consumerLate.fetch_add(1);
    });

    ASSERT_EQ(w.Start(), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(w.p.ring->Stop(), DS_OK);
    EXPECT_EQ(w.c.ring->Stop(), DS_OK);
    feeder.join();
    consumer.join();
    const PulseRingInfo pInfo = InfoOf(w.p.ring);

    EXPECT_GE(answeredLate, 3);
    EXPECT_EQ(w.handedEarly, 0) << "bytes of a block not yet written went to the server";
    if (const std::string why = w.LateThreads(consumerLate.load(), pInfo.underflows); !why.empty())
        GTEST_SKIP() << why;
    const PatternArrival a = Analyse(w.captured);
    ASSERT_TRUE(a.reached) << "the pattern never arrived";
    EXPECT_EQ(a.faults, 0u) << a.firstFault;
    EXPECT_LE(a.silentRuns, pInfo.underflows)
        << "silence inside the pattern that the server did not report as an underflow";
    EXPECT_LE(a.resumedElsewhere, a.silentRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PulseLateAnswer,
    ::testing::Values(
        // Less than a block late: the hold covers a relay thread that is a little late.
        LateAnswer{.name = "ThreeQuartersOfABlockAt2000Frames", .frames = 2000, .blocksLate = 0.75},
        // Later than a block, after which the ring goes on for a caller never seen to answer.
        LateAnswer{.name = "TwoBlocksAt128Frames", .frames = 128, .blocksLate = 2.0},
        // With no lead, as the ring keeps after the server has asked for more than fits beside
        // it, the position reaches the start of the block that waits for the late answer.
        LateAnswer{.name = "TwoBlocksAt128FramesWithNoLead",
                   .frames = 128,
                   .blocksLate = 2.0,
                   .leadUs = 0}),
    [](const ::testing::TestParamInfo<LateAnswer>& answer) {
        return std::string(answer.param.name);
    });

// The relay's Stop comes from the window thread while the relay thread may hold a block locked;
// the stop event must still come at once, and the held block stays the holder's while the
// position runs past it.
TEST_F(PulseRings, StopSetsTheStopEventWhileAnotherThreadHoldsALock) {
    constexpr DWORD B = 441 * 4;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "playback" : "capture");
        PlaybackRing p;
        CaptureRing c;
        IDirectSoundBuffer* pr = nullptr;
        IDirectSoundCaptureBuffer* cr = nullptr;
        if (which == 0) {
            MakeRing(backend, &sinkIn, 4 * B, p);
            ASSERT_EQ(p.hr, DS_OK);
            pr = p.ring;
        } else {
            MakeRing(backend, &monitorIn, 4 * B, c);
            ASSERT_EQ(c.hr, DS_OK);
            cr = c.ring;
        }
        IUnknown* ring = pr ? static_cast<IUnknown*>(pr) : static_cast<IUnknown*>(cr);
        RingEvents ev;
        ASSERT_EQ(ev.Attach(ring, B), DS_OK);
        ASSERT_EQ(pr ? pr->Play(0, 0, DSBPLAY_LOOPING) : cr->Start(DSCBSTART_LOOPING), DS_OK);

        std::atomic<bool> locked{false}, release{false};
        std::atomic<int> stampBroken{-1};
        std::thread holder([&] {
            LPVOID p1, p2;
            DWORD c1, c2;
            const HRESULT hr =
                pr ? pr->Lock(B, B, &p1, &c1, &p2, &c2, 0) : cr->Lock(B, B, &p1, &c1, &p2, &c2, 0);
            if (hr != DS_OK) {
                locked.store(true);
                return;
            }
            std::memset(p1, 0x5A, c1);
            locked.store(true);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int broken = 0;
            for (DWORD i = 0; i < c1; ++i)
                broken += static_cast<BYTE*>(p1)[i] != 0x5A;
            stampBroken.store(broken);
            pr ? pr->Unlock(p1, c1, p2, c2) : cr->Unlock(p1, c1, p2, c2);
        });
        while (!locked.load())
            std::this_thread::yield();
        // Two ring cycles: the position passes the held block twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * 4 * 441 * 1000 / 44100 + 20));
        const auto before = Clock::now();
        EXPECT_EQ(pr ? pr->Stop() : cr->Stop(), DS_OK);
        EXPECT_EQ(WaitForSingleObject(ev.Stop(), 0), WAIT_OBJECT_0)
            << "Stop returned before the stop event was set";
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
        release.store(true);
        holder.join();
        EXPECT_EQ(stampBroken.load(), 0) << "the backend touched a locked block";
    }
}

// A stopped ring's stop event is set also when it never ran, so a waiter can always be woken.
TEST_F(PulseRings, StopOfAStoppedRingStillSetsItsStopEvent) {
    PlaybackRing p;
    MakeRing(backend, &sinkIn, 4 * 1764, p);
    ASSERT_EQ(p.hr, DS_OK);
    RingEvents ev;
    ASSERT_EQ(ev.Attach(p.ring, 1764), DS_OK);
    EXPECT_EQ(p.ring->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(ev.Stop(), 0), WAIT_OBJECT_0);
}

TEST_F(PulseRings, PositionsAreRefusedWhileTheRingRuns) {
    PlaybackRing p;
    MakeRing(backend, &sinkIn, 4 * 1764, p);
    ASSERT_EQ(p.hr, DS_OK);
    RingEvents ev;
    ASSERT_EQ(p.ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(ev.Attach(p.ring, 1764), DSERR_INVALIDCALL);
    p.ring->Stop();
    EXPECT_EQ(ev.Attach(p.ring, 1764), DS_OK);
}

// A play without looping plays the ring once and stops by itself, which sets the stop event.
TEST_F(PulseRings, PlayWithoutLoopingStopsAtTheRingsEnd) {
    constexpr DWORD B = 441 * 4; // 10 ms blocks, a 40 ms ring
    PlaybackRing p;
    MakeRing(backend, &sinkIn, 4 * B, p);
    ASSERT_EQ(p.hr, DS_OK);
    RingEvents ev;
    ASSERT_EQ(ev.Attach(p.ring, B), DS_OK);
    ASSERT_EQ(p.ring->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(WaitForSingleObject(ev.Stop(), 1000), WAIT_OBJECT_0);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(WaitForSingleObject(ev.Handles()[j], 0), WAIT_OBJECT_0) << "block " << j;
    DWORD play = 1;
    p.ring->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);
}

// What the server was asked to buffer, and what it granted, for every block size the relay may
// see: the playback lead and the server's requests within a block, capture within one.
TEST_F(PulseRings, ServerSideBufferingStaysWithinTheBlocksTheRelayLeavesIt) {
    for (DWORD frames : {128u, 256u, 441u, 1024u, 2000u, 8000u}) {
        SCOPED_TRACE(::testing::Message() << frames << " frames");
        const DWORD B = frames * 4;
        PlaybackRing p;
        MakeRing(backend, &sinkIn, 4 * B, p);
        CaptureRing c;
        MakeRing(backend, &monitorIn, 4 * B, c);
        ASSERT_EQ(p.hr, DS_OK);
        ASSERT_EQ(c.hr, DS_OK);
        const PulseRingInfo pi = InfoOf(p.ring);
        const PulseRingInfo ci = InfoOf(c.ring);
        // The block the relay writes next is handed over no sooner than a request of the
        // server's after the block end that asks for it; capture hands over at least a block at
        // a time.
        EXPECT_LE(pi.lead + pi.minreq, B);
        EXPECT_LE(ci.askedFragsize, B);
        EXPECT_LE(ci.fragsize, B);
        EXPECT_GT(pi.minreq, 0u);
        EXPECT_LE(pi.minreq, pi.tlength);
        EXPECT_LE(pi.prebuf, pi.tlength);
    }
}

// A playing ring hands the server its bytes the lead ahead of its play position: the write cursor
// says where, and block events follow the play position, not the bytes handed.
TEST_F(PulseRings, TheWriteCursorRunsTheLeadAheadOfThePlayPosition) {
    constexpr DWORD B = 1024 * 4;
    PlaybackRing p;
    MakeRing(backend, &sinkIn, 4 * B, p);
    ASSERT_EQ(p.hr, DS_OK);
    const DWORD lead = InfoOf(p.ring).lead;
    ASSERT_GT(lead, 0u);
    ASSERT_LT(lead, B);
    ASSERT_EQ(p.ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto until = Clock::now() + std::chrono::seconds(2);
    int seen = 0;
    while (Clock::now() < until && seen < 20) {
        DWORD play = 0, write = 0;
        p.ring->GetCurrentPosition(&play, &write);
        if (play > 0) {
            EXPECT_EQ((write + 4 * B - play) % (4 * B), lead) << "play " << play;
            ++seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, 20) << "the play position did not move";
    p.ring->Stop();
}

// The server may take a while to begin playing a stream while a capture stream started just
// after it already records; what was recorded meanwhile would become delay in the relay for good.
// A null sink that another client keeps busy with a relaxed latency has rendered far ahead, and
// begins to play a newcomer only a good while later, as a device waking up would.
TEST_F(PulseRings, ACaptureRingStartedWhilePlaybackWaitsForTheServerRecordsOnceItPlays) {
    const auto playback = EnumeratePlayback(backend);
    const GUID sinkSpare = GuidOf(playback, u"Ferrotone 予備").value_or(GUID{});
    // A record stream of the server's own client (on the private server, which PULSE_SERVER
    // names), with no latency asked for, on the monitor of the sink the ring will play to.
    const pid_t busy = fork();
    ASSERT_GE(busy, 0);
    if (busy == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("parec", "parec", "--raw", "-d", "ferrotone_spare.monitor",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ended on every way out of the test, failed assertions included.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reaper{busy};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    constexpr DWORD B = 441 * 4;
    PlaybackRing p;
    MakeRing(backend, &sinkSpare, 4 * B, p);
    CaptureRing c;
    MakeRing(backend, &monitorIn, 4 * B, c);
    ASSERT_EQ(p.hr, DS_OK);
    ASSERT_EQ(c.hr, DS_OK);
    ASSERT_FALSE(InfoOf(p.ring).playing);
    const auto started = Clock::now();
    ASSERT_EQ(p.ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(c.ring->Start(DSCBSTART_LOOPING), DS_OK);
    bool playingWhenCaptureMoved = false;
    bool moved = false;
    while (Clock::now() < started + std::chrono::seconds(4) && !moved) {
        // Capture may begin within a read of the server once playback has: the state read
        // just before or just after the capture position is seen to move must say playing.
        // Without the hold the capture ring records long before (a couple of milliseconds
        // after the start, against playback beginning a good while later).
        const bool playing = InfoOf(p.ring).playing;
        if (InfoOf(c.ring).bytesMoved > 0) {
            moved = true;
            playingWhenCaptureMoved = playing || InfoOf(p.ring).playing;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    c.ring->Stop();
    p.ring->Stop();
    EXPECT_TRUE(moved) << "the capture ring never recorded";
    EXPECT_TRUE(playingWhenCaptureMoved) << "recorded " << waited.count() << " ms after the start";
}

} // namespace
} // namespace ferrotone::audio::testing
