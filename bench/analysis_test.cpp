// The probe's judgement on made-up streams: what it must call whole, and every kind of damage it
// must see, counted as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/analysis.h"

namespace ferrotone::bench {
namespace {

std::vector<std::uint32_t> Counting(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> v(count);
    for (std::uint32_t i = 0; i < count; ++i)
        v[i] = from + i;
    return v;
}

SequenceChecker Check(const std::vector<std::uint32_t>& frames) {
    SequenceChecker c;
    c.Add(frames.data(), frames.size());
    return c;
}

TEST(PatternFrame, LeftIsTheLowHalfAndRightTheHighHalf) {
    EXPECT_EQ(PatternFrame(0x5678, 0x1234), 0x12345678u);
    EXPECT_EQ(PatternFrame(0xFFFF, 0x0000), 0x0000FFFFu);
}

TEST(SequenceChecker, LeadInSilenceThenAnUnbrokenPatternIsWhole) {
    std::vector<std::uint32_t> frames(500, 0u);
    const auto pattern = Counting(700, 100000);
    frames.insert(frames.end(), pattern.begin(), pattern.end());
    const SequenceChecker c = Check(frames);
    EXPECT_TRUE(c.Started());
    EXPECT_EQ(c.Discontinuities(), 0u);
    EXPECT_EQ(c.Slips(), 0u);
    EXPECT_EQ(c.FramesCounted(), 100000u);
    EXPECT_EQ(c.Last(), 700u + 99999u);
}

TEST(SequenceChecker, LostFramesAreOneBreakAndASlip) {
    auto frames = Counting(1, 1000);
    const auto after = Counting(1000 + 64, 1000); // 63 frames never arrive
    frames.insert(frames.end(), after.begin(), after.end());
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Discontinuities(), 1u);
    EXPECT_EQ(c.FramesLost(), 63u);
    EXPECT_EQ(c.FramesRepeated(), 0u);
    EXPECT_EQ(c.Slips(), 1u);
    EXPECT_EQ(c.MaxSlipFrames(), 63u);
}

TEST(SequenceChecker, AResamplerOffTheRateSlipsOneFrameAtATime) {
    // Every 1000th frame is skipped, with the neighbours smeared as a filter smears them.
    std::vector<std::uint32_t> frames;
    std::uint32_t n = 1;
    for (int k = 0; k < 20; ++k) {
        for (int i = 0; i < 997; ++i)
            frames.push_back(n++);
        frames.push_back(n + 1); // n itself is skipped, and its neighbours arrive out of turn
        frames.push_back(n);
        frames.push_back(n + 2);
        n += 3;
        ++n;
    }
    for (int i = 0; i < 100; ++i) // a slip is known once a clean run follows it
        frames.push_back(n++);
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Slips(), 20u);
    EXPECT_EQ(c.MaxSlipFrames(), 1u);
    EXPECT_EQ(c.SilentRuns(), 0u);
}

TEST(SequenceChecker, ARepeatedBlockIsTwoBreaksAndASlip) {
    // A playback ring that plays a block again: 1..1000, then 601..800 once more, then on.
    auto frames = Counting(1, 1000);
    const auto again = Counting(601, 200);
    const auto on = Counting(1001, 1000);
    frames.insert(frames.end(), again.begin(), again.end());
    frames.insert(frames.end(), on.begin(), on.end());
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Discontinuities(), 2u);
    EXPECT_EQ(c.FramesRepeated(), 400u);
    EXPECT_GE(c.Slips(), 1u);
    // Where they came: at the first repeated frame and at the first frame after the repeat.
    EXPECT_EQ(c.BreakFrames(), (std::vector<std::uint64_t>{1000, 1200}));
}

TEST(SequenceChecker, OnlyTheFirstBreaksArePlacedButAllAreCounted) {
    // Every tenth frame dropped, from frame 10 on; frames counted only from frame 5 on.
    SequenceChecker c;
    c.SetCounting(false);
    std::uint32_t n = 1;
    for (std::uint32_t i = 0; i < 5; ++i)
        c.Add(n++);
    c.SetCounting(true);
    for (std::uint32_t i = 5; i < 1000; ++i) {
        if (i % 10 == 0)
            ++n;
        c.Add(n++);
    }
    EXPECT_EQ(c.Discontinuities(), 99u);
    ASSERT_EQ(c.BreakFrames().size(), SequenceChecker::kBreaksKept);
    EXPECT_EQ(c.BreakFrames().front(), 5u); // the fifth frame counted
    EXPECT_EQ(c.BreakFrames().back(), 5u + 10 * (SequenceChecker::kBreaksKept - 1));
}

TEST(SequenceChecker, AnAlteredFrameIsTwoBreaksButNoSlip) {
    auto frames = Counting(1, 3000);
    frames[1500] ^= 0x0001;                   // one sample off by one
    frames[2000] = frames[2000] + 0x00010000; // the right sample of another frame changed
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Discontinuities(), 4u);
    EXPECT_EQ(c.Slips(), 0u);
    EXPECT_EQ(c.SilentRuns(), 0u);
    EXPECT_EQ(c.AlteredFrames(), 2u);
}

// Altered frames are those off the timeline in a break the stream came back from; what a slip or
// a silence does to the stream is no alteration.
TEST(SequenceChecker, CountsAlteredFramesOnlyWhereTheStreamComesBack) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> frames;
        std::uint64_t altered;
    };
    const auto with = [](std::vector<std::pair<std::size_t, std::uint32_t>> changes) {
        auto frames = Counting(1, 2000);
        for (const auto& [at, value] : changes)
            frames[at] = value;
        return frames;
    };
    const auto joined = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"whole", Counting(1, 2000), 0},
        {"one foreign value", with({{700, 90000}}), 1},
        {"three foreign values in a row", with({{700, 90000}, {701, 5}, {702, 70000}}), 3},
        {"a foreign run that counts on by itself", with({{700, 9000}, {701, 9001}, {702, 9002}}),
         3},
        {"two frames swapped", with({{700, 702}, {701, 701}}), 2},
        {"frames lost", joined(Counting(1, 1000), Counting(1100, 1000)), 0},
        {"a block played again", joined(Counting(1, 1000), Counting(801, 1000)), 0},
        {"silence in place of frames", with({{700, 0}, {701, 0}, {702, 0}}), 0},
        {"a foreign value, then frames lost", joined(with({{700, 90000}}), Counting(2100, 1000)),
         1},
        {"a foreign value just before a slip",
         joined(Counting(1, 1000), joined({90000}, Counting(1100, 1000))), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Check(k.frames).AlteredFrames(), k.altered);
    }
}

TEST(SequenceChecker, SilenceThatPausesTheStreamIsOneBreakAndASlip) {
    auto frames = Counting(1, 1000);
    frames.insert(frames.end(), 300, 0u);
    const auto on = Counting(1001, 1000); // nothing lost: the stream waited
    frames.insert(frames.end(), on.begin(), on.end());
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Discontinuities(), 1u);
    EXPECT_EQ(c.SilentRuns(), 1u);
    EXPECT_EQ(c.SilentFrames(), 300u);
    EXPECT_EQ(c.Slips(), 1u);
}

TEST(SequenceChecker, SilenceInPlaceOfFramesIsOneBreakButNoSlip) {
    auto frames = Counting(1, 1000);
    frames.insert(frames.end(), 300, 0u);
    const auto on = Counting(1301, 1000); // the 300 frames were replaced by silence
    frames.insert(frames.end(), on.begin(), on.end());
    const SequenceChecker c = Check(frames);
    EXPECT_EQ(c.Discontinuities(), 1u);
    EXPECT_EQ(c.SilentRuns(), 1u);
    EXPECT_EQ(c.Slips(), 0u);
    EXPECT_EQ(c.FramesLost(), 300u);
}

TEST(SequenceChecker, NothingCountsWhileNotCountingButTheSequenceIsFollowed) {
    SequenceChecker c;
    c.SetCounting(false);
    auto early = Counting(1, 100);
    early.push_back(5000); // a break during the settling time
    early.push_back(5001);
    c.Add(early.data(), early.size());
    c.SetCounting(true);
    const auto later = Counting(5002, 100);
    c.Add(later.data(), later.size());
    EXPECT_EQ(c.Discontinuities(), 0u);
    EXPECT_EQ(c.Slips(), 0u);
    EXPECT_EQ(c.FramesCounted(), 100u);
}

// Two sinks, the near one rendering 2 ms pieces and the far one 10 ms pieces, frame 1 playing
// 37.5 ms later at the far end, both read in 1 ms reads. A frame comes out of a monitor when the
// piece holding it is rendered. The figure is the median over frames of the difference.
TEST(AppearanceLatency, IsTheMedianOverFramesOfWhenEachCameOutAtEitherEnd) {
    const std::uint32_t inPiece = 88, outPiece = 441, read = 44;
    const double inStart = 0.1, outStart = 0.1 + 0.0375, delay = 0.0002;
    const auto rendered = [](double start, std::uint32_t piece, std::uint32_t n) {
        return start + ((n - 1) / piece) * piece / kFrameRateHz; // frame 1 plays at start
    };
    AppearanceLatency lat;
    const std::uint32_t total = 4 * 44100;
    for (std::uint32_t n = read; n <= total; n += read)
        lat.AddEmitted(rendered(inStart, inPiece, n) + delay - 0.1, n);
    for (std::uint32_t n = read; n <= total; n += read)
        lat.AddArrived(rendered(outStart, outPiece, n) + delay - 0.1, n, read);
    // Brute force over the frames of window 1 (arrival 1 s to 2 s after the origin at 0.1 s).
    std::vector<double> perFrame;
    for (std::uint32_t n = 1; n <= total; ++n) {
        const std::uint32_t inRead = (n + read - 1) / read * read; // the near read holding n
        const std::uint32_t outRead = (n + read - 1) / read * read;
        const double out = rendered(outStart, outPiece, outRead) + delay - 0.1;
        if (out >= 1.0 && out < 2.0)
            perFrame.push_back(out - (rendered(inStart, inPiece, inRead) + delay - 0.1));
    }
    const LatencyFigures f = lat.Figures(1, 2);
    EXPECT_EQ(f.windows, 1u);
    EXPECT_NEAR(f.medianSeconds, Median(perFrame), 1e-9);
    // About half an out piece less than the play-to-play delay, as rendering ahead makes it.
    EXPECT_NEAR(f.medianSeconds, 0.0375 - (outPiece - inPiece) / 2.0 / kFrameRateHz, 0.0011);
}

TEST(AppearanceLatency, AFrameRepeatedAtTheFarEndShowsItsLateness) {
    AppearanceLatency lat;
    for (std::uint32_t n = 100; n <= 44100 * 3; n += 100)
        lat.AddEmitted(n / kFrameRateHz, n);
    // 10 ms late throughout, then in window 2 a ring that plays frames 40 ms old.
    for (std::uint32_t n = 100; n <= 44100 * 2; n += 100)
        lat.AddArrived(n / kFrameRateHz + 0.010, n, 100);
    for (std::uint32_t n = 44100 * 2 + 100; n <= 44100 * 3; n += 100)
        lat.AddArrived(n / kFrameRateHz + 0.050, n, 100);
    const LatencyFigures f = lat.Figures(0, 3);
    EXPECT_EQ(f.windows, 3u);
    EXPECT_NEAR(f.minSeconds, 0.010, 1e-9);
    EXPECT_NEAR(f.maxSeconds, 0.050, 1e-9);
    EXPECT_NEAR(f.medianSeconds, 0.010, 1e-9);
    // Window by window, in order, so a delay that creeps or steps shows where it moved.
    ASSERT_EQ(f.windowSeconds.size(), 3u);
    EXPECT_NEAR(f.windowSeconds[0], 0.010, 1e-9);
    EXPECT_NEAR(f.windowSeconds[1], 0.010, 1e-9);
    EXPECT_NEAR(f.windowSeconds[2], 0.050, 1e-9);
}

} // namespace
} // namespace ferrotone::bench
